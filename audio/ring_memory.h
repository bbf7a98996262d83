#pragma once
// The byte rings behind the capture and playback rings, shared by the RtAudio layer and the test fake.
// Allocated once when the ring is created; nothing here allocates, locks or waits afterwards.
//
// Each ring's two halves are handed between threads through a HalfGate each: the capture cursor fills a
// half and publishes it as the next block, the worker takes it, decodes it, and publishes the decoded
// block into the same half of the playback ring, which the playback cursor takes while it plays it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/half_gate.h"
#include "audio/live_counters.h"
#include "audio/sound_layer.h"

namespace quadmira::audio {

class RingMemory {
  public:
    explicit RingMemory(std::uint32_t bytes);  // zero-filled
    std::uint32_t size() const { return size_; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }

    // `bytes` (1..size) from `offset` (0..size-1): one region, or two when the range wraps round the end.
    // Only addresses: who may touch the bytes is the halves' gates' business.
    Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region);
    // The regions must be those that lock returned.
    Result unlock(const LockedRegion& region);

  private:
    bool inside(const std::uint8_t* p, std::uint32_t n) const;

    std::uint32_t size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// A capture ring's notification positions, its capture position and its halves' gates. The producer (sound
// callback or test) hands advance() the bytes it has; advance() has them written half by half, publishes
// each half it completes as the next block (1, 2, 3, ...) and then sets the events of the offsets passed.
// A half the worker still holds when the capture comes round to it is not written: that block is dropped
// (its number is used all the same, so the worker sees the gap).
class CaptureCursor {
  public:
    static constexpr std::size_t kMaxPositions = 16;

    explicit CaptureCursor(std::uint32_t ringBytes) : ringBytes_(ringBytes), halfBytes_(ringBytes / 2) {}

    // Only while not capturing. Offsets must lie inside the ring.
    Result setPositions(std::span<const NotifyPosition> positions);
    std::size_t positionCount() const { return count_; }
    const NotifyPosition& positionAt(std::size_t i) const { return positions_[i]; }

    void start() noexcept;  // position back to 0, no block yet, capturing
    void stop() noexcept { capturing_.store(false, std::memory_order_release); }
    bool capturing() const noexcept { return capturing_.load(std::memory_order_acquire); }

    HalfGate& gate(int half) noexcept { return gates_[half]; }
    // The producer's next block number (for a test that fills a half by hand).
    std::uint64_t takeBlockNumber() noexcept { return ++blocks_; }

    std::uint32_t position() const noexcept { return position_; }
    // `count` bytes arrive at position(): write(ringOffset, firstByte, n) stores bytes firstByte ..
    // firstByte + n - 1 of them at ringOffset; its runs never cross a half's end. Returns how many events
    // it set. Does nothing once stopped.
    template <typename Write>
    std::uint32_t advance(std::uint32_t count, Write&& write) noexcept;
    // The same when the bytes are already in place (or do not matter).
    std::uint32_t advance(std::uint32_t count) noexcept {
        return advance(count, [](std::uint32_t, std::uint32_t, std::uint32_t) {});
    }

  private:
    std::uint32_t setEventsIn(std::uint32_t from, std::uint32_t n) noexcept;

    std::uint32_t ringBytes_;
    std::uint32_t halfBytes_;
    std::array<NotifyPosition, kMaxPositions> positions_{};
    std::size_t count_ = 0;
    std::array<HalfGate, 2> gates_;
    // The producer's own:
    std::uint32_t position_ = 0;
    std::uint64_t blocks_ = 0;
    bool filling_ = false;  // the half under the position is being written (not dropped)
    std::atomic<bool> capturing_{false};
};

template <typename Write>
std::uint32_t CaptureCursor::advance(std::uint32_t count, Write&& write) noexcept {
    if (!capturing() || halfBytes_ == 0) return 0;
    std::uint32_t done = 0;
    std::uint32_t set = 0;
    while (done < count) {
        const int half = position_ < halfBytes_ ? 0 : 1;
        const std::uint32_t begin = half == 0 ? 0 : halfBytes_;
        const std::uint32_t end = half == 0 ? halfBytes_ : ringBytes_;
        if (position_ == begin) filling_ = gates_[half].beginFill();
        const std::uint32_t n = std::min(count - done, end - position_);
        if (filling_) write(position_, done, n);
        const std::uint32_t from = position_;
        position_ += n;
        done += n;
        if (position_ == end) {
            const std::uint64_t block = ++blocks_;
            if (filling_) gates_[half].endFill(block);
            filling_ = false;
            if (position_ == ringBytes_) position_ = 0;
        }
        // After the publication: a woken worker finds the block there.
        set += setEventsIn(from, n);
    }
    return set;
}

// A playback ring's position and its halves' gates, for the playback callback. Each time the position
// enters a half, that half is played from the ring if it holds a block newer than every block played
// before (so nothing is ever played twice or out of turn) and the worker is not writing it; otherwise it
// plays as silence, and counts as an underrun unless it is one of the stream's first two halves (the half
// second before the first block can be there).
class PlaybackCursor {
  public:
    // `counters` (may be null) receives the underruns; it must outlive the cursor's playing.
    PlaybackCursor(std::uint32_t ringBytes, LiveCounters* counters)
        : ringBytes_(ringBytes), halfBytes_(ringBytes / 2), counters_(counters) {}

    HalfGate& gate(int half) noexcept { return gates_[half]; }

    // Back to the ring's start, nothing played yet. Only while the callback does not run.
    void start() noexcept;
    std::uint32_t position() const noexcept { return position_; }

    // Plays `count` bytes from position(): read(ringOffset, firstByte, n) takes ring bytes for bytes
    // firstByte .. firstByte + n - 1 of the output, silence(firstByte, n) has them silent. Runs never
    // cross a half's end.
    template <typename Read, typename Silence>
    void play(std::uint32_t count, Read&& read, Silence&& silence) noexcept;

  private:
    std::uint32_t ringBytes_;
    std::uint32_t halfBytes_;
    LiveCounters* counters_;
    std::array<HalfGate, 2> gates_;
    // The callback's own:
    std::uint32_t position_ = 0;
    std::uint64_t lastPlayed_ = 0;     // newest block played
    std::uint64_t halvesEntered_ = 0;  // since start()
    bool holding_ = false;             // the half under the position is played from the ring
};

template <typename Read, typename Silence>
void PlaybackCursor::play(std::uint32_t count, Read&& read, Silence&& silence) noexcept {
    if (halfBytes_ == 0) {
        silence(0, count);
        return;
    }
    std::uint32_t done = 0;
    while (done < count) {
        const int half = position_ < halfBytes_ ? 0 : 1;
        const std::uint32_t begin = half == 0 ? 0 : halfBytes_;
        const std::uint32_t end = half == 0 ? halfBytes_ : ringBytes_;
        if (position_ == begin) {
            const std::uint64_t block = gates_[half].block();
            holding_ = block > lastPlayed_ && gates_[half].beginEmpty(block);
            if (holding_) {
                lastPlayed_ = block;
            } else if (halvesEntered_ >= 2 && counters_ != nullptr) {
                counters_->addUnderrun();
            }
            ++halvesEntered_;
        }
        const std::uint32_t n = std::min(count - done, end - position_);
        if (holding_)
            read(position_, done, n);
        else
            silence(done, n);
        position_ += n;
        done += n;
        if (position_ == end) {
            if (holding_) gates_[half].endEmpty();
            holding_ = false;
            if (position_ == ringBytes_) position_ = 0;
        }
    }
}

}  // namespace quadmira::audio
