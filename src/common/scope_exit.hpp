#pragma once
#include <atomic>
#include <utility>

namespace halvane_lib {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }
  void release() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

// A one-at-a-time flag (one import, one analysis, one export, one service request, one load).
// `try_claim` sets it only if it was clear; the claim clears it again on every outcome, a dying task included.
class OnceAtATime {
 public:
  class Claim {
   public:
    explicit Claim(std::atomic<bool>* flag) : flag_(flag) {}
    Claim(Claim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim() { release(); }
    // Clears the flag now (once); a worker calls it before its answer goes out, so that the next call
    // right after the answer is not refused.
    void release() {
      if (flag_ && !released_.exchange(true)) flag_->store(false);
    }

   private:
    std::atomic<bool>* flag_;
    std::atomic<bool> released_{false};
  };
  static bool try_set(std::atomic<bool>& flag) {
    bool expected = false;
    return flag.compare_exchange_strong(expected, true);
  }
};

}  // namespace halvane_lib
