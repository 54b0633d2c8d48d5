#pragma once
// The request record of the cache command, tagged by "operation".
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::cache {

struct Get {
  std::string key;
};
struct Set {
  std::string key;
  Json value;
};
struct Delete {
  std::string key;
};
struct Keys {
  std::optional<std::string> prefix;  // none keeps every key
};
struct Clear {};

using CacheRequest = std::variant<Get, Set, Delete, Keys, Clear>;

// Reads the page's `request`; the refusal is the reader's text ("missing field `key`", ...).
Result<CacheRequest> read_cache_request(const Json& value);

}  // namespace halvane_lib::cache
