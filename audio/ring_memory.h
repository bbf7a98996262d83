#pragma once
// The byte rings behind the capture and playback rings, shared by the RtAudio layer and the test fake.
// Allocated once when the ring is created; nothing here allocates, locks or waits afterwards.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/sound_layer.h"

namespace quadmira::audio {

class RingMemory {
  public:
    explicit RingMemory(std::uint32_t bytes);  // zero-filled
    std::uint32_t size() const { return size_; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }

    // `bytes` (1..size) from `offset` (0..size-1): one region, or two when the range wraps round the end.
    Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region);
    // The regions must be those that lock returned.
    Result unlock(const LockedRegion& region);

  private:
    bool inside(const std::uint8_t* p, std::uint32_t n) const;

    std::uint32_t size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// A capture ring's notification positions and its capture position. The producer (sound callback or test)
// writes at position(), then calls advance(), which sets the events of every offset it passed.
class CaptureCursor {
  public:
    static constexpr std::size_t kMaxPositions = 16;

    explicit CaptureCursor(std::uint32_t ringBytes) : ringBytes_(ringBytes) {}

    // Only while not capturing. Offsets must lie inside the ring.
    Result setPositions(std::span<const NotifyPosition> positions);
    std::size_t positionCount() const { return count_; }
    const NotifyPosition& positionAt(std::size_t i) const { return positions_[i]; }

    void start() noexcept;  // position back to 0, capturing
    void stop() noexcept { capturing_.store(false, std::memory_order_release); }
    bool capturing() const noexcept { return capturing_.load(std::memory_order_acquire); }

    std::uint32_t position() const noexcept { return position_; }
    // The bytes from position() on (count, wrapping) have been written; sets the events of the offsets they
    // cover, and returns how many it set. Does nothing once stopped.
    std::uint32_t advance(std::uint32_t count) noexcept;

  private:
    std::uint32_t ringBytes_;
    std::array<NotifyPosition, kMaxPositions> positions_{};
    std::size_t count_ = 0;
    std::uint32_t position_ = 0;  // producer's own
    std::atomic<bool> capturing_{false};
};

}  // namespace quadmira::audio
