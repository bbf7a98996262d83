#pragma once
#include <cstdint>

namespace quadmira::dsp {

// destination[j] = trunc(2^shift x source[j]), truncated toward zero. The scale is an exact power of two,
// so the conversion is the only rounding. Requires |source[j]| x 2^shift < 2^31; shift is 0..30.
// Nothing is written when count <= 0.
void quantizeCoefficients(std::int32_t count, int shift, const float* source, std::int32_t* destination);

}  // namespace quadmira::dsp
