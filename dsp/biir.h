#pragma once
// Second-order recursive section (direct form II) with a 64-bit internal signal and coefficients scaled
// by 2^shift, passed on every call so that one table serves every section.
//
//   v   = x << s                     32-bit shift, wraps, then widened
//   w   = (v + a1*w1 + a2*w2) >> s   64-bit products and sums (wrapping), floor shift
//   out = (b0*w + b1*w1 + b2*w2) >> s, low 32 bits
// The feedback terms are added: H(z) = (b0 + b1 z^-1 + b2 z^-2) / 2^s / (1 - a1/2^s z^-1 - a2/2^s z^-2).
#include <cstdint>

#include "dsp/wrapping.h"

namespace quadmira::dsp {

class biir {
public:
    explicit biir(std::int32_t shift) : shift_(shift) {}
    biir(const biir&) = delete;
    biir& operator=(const biir&) = delete;

    std::int32_t process(std::int32_t x, std::int32_t a1, std::int32_t a2, std::int32_t b0, std::int32_t b1,
                         std::int32_t b2) {
        const std::int64_t v = wrapShl(x, shift_);
        std::int64_t acc = wrapAdd64(v, wrapMul64(a1, w1_));
        acc = wrapAdd64(acc, wrapMul64(a2, w2_));
        const std::int64_t w = acc >> shift_;
        std::int64_t out = wrapMul64(b0, w);
        out = wrapAdd64(out, wrapMul64(b1, w1_));
        out = wrapAdd64(out, wrapMul64(b2, w2_));
        w2_ = w1_;
        w1_ = w;
        return static_cast<std::int32_t>(out >> shift_);  // keeps the low 32 bits
    }

    // Hands the state to and from a copy that runs elsewhere (a block decoder keeps it in registers).
    void setState(std::int64_t w1, std::int64_t w2) {
        w1_ = w1;
        w2_ = w2;
    }

    std::int64_t w1() const { return w1_; }
    std::int64_t w2() const { return w2_; }
    std::int32_t shift() const { return shift_; }

private:
    std::int64_t w1_ = 0;  // w[n-1], full width: w can pass the 32-bit range
    std::int64_t w2_ = 0;  // w[n-2]
    std::int32_t shift_;
};

}  // namespace quadmira::dsp
