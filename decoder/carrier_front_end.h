#pragma once
// The front of the decoder's difference path on its own, for looking at the carrier: the carrier
// band-pass, the mixing with the 30 kHz oscillator and the I/Q low-pass, on the Decoder's own Q16 tables
// and filter class, so that its fI and fQ are exactly the values the block decoding compares with the
// threshold (the fast decoder is held bit-identical to this per-sample chain).
#include <cstdint>

#include "decoder/decoder.h"
#include "dsp/fir.h"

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
    const Decoder& tables_;
    dsp::fir bandPass_;
    dsp::fir lowPassI_;
    dsp::fir lowPassQ_;
    std::int32_t index_ = 0;
};

// The carrier level the decoder compares with the threshold: sqrt((fI >> 16)^2 + (fQ >> 16)^2), in the
// threshold control's units. Computed in double (the decoder's 32-bit sum wraps only far above 100^2).
double carrierLevel(std::int32_t fI, std::int32_t fQ);

// The amplitude of a 30 kHz carrier in the recording, in dBFS, that gives `level` at pre-gain `pregain`:
// the mixed and low-passed carrier carries a quarter of the input amplitude on the 16-bit scale of x.
double carrierLevelDbfs(double level, int pregain);

}  // namespace quadmira::decoder
