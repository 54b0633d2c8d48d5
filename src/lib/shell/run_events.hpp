#pragma once
// The menu and run-event handlers of the application, free of the toolkit so that tests can drive them.
#include <optional>
#include <string>
#include <string_view>

#include "lib/frame/app.hpp"

namespace halvane_lib {

inline constexpr std::string_view kQuitItemId = "studio-quit";
inline constexpr std::string_view kExitBlockedEvent = "studio-exit-blocked";

// What the shell reports to the run-event handler; `prevent` keeps the exit or the close from happening.
struct RunEvent {
  enum class Kind { ready, exit_requested, close_requested, other };
  Kind kind = Kind::other;
  std::optional<int> exit_code;  // exit_requested: the code it carries, if any
  std::string window_label;      // close_requested: the window
  bool prevented = false;
  void prevent() { prevented = true; }
};

// "studio-quit" asks the application to exit with code 0; every other id does nothing.
void handle_menu_event(App& app, std::string_view item_id);

// Refuses an exit or a window close while `is_busy`, telling the page why.
void handle_run_event(App& app, RunEvent& event);

}  // namespace halvane_lib
