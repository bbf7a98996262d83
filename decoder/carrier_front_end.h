#pragma once
// The front of the decoder's difference path on its own, for looking at the carrier: the carrier
// band-pass, the mixing with the 30 kHz oscillator and the I/Q low-pass, on the Decoder's own Q16 tables,
// so that its fI and fQ are exactly the values the block decoding compares with the threshold.
//
// The FIR sums are dsp::fir's (32-bit products, wrapping sum, unshifted output); each history is kept
// twice in a row so that every window is contiguous and the sum has no wrapping index per tap, which lets
// the compiler vectorise it (a plot of a long recording runs this on every frame).
#include <cstdint>

#include "decoder/decoder.h"

namespace quadmira::decoder {

class CarrierFrontEnd {
  public:
    // Refers to the tables of `tables`, which must outlive this front end. Allocates only here.
    explicit CarrierFrontEnd(const Decoder& tables);
    CarrierFrontEnd(const CarrierFrontEnd&) = delete;
    CarrierFrontEnd& operator=(const CarrierFrontEnd&) = delete;

    struct Output {
        std::int32_t fI = 0;  // in-phase component, unshifted (Q16 scale)
        std::int32_t fQ = 0;  // quadrature component
    };

    // One input x (the captured sample times 256, shifted left by the pre-gain and right by 16, as the
    // decoder forms it). The oscillator index advances by one per call, starting at 0: feed the frames of
    // a recording from its first one, as the decoder sees them.
    Output process(std::int32_t x);

  private:
    // One FIR on a Decoder table: history[position + j] for j in 0..length-1 is the input j samples old.
    template <int kLength>
    class Filter {
      public:
        explicit Filter(const std::int32_t* taps) : taps_(taps) {}
        std::int32_t process(std::int32_t x) {
            position_ = (position_ == 0) ? kLength - 1 : position_ - 1;
            history_[position_] = x;
            history_[position_ + kLength] = x;
            const std::int32_t* h = history_ + position_;
            std::uint32_t sum = 0;
            for (int j = 0; j < kLength; ++j)
                sum += static_cast<std::uint32_t>(h[j]) * static_cast<std::uint32_t>(taps_[j]);
            return static_cast<std::int32_t>(sum);
        }

      private:
        const std::int32_t* taps_;
        std::int32_t history_[2 * kLength] = {};
        int position_ = 0;
    };

    const Decoder& tables_;
    Filter<31> bandPass_;
    Filter<41> lowPassI_;
    Filter<41> lowPassQ_;
    std::int32_t index_ = 0;
};

// The carrier level the decoder compares with the threshold: sqrt((fI >> 16)^2 + (fQ >> 16)^2), in the
// threshold control's units. Computed in double (the decoder's 32-bit sum wraps only far above 100^2).
double carrierLevel(std::int32_t fI, std::int32_t fQ);

// The amplitude of a 30 kHz carrier in the recording, in dBFS, that gives `level` at pre-gain `pregain`:
// the mixed and low-passed carrier carries a quarter of the input amplitude on the 16-bit scale of x.
double carrierLevelDbfs(double level, int pregain);

}  // namespace quadmira::decoder
