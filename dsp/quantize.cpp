/*
 * Scales each float by 2^shift and truncates it toward zero into a 32-bit integer.
 */
#include "dsp/quantize.h"

namespace quadmira::dsp {

void quantizeCoefficients(std::int32_t count, int shift, const float* source, std::int32_t* destination) {
    // 1 << shift is exactly representable in float for shift 0..30.
    const float scale = static_cast<float>(1 << shift);
    for (std::int32_t j = 0; j < count; ++j) {
        destination[j] = static_cast<std::int32_t>(source[j] * scale);  // float->int truncates toward zero
    }
}

}  // namespace quadmira::dsp
