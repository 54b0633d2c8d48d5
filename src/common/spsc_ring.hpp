#pragma once

// The one lock-free single-producer single-consumer ring of the program (output ring,
// recorder ring). One thread may only push, one other thread may only pop; neither ever
// blocks or allocates after construction, so the consumer may be a real-time audio thread.

#include <boost/lockfree/spsc_queue.hpp>

#include <cstddef>
#include <optional>
#include <type_traits>

namespace halvane_lib {

template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring elements are copied on real-time threads");

public:
    // All storage is allocated here, once; `capacity` elements fit at the same time.
    explicit SpscRing(std::size_t capacity) : queue_(capacity), capacity_(capacity) {}

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Producer side.
    bool try_push(const T& value) noexcept { return queue_.push(value); }
    // Pushes as many of the `count` values as fit; answers how many went in.
    std::size_t push(const T* values, std::size_t count) noexcept { return queue_.push(values, count); }
    // Free slots as the producer sees them (the consumer may free more meanwhile).
    std::size_t write_available() const noexcept { return queue_.write_available(); }

    // Consumer side.
    bool try_pop(T& out) noexcept { return queue_.pop(out); }
    std::optional<T> try_pop() noexcept {
        T value;
        if (queue_.pop(value)) return value;
        return std::nullopt;
    }
    // Pops up to `count` values into `out`; answers how many came out.
    std::size_t pop(T* out, std::size_t count) noexcept { return queue_.pop(out, count); }
    // Filled slots as the consumer sees them (the producer may add more meanwhile).
    std::size_t read_available() const noexcept { return queue_.read_available(); }

private:
    boost::lockfree::spsc_queue<T> queue_;
    std::size_t capacity_;
};

}  // namespace halvane_lib
