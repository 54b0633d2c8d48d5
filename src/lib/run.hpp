#pragma once

namespace halvane_lib {
// Starts the desktop shell and runs its event loop; the process ends inside it.
[[noreturn]] void run();
}  // namespace halvane_lib
