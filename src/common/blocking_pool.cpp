/*
 * Runs submitted tasks on detached threads that share one queue under one mutex. submit wakes an
 * idle thread when enough are waiting and otherwise starts a new one. Workers retire after idling
 * for the configured time, and shutdown waits until the thread count reaches zero.
 */
#include "common/blocking_pool.hpp"

#include <thread>

namespace halvane_lib {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_retire) : idle_retire_(idle_retire) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(std::move(task));
  // With 2 idle threads and 3 queued tasks, a new thread is started, so no task waits behind a
  // busy one.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { worker_loop(); }).detach();
}

void BlockingPool::worker_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_retire_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) {
        --threads_;
        all_done_.notify_all();
        return;
      }
    }
    if (queue_.empty()) {
      --threads_;
      all_done_.notify_all();
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    // The task and its captures are destroyed before the lock is taken again, outside the mutex.
    task = nullptr;
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

BlockingPool& blocking_pool() {
  // Never destroyed: pool threads may still run when the process ends with _exit.
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace halvane_lib
