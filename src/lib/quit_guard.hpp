#pragma once
#include "lib/frame/app.hpp"

namespace halvane_lib {

inline constexpr const char* kExitBlockedQuitting =
    "Save pending edits and stop playback, recording and export before quitting.";
inline constexpr const char* kExitBlockedClosing =
    "Save pending edits and stop playback, recording and export before closing.";

// True while quitting would lose work: unsaved edits, an active recording, a running export or a playing
// lane. A poisoned lock counts as busy. One lock at a time.
bool is_busy(const App& app);

}  // namespace halvane_lib
