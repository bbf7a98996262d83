#include "signals/test_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

std::vector<double> channelOf(const std::vector<double>& quad, int channel, std::int64_t begin,
                              std::int64_t end) {
    std::vector<double> out;
    for (std::int64_t i = begin; i < end; ++i) out.push_back(quad[static_cast<std::size_t>(4 * i + channel)]);
    return out;
}

TEST(TestSignal, EachChannelInTurnCarriesTheThreeTonesAlone) {
    const TestSignalLayout layout(0.25);
    EXPECT_EQ(layout.totalFrames(), 24000 + 12 * (24000 + 9600));
    TestSignalGenerator generator(layout);
    std::vector<double> quad(static_cast<std::size_t>(layout.totalFrames() + 100) * 4, 1.0);
    EXPECT_EQ(generator.next(quad), static_cast<std::size_t>(layout.totalFrames()));
    EXPECT_TRUE(generator.done());

    const std::vector<int> expectedChannel = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    const std::vector<double> expectedHz = {100, 1000, 5000, 100, 1000, 5000,
                                            100, 1000, 5000, 100, 1000, 5000};
    for (int seg = 0; seg < kTestSegments; ++seg) {
        SCOPED_TRACE(::testing::Message() << "segment " << seg);
        ASSERT_EQ(TestSignalLayout::segmentChannel(seg), expectedChannel[seg]);
        ASSERT_EQ(TestSignalLayout::segmentToneHz(seg), expectedHz[seg]);
        const std::int64_t begin = layout.segmentStart(seg);
        const std::int64_t end = begin + layout.toneFrames();
        for (int ch = 0; ch < 4; ++ch) {
            const auto x = channelOf(quad, ch, begin, end);
            const double level = testing::amplitudeAt(x, 0, x.size(), expectedHz[seg]);
            if (ch == expectedChannel[seg]) {
                EXPECT_NEAR(level, kTestToneAmplitude, 0.02);
            } else {
                for (double v : x) ASSERT_EQ(v, 0.0) << "channel " << ch;
            }
        }
        // The gap after the tone is silent on every channel.
        for (int ch = 0; ch < 4; ++ch)
            for (double v : channelOf(quad, ch, end, end + layout.gapFrames())) ASSERT_EQ(v, 0.0);
    }
    for (int ch = 0; ch < 4; ++ch)
        for (double v : channelOf(quad, ch, 0, layout.leadInFrames())) ASSERT_EQ(v, 0.0);
}

TEST(TestSignal, BlockwiseGenerationMatchesOneBlock) {
    const TestSignalLayout layout(0.25);
    TestSignalGenerator whole(layout), pieces(layout);
    std::vector<double> a(static_cast<std::size_t>(layout.totalFrames()) * 4), b;
    whole.next(a);
    std::vector<double> block(4 * 1000);
    while (!pieces.done()) {
        const std::size_t n = pieces.next(block);
        b.insert(b.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(4 * n));
    }
    EXPECT_EQ(a, b);
}

TEST(TestSignal, ToneLengthOutsideTheUsefulRangeIsRefused) {
    for (double s : {0.0, 0.1, -1.0, 10.5, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(TestSignalLayout{s}, std::invalid_argument) << s;
    EXPECT_EQ(TestSignalLayout(2.0).toneFrames(), 192000);
}

}  // namespace
}  // namespace quadmira::signals
