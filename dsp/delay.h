#pragma once
// Fixed delay line: push(x) returns the value pushed `length` calls earlier (0 until then).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quadmira::dsp {

class delay {
  public:
    explicit delay(std::int32_t length);
    delay(const delay&) = delete;
    delay& operator=(const delay&) = delete;

    std::int32_t push(std::int32_t x) {
        const std::int32_t old = buffer_[position_];
        buffer_[position_] = x;
        position_ = (position_ + 1 == length_) ? 0 : position_ + 1;
        return old;
    }

    // For delaying many samples at a time elsewhere: the samples in flight in time order (oldest first, so
    // entry k comes out of the k-th next push), and the bookkeeping of `count` samples pushed that way,
    // leaving the line exactly as `count` calls of push() with them would. Only the last min(count, length)
    // of them matter; `lastSamples` holds those, oldest first.
    void copyBufferOldestFirst(std::int32_t* destination) const;
    void recordPushes(const std::int32_t* lastSamples, std::size_t count);

    std::int32_t length() const { return length_; }
    std::int32_t position() const { return position_; }
    const std::int32_t* buffer() const { return buffer_.get(); }

  private:
    std::unique_ptr<std::int32_t[]> buffer_;
    std::int32_t length_;
    std::int32_t position_ = 0;  // slot read and then overwritten by the next push
};

}  // namespace quadmira::dsp
