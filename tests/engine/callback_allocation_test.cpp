// The device callback runs on the audio system's real-time thread: it must never allocate. Every
// operator new of this test program is counted while a thread has asked to be watched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "engine/output.hpp"

namespace {
thread_local bool watched = false;
std::atomic<std::size_t> watched_allocations{0};
}  // namespace

// GCC takes the replaced global operators for a malloc/delete mix-up; they are the whole allocator here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (watched) watched_allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace halvane_lib::engine;

TEST(DeviceCallback, AllocatesNothing) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer provides operator new itself";
#endif
  for (std::uint16_t channels : {2, 3, 4, 8}) {
    OutputRing ring(kOutputRingFrames);
    std::atomic<bool> playing{true};
    std::atomic<std::uint64_t> underruns{0};
    RenderTarget target{&ring, channels, &playing, &underruns};
    std::vector<float> buffer(kStreamBufferFrames * channels + 1);
    std::atomic<bool> done{false};
    // The engine's side keeps refilling while the callback drains, so both full and empty rings occur.
    std::thread producer([&] {
      while (!done) {
        while (ring.try_push(OutputFrame{0.5f, -0.5f, 0.25f, -0.25f})) {
        }
        std::this_thread::yield();
      }
    });
    watched_allocations = 0;
    std::thread callback([&] {
      watched = true;
      for (int i = 0; i < 4000; ++i) {
        playing.store(i % 2 == 0);
        render_output(target, buffer.data(), buffer.size());
      }
      watched = false;
    });
    callback.join();
    done = true;
    producer.join();
    EXPECT_EQ(watched_allocations.load(), 0u) << channels << " channels";
  }
  // The counter itself works.
  // (A direct call, which the compiler may not elide as it may a new-expression.)
  watched = true;
  void* probe = ::operator new(sizeof(int));
  watched = false;
  ::operator delete(probe);
  EXPECT_EQ(watched_allocations.load(), 1u);
}
