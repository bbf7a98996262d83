#pragma once
// Waiting for a counter that another thread raises: spin briefly, then block.
//
// A thread blocked in a futex takes tens of microseconds to run again once woken (longer on a virtual
// machine), which is a large share of a half decoded in half a millisecond. So the waiter first polls the
// counter for up to `spin` (with the processor's pause hint, sparing the other hyper-thread), and only then
// blocks in std::atomic::wait, so that an idle thread uses no CPU. The raising side always notifies; the
// notify costs no system call while nobody is blocked.
#include <atomic>
#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quadmira::parallel {

// Long enough to cover the usual gap between two threads that meet once per half, short enough that an
// idle pipeline stops spinning at once (in human terms).
inline constexpr std::chrono::microseconds kDefaultSpin{50};

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Returns the first value of `counter` (loaded with acquire) for which done(value) holds.
template <typename Done>
std::uint32_t awaitCounter(const std::atomic<std::uint32_t>& counter, Done done,
                           std::chrono::microseconds spin = kDefaultSpin) {
    std::uint32_t value = counter.load(std::memory_order_acquire);
    if (done(value)) return value;
    if (spin.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + spin;
        for (unsigned polls = 1;; ++polls) {
            spinPause();
            value = counter.load(std::memory_order_acquire);
            if (done(value)) return value;
            // The clock costs some tens of nanoseconds: read it once in a while.
            if (polls % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
    }
    for (;;) {
        counter.wait(value, std::memory_order_acquire);
        value = counter.load(std::memory_order_acquire);
        if (done(value)) return value;
    }
}

}  // namespace quadmira::parallel
