/*
 * Tests drive Encoder with interleaved quad frames (index 0 front-left, 1 front-right, 2
 * rear-left, 3 rear-right) and read stereo frames back, two samples per frame with left at even
 * indices. The helpers encodeConstant and carrierHz hold the inputs constant, then read the
 * carrier frequency by counting zero crossings around the output's mean, and read the sum level
 * from that mean. The tests cover silence, deviation and clipping, the independent modulator, the
 * pre-emphasis shelf and block-size independence. The last test is a full round trip through
 * testing::encodeToCapture and decodeCapture.
 */
#include "signals/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

// Left output channel of the encoder for constant inputs.
std::vector<double> encodeConstant(double front, double rear, const EncoderLevels& levels, std::size_t frames,
                                   Encoder* used = nullptr, const ModulatorOptions& modulator = {}) {
    // The local encoder is used only when `used` is null; a caller that passes its own encoder
    // keeps it for clippedSamples() afterwards, and then `levels` and `modulator` are ignored.
    Encoder local(levels, modulator);
    Encoder& encoder = used != nullptr ? *used : local;
    // The quad buffer starts at zero, so only front-left and rear-left carry the constants and
    // both right-side inputs stay silent.
    std::vector<double> quad(frames * 4), stereo(frames * 2), left(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        quad[4 * i + 0] = front;
        quad[4 * i + 2] = rear;
    }
    encoder.process(quad, stereo);
    // Even indices are the left output, which is fed by channels 0 and 2.
    for (std::size_t i = 0; i < frames; ++i) left[i] = stereo[2 * i];
    return left;
}

TEST(Encoder, SilenceGivesTheBareCarrierOnBothSides) {
    const EncoderLevels levels;
    Encoder encoder(levels);
    constexpr std::size_t kFrames = 9600;
    std::vector<double> quad(kFrames * 4, 0.0), stereo(kFrames * 2);
    encoder.process(quad, stereo);
    for (int side = 0; side < 2; ++side) {
        std::vector<double> ch(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) ch[i] = stereo[2 * i + side];
        // All 9600 frames (0.1 s at 96000) of zero input leave the unmodulated carrier at exactly
        // levels.carrierAmplitude.
        EXPECT_NEAR(testing::amplitudeAt(ch, 0, kFrames, kCarrierHz), levels.carrierAmplitude, 1e-5);
        // Nothing may reach the audio band when the input is silent.
        EXPECT_LT(testing::amplitudeAt(ch, 0, kFrames, 1000.0), 1e-7);
    }
}

// In the first case (F - R) / 2 = 0.5, and 0.5 × 6000 Hz = 3000 Hz, so the carrier is 33000 Hz. In
// the clipped case the 1.0 × 15000 Hz request is limited to 12000 Hz, giving 42000 Hz. In the
// sum-only case 0.05 × (0.5 + 0.5) / 2 = 0.025.
struct DeviationCase {
    double front;
    double rear;
    double deviationHz;        // EncoderLevels::deviationHz
    double expectedCarrierHz;  // 30 kHz moved by the deviation, clipped at 12 kHz
    double expectedMean;       // sumGain * (front + rear) / 2
    bool clipped;
};

TEST(Encoder, DifferenceMovesTheCarrierFrequencyAndSumShiftsTheAudioBand) {
    const std::vector<DeviationCase> cases = {
        {0.5, -0.5, 6000.0, 33000.0, 0.0, false},  // front above rear: carrier goes up
        {-0.5, 0.5, 6000.0, 27000.0, 0.0, false},  // and down for the opposite
        {0.25, -0.25, 4000.0, 31000.0, 0.0, false},
        {1.0, -1.0, 15000.0, 42000.0, 0.0, true},   // 15 kHz asked, 12 kHz given
        {0.5, 0.5, 6000.0, 30000.0, 0.025, false},  // sum only: carrier unmoved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "front " << c.front << " rear " << c.rear << " dev " << c.deviationHz);
        EncoderLevels levels;
        levels.deviationHz = c.deviationHz;
        Encoder encoder(levels);
        // The test passes its own encoder so that clippedSamples() can be checked after 19200
        // frames (0.2 s).
        const std::vector<double> left = encodeConstant(c.front, c.rear, levels, 19200, &encoder);
        // After the filters have settled: 0.1 s of output.
        const std::size_t begin = 9600, end = 19200;
        // The mean of the settled half is the sum component, which the carrier averages out of.
        double mean = 0.0;
        for (std::size_t i = begin; i < end; ++i) mean += left[i];
        mean /= static_cast<double>(end - begin);
        // Each carrier period crosses the mean twice, so 6600 crossings in 0.1 s give 6600 / 2 /
        // 0.1 = 33000 Hz.
        int crossings = 0;
        for (std::size_t i = begin + 1; i < end; ++i)
            if ((left[i - 1] - mean < 0.0) != (left[i] - mean < 0.0)) ++crossings;
        // The band-limiting low-pass passes DC with a gain just above 1 (+0.08 dB): allow 1.5 %.
        EXPECT_NEAR(crossings / 2.0 / 0.1, c.expectedCarrierHz,
                    10.0 + 0.015 * std::abs(c.expectedCarrierHz - kCarrierHz));
        EXPECT_NEAR(mean, c.expectedMean, 1e-4);
        // Only the 15 kHz request may produce clipped samples.
        EXPECT_EQ(encoder.clippedSamples() > 0, c.clipped);
    }
}

// Zero crossings per second / 2 over the second half of `left`, around its mean.
double carrierHz(const std::vector<double>& left, double* meanOut = nullptr) {
    // Only the second half is used, after the filters have settled.
    const std::size_t begin = left.size() / 2, end = left.size();
    double mean = 0.0;
    for (std::size_t i = begin; i < end; ++i) mean += left[i];
    mean /= static_cast<double>(end - begin);
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i)
        if ((left[i - 1] - mean < 0.0) != (left[i] - mean < 0.0)) ++crossings;
    if (meanOut != nullptr) *meanOut = mean;
    // Dividing by the span in seconds (samples / kRate) gives Hz; over 1 s of input the half lasts
    // 0.5 s, so each crossing is worth 1 Hz.
    return crossings / 2.0 / (static_cast<double>(end - begin) / kRate);
}

TEST(Encoder, IndependentModulatorMovesAnOffsetCarrierWithTheDifference) {
    struct Case {
        double front, rear;
        PreEmphasis emphasis;
        double offsetHz;
        double expectedHz;    // carrier: 30 kHz + offset + 6000 Hz per unit of (F - R) / 2 (the shelf is 1 at DC)
        double expectedMean;  // sum: 0.05 * (F + R) / 2
    };
    const std::vector<Case> cases = {
        {0.5, -0.5, PreEmphasis::shelf, 0.0, 33000.0, 0.0},
        {-0.5, 0.5, PreEmphasis::none, 0.0, 27000.0, 0.0},
        {0.0, 0.0, PreEmphasis::shelf, 250.0, 30250.0, 0.0},
        {0.5, 0.5, PreEmphasis::none, -120.0, 29880.0, 0.025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "front " << c.front << " rear " << c.rear << " offset " << c.offsetHz);
        ModulatorOptions modulator;
        modulator.kind = Modulator::independent;
        modulator.preEmphasis = c.emphasis;
        modulator.carrierOffsetHz = c.offsetHz;
        double mean = 0.0;
        // With 96000 frames, silence at offset 250 reads 30250 Hz; the sum-only case at offset
        // -120 reads 29880 Hz with a mean of 0.025.
        const double hz = carrierHz(encodeConstant(c.front, c.rear, EncoderLevels{}, 96000, nullptr, modulator), &mean);
        EXPECT_NEAR(hz, c.expectedHz, 3.0);
        EXPECT_NEAR(mean, c.expectedMean, 1e-4);
    }
}

TEST(Encoder, IndependentModulatorPutsTheSumFlatAndUndelayed) {
    // Without a carrier the output is the sum alone: exactly 0.05 * (F + R) / 2, sample for sample.
    EncoderLevels levels;
    // With a zero carrier the output holds the sum path alone, so it can be compared sample by
    // sample.
    levels.carrierAmplitude = 0.0;
    ModulatorOptions modulator;
    modulator.kind = Modulator::independent;
    Encoder encoder(levels, modulator);
    constexpr std::size_t kFrames = 4800;
    std::vector<double> quad(4 * kFrames), stereo(2 * kFrames);
    // The factor i % 4 + 1 gives each channel its own frequency, so any mixing up of channels
    // shows.
    for (std::size_t i = 0; i < quad.size(); ++i) quad[i] = 0.5 * std::sin(0.0137 * static_cast<double>(i * (i % 4 + 1)));
    encoder.process(quad, stereo);
    for (std::size_t i = 0; i < kFrames; ++i) {
        // 0.025 × (FL + RL) equals 0.05 × (F + R) / 2, and the 1e-12 tolerance leaves no room for
        // any delay or filtering.
        ASSERT_NEAR(stereo[2 * i], 0.025 * (quad[4 * i] + quad[4 * i + 2]), 1e-12) << i;
        ASSERT_NEAR(stereo[2 * i + 1], 0.025 * (quad[4 * i + 1] + quad[4 * i + 3]), 1e-12) << i;
    }
}

TEST(Encoder, PreEmphasisShelfHasItsDocumentedResponse) {
    const Biquad shelf = preEmphasisShelf();
    const std::vector<std::pair<double, double>> dbAt = {
        {0.0, 0.0}, {1000.0, 0.77}, {2122.0, 2.56}, {5000.0, 6.11}, {10000.0, 8.33}};
    for (const auto& [hz, db] : dbAt)
        EXPECT_NEAR(20.0 * std::log10(std::abs(shelf.response(hz, kRate))), db, 0.01) << hz;
}

TEST(Encoder, BlockSizeDoesNotChangeTheOutput) {
    std::vector<double> quad(4 * 5000);
    for (std::size_t i = 0; i < quad.size(); ++i)
        quad[i] = std::sin(0.001 * static_cast<double>(i * (i % 4 + 1)));
    Encoder whole, pieces;
    std::vector<double> a(2 * 5000), b(2 * 5000);
    whole.process(quad, a);
    // 5000 frames split into six pieces of 777 and a last one of 338.
    for (std::size_t f = 0; f < 5000; f += 777) {
        const std::size_t n = std::min<std::size_t>(777, 5000 - f);
        pieces.process(std::span(quad).subspan(4 * f, 4 * n), std::span(b).subspan(2 * f, 2 * n));
    }
    // Exact equality means that all filter and carrier state carries across process() calls.
    EXPECT_EQ(a, b);
}

// One channel at a time through encoder and decoder at the matching setting: the tone must come out of
// the same channel only, in the decoder's output order, at half its level.
TEST(Encoder, EachChannelComesBackOnItsOwnOutput) {
    const EncoderLevels levels;
    // The encoder's levels must correspond to decoder separation 10.
    const int setting = static_cast<int>(std::lround(levels.matchingSeparation()));
    ASSERT_EQ(setting, 10);
    constexpr std::size_t kFrames = 28800;  // 0.3 s
    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(::testing::Message() << "input channel " << channel);
        std::vector<double> quad(kFrames * 4, 0.0);
        for (std::size_t i = 0; i < kFrames; ++i)
            quad[4 * i + channel] =
                0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate);
        decoder::ControlValues controls;
        controls.threshold = 10;
        controls.separation = {setting, setting};
        const auto out = testing::decodeCapture(testing::encodeToCapture(quad, levels), controls);
        for (int slot = 0; slot < 4; ++slot) {
            const double level = testing::amplitudeAt(out[slot], kFrames / 3, kFrames, 1000.0);
            if (slot == channel) {
                // A 0.5 input tone returns at half its level, 0.25, within 5 %.
                EXPECT_NEAR(level, 0.25, 0.25 * 0.05) << "slot " << slot;
            } else {
                // 1 % of 0.25 is 40 dB below the wanted channel.
                EXPECT_LT(level, 0.25 * 0.01) << "slot " << slot;  // at least 40 dB down
            }
        }
    }
}

}  // namespace
}  // namespace quadmira::signals
