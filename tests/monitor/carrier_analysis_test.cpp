// The monitor's carrier figures on synthesised carriers of known level, offset and dropout pattern.
#include "monitor/carrier_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "decoder/block_decode.h"
#include "decoder/carrier_front_end.h"
#include "decoder/sample_math.h"
#include "dsp/fir.h"
#include "dsp/wrapping.h"
#include "signals/pcm24.h"
#include "tests/monitor/carrier_signal.h"

namespace quadmira::monitor {
namespace {

using testing::carrierCapture;
using testing::CarrierSide;
using testing::dbfs;

constexpr std::int64_t kSecond = 96000;

// Feeds the capture in uneven pieces, as a sound callback would hand it over.
void feed(CarrierAnalysis& analysis, const std::vector<std::uint8_t>& capture) {
    std::size_t offset = 0;
    for (std::size_t piece = 1; offset < capture.size(); piece = piece * 7 % 1999 + 1) {
        const std::size_t bytes = std::min(capture.size() - offset, piece * decoder::kCaptureFrameBytes);
        analysis.process(std::span(capture).subspan(offset, bytes));
        offset += bytes;
    }
}

// Level in threshold units and dBFS: within 0.3 dB of the carrier's amplitude, for each pre-gain.
// (The band-pass and the I/Q low-pass pass 30 kHz with a gain within a few per cent of 1.)
TEST(CarrierAnalysis, LevelOfKnownCarrierInThresholdUnitsAndDbfs) {
    struct Case {
        double leftDbfs, rightDbfs;
        int pregain;
    };
    for (const Case c : {Case{-30.0, -40.0, 0}, Case{-46.0, -20.0, 0}, Case{-40.0, -52.0, 3}}) {
        SCOPED_TRACE(::testing::Message() << c.leftDbfs << " / " << c.rightDbfs << " dBFS, G=" << c.pregain);
        CarrierAnalysis analysis({.threshold = 5, .pregain = c.pregain});
        const double amplitude[2] = {std::pow(10.0, c.leftDbfs / 20.0), std::pow(10.0, c.rightDbfs / 20.0)};
        feed(analysis, carrierCapture(kSecond, {amplitude[0]}, {amplitude[1]}));
        for (int side = 0; side < 2; ++side) {
            const SideFigures f = analysis.figures(side);
            // Full scale on x's 16-bit scale is 32768 << G; the mixed carrier carries a quarter of it.
            const double expected = amplitude[side] * 32768.0 * (1 << c.pregain) / 4.0;
            EXPECT_NEAR(f.level / expected, 1.0, 0.035) << "side " << side;
            EXPECT_NEAR(f.levelDbfs, side == 0 ? c.leftDbfs : c.rightDbfs, 0.3) << "side " << side;
            // A steady carrier's level is steady, but for the truncation of fI and fQ to whole units.
            EXPECT_NEAR(f.lowestLevel, f.level, std::max(1.5, 0.01 * f.level));
            EXPECT_GT(f.presentShare, 0.999);  // all but the filters' first few dozen frames
            EXPECT_EQ(f.dropouts, 0);
        }
    }
}

// Speed errors of the turntable show as the carrier's mean offset: within 0.5 Hz.
TEST(CarrierAnalysis, MeanFrequencyOffset) {
    for (const double offset : {0.0, 150.0, -300.0, 900.0, -1500.0}) {
        SCOPED_TRACE(offset);
        CarrierAnalysis analysis({.threshold = 10});
        feed(analysis, carrierCapture(kSecond, {0.01, 30000.0 + offset}, {0.01, 30000.0 - offset}));
        const SideFigures left = analysis.figures(0);
        const SideFigures right = analysis.figures(1);
        ASSERT_TRUE(left.offsetKnown);
        EXPECT_NEAR(left.offsetHz, offset, 0.5);
        EXPECT_NEAR(right.offsetHz, -offset, 0.5);
    }
}

// Gaps of 50 ms and 2 ms are dropouts; one of 0.5 ms is not (shorter than 1 ms). The share of present
// frames over the 3 s window matches the gated time within 0.2 % (the filters smear each edge by a few
// dozen frames).
TEST(CarrierAnalysis, DropoutsAndPresenceShare) {
    // In the last 3 s (frames 2..5 s): gaps of 50 ms at 2.5 s and 0.5 ms at 3.5 s; before: 2 ms at 1 s.
    auto gated = [](std::int64_t n) {
        auto in = [n](double from, double seconds) {
            const auto a = static_cast<std::int64_t>(from * kSecond);
            return n >= a && n < a + static_cast<std::int64_t>(seconds * kSecond);
        };
        return !(in(1.0, 0.002) || in(2.5, 0.050) || in(3.5, 0.0005));
    };
    CarrierAnalysis analysis({.threshold = 40, .windowIntervals = 30});
    // Left: the gated carrier at about 80 threshold units; right: steady.
    feed(analysis, carrierCapture(5 * kSecond, {0.01, 30000.0, gated}, {0.01}));
    const SideFigures left = analysis.figures(0);
    EXPECT_EQ(left.dropouts, 2);
    EXPECT_NEAR(left.presentShare, 1.0 - (0.050 + 0.0005) / 3.0, 0.002);
    EXPECT_EQ(analysis.figures(1).dropouts, 0);
    EXPECT_DOUBLE_EQ(analysis.figures(1).presentShare, 1.0);
    // The dropouts are where they began: intervals 10 (1.0 s) and 25 (2.5 s).
    for (std::int64_t n = 0; n < analysis.intervals(); ++n)
        EXPECT_EQ(analysis.interval(0, n).dropoutsBegun, (n == 10 || n == 25) ? 1 : 0) << "interval " << n;
    // A carrier below the threshold is never present and never drops out.
    CarrierAnalysis weak({.threshold = 100});
    feed(weak, carrierCapture(kSecond, {0.01, 30000.0, gated}, {0.0}));
    EXPECT_EQ(weak.figures(0).presentShare, 0.0);
    EXPECT_EQ(weak.figures(0).dropouts, 0);
    EXPECT_FALSE(weak.figures(0).offsetKnown);
}

// The trace keeps the last 30 s, one point per 100 ms, oldest first: of 40 s of input, a carrier that
// comes up at 20 s shows at point 100 (10 s into the trace).
TEST(CarrierAnalysis, TraceOfTheLastThirtySeconds) {
    auto louder = [](std::int64_t n) { return n >= 20 * kSecond; };
    CarrierAnalysis analysis;
    const std::int64_t frames = 40 * kSecond;
    // Left: -40 dBFS from 20 s on; right: -30 dBFS throughout.
    feed(analysis, carrierCapture(frames, {0.01, 30000.0, louder}, {0.0316}));
    std::array<float, kTracePoints> trace{};
    ASSERT_EQ(analysis.trace(0, trace.data()), kTracePoints);
    EXPECT_EQ(analysis.intervals(), 400);
    for (int k = 0; k < kTracePoints; ++k) {
        if (k < 99) {
            EXPECT_LT(trace[k], 1.0F) << k;  // before 20 s: silence
        } else if (k > 100) {
            EXPECT_NEAR(trace[k], 82.0F, 3.0F) << k;  // -40 dBFS
        }
    }
    ASSERT_EQ(analysis.trace(1, trace.data()), kTracePoints);
    EXPECT_NEAR(trace[0], 259.0F, 9.0F);  // -30 dBFS
}

// The front end's fI and fQ are bit for bit those of the decoder's per-sample chain (dsp::fir on the same
// tables, the oscillator index from 0), on full-scale noise that makes every sum wrap.
TEST(CarrierFrontEnd, BitIdenticalToThePerSampleChain) {
    const decoder::Decoder tables;
    decoder::CarrierFrontEnd frontEnd(tables);
    dsp::fir bandPass(31, tables.carrierBandPassQ16.data());
    dsp::fir lowPassI(41, tables.iqLowPassQ16.data());
    dsp::fir lowPassQ(41, tables.iqLowPassQ16.data());
    std::mt19937 random(11);
    for (int n = 0; n < 100000; ++n) {
        const auto x = static_cast<std::int32_t>(random()) >> (n < 50000 ? 0 : 16);
        const int k = n % tables.carrierPeriod;
        const std::int32_t a = bandPass.process(x) >> 16;
        const std::int32_t fI = lowPassI.process(dsp::wrapMul(a, tables.carrierCos[k]) >> 16);
        const std::int32_t fQ = lowPassQ.process(dsp::wrapMul(a, tables.carrierSin[k]) >> 16);
        const auto out = frontEnd.process(x);
        ASSERT_EQ(out.fI, fI) << "frame " << n;
        ASSERT_EQ(out.fQ, fQ) << "frame " << n;
    }
}

// What the monitor calls present is exactly what the decoder calls present: on a noisy carrier, the
// highest I^2 + Q^2 the front end saw in a block decides the decoder's carrier flag at the threshold just
// below and just above it.
TEST(CarrierFrontEnd, PresenceMatchesTheDecodersOnTheThreshold) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.002);
    std::vector<double> samples(static_cast<std::size_t>(decoder::kFramesPerHalf) * 2 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i / 2) / 96000.0;
        samples[i] = 0.002 * (1.0 + (i / 2) / 30000.0) * std::sin(2.0 * std::numbers::pi * 30100.0 * t) +
                     noise(random);
    }
    std::vector<std::uint8_t> capture(samples.size() * 3);
    signals::toPcm24Bytes(samples, capture);

    const decoder::Decoder tables;
    decoder::CarrierFrontEnd frontEnd[2] = {decoder::CarrierFrontEnd(tables),
                                            decoder::CarrierFrontEnd(tables)};
    std::vector<std::int64_t> highest;  // per block, over both channels
    for (std::size_t b = 0; b < 3; ++b) {
        std::int64_t top = 0;
        for (int i = 0; i < decoder::kFramesPerHalf; ++i) {
            for (int c = 0; c < 2; ++c) {
                const std::size_t frame = b * decoder::kFramesPerHalf + static_cast<std::size_t>(i);
                const std::int32_t x = decoder::readSample24(capture.data() + frame * 6 + 3 * c) >> 16;
                const auto out = frontEnd[c].process(x);
                const std::int64_t hi = out.fI >> 16, hq = out.fQ >> 16;
                top = std::max(top, hi * hi + hq * hq);
                EXPECT_NEAR(decoder::carrierLevel(out.fI, out.fQ), std::sqrt(double(hi * hi + hq * hq)),
                            1e-9);
            }
        }
        highest.push_back(top);
    }
    for (int below = 0; below < 2; ++below) {
        decoder::Decoder dec;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(decoder::kFramesPerHalf) * 12);
        for (std::size_t b = 0; b < 3; ++b) {
            const auto t = static_cast<std::int32_t>(std::sqrt(static_cast<double>(highest[b])));
            // t*t <= top; the flag is set for T with T*T < top and cleared for T*T >= top.
            const std::int32_t threshold = below ? (t * t == highest[b] ? t - 1 : t) : t + 1;
            SCOPED_TRACE(::testing::Message()
                         << "block " << b << ", top " << highest[b] << ", T " << threshold);
            const auto result = decoder::decodeFrames(
                dec, std::span(capture).subspan(b * decoder::kFramesPerHalf * 6, decoder::kFramesPerHalf * 6),
                out, {.threshold = threshold});
            EXPECT_EQ(result.carrierSeen, below == 1);
        }
    }
}

}  // namespace
}  // namespace quadmira::monitor
