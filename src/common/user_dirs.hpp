#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace halvane_lib {

inline constexpr const char* kAppIdentifier = "app.halvane.studio";

// Reads one environment value; a seam so that tests need not change the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

// $XDG_DATA_HOME (only when absolute) or ~/.local/share, then the identifier.
Result<std::filesystem::path> user_data_dir(const EnvLookup& env = process_env());
// $XDG_CACHE_HOME (only when absolute) or ~/.cache, then the identifier.
Result<std::filesystem::path> user_cache_dir(const EnvLookup& env = process_env());

}  // namespace halvane_lib
