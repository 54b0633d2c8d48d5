/*
 * Turns the page's JSON request into one of five cache operations. The operation name is checked
 * against a fixed list first, then only that operation's fields are read. Any reader failure is
 * passed back unchanged as the refusal.
 */
#include "cache/cache_request.hpp"

#include <array>
#include <string_view>

#include "common/request_reader.hpp"

namespace halvane_lib::cache {

namespace {
// A name missing from this list is refused before it reaches the branches below.
constexpr std::array<std::string_view, 5> kOperations = {"get", "set", "delete", "keys", "clear"};

// Accepts any JSON value; size and encoding limits are applied when the value is written.
Result<Json> any_value(const Json& value) { return value; }
}  // namespace

Result<CacheRequest> read_cache_request(const Json& value) {
  auto operation = reader::read_operation(value, "internally tagged enum CacheRequest", kOperations);
  if (!operation) return fail(operation.error());

  // get and delete share one shape, a required string key, so one read serves both.
  if (*operation == "get" || *operation == "delete") {
    std::string key;
    if (auto read = reader::read_fields(value, {reader::required("key", key, reader::as_string)}, "operation"); !read) {
      return fail(read.error());
    }
    if (*operation == "get") return CacheRequest(Get{std::move(key)});
    return CacheRequest(Delete{std::move(key)});
  }
  if (*operation == "set") {
    Set set;
    if (auto read = reader::read_fields(
            value,
            {reader::required("key", set.key, reader::as_string), reader::required("value", set.value, any_value)},
            "operation");
        !read) {
      return fail(read.error());
    }
    return CacheRequest(std::move(set));
  }
  if (*operation == "keys") {
    Keys keys;
    if (auto read = reader::read_fields(value, {reader::optional("prefix", keys.prefix, reader::as_optional_string)},
                                        "operation");
        !read) {
      return fail(read.error());
    }
    return CacheRequest(std::move(keys));
  }
  // clear has no fields of its own, so whatever else the page sends along is ignored.
  return CacheRequest(Clear{});
}

}  // namespace halvane_lib::cache
