#pragma once
// FIR filter on signed 32-bit samples with Q16 taps.
//
// Accumulator: 32 bits, wrapping. Each product is the low 32 bits of sample x tap and every addition
// wraps modulo 2^32, so the order of the additions does not matter. The output is NOT shifted: it
// carries the 2^16 scale of the taps and the caller shifts it right by 16.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quadmira::dsp {

class fir {
  public:
    // `taps` holds `length` Q16 values, is shared with other filters and must outlive this one.
    // taps[0] multiplies the newest input, taps[j] the input j samples older.
    fir(std::int32_t length, const std::int32_t* taps);
    fir(const fir&) = delete;
    fir& operator=(const fir&) = delete;

    std::int32_t process(std::int32_t x) {
        history_[position_] = x;
        std::uint32_t sum = 0;
        // Walk back from the newest sample; the two loops avoid a remainder per tap.
        std::int32_t h = position_;
        for (std::int32_t j = 0; j < length_; ++j) {
            sum += static_cast<std::uint32_t>(history_[h]) * static_cast<std::uint32_t>(taps_[j]);
            h = (h == 0) ? length_ - 1 : h - 1;
        }
        position_ = (position_ + 1 == length_) ? 0 : position_ + 1;
        return static_cast<std::int32_t>(sum);
    }

    // For filtering many inputs at a time elsewhere: the last `length` inputs in time order (oldest first),
    // and the bookkeeping of `count` inputs filtered that way, leaving the filter exactly as `count` calls
    // of process() with them would. Only the last min(count, length) of them matter; `lastInputs` holds
    // those, oldest first.
    void copyHistoryOldestFirst(std::int32_t* destination) const;
    void recordInputs(const std::int32_t* lastInputs, std::size_t count);

    std::int32_t length() const { return length_; }
    std::int32_t position() const { return position_; }
    const std::int32_t* history() const { return history_.get(); }
    const std::int32_t* taps() const { return taps_; }

  private:
    std::unique_ptr<std::int32_t[]> history_;  // last `length_` inputs, circular
    std::int32_t length_;
    std::int32_t position_ = 0;  // slot that receives the next input
    const std::int32_t* taps_;
};

}  // namespace quadmira::dsp
