#pragma once
// Conversion of the signals' doubles (-1..1 of full scale) to 24-bit PCM, rounded and clipped.
#include <cmath>
#include <cstdint>
#include <span>

namespace quadmira::signals {

inline std::int32_t toSample24(double v) {
    constexpr double kMax = 8388607.0;
    const double scaled = std::nearbyint(v * 8388608.0);
    return static_cast<std::int32_t>(scaled > kMax ? kMax : (scaled < -kMax - 1.0 ? -kMax - 1.0 : scaled));
}

// Little-endian three-byte samples, in the order given (e.g. interleaved left, right = CaptureFrames).
inline void toPcm24Bytes(std::span<const double> samples, std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto u = static_cast<std::uint32_t>(toSample24(samples[i]));
        bytes[3 * i] = static_cast<std::uint8_t>(u);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        bytes[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
    }
}

}  // namespace quadmira::signals
