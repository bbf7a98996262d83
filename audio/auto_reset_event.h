#pragma once
// Auto-reset events and a wait for either of two, for the capture ring to wake the worker.
// set() never blocks, takes no lock and allocates nothing, so the sound callback may call it.
#include <atomic>
#include <chrono>

namespace quadmira::audio {

class AutoResetEvent {
  public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set() noexcept;
    bool isSet() const noexcept { return signaled_.load(std::memory_order_acquire); }

  private:
    friend int waitForEither(AutoResetEvent&, AutoResetEvent&);
    friend int waitForEitherFor(AutoResetEvent&, AutoResetEvent&, std::chrono::milliseconds);
    bool consume() noexcept { return signaled_.exchange(false, std::memory_order_acq_rel); }

    std::atomic<bool> signaled_{false};
};

// Waits without time-out until e0 or e1 is set, consumes that set state and returns 0 or 1. When both are
// set, returns 0 and e1 stays set.
int waitForEither(AutoResetEvent& e0, AutoResetEvent& e1);

// The same with a time-out: -1 when neither was set in time.
int waitForEitherFor(AutoResetEvent& e0, AutoResetEvent& e1, std::chrono::milliseconds timeout);

}  // namespace quadmira::audio
