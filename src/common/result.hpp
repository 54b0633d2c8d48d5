#pragma once
#include <expected>
#include <string>

namespace halvane_lib {

// Every failure travels as the whole message the page will show; nothing is decoded later.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected<std::string>(std::move(message)); }

}  // namespace halvane_lib
