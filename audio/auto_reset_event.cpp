#include "audio/auto_reset_event.h"

#include <cstdint>
#include <thread>

namespace quadmira::audio {
namespace {

// One word that every set() bumps, so that a waiter can sleep on two events at once. A waiter woken by an
// unrelated event just checks its two flags again.
std::atomic<std::uint32_t> eventSequence{0};

}  // namespace

void AutoResetEvent::set() noexcept {
    signaled_.store(true, std::memory_order_release);
    eventSequence.fetch_add(1, std::memory_order_acq_rel);
    eventSequence.notify_all();  // a futex wake on Linux: no lock, no wait
}

int waitForEither(AutoResetEvent& e0, AutoResetEvent& e1) {
    for (;;) {
        // Read the sequence before the flags: a set() after this read changes it and ends the wait at once.
        const std::uint32_t seen = eventSequence.load(std::memory_order_acquire);
        if (e0.consume()) return 0;
        if (e1.consume()) return 1;
        eventSequence.wait(seen, std::memory_order_acquire);
    }
}

int waitForEitherFor(AutoResetEvent& e0, AutoResetEvent& e1, std::chrono::milliseconds timeout) {
    // Only for tests and tools, where a short poll is good enough.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (e0.consume()) return 0;
        if (e1.consume()) return 1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace quadmira::audio
