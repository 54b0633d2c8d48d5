#pragma once
// The pool for blocking work. Elastic: a task never waits for a busy thread, because long tasks (dialogs,
// renders, network calls) must not starve a quick status or cancel call; idle threads retire after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace halvane_lib {

class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_retire = std::chrono::seconds(30));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `task` on a pool thread. An exception escaping it is swallowed: use `run` to learn of it.
  void submit(std::function<void()> task);

  // Runs `work` and hands its value to `done`, or std::nullopt when `work` threw.
  template <class Work, class Done>
  void run(Work work, Done done) {
    submit([work = std::move(work), done = std::move(done)]() mutable {
      using Value = std::invoke_result_t<Work&>;
      std::optional<Value> value;
      try {
        value.emplace(work());
      } catch (...) {
        value.reset();
      }
      done(std::move(value));
    });
  }

  // Waits for queued and running tasks, then ends every thread. For tests; production keeps the pool to exit.
  void shutdown();

  std::size_t thread_count();

 private:
  void worker_loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds idle_retire_;
};

// The process-wide pool; it lives until exit.
BlockingPool& blocking_pool();

}  // namespace halvane_lib
