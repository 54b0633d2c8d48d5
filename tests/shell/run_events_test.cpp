/*
 * Checks how handle_run_event decides whether an exit or close request may go ahead, and how
 * handle_menu_event turns a menu item into an exit request. The fixture gives the app a sink that
 * records each emitted event and a request_exit hook that records exit codes. Each test sends one
 * RunEvent at a time and reads the prevented flag the handler leaves on it. Busy states are set
 * through the shared state store: the Unsaved dirty flag, a playing engine voice and a poisoned
 * export job.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/core_fixture.hpp"
#include "engine/engine_state.hpp"
#include "export/export_state.hpp"
#include "lib/shell/run_events.hpp"
#include "lib/unsaved.hpp"

namespace halvane_lib {
namespace {

struct Emitted {
  std::string event;
  Json payload;
};

// The event is recorded before the throw, so an emit that is made to fail still shows in emitted.
class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    emitted.push_back({std::string(event), payload});
    if (fail_next) throw std::runtime_error("page gone");
  }
  std::vector<Emitted> emitted;
  bool fail_next = false;
};

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    app = halvane_test::make_app();
    app->events = events;
    app->request_exit = [this](int code) { exit_requests.push_back(code); };
  }
  void set_dirty(bool dirty) { app->states.get<Unsaved>()->dirty.store(dirty); }
  RunEvent run(RunEvent::Kind kind) {
    // Only exit requests carry an exit code, here 0. The handler writes prevented into this local
    // event, which run then hands back.
    RunEvent event{kind, kind == RunEvent::Kind::exit_requested ? std::optional<int>(0) : std::nullopt, "main"};
    handle_run_event(*app, event);
    return event;
  }

  std::shared_ptr<App> app;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::vector<int> exit_requests;
};

TEST_F(RunEvents, IdleApplicationLetsExitAndCloseGo) {
  EXPECT_FALSE(run(RunEvent::Kind::exit_requested).prevented);
  EXPECT_FALSE(run(RunEvent::Kind::close_requested).prevented);
  EXPECT_FALSE(run(RunEvent::Kind::ready).prevented);
  EXPECT_TRUE(events->emitted.empty());
}

TEST_F(RunEvents, BusyApplicationRefusesWithTheSentenceForEachRequest) {
  set_dirty(true);
  EXPECT_TRUE(run(RunEvent::Kind::exit_requested).prevented);
  EXPECT_TRUE(run(RunEvent::Kind::close_requested).prevented);
  // Kinds other than exit and close pass and emit nothing even while edits are unsaved, so exactly
  // two sentences are recorded.
  EXPECT_FALSE(run(RunEvent::Kind::other).prevented);
  ASSERT_EQ(events->emitted.size(), 2u);
  EXPECT_EQ(events->emitted[0].event, "studio-exit-blocked");
  EXPECT_EQ(events->emitted[0].payload,
            Json("Save pending edits and stop playback, recording and export before quitting."));
  EXPECT_EQ(events->emitted[1].event, "studio-exit-blocked");
  EXPECT_EQ(events->emitted[1].payload,
            Json("Save pending edits and stop playback, recording and export before closing."));

  set_dirty(false);
  EXPECT_FALSE(run(RunEvent::Kind::exit_requested).prevented);
}

TEST_F(RunEvents, PlayingLaneOrPoisonedStatusRefusesAndAFailedEmitStaysRefused) {
  auto engine = app->states.get<engine::EngineState>();
  (*engine->status->lock())->voices[3].playing = true;
  EXPECT_TRUE(run(RunEvent::Kind::close_requested).prevented);
  (*engine->status->lock())->voices[3].playing = false;
  EXPECT_FALSE(run(RunEvent::Kind::close_requested).prevented);

  app->states.get<export_::ExportState>()->job->poison();
  // The emit announcing the refusal throws, yet the request must still come back prevented.
  events->fail_next = true;
  EXPECT_TRUE(run(RunEvent::Kind::exit_requested).prevented);
}

TEST_F(RunEvents, OnlyTheQuitItemRequestsAnExit) {
  handle_menu_event(*app, "close-window");
  handle_menu_event(*app, "Studio-Quit");
  handle_menu_event(*app, "");
  EXPECT_TRUE(exit_requests.empty());
  handle_menu_event(*app, "studio-quit");
  EXPECT_EQ(exit_requests, std::vector<int>{0});
}

}  // namespace
}  // namespace halvane_lib
