#pragma once
// A modulator for tests that knows nothing of this decoder: per side a flat sum (F + R) / 2 in the audio
// band and the difference (F - R) / 2 as frequency modulation of a carrier near 30 kHz, with no filter,
// equalizer or delay matched to the decoder. Optionally a first-order difference pre-emphasis (a shelf
// rising from 1 toward `preEmphasisHigh` above `preEmphasisHz`), as a cutting engineer might have used.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "signals/pcm24.h"
#include "signals/test_signal.h"

namespace quadmira::signals::testing {

struct PlainModulation {
    double sumGain = 0.05;        // of (F + R) / 2
    double deviationHz = 6000.0;  // per unit of (F - R) / 2
    double carrierHz = 30003.0;   // a few Hz off, as a turntable's speed error puts it
    double carrierAmplitude = 0.01;
    double preEmphasisHz = 0.0;  // 0: none
    double preEmphasisHigh = 4.0;
};

// `quad` holds FL, FR, RL, RR frames; the result is CaptureFrame bytes after `leadFrames` of silence.
inline std::vector<std::uint8_t> plainModulate(const std::vector<double>& quad, const PlainModulation& m,
                                               std::size_t leadFrames = 0) {
    constexpr double kRate = 96000.0;
    const std::size_t frames = quad.size() / 4;
    std::vector<double> stereo(frames * 2);
    double phase[2] = {0.0, 0.0};
    // Bilinear shelf (1 + s h / w) / (1 + s / w): y = b0 x + b1 x1 - a1 y1.
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    if (m.preEmphasisHz > 0.0) {
        const double k = std::tan(std::numbers::pi * m.preEmphasisHz / kRate);
        const double norm = 1.0 + k;
        b0 = (k + m.preEmphasisHigh) / norm;
        b1 = (k - m.preEmphasisHigh) / norm;
        a1 = (k - 1.0) / norm;
    }
    double x1[2] = {0, 0}, y1[2] = {0, 0};
    for (std::size_t i = 0; i < frames; ++i) {
        for (int side = 0; side < 2; ++side) {
            const double front = quad[4 * i + side];
            const double rear = quad[4 * i + 2 + side];
            const double diff = (front - rear) / 2.0;
            const double emphasized = b0 * diff + b1 * x1[side] - a1 * y1[side];
            x1[side] = diff;
            y1[side] = emphasized;
            phase[side] += 2.0 * std::numbers::pi * (m.carrierHz + m.deviationHz * emphasized) / kRate;
            phase[side] = std::fmod(phase[side], 2.0 * std::numbers::pi);
            stereo[2 * i + side] =
                m.sumGain * (front + rear) / 2.0 + m.carrierAmplitude * std::cos(phase[side]);
        }
    }
    std::vector<std::uint8_t> capture(leadFrames * 6 + frames * 6, 0);
    toPcm24Bytes(stereo, std::span(capture).subspan(leadFrames * 6));
    return capture;
}

inline std::vector<std::uint8_t> plainTestSignal(double toneSeconds, const PlainModulation& m,
                                                 std::size_t leadFrames = 0) {
    const TestSignalLayout layout(TestSignalKind::steps, toneSeconds);
    TestSignalGenerator generator(layout);
    std::vector<double> quad(static_cast<std::size_t>(layout.totalFrames()) * 4);
    generator.next(quad);
    return plainModulate(quad, m, leadFrames);
}

}  // namespace quadmira::signals::testing
