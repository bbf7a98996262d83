#pragma once
// CD-4-like test material: per side an audio-band tone plus a 30 kHz carrier frequency-modulated by another
// tone, as signed 24-bit samples.
#include <cmath>
#include <cstdint>
#include <vector>

namespace quadmira::audio::test {

// Sample n (frame index from the start of the material) of side c (0 left, 1 right), within +-2^23.
inline std::int32_t cd4LikeSample(std::int64_t n, int c) {
    const double t = static_cast<double>(n) / 96000.0;
    const double tone = c == 0 ? 440.0 : 660.0;
    const double mod = c == 0 ? 700.0 : 1100.0;
    // Closed-form FM phase, so that any sample can be made on its own.
    const double phase = 2 * M_PI * 30000.0 * t - (3000.0 / mod) * std::cos(2 * M_PI * mod * t);
    return static_cast<std::int32_t>(1500000.0 * std::sin(2 * M_PI * tone * t) + 700000.0 * std::cos(phase));
}

inline void putSample24(std::uint8_t* p, std::int32_t s) {
    const auto u = static_cast<std::uint32_t>(s);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
}

inline std::int32_t getSample24(const std::uint8_t* p) {
    const std::uint32_t w =
        (std::uint32_t{p[2]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[0]} << 8);
    return static_cast<std::int32_t>(w) >> 8;
}

// `frames` capture frames (6 bytes each) of the material from frame `first` on.
inline std::vector<std::uint8_t> cd4LikeCapture(std::int64_t first, int frames) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 6);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            putSample24(&bytes[static_cast<std::size_t>(i) * 6 + 3 * c], cd4LikeSample(first + i, c));
    return bytes;
}

}  // namespace quadmira::audio::test
