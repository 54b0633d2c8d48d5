/*
 * Builds a fully set-up App for command tests, using seams that fake HOME, make every workspace
 * open fail and create engine state directly. call sends one page command through handle_page_call
 * and counts how often its callback fires. answer_of then waits a bounded time for the first
 * answer.
 */
#pragma once
// An application with every shared state registered, no engine thread, and a way to wait for answers.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "engine/engine_state.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"

namespace halvane_test {

inline halvane_lib::SetupSeams quiet_seams() {
  halvane_lib::SetupSeams seams;
  seams.env = [](const char* name) -> std::optional<std::string> {
    // HOME points at a directory that does not exist, so setup never touches a real user's
    // directories.
    if (std::string(name) == "HOME") return std::string("/nonexistent-home-for-tests");
    return std::nullopt;
  };
  seams.open_workspace = [](const std::filesystem::path&) -> halvane_lib::Result<std::shared_ptr<halvane_lib::workspace::Workspace>> {
    // app_setup must still succeed with this failure, or make_app throws.
    return halvane_lib::fail("Project storage could not be opened.");
  };
  seams.create_engine = [] { return std::make_shared<halvane_lib::engine::EngineState>(); };
  return seams;
}

inline std::shared_ptr<halvane_lib::App> make_app() {
  auto app = std::make_shared<halvane_lib::App>();
  auto ok = halvane_lib::app_setup(*app, quiet_seams());
  if (!ok) throw std::runtime_error(ok.error());
  return app;
}

struct Call {
  std::future<halvane_lib::Answer> answer;
  std::shared_ptr<std::atomic<int>> count;
};

inline Call call(const std::shared_ptr<halvane_lib::App>& app, const std::string& name, const std::string& args) {
  auto promise = std::make_shared<std::promise<halvane_lib::Answer>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  Call c{promise->get_future(), count};
  halvane_lib::handle_page_call(app, name, args, [promise, count](halvane_lib::Answer a) {
    // Only the first answer fulfils the promise, since a second set_value would throw. Any later
    // answers only raise the count, which the tests check stays at 1.
    if (count->fetch_add(1) == 0) promise->set_value(std::move(a));
  });
  return c;
}

inline halvane_lib::Answer answer_of(Call& c) {
  if (c.answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A timeout becomes a failed Answer instead of blocking the test forever.
    return halvane_lib::fail("no answer within 30 s");
  }
  return c.answer.get();
}

}  // namespace halvane_test
