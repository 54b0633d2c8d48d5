/*
 * Implements the single-answer Reply, the argument failure text, run_worker, and the process-wide
 * command runtime. All copies of a Reply share one Shared block. Its atomic flag lets only the
 * first answer through, and its destructor, run when the last copy goes, sends the failure text if
 * nothing was answered.
 */
#include "lib/frame/command_frame.hpp"

#include "common/blocking_pool.hpp"

namespace halvane_lib {

// `done` is exchanged rather than simply read, so two threads answering at the same time cannot
// both get through.
struct Reply::Shared {
  Responder respond;
  std::string failure_text;
  std::atomic<bool> done{false};
  ~Shared() {
    // This runs once the last Reply copy is destroyed. The exchange stops it from sending a second
    // answer after an explicit one.
    if (!done.exchange(true) && respond) respond(fail(failure_text));
  }
};

Reply::Reply(Responder respond, std::string failure_text) : shared_(std::make_shared<Shared>()) {
  shared_->respond = std::move(respond);
  shared_->failure_text = std::move(failure_text);
}

// The call is marked answered even when `respond` is empty, so a later answer or the destructor
// stays silent.
void Reply::operator()(Answer answer) const {
  if (shared_->done.exchange(true)) return;
  if (shared_->respond) shared_->respond(std::move(answer));
}

bool Reply::answered() const { return shared_->done.load(); }
const std::string& Reply::failure_text() const { return shared_->failure_text; }

std::string argument_failure(const CommandCall& call, std::string_view argument, std::string_view reason) {
  return "invalid args `" + std::string(argument) + "` for command `" + call.name() + "`: " + std::string(reason);
}

void run_worker(const CommandCall& call, std::function<Answer()> worker) {
  Reply reply = call.reply();
  // The completion callback holds its own Reply copy, which keeps the shared state alive until the
  // pool reports. An empty optional, meaning the worker did not return an answer, becomes the
  // call's fixed failure text.
  blocking_pool().run(std::move(worker), [reply](std::optional<Answer> answer) {
    if (answer) {
      reply(std::move(*answer));
    } else {
      reply(fail(reply.failure_text()));
    }
  });
}

BlockingPool& command_runtime() {
  // The pointer is initialised once, thread-safely, on first use and is never deleted, so the
  // runtime is not torn down during static destruction.
  static BlockingPool* runtime = new BlockingPool();
  return *runtime;
}

}  // namespace halvane_lib
