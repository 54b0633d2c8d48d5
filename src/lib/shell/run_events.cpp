/*
 * Turns the shell's menu clicks and run events into actions on the App: the quit item asks for
 * exit code 0, and an exit or window close is vetoed while is_busy holds, with each veto announced
 * to the page.
 */
#include "lib/shell/run_events.hpp"

#include "lib/quit_guard.hpp"

namespace halvane_lib {
namespace {

void tell_page(App& app, const char* sentence) {
  if (!app.events) return;
  // A failed emission leaves the exit or close prevented all the same.
  try {
    app.events->emit(kExitBlockedEvent, Json(sentence));
  } catch (...) {
  }
}

}  // namespace

void handle_menu_event(App& app, std::string_view item_id) {
  if (item_id == kQuitItemId && app.request_exit) app.request_exit(0);
}

void handle_run_event(App& app, RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::exit_requested:
      // Only the two request kinds can be prevented; ready and other events pass through
      // untouched.
      if (is_busy(app)) {
        event.prevent();
        tell_page(app, kExitBlockedQuitting);
      }
      break;
    case RunEvent::Kind::close_requested:
      if (is_busy(app)) {
        event.prevent();
        tell_page(app, kExitBlockedClosing);
      }
      break;
    default:
      break;
  }
}

}  // namespace halvane_lib
