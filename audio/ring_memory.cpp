/*
 * Holds the non-template parts of the rings: the byte buffer with its wrap-round addressing, the
 * capture cursor's notification positions and the events it sets, and both cursors' return to the
 * ring's start with their gates cleared.
 */
#include "audio/ring_memory.h"

#include <cstring>

#include "audio/auto_reset_event.h"

namespace quadmira::audio {

RingMemory::RingMemory(std::uint32_t bytes) : size_(bytes), bytes_(new std::uint8_t[bytes]) {
    std::memset(bytes_.get(), 0, bytes);
}

Result RingMemory::lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) {
    region = {};
    // With size 100, offset 80 and 30 bytes, the result is 20 bytes from offset 80 and 10 from
    // offset 0.
    if (size_ == 0 || offset >= size_ || bytes == 0 || bytes > size_) return kErrInvalidParam;
    const std::uint32_t toEnd = size_ - offset;
    region.first = bytes_.get() + offset;
    region.firstBytes = bytes <= toEnd ? bytes : toEnd;
    if (bytes > toEnd) {
        region.second = bytes_.get();
        region.secondBytes = bytes - toEnd;
    }
    return kOk;
}

bool RingMemory::inside(const std::uint8_t* p, std::uint32_t n) const {
    // A null pointer passes only with zero bytes, as in the empty second region of a range that
    // does not wrap.
    if (p == nullptr) return n == 0;
    const std::uint8_t* base = bytes_.get();
    return p >= base && p <= base + size_ && n <= static_cast<std::uint32_t>(base + size_ - p);
}

Result RingMemory::unlock(const LockedRegion& region) {
    if (!inside(region.first, region.firstBytes) || !inside(region.second, region.secondBytes))
        return kErrInvalidParam;
    return kOk;
}

Result CaptureCursor::setPositions(std::span<const NotifyPosition> positions) {
    if (capturing()) return kErrInvalidCall;
    if (positions.size() > kMaxPositions) return kErrInvalidParam;
    // Every position is checked before any is copied, so a rejected call keeps the previous ones.
    for (const NotifyPosition& p : positions)
        if (p.offset >= ringBytes_ || p.event == nullptr) return kErrInvalidParam;
    count_ = 0;
    for (const NotifyPosition& p : positions) positions_[count_++] = p;
    return kOk;
}

void CaptureCursor::start() noexcept {
    position_ = 0;
    blocks_ = 0;
    filling_ = false;
    for (HalfGate& g : gates_) g.reset();
    capturing_.store(true, std::memory_order_release);
}

std::uint32_t CaptureCursor::setEventsIn(std::uint32_t from, std::uint32_t n) noexcept {
    std::uint32_t set = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::uint32_t off = positions_[i].offset;
        // An offset counts when it lies in from..from+n-1: from 40 with n 20 sets offsets 40 to
        // 59.
        if (off >= from && off - from < n) {
            positions_[i].event->set();
            ++set;
        }
    }
    return set;
}

void PlaybackCursor::start() noexcept {
    position_ = 0;
    lastPlayed_ = 0;
    halvesEntered_ = 0;
    holding_ = false;
    for (HalfGate& g : gates_) g.reset();
}

}  // namespace quadmira::audio
