#include "dsp/fir.h"

namespace quadmira::dsp {

fir::fir(std::int32_t length, const std::int32_t* taps)
    : history_(new std::int32_t[length]()), length_(length), taps_(taps) {}

void fir::copyHistoryOldestFirst(std::int32_t* destination) const {
    // `position_` holds the oldest input: it is the slot the next input overwrites.
    for (std::int32_t k = 0; k < length_; ++k) destination[k] = history_[(position_ + k) % length_];
}

void fir::recordInputs(const std::int32_t* lastInputs, std::size_t count) {
    const auto length = static_cast<std::size_t>(length_);
    const std::size_t kept = count < length ? count : length;
    // Inputs older than the last `length` would be overwritten anyway: only the position moves for them.
    position_ = static_cast<std::int32_t>((static_cast<std::size_t>(position_) + (count - kept)) % length);
    for (std::size_t i = 0; i < kept; ++i) {
        history_[position_] = lastInputs[i];
        position_ = (position_ + 1 == length_) ? 0 : position_ + 1;
    }
}

}  // namespace quadmira::dsp
