/*
 * Decides whether quitting would lose work by checking the registered states one after another; a
 * state that was never registered counts as idle.
 */
#include "lib/quit_guard.hpp"

#include "engine/engine_state.hpp"
#include "export/export_state.hpp"
#include "export/recording_state.hpp"
#include "lib/unsaved.hpp"

namespace halvane_lib {

bool is_busy(const App& app) {
  if (auto unsaved = app.states.get<Unsaved>(); unsaved && unsaved->dirty.load()) return true;
  if (auto recording = app.states.get<export_::RecordingState>()) {
    auto guard = recording->status->lock();
    // Each guard lives only inside its own if-block, so at most one lock is held at a time. A lock
    // that cannot be taken is treated as busy.
    if (!guard || (*guard)->active) return true;
  }
  if (auto exporting = app.states.get<export_::ExportState>()) {
    auto guard = exporting->job->lock();
    if (!guard || (*guard)->running) return true;
  }
  if (auto engine = app.states.get<engine::EngineState>()) {
    auto guard = engine->status->lock();
    if (!guard) return true;
    // A single playing voice lane is enough to report busy.
    for (const auto& lane : (*guard)->voices)
      if (lane.playing) return true;
  }
  return false;
}

}  // namespace halvane_lib
