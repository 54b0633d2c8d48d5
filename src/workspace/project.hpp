#pragma once
// The saved set: a name, a brief and timed items, with its readers, writers and structural check.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::workspace {

struct SetItem {
  std::string track_id;
  double start_sec = 0;
  double duration_sec = 0;
  bool locked = false;
  std::string reason;

  bool operator==(const SetItem&) const = default;
};

// A default-constructed project is the one seeded as revision 0.
struct Project {
  std::uint32_t schema_version = 1;
  std::string name = "Untitled set";
  std::string brief;
  std::vector<SetItem> items;

  bool operator==(const Project&) const = default;
};

inline constexpr const char* kUnsupportedProject = "Unsupported or oversized project.";
inline constexpr const char* kInvalidSetTiming = "Invalid set timing or track reference.";

inline constexpr std::size_t kMaxNameBytes = 200;
inline constexpr std::size_t kMaxBriefBytes = 16000;
inline constexpr std::size_t kMaxItems = 10000;
inline constexpr std::size_t kMaxReasonBytes = 2000;
inline constexpr double kMaxSetEndSec = 86400;

// Compact text, members in declaration order: the form stored in `projects.document`.
Result<std::string> project_to_text(const Project& project);
// An in-memory value with the same members (written out sorted by name, like every answer).
Json project_to_value(const Project& project);

// A whole JSON text holding one project (object or array form), optionally surrounded by blanks.
Result<Project> project_from_text(std::string_view text);
// A project held in an in-memory JSON value (the `project` of a loaded revision, say).
Result<Project> project_from_value(const Json& value);
// The `project` member of a command request; its refusal texts are the ones the page is shown.
Result<Project> project_from_request(const Json& value);

// The structural check every project passes before it is stored and after it is read back.
Status validate_project(const Project& project);

}  // namespace halvane_lib::workspace
