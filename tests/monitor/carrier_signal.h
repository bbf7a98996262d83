#pragma once
// Synthesised captures for the carrier tests: per side a sine (the carrier) whose amplitude follows a
// gate, as CaptureFrame bytes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

namespace quadmira::monitor::testing {

struct CarrierSide {
    CarrierSide(double amplitude_, double hz_ = 30000.0, std::function<bool(std::int64_t)> on_ = {})
        : amplitude(amplitude_), hz(hz_), on(std::move(on_)) {}
    double amplitude;  // of full scale
    double hz;
    // Whether the carrier is on at frame n; on everywhere when empty.
    std::function<bool(std::int64_t)> on;
};

inline std::vector<std::uint8_t> carrierCapture(std::int64_t frames, const CarrierSide& left,
                                                const CarrierSide& right) {
    std::vector<double> samples(static_cast<std::size_t>(frames) * 2);
    const CarrierSide* sides[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        const CarrierSide& s = *sides[c];
        for (std::int64_t n = 0; n < frames; ++n) {
            const bool on = !s.on || s.on(n);
            samples[static_cast<std::size_t>(2 * n + c)] =
                on ? s.amplitude * std::sin(2.0 * std::numbers::pi * s.hz * static_cast<double>(n) / 96000.0)
                   : 0.0;
        }
    }
    // Little-endian Sample24s, rounded (the amplitudes here never clip). Written out rather than taken
    // from signals/ so that Qt tests (where `signals` is a macro) can use it too.
    std::vector<std::uint8_t> bytes(samples.size() * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto u =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(samples[i] * 8388608.0)));
        bytes[3 * i] = static_cast<std::uint8_t>(u);
        bytes[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        bytes[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
    }
    return bytes;
}

inline double dbfs(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

}  // namespace quadmira::monitor::testing
