/*
 * Checks the test-signal layout and generator: in each kind, every channel plays its tones in turn
 * while the other channels stay at zero, with silent lead-in and pauses between tones. Generating
 * in small blocks must give the same samples as one large call. Tone lengths outside the accepted
 * range, and NaN, must be refused, and each kind has its own default length.
 */
#include "signals/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

// Picks one channel out of interleaved four-channel frames for frames begin to end, reading index
// 4 * i + channel.
std::vector<double> channelOf(const std::vector<double>& quad, int channel, std::int64_t begin,
                              std::int64_t end) {
    std::vector<double> out;
    for (std::int64_t i = begin; i < end; ++i) out.push_back(quad[static_cast<std::size_t>(4 * i + channel)]);
    return out;
}

// The layout one kind is expected to produce: its tone length, the tones each channel plays, and
// the silent gaps.
struct LayoutCase {
    TestSignalKind kind;
    double seconds;
    std::vector<double> tonesHz;  // per channel, in order
    std::int64_t pauseAfterTone;  // frames of carrier alone after each tone
    // Extra silent frames after the last tone of a channel, added on top of pauseAfterTone.
    std::int64_t pauseAfterChannel;
};

TEST(TestSignal, EachChannelInTurnCarriesItsTonesAlone) {
    const std::vector<LayoutCase> cases = {
        {TestSignalKind::steps, 0.25, {kStepTonesHz.begin(), kStepTonesHz.end()}, 0, 24000},
        {TestSignalKind::tones, 0.3, {100, 1000, 5000, 10000}, 9600, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testSignalKindName(c.kind));
        const TestSignalLayout layout(c.kind, c.seconds);
        TestSignalGenerator generator(layout);
        // The buffer has 100 spare frames and is filled with 1.0, so the return value must stop at
        // totalFrames and every zero checked below was written by the generator.
        std::vector<double> quad(static_cast<std::size_t>(layout.totalFrames() + 100) * 4, 1.0);
        ASSERT_EQ(generator.next(quad), static_cast<std::size_t>(layout.totalFrames()));
        EXPECT_TRUE(generator.done());
        // At 96 kHz, 0.25 s gives 24000 frames and 0.3 s gives 28800.
        const auto toneFrames = static_cast<std::int64_t>(std::llround(c.seconds * 96000));
        const std::size_t perChannel = c.tonesHz.size();
        ASSERT_EQ(layout.segments().size(), 4 * perChannel);
        std::int64_t at = layout.leadInFrames();
        for (std::size_t i = 0; i < layout.segments().size(); ++i) {
            const TestSegment& seg = layout.segments()[i];
            SCOPED_TRACE(::testing::Message() << "segment " << i);
            // Segments run channel by channel: with four tones per channel, segment 5 belongs to
            // channel 1 and plays its second tone.
            ASSERT_EQ(seg.channel, static_cast<int>(i / perChannel));
            ASSERT_EQ(seg.hz, c.tonesHz[i % perChannel]);
            ASSERT_EQ(seg.start, at);
            ASSERT_EQ(seg.frames, toneFrames);
            for (int ch = 0; ch < 4; ++ch) {
                const auto x = channelOf(quad, ch, seg.start, seg.start + seg.frames);
                if (ch == seg.channel) {
                    // -6 dBFS below 2 kHz, -12 dBFS above.
                    EXPECT_NEAR(testing::amplitudeAt(x, 0, x.size(), seg.hz), seg.hz < 2000 ? 0.5 : 0.25, 0.02);
                } else {
                    for (double v : x) ASSERT_EQ(v, 0.0) << "channel " << ch;
                }
            }
            // For tones, each step moves on by 28800 + 9600 frames, since pauseAfterChannel is 0;
            // for steps, only a channel's last tone adds the 24000-frame gap.
            at += toneFrames + c.pauseAfterTone + ((i + 1) % perChannel == 0 ? c.pauseAfterChannel : 0);
            // Whatever follows until the next tone is silent on every channel.
            for (int ch = 0; ch < 4; ++ch)
                for (double v : channelOf(quad, ch, seg.start + seg.frames, at)) ASSERT_EQ(v, 0.0);
        }
        // The signal ends right after the last segment's pauses, with nothing left over.
        EXPECT_EQ(layout.totalFrames(), at);
        // The lead-in before the first segment is silent on every channel.
        for (int ch = 0; ch < 4; ++ch)
            for (double v : channelOf(quad, ch, 0, layout.leadInFrames())) ASSERT_EQ(v, 0.0);
    }
}

TEST(TestSignal, BlockwiseGenerationMatchesOneBlock) {
    const TestSignalLayout layout(TestSignalKind::steps, 0.25);
    TestSignalGenerator whole(layout), pieces(layout);
    std::vector<double> a(static_cast<std::size_t>(layout.totalFrames()) * 4), b;
    whole.next(a);
    std::vector<double> block(4 * 1000);
    // The generator must carry its position across calls; only the first 4 * n values of each
    // block are kept, because the last block can be short.
    while (!pieces.done()) {
        const std::size_t n = pieces.next(block);
        b.insert(b.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(4 * n));
    }
    EXPECT_EQ(a, b);
}

TEST(TestSignal, ToneLengthOutsideTheUsefulRangeIsRefused) {
    // 0.1 s is below the accepted range, 10.5 s above it, and NaN fails every comparison, so each
    // must throw.
    for (double s : {0.1, 10.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(TestSignalLayout(TestSignalKind::tones, s), std::invalid_argument) << s;
    EXPECT_EQ(TestSignalLayout(TestSignalKind::tones).toneSeconds(), 2.0);  // 0 takes the default
    EXPECT_EQ(TestSignalLayout(TestSignalKind::steps).toneSeconds(), 0.5);
}

}  // namespace
}  // namespace quadmira::signals
