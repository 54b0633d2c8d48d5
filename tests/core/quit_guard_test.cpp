/*
 * Checks is_busy, which decides whether quitting must be guarded: each case sets up one condition
 * on a fresh app and states whether that condition alone makes the app busy. Unsaved edits, an
 * active recording, a running export, a playing lane and a poisoned state lock count as busy; a
 * finished job, or running output with every lane stopped, does not.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "engine/engine_state.hpp"
#include "export/export_state.hpp"
#include "export/recording_state.hpp"
#include "lib/quit_guard.hpp"
#include "lib/unsaved.hpp"

using namespace halvane_lib;
using namespace halvane_test;

TEST(QuitGuard, EachConditionAloneMakesTheAppBusy) {
  struct Case {
    const char* name;
    std::function<void(App&)> arrange;
    bool busy;
  };
  // The last-lane case sets voices[5], the last of six, so is_busy must look at every lane and not
  // just the first; a poisoned lock counts as busy because its state can no longer be read.
  const Case cases[] = {
      {"nothing running", [](App&) {}, false},
      {"unsaved edits", [](App& a) { a.states.get<Unsaved>()->dirty = true; }, true},
      {"active recording", [](App& a) { (*a.states.get<export_::RecordingState>()->status->lock())->active = true; }, true},
      {"completed recording",
       [](App& a) { (*a.states.get<export_::RecordingState>()->status->lock())->completed = true; }, false},
      {"running export", [](App& a) { (*a.states.get<export_::ExportState>()->job->lock())->running = true; }, true},
      {"completed export",
       [](App& a) {
         auto job = *a.states.get<export_::ExportState>()->job->lock();
         job->running = false;
         job->completed = true;
       },
       false},
      {"last lane playing", [](App& a) { (*a.states.get<engine::EngineState>()->status->lock())->voices[5].playing = true; }, true},
      {"output running, no lane playing",
       [](App& a) { (*a.states.get<engine::EngineState>()->status->lock())->running = true; }, false},
      {"poisoned recording lock", [](App& a) { a.states.get<export_::RecordingState>()->status->poison(); }, true},
      {"poisoned export lock", [](App& a) { a.states.get<export_::ExportState>()->job->poison(); }, true},
      {"poisoned engine lock", [](App& a) { a.states.get<engine::EngineState>()->status->poison(); }, true},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps one case's setup from leaking into the next.
    auto app = make_app();
    c.arrange(*app);
    EXPECT_EQ(is_busy(*app), c.busy) << c.name;
  }
}
