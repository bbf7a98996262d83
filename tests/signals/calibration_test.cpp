/*
 * Tests calibrate(), which takes a stereo capture of an encoded four-channel recording and works
 * on each side separately. For each side it finds the stretches where only the front or only the
 * rear channel is driven, scores the chain settings to pick the best one, and reports tone
 * separations, carrier level and offset, and a threshold. The first test uses the built-in step
 * test signal at two sum gains. The layout test builds recordings from Pieces: quadOf lays out the
 * four-channel programme, and recordingOf encodes it with an independent modulator 2.5 Hz off the
 * carrier, splices in weak or missing carrier, and adds noise and clicks. The last test checks
 * which recordings are refused.
 */
#include "signals/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "signals/biquad.h"
#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

// Halving the sum gain doubles the matching setting: 0.05 gives 10 and 0.025 gives 20. The same
// figure is expected as |ratio| at 94 Hz below.
TEST(Calibration, FindsTheMatchingSettingAndReachesTheSeparationFigures) {
    struct Case {
        double sumGain;  // a different sum level moves the setting that matches it
        int expectedSetting;
    };
    // Worst figures accepted at the best setting, per frequency (100 Hz, 1 kHz, 5 kHz).
    const std::array<double, 3> minimumDb = {60.0, 40.0, 30.0};
    const TestSignalLayout layout(TestSignalKind::steps, 0.25);
    for (const Case c : {Case{0.05, 10}, Case{0.025, 20}}) {
        SCOPED_TRACE(::testing::Message() << "sum gain " << c.sumGain);
        EncoderLevels levels;
        levels.sumGain = c.sumGain;
        // The capture starts 30000 frames late, which is why 30000 is added to every segment start
        // in the checks.
        const auto capture = testing::testSignalCapture(layout, levels, 30000);  // starts late
        const CalibrationReport report = calibrate(capture, {0});

        EXPECT_TRUE(report.warnings.empty());
        for (int side = 0; side < 2; ++side) {
            const SideCalibration& s = report.sides[side];
            // One front stretch (this side's front channel) and one rear stretch, where the layout has them.
            ASSERT_EQ(s.stretches.size(), 2u);
            for (int k = 0; k < 2; ++k) {
                // Index (side + 2k) * 16 picks the first step segment of channel side + 2k: the
                // side's front channel for k = 0 and its rear for k = 1. For example, the right
                // side's rear stretch uses (1 + 2) * 16 = 48.
                const auto& seg = layout.segments()[static_cast<std::size_t>((side + 2 * k) * 16)];
                EXPECT_EQ(s.stretches[k].kind, k == 0 ? StretchKind::front : StretchKind::rear);
                // The start may be off by 9600 frames (0.1 s at 96 kHz), and the end check below
                // allows 14400 frames (0.15 s).
                EXPECT_NEAR(static_cast<double>(s.stretches[k].begin), 30000.0 + seg.start, 9600.0);
                // The difference path carries nothing coherent at 14 kHz: the stretch ends with the 12 kHz step.
                EXPECT_NEAR(static_cast<double>(s.stretches[k].end), 30000.0 + seg.start + 15 * seg.frames, 14400.0);
            }
            EXPECT_EQ(s.bestSetting, c.expectedSetting);
            double meanCapped = 0.0;
            for (int t = 0; t < 3; ++t) {
                EXPECT_EQ(s.tones[t].hz, kReportHz[t]);
                EXPECT_GE(s.tones[t].frontDb, minimumDb[t]) << s.tones[t].hz << " Hz";
                EXPECT_GE(s.tones[t].rearDb, minimumDb[t]) << s.tones[t].hz << " Hz";
                // Each scored tone is capped at kSeparationCapDb before averaging over the three
                // tones, so one huge figure cannot lift the mean that must equal the score.
                meanCapped += std::min(kSeparationCapDb, s.tones[t].combinedDb()) / 3.0;
            }
            EXPECT_FALSE(std::isnan(s.tones[3].combinedDb()));  // 10 kHz is reported, not scored
            EXPECT_NEAR(s.score[s.bestSetting], meanCapped, 1e-9);
            // Both neighbouring settings must score at least 10 below the best, so the best
            // setting is a clear peak rather than a flat plateau.
            EXPECT_LT(s.score[s.bestSetting - 1], s.score[s.bestSetting] - 10.0);
            EXPECT_LT(s.score[s.bestSetting + 1], s.score[s.bestSetting] - 10.0);
            // The matched chain leaves difference / sum flat and real at the steps' frequencies (above a few
            // kHz the difference path's gain depends on the level).
            const double low = std::abs(s.response.points[6].ratio);  // 94 Hz
            EXPECT_NEAR(low, c.expectedSetting, 0.05 * c.expectedSetting);
            int checked = 0;
            for (const auto& p : s.response.points) {
                for (double hz : kStepTonesHz) {
                    // Only response points within 6 Hz of a step tone at or below 4 kHz are
                    // compared, since the difference path's gain depends on the level above that.
                    if (std::abs(p.hz - hz) > 6.0 || hz > 4000.0) continue;
                    EXPECT_GT(p.weight, 100.0) << p.hz;
                    EXPECT_LT(std::abs(p.ratio - low), 0.03 * low) << p.hz;
                    ++checked;
                }
            }
            EXPECT_GE(checked, 8);
            // The carrier is made at -40 dBFS; the threshold keeps 6 dB below its lowest level.
            EXPECT_NEAR(s.carrierDbfs, -40.0, 1.0);
            EXPECT_GT(s.threshold, 10);
            // Halving the lowest carrier level is the 6 dB margin, so the threshold falls in (10,
            // carrierLevelLowest / 2].
            EXPECT_LE(s.threshold, s.carrierLevelLowest / 2.0);
            EXPECT_LT(s.carrierOffsetHz, 0.3);
        }
        // The report's overall threshold is the lower of the two sides' thresholds.
        EXPECT_EQ(report.threshold, std::min(report.sides[0].threshold, report.sides[1].threshold));
    }
}

// --- Layouts of recordings that drive one channel at a time, or not -------------------------------------

enum class Content { tone, sweep, noise, speech };

// One piece of programme that follows the previous one. Every listed channel gets the same kind of
// content, while hz is used only by tones.
struct Piece {
    std::vector<int> channels;  // 0..3 (FL, FR, RL, RR); empty: carrier alone
    Content content = Content::tone;
    double seconds = 1.0;
    double hz = 1000.0;
};

// A stretch of one side of the stereo capture, with begin and end in seconds.
struct Zone {
    int side;  // 0 left, 1 right
    double begin, end;
};

struct ExpectedStretch {
    int side;
    StretchKind kind;
    double begin, end;  // seconds
};

// One recording to build and what calibrate should find in it. The expected stretches are in
// seconds from the start of the capture, including the lead.
struct LayoutCase {
    const char* name;
    std::vector<Piece> pieces{};   // after 0.25 s of carrier alone (more with leadSeconds)
    double leadSeconds = 0.25;
    double carrierAmplitude = 0.01;
    double noiseAmplitude = 0.0;   // white noise added to the recording (surface noise)
    std::vector<double> clicks{};    // seconds
    std::vector<Zone> weakCarrier{};  // carrier 26 dB down
    std::vector<Zone> noCarrier{};    // carrier gone, noise at -50 dBFS instead
    std::vector<ExpectedStretch> expected{};
    std::string failure{};  // non-empty: calibrate must refuse, saying this
};

// Audio-band noise: white noise through two 6 kHz low-pass sections (nothing near the carrier) and a 40 Hz
// high-pass (a record carries nothing near DC).
std::vector<double> bandNoise(std::size_t n, unsigned seed, double rms) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    // w is the 6 kHz corner in radians per sample at 96 kHz, and alpha uses Q = 0.7071, a
    // Butterworth section.
    const double w = 2.0 * std::numbers::pi * 6000.0 / 96000.0, alpha = std::sin(w) / (2.0 * 0.7071);
    const double a0 = 1.0 + alpha;
    // The usual biquad low-pass coefficients, each divided by a0 so that the leading feedback
    // coefficient is 1. The high-pass below is built the same way at 40 Hz.
    const Biquad lp{(1.0 - std::cos(w)) / 2.0 / a0, (1.0 - std::cos(w)) / a0, (1.0 - std::cos(w)) / 2.0 / a0,
                    -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};
    const double wh = 2.0 * std::numbers::pi * 40.0 / 96000.0, ah = std::sin(wh) / (2.0 * 0.7071);
    const double h0 = 1.0 + ah;
    const Biquad hp{(1.0 + std::cos(wh)) / 2.0 / h0, -(1.0 + std::cos(wh)) / h0, (1.0 + std::cos(wh)) / 2.0 / h0,
                    -2.0 * std::cos(wh) / h0, (1.0 - ah) / h0};
    // The two identical low-pass sections come first, then the high-pass.
    BiquadCascade filter({lp, lp, hp});
    std::vector<double> out(n);
    for (auto& v : out) v = filter.process(g(rng)) * rms * 2.2;
    return out;
}

std::vector<double> quadOf(const LayoutCase& c) {
    std::size_t total = static_cast<std::size_t>(c.leadSeconds * 96000);
    for (const auto& p : c.pieces) total += static_cast<std::size_t>(p.seconds * 96000);
    // Adds 24000 frames (0.25 s) of carrier alone after the last piece. The buffer interleaves
    // four channels per frame.
    total += 24000;
    std::vector<double> quad(4 * total, 0.0);
    std::size_t at = static_cast<std::size_t>(c.leadSeconds * 96000);
    // The seed advances once per channel of each piece, so every channel gets different but
    // repeatable noise.
    unsigned seed = 11;
    for (const auto& p : c.pieces) {
        const auto n = static_cast<std::size_t>(p.seconds * 96000);
        for (int ch : p.channels) {
            const std::vector<double> noise = bandNoise(n, seed++, 0.15);
            double phase = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / 96000.0;
                // Linear 480-frame (5 ms) ramps at both ends of each piece. For example, frame 240
                // is scaled by 0.5 and frames 480 to n-481 by 1.
                const double fade = std::min(1.0, std::min(static_cast<double>(i), static_cast<double>(n - 1 - i)) / 480.0);
                double v = 0.0;
                if (p.content == Content::tone) {
                    v = 0.5 * std::sin(2.0 * std::numbers::pi * p.hz * t);
                } else if (p.content == Content::sweep) {  // 100 Hz to 10 kHz, logarithmic
                    // The frequency rises from 100 Hz at t = 0 to 100 * 100 = 10 kHz at the end of
                    // the piece. The phase is accumulated sample by sample because the frequency
                    // keeps changing, and the amplitude halves above 2 kHz.
                    const double hz = 100.0 * std::pow(100.0, t / p.seconds);
                    phase += 2.0 * std::numbers::pi * hz / 96000.0;
                    v = (hz < 2000.0 ? 0.5 : 0.25) * std::sin(phase);
                } else if (p.content == Content::noise) {
                    v = noise[i];
                } else {  // like speech: bursts of 0.25 s with pauses of 0.15 s between them
                    // Noise at twice the level during the first 0.25 s of every 0.4 s, and silence
                    // for the rest.
                    v = std::fmod(t, 0.4) < 0.25 ? 2.0 * noise[i] : 0.0;
                }
                quad[4 * (at + i) + static_cast<std::size_t>(ch)] = fade * v;
            }
        }
        at += n;
    }
    return quad;
}

std::vector<std::uint8_t> recordingOf(const LayoutCase& c) {
    const std::vector<double> quad = quadOf(c);
    ModulatorOptions modulator;
    modulator.kind = Modulator::independent;
    modulator.carrierOffsetHz = 2.5;
    EncoderLevels levels;
    levels.carrierAmplitude = c.carrierAmplitude;
    std::vector<double> stereo = testing::encodeToStereo(quad, levels, modulator);
    // Splices: the same programme with a weaker carrier, or with none and noise in its place.
    auto splice = [&](const std::vector<Zone>& zones, double amplitude, double noise) {
        if (zones.empty()) return;
        EncoderLevels other = levels;
        other.carrierAmplitude = amplitude;
        const std::vector<double> alt = testing::encodeToStereo(quad, other, modulator);
        std::mt19937 rng(5);
        std::normal_distribution<double> g(0.0, noise);
        for (const Zone& z : zones)
            for (auto i = static_cast<std::size_t>(z.begin * 96000); i < static_cast<std::size_t>(z.end * 96000); ++i)
                stereo[2 * i + static_cast<std::size_t>(z.side)] = alt[2 * i + static_cast<std::size_t>(z.side)] + g(rng);
    };
    // Amplitude / 20 is the 26 dB drop. In the next line, a noise deviation of 0.00316 is about
    // -50 dBFS.
    splice(c.weakCarrier, c.carrierAmplitude / 20.0, 0.0);
    splice(c.noCarrier, 0.0, 0.00316);
    if (c.noiseAmplitude > 0.0) {
        std::mt19937 rng(9);
        std::normal_distribution<double> g(0.0, c.noiseAmplitude);
        for (auto& v : stereo) v += g(rng);
    }
    for (double t : c.clicks) {
        const auto i = static_cast<std::size_t>(t * 96000);
        for (std::size_t k = 0; k < 6; ++k) {
            // Each click is a six-frame pulse decaying by e per frame, with opposite polarity on
            // the left and right samples.
            stereo[2 * (i + k)] += 0.8 * std::exp(-static_cast<double>(k)) ;
            stereo[2 * (i + k) + 1] -= 0.6 * std::exp(-static_cast<double>(k));
        }
    }
    return testing::stereoToCapture(stereo);
}

constexpr auto F = StretchKind::front;
constexpr auto R = StretchKind::rear;

// Expected times follow from the lead and the piece lengths. In the first case the tones sit at
// 0.25-1.25 and, after a 0.5 s pause, 1.75-2.75. In "both channels of a side at once", FL and RL
// are driven together for 2 s and the 0.3 s FR tone is too short, so the first stretch begins at
// 0.25 + 2 + 0.3 + 0.3 = 2.85.
std::vector<LayoutCase> layoutCases() {
    using C = Content;
    return {
        {.name = "tones in channel order with pauses",
         .pieces = {{{0}, C::tone, 1.0}, {{}, C::tone, 0.5}, {{1}, C::tone, 1.0}, {{}, C::tone, 0.5},
                    {{2}, C::tone, 1.0}, {{}, C::tone, 0.5}, {{3}, C::tone, 1.0}},
         .expected = {{0, F, 0.25, 1.25}, {1, F, 1.75, 2.75}, {0, R, 3.25, 4.25}, {1, R, 4.75, 5.75}}},
        {.name = "reverse order, sweep, noise and a low tone, lengths 0.6 to 2 s, no pauses",
         .pieces = {{{3}, C::sweep, 0.8}, {{2}, C::noise, 1.5}, {{1}, C::tone, 0.6, 100.0}, {{0}, C::sweep, 2.0},
                    {{2}, C::noise, 1.0}},
         .expected = {{1, R, 0.25, 1.05}, {0, R, 1.05, 2.55}, {1, F, 2.55, 3.15}, {0, F, 3.15, 5.15},
                      {0, R, 5.15, 6.15}}},
        {.name = "a click 0.68 s before the first tone and one inside a tone",
         .pieces = {{{0}, C::tone, 1.0}, {{}, C::tone, 0.5}, {{1}, C::tone, 1.0}, {{}, C::tone, 0.5},
                    {{2}, C::tone, 1.0}, {{}, C::tone, 0.5}, {{3}, C::noise, 2.0}},
         .leadSeconds = 1.0,
         .clicks = {0.32, 6.5},
         .expected = {{0, F, 1.0, 2.0}, {1, F, 2.5, 3.5}, {0, R, 4.0, 5.0}, {1, R, 5.5, 6.5}, {1, R, 6.5, 7.5}}},
        {.name = "carrier near -60 dBFS with surface noise",
         .pieces = {{{0}, C::tone, 1.0}, {{1}, C::sweep, 1.0}, {{2}, C::noise, 1.0}, {{3}, C::tone, 1.0, 5000.0}},
         .carrierAmplitude = 0.001,
         .noiseAmplitude = 0.0001,
         .expected = {{0, F, 0.25, 1.25}, {1, F, 1.25, 2.25}, {0, R, 2.25, 3.25}, {1, R, 3.25, 4.25}}},
        {.name = "a weak-carrier stretch and a carrier-less one with noise, inside driven ones",
         .pieces = {{{0}, C::tone, 3.0}, {{1}, C::tone, 3.0}, {{2}, C::tone, 1.0}, {{3}, C::tone, 1.0}},
         .weakCarrier = {{0, 1.25, 2.25}},
         .noCarrier = {{1, 4.25, 5.25}},
         .expected = {{0, F, 0.25, 1.25}, {0, F, 2.25, 3.25}, {1, F, 3.25, 4.25}, {1, F, 5.25, 6.25},
                      {0, R, 6.25, 7.25}, {1, R, 7.25, 8.25}}},
        {.name = "both channels of a side at once, and one too short",
         .pieces = {{{0, 2}, C::noise, 2.0}, {{1}, C::tone, 0.3}, {{}, C::tone, 0.3}, {{0}, C::tone, 1.0},
                    {{2}, C::tone, 1.0}, {{1}, C::tone, 1.0}, {{3}, C::tone, 1.0}},
         .expected = {{0, F, 2.85, 3.85}, {0, R, 3.85, 4.85}, {1, F, 4.85, 5.85}, {1, R, 5.85, 6.85}}},
        {.name = "speech-like bursts with pauses, front then rear directly",
         .pieces = {{{1}, C::speech, 2.0}, {{3}, C::speech, 1.6}, {{0}, C::speech, 1.2}, {{2}, C::speech, 1.2}},
         .expected = {{1, F, 0.25, 2.25}, {1, R, 2.25, 3.85}, {0, F, 3.85, 5.05}, {0, R, 5.05, 6.25}}},
        {.name = "nothing on the right side",
         .pieces = {{{0}, C::tone, 1.0}, {{2}, C::tone, 1.0}},
         .failure = "right side: no stretch"},
    };
}

TEST(Calibration, FindsTheStretchesOfManyLayouts) {
    // 0.2 s is 19200 frames at 96 kHz.
    constexpr double kTolerance = 0.2;  // seconds at either end
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const auto capture = recordingOf(c);
        if (!c.failure.empty()) {
            try {
                calibrate(capture, {0});
                ADD_FAILURE() << "calibrate accepted it";
            } catch (const std::runtime_error& e) {
                // The refusal must contain the expected text and must not mention the left side,
                // which does have stretches.
                EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
                EXPECT_EQ(std::string(e.what()).find("left side"), std::string::npos) << e.what();
            }
            continue;
        }
        const CalibrationReport report = calibrate(capture, {0});
        for (int side = 0; side < 2; ++side) {
            const auto& found = report.sides[side].stretches;
            std::string list;
            for (const auto& s : found)
                list += (s.kind == F ? " front " : " rear ") + std::to_string(s.begin / 96000.0) + "-" +
                        std::to_string(s.end / 96000.0);
            SCOPED_TRACE((side == 0 ? "left:" : "right:") + list);
            std::vector<ExpectedStretch> want;
            // Keeps the order of the expected list, which has to match the order of the stretches
            // found on that side.
            for (const auto& e : c.expected)
                if (e.side == side) want.push_back(e);
            ASSERT_EQ(found.size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(found[k].kind, want[k].kind) << k;
                EXPECT_NEAR(found[k].begin / 96000.0, want[k].begin, kTolerance) << k;
                EXPECT_NEAR(found[k].end / 96000.0, want[k].end, kTolerance) << k;
            }
            // The independent modulator with the 2.5 Hz offset: found where it is, and the chain's setting.
            // (Loud bass in the difference swings the carrier's phase far, which blurs the estimate a little.)
            EXPECT_NEAR(report.sides[side].carrierOffsetHz, 2.5, 0.5);
            // Only the carrier amplitude differs from the default levels here, so every layout
            // expects the same chain setting.
            EXPECT_EQ(report.sides[side].bestSetting, 10);
        }
    }
}

TEST(Calibration, RecordingsThatCannotBeAnalysedAreRefused) {
    const auto capture = testing::testSignalCapture(TestSignalLayout(TestSignalKind::tones, 0.25), EncoderLevels{});
    // With 6 bytes per stereo frame, this is one second of silence, and tooShort is 24000 frames
    // (0.25 s) of the test signal.
    const std::vector<std::uint8_t> silence(96000 * 6, 0);
    const std::vector<std::uint8_t> tooShort(capture.begin(), capture.begin() + 24000 * 6);
    EXPECT_THROW(calibrate(silence, {0}), std::runtime_error);   // no carrier
    EXPECT_THROW(calibrate(tooShort, {0}), std::runtime_error);  // under 0.5 s
    EXPECT_THROW(calibrate(capture, {9}), std::runtime_error);   // pre-gain out of range
    try {
        calibrate(silence, {0});
    } catch (const std::runtime_error& e) {
        // One error reports both sides: it names the left side's missing carrier and also mentions
        // the right side.
        EXPECT_NE(std::string(e.what()).find("left side: no steady 30 kHz carrier"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("right side"), std::string::npos);
    }
}

}  // namespace
}  // namespace quadmira::signals
