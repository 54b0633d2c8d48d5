#pragma once
// The frame every asynchronous command follows: arguments read in a fixed order with the shell's failure
// texts, the command's own guards, exactly one blocking task, and exactly one answer per call.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "lib/frame/app.hpp"

namespace halvane_lib {

using Answer = Result<Json>;  // a JSON value, or the message text the page shows
using Responder = std::function<void(Answer)>;

// The one answer of a call. Copies share it; the first answer wins and later ones are dropped. If every
// copy is gone unanswered (a handler that died or forgot), the call is answered with `failure_text`.
class Reply {
 public:
  Reply(Responder respond, std::string failure_text);
  void operator()(Answer answer) const;
  bool answered() const;
  const std::string& failure_text() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class CommandCall {
 public:
  CommandCall(std::string name, Json args, std::shared_ptr<App> app, Reply reply)
      : name_(std::move(name)), args_(std::move(args)), app_(std::move(app)), reply_(std::move(reply)) {}
  const std::string& name() const { return name_; }
  const Json& args() const { return args_; }
  const std::shared_ptr<App>& app() const { return app_; }
  const Reply& reply() const { return reply_; }
  void answer(Answer answer) const { reply_(std::move(answer)); }

 private:
  std::string name_;
  Json args_;
  std::shared_ptr<App> app_;
  Reply reply_;
};

// "invalid args `NAME` for command `CMD`: " + reason
std::string argument_failure(const CommandCall& call, std::string_view argument, std::string_view reason);

// A member the page sends. Missing: "command CMD missing required key NAME"; refused: the reader's text.
template <class Convert>
auto page_argument(const CommandCall& call, std::string_view name, Convert convert)
    -> Result<typename std::invoke_result_t<Convert, const Json&>::value_type> {
  const Json& args = call.args();
  auto it = args.is_object() ? args.find(std::string(name)) : args.end();
  if (!args.is_object() || it == args.end()) {
    return fail(argument_failure(call, name,
                                 "command " + call.name() + " missing required key " + std::string(name)));
  }
  auto value = convert(*it);
  if (!value) return fail(argument_failure(call, name, value.error()));
  return std::move(*value);
}

// A shared state from the registry.
template <class T>
Result<std::shared_ptr<T>> state_argument(const CommandCall& call, std::string_view name) {
  auto state = call.app()->states.get<T>();
  if (!state) {
    return fail("state not managed for field `" + std::string(name) + "` on command `" + call.name() +
                "`. You must call `.manage()` before using this command");
  }
  return state;
}

// Runs `worker` as the call's one blocking task and answers what it returns, or the call's fixed
// failure text when it throws.
void run_worker(const CommandCall& call, std::function<Answer()> worker);

// The asynchronous runtime the handlers run on (not the blocking pool, so handlers never wait behind
// long workers).
class BlockingPool;
BlockingPool& command_runtime();

inline constexpr const char* kNotBuiltYet = "This part of Halvane is not built yet.";

}  // namespace halvane_lib
