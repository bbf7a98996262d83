#include "audio/ring_memory.h"

#include <cstring>

#include "audio/auto_reset_event.h"

namespace quadmira::audio {

RingMemory::RingMemory(std::uint32_t bytes) : size_(bytes), bytes_(new std::uint8_t[bytes]) {
    std::memset(bytes_.get(), 0, bytes);
}

Result RingMemory::lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) {
    region = {};
    if (size_ == 0 || offset >= size_ || bytes == 0 || bytes > size_) return kErrInvalidParam;
    const std::uint32_t toEnd = size_ - offset;
    region.first = bytes_.get() + offset;
    region.firstBytes = bytes <= toEnd ? bytes : toEnd;
    if (bytes > toEnd) {
        region.second = bytes_.get();
        region.secondBytes = bytes - toEnd;
    }
    // What the other side wrote before its release is visible to the locker.
    std::atomic_thread_fence(std::memory_order_acquire);
    return kOk;
}

bool RingMemory::inside(const std::uint8_t* p, std::uint32_t n) const {
    if (p == nullptr) return n == 0;
    const std::uint8_t* base = bytes_.get();
    return p >= base && p <= base + size_ && n <= static_cast<std::uint32_t>(base + size_ - p);
}

Result RingMemory::unlock(const LockedRegion& region) {
    if (!inside(region.first, region.firstBytes) || !inside(region.second, region.secondBytes))
        return kErrInvalidParam;
    std::atomic_thread_fence(std::memory_order_release);
    return kOk;
}

Result CaptureCursor::setPositions(std::span<const NotifyPosition> positions) {
    if (capturing()) return kErrInvalidCall;
    if (positions.size() > kMaxPositions) return kErrInvalidParam;
    for (const NotifyPosition& p : positions)
        if (p.offset >= ringBytes_ || p.event == nullptr) return kErrInvalidParam;
    count_ = 0;
    for (const NotifyPosition& p : positions) positions_[count_++] = p;
    return kOk;
}

void CaptureCursor::start() noexcept {
    position_ = 0;
    capturing_.store(true, std::memory_order_release);
}

std::uint32_t CaptureCursor::advance(std::uint32_t count) noexcept {
    if (!capturing() || ringBytes_ == 0) return 0;
    const std::uint32_t from = position_;
    std::uint32_t set = 0;
    if (count >= ringBytes_) {
        // A whole turn or more at once: every position was passed.
        for (std::size_t i = 0; i < count_; ++i) positions_[i].event->set();
        set = static_cast<std::uint32_t>(count_);
    } else {
        for (std::size_t i = 0; i < count_; ++i) {
            // Distance from the old position to the offset, going forward round the ring.
            const std::uint32_t off = positions_[i].offset;
            const std::uint32_t ahead = off >= from ? off - from : off + ringBytes_ - from;
            if (ahead < count) {
                positions_[i].event->set();
                ++set;
            }
        }
    }
    position_ = static_cast<std::uint32_t>((std::uint64_t{from} + count) % ringBytes_);
    return set;
}

}  // namespace quadmira::audio
