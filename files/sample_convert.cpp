/*
 * Turns full-scale integer and floating-point samples into 24-bit values, and packs or unpacks
 * them as 3 little-endian bytes each.
 */
#include "files/sample_convert.h"

#include <cmath>

namespace quadmira::files {

std::int32_t sample24FromFullScaleInt(std::int32_t word) {
    // Adding 128 before the arithmetic shift rounds halves upward; 64 bits keep the sum from
    // overflowing. 0x7FFFFF80 gives 8388608, which saturates to 8388607.
    const std::int64_t rounded = (static_cast<std::int64_t>(word) + 128) >> 8;
    return rounded > kSample24Max ? kSample24Max : static_cast<std::int32_t>(rounded);
}

std::int32_t sample24FromDouble(double x) {
    if (std::isnan(x)) return 0;
    // +1.0 scales to 8388608 and is clipped to 8388607; -1.0 gives exactly 8388608 below zero.
    const double scaled = std::round(x * 8388608.0);
    if (scaled >= kSample24Max) return kSample24Max;
    if (scaled <= kSample24Min) return kSample24Min;
    return static_cast<std::int32_t>(scaled);
}

void packSamples24(std::span<const std::int32_t> samples, std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The unsigned cast keeps the two's-complement bits; the top byte is dropped.
        const auto u = static_cast<std::uint32_t>(samples[i]);
        bytes[3 * i] = static_cast<std::uint8_t>(u);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        bytes[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
    }
}

void unpackSamples24(std::span<const std::uint8_t> bytes, std::span<std::int32_t> samples) {
    const std::size_t n = bytes.size() / 3;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t w = (std::uint32_t{bytes[3 * i + 2]} << 24) |
                                (std::uint32_t{bytes[3 * i + 1]} << 16) | (std::uint32_t{bytes[3 * i]} << 8);
        // The three bytes fill the top of a 32-bit word, and the arithmetic shift sign-extends: FF
        // FF FF gives -1.
        samples[i] = static_cast<std::int32_t>(w) >> 8;
    }
}

}  // namespace quadmira::files
