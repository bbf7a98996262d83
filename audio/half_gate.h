#pragma once
// The hand-over of one ring half between the thread that fills it and the thread that empties it, without
// locks or waiting: capture callback -> worker for the capture ring, worker -> playback callback for the
// playback ring.
//
// The half's state is one atomic word: the number of the newest block published into it (0: none yet) and
// two flags, "being filled" and "being emptied". A filler that finds the half being emptied does not touch
// it (it drops or skips its block); an emptier takes the half only if it still holds the block it wants and
// nobody fills it. Publishing (release) and taking (acquire) make the bytes written before the one visible
// after the other.
#include <atomic>
#include <cstdint>

namespace quadmira::audio {

class HalfGate {
  public:
    HalfGate() = default;
    HalfGate(const HalfGate&) = delete;
    HalfGate& operator=(const HalfGate&) = delete;

    // --- filler ---
    // Claims the half for writing; false while the emptier holds it (then it must not be written).
    bool beginFill() noexcept {
        std::uint64_t s = state_.load(std::memory_order_relaxed);
        do {
            if (s & kEmptying) return false;
        } while (!state_.compare_exchange_weak(s, s | kFilling, std::memory_order_acquire,
                                               std::memory_order_relaxed));
        return true;
    }
    // Publishes what was written as block `block` (> every block published before) and gives the half up.
    void endFill(std::uint64_t block) noexcept { state_.store(block * kBlockUnit, std::memory_order_release); }
    // Gives the half up without publishing: it still holds the block it held before.
    void cancelFill() noexcept { state_.fetch_and(~kFilling, std::memory_order_release); }

    // --- emptier ---
    // The newest block published (0: none yet), whether or not the half is being filled again.
    std::uint64_t block() const noexcept { return state_.load(std::memory_order_acquire) / kBlockUnit; }
    // Claims the half for reading if it holds `block` and nobody is filling it.
    bool beginEmpty(std::uint64_t block) noexcept {
        std::uint64_t expected = block * kBlockUnit;
        return state_.compare_exchange_strong(expected, expected | kEmptying, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }
    void endEmpty() noexcept { state_.fetch_and(~kEmptying, std::memory_order_release); }

    // --- either side, while no other thread uses the half ---
    void reset() noexcept { state_.store(0, std::memory_order_release); }
    bool filling() const noexcept { return state_.load(std::memory_order_acquire) & kFilling; }
    bool emptying() const noexcept { return state_.load(std::memory_order_acquire) & kEmptying; }

  private:
    static constexpr std::uint64_t kFilling = 1;
    static constexpr std::uint64_t kEmptying = 2;
    static constexpr std::uint64_t kBlockUnit = 4;

    std::atomic<std::uint64_t> state_{0};
};

}  // namespace quadmira::audio
