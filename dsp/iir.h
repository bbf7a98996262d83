#pragma once
// One peaking section: returns x + (mu - 1) * y, where y is a band signal split out of x by
//   y = 2 * (alpha*(x - x2) + gamma*y1 - beta*y2)
// with Q16 coefficients. All state and products are 64-bit; the factor 2 comes from shifting by 15
// instead of 16. Only the final 32-bit addition wraps.
#include <cstdint>

#include "dsp/wrapping.h"

namespace quadmira::dsp {

class iir {
  public:
    std::int32_t process(std::int32_t x, std::int32_t alpha, std::int32_t beta, std::int32_t gamma,
                         std::int32_t mu) {
        const std::int64_t d = static_cast<std::int64_t>(x) - x2_;
        std::int64_t acc = wrapMul64(alpha, d);
        acc = wrapAdd64(acc, wrapMul64(gamma, y1_));
        acc = wrapSub64(acc, wrapMul64(beta, y2_));
        const std::int64_t y = acc >> 15;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        const std::int32_t m = wrapSub(mu, 65536);
        const std::int64_t r = wrapMul64(m, y) >> 16;
        return wrapAdd(x, static_cast<std::int32_t>(r));  // low 32 bits of r
    }

    // Hands the state to and from a copy that runs elsewhere (a block decoder keeps it in vector lanes).
    void setState(std::int64_t x1, std::int64_t x2, std::int64_t y1, std::int64_t y2) {
        x1_ = x1;
        x2_ = x2;
        y1_ = y1;
        y2_ = y2;
    }

    std::int64_t x1() const { return x1_; }
    std::int64_t x2() const { return x2_; }
    std::int64_t y1() const { return y1_; }
    std::int64_t y2() const { return y2_; }

  private:
    std::int64_t x1_ = 0;
    std::int64_t x2_ = 0;
    std::int64_t y1_ = 0;  // band signal, full 64-bit width
    std::int64_t y2_ = 0;
};

}  // namespace quadmira::dsp
