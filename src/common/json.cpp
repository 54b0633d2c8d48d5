/*
 * Writes JSON with nlohmann's dump and reads it with nlohmann's parser. The parser's callback
 * tracks member names for each open object and checks nesting depth, and it turns duplicates and
 * excessive depth into refusals by throwing out of the parse.
 */
#include "common/json.hpp"

#include <vector>
#include <set>

namespace halvane_lib {

std::string write_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

struct DuplicateMember {
  std::string name;
};
struct TooDeep {};

}  // namespace

Result<Json> parse_json_strict(std::string_view text, int max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("byte-order mark is not allowed");
  }
  std::vector<std::set<std::string>> open_objects;
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // Only objects get a name set; arrays count toward depth but have no member names to
        // compare.
        if (depth + 1 > max_depth) throw TooDeep{};
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateMember{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // allow_exceptions is true so parse errors and the callback's own throws reach the handlers
    // below; comments stay disallowed.
    return Json::parse(text.begin(), text.end(), on_event, true, false);
  } catch (const DuplicateMember& duplicate) {
    return fail("duplicate field `" + duplicate.name + "`");
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const Json::parse_error& error) {
    return fail(error.what());
  }
}

}  // namespace halvane_lib
