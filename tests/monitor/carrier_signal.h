#pragma once
// Synthesised captures for the carrier tests: per side a sine (the carrier) whose amplitude follows a
// gate, as CaptureFrame bytes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "signals/pcm24.h"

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
    std::vector<std::uint8_t> bytes(samples.size() * 3);
    signals::toPcm24Bytes(samples, bytes);
    return bytes;
}

inline double dbfs(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

}  // namespace quadmira::monitor::testing
