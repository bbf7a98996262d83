// The encoder's equalizers must undo the decoder's fixed-point ones exactly, magnitude and phase, as they
// act at 96000 Hz (they are designed against 30000).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "dsp/anrseq.h"
#include "dsp/riaaeq.h"
#include "signals/biquad.h"
#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

struct RoundTripCase {
    const char* name;
    std::function<std::vector<Biquad>()> model;
    std::function<std::int32_t(std::int32_t)> fixedPoint;
};

TEST(Emphasis, InverseThenDecoderEqualizerGivesBackTheInput) {
    dsp::anrseq deEmphasis(30000);
    dsp::riaaeq riaa(30000);
    const std::vector<RoundTripCase> cases = {
        {"difference de-emphasis", differenceDeEmphasis,
         [&](std::int32_t x) { return deEmphasis.process(x); }},
        {"sum equalizer", sumEqualizer, [&](std::int32_t x) { return riaa.process(x); }},
    };
    for (const auto& c : cases) {
        for (double hz : {100.0, 1000.0, 5000.0, 10000.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(hz) + " Hz");
            BiquadCascade inverse(inverted(c.model()));
            constexpr std::size_t kFrames = 24000;
            constexpr double kAmplitude = 1 << 26;
            std::vector<double> in(kFrames), out(kFrames);
            for (std::size_t n = 0; n < kFrames; ++n) {
                in[n] = kAmplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 96000.0);
                out[n] = c.fixedPoint(static_cast<std::int32_t>(std::lround(inverse.process(in[n]))));
            }
            // Same amplitude, and no phase shift: the difference is tiny compared with the signal.
            std::vector<double> error(kFrames);
            for (std::size_t n = 0; n < kFrames; ++n) error[n] = out[n] - in[n];
            const double signal = testing::amplitudeAt(in, kFrames / 2, kFrames, hz);
            EXPECT_LT(testing::amplitudeAt(error, kFrames / 2, kFrames, hz), signal * 1e-3);
        }
    }
}

TEST(Emphasis, ModelFollowsTheFixedPointSectionsAtTheirRealFrequencies) {
    // Designed against 30000 but run at 96000: the de-emphasis is already 6 dB down at 5 kHz.
    const double at5k = std::abs(cascadeResponse(differenceDeEmphasis(), 5000.0, 96000.0));
    EXPECT_NEAR(20.0 * std::log10(at5k), -6.23, 0.05);
    dsp::anrseq deEmphasis(30000);
    std::vector<double> in(24000), out(24000);
    for (std::size_t n = 0; n < in.size(); ++n) {
        in[n] = (1 << 26) * std::sin(2.0 * std::numbers::pi * 5000.0 * static_cast<double>(n) / 96000.0);
        out[n] = deEmphasis.process(static_cast<std::int32_t>(in[n]));
    }
    EXPECT_NEAR(
        testing::amplitudeAt(out, 12000, 24000, 5000.0) / testing::amplitudeAt(in, 12000, 24000, 5000.0),
        at5k, 1e-3);
}

}  // namespace
}  // namespace quadmira::signals
