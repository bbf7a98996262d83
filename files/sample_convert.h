#pragma once
// Conversions between the sample forms the file code meets and 24-bit sample values (-8388608..8388607).
//
// - Integer samples as libsndfile hands them out: full-scale 32-bit words (a 16-bit sample s arrives as
//   s << 16, a 24-bit one as s << 8). 8-, 16- and 24-bit sources thus come out exactly (16-bit = s * 256);
//   32-bit sources are rounded to the nearest 24-bit value (halves upward) and saturate at 8388607.
// - Floating-point samples (1.0 = full scale): scaled by 2^23, rounded to nearest (halves away from zero)
//   and clipped to -8388608..8388607, so +1.0 becomes 8388607 and anything beyond full scale is clipped
//   rather than wrapped. NaN becomes 0.
// - Packed little-endian 24-bit samples (the CaptureFrame and OutputFrame layout): 3 bytes per sample.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quadmira::files {

inline constexpr std::int32_t kSample24Max = 8388607;
inline constexpr std::int32_t kSample24Min = -8388608;

std::int32_t sample24FromFullScaleInt(std::int32_t word);
std::int32_t sample24FromDouble(double x);

// Writes samples.size() values as packed 24-bit little-endian (3 bytes each) into `bytes`.
void packSamples24(std::span<const std::int32_t> samples, std::span<std::uint8_t> bytes);
// Reads bytes.size() / 3 packed 24-bit little-endian samples, sign-extended.
void unpackSamples24(std::span<const std::uint8_t> bytes, std::span<std::int32_t> samples);

}  // namespace quadmira::files
