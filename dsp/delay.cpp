/*
 * Allocates the line zeroed and provides the bulk hand-off: reading the samples in flight oldest
 * first, and moving the line on as count single pushes would.
 */
#include "dsp/delay.h"

namespace quadmira::dsp {

delay::delay(std::int32_t length) : buffer_(new std::int32_t[length]()), length_(length) {}

void delay::copyBufferOldestFirst(std::int32_t* destination) const {
    for (std::int32_t k = 0; k < length_; ++k) destination[k] = buffer_[(position_ + k) % length_];
}

void delay::recordPushes(const std::int32_t* lastSamples, std::size_t count) {
    const auto length = static_cast<std::size_t>(length_);
    const std::size_t kept = count < length ? count : length;
    // With length 4, position 1 and count 6: kept is 4, position moves to (1 + 2) % 4 = 3, the
    // samples fill slots 3, 0, 1, 2, and it ends at 3.
    position_ = static_cast<std::int32_t>((static_cast<std::size_t>(position_) + (count - kept)) % length);
    for (std::size_t i = 0; i < kept; ++i) {
        buffer_[position_] = lastSamples[i];
        position_ = (position_ + 1 == length_) ? 0 : position_ + 1;
    }
}

}  // namespace quadmira::dsp
