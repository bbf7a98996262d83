// Two threads, one per channel, give exactly what the one-thread block decode gives, block after block.
#include "parallel/parallel_block_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/block_decode.h"

namespace quadmira::parallel {
namespace {

using decoder::kCaptureFrameBytes;
using decoder::kOutputFrameBytes;

// A CD-4-like side per channel (tone plus frequency-modulated 30 kHz carrier), different on each side.
std::vector<std::uint8_t> capture(int frames) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * kCaptureFrameBytes);
    double phase[2] = {0, 0};
    for (int i = 0; i < frames; ++i) {
        const double t = i / 96000.0;
        for (int c = 0; c < 2; ++c) {
            phase[c] += 2 * M_PI * (30000 + 4000 * std::sin(2 * M_PI * (500 + 300 * c) * t)) / 96000.0;
            const double v = 0.25 * std::sin(2 * M_PI * (300 + 200 * c) * t) + 0.08 * std::cos(phase[c]);
            const auto s = static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 8388607));
            for (int b = 0; b < 3; ++b)
                bytes[i * kCaptureFrameBytes + 3 * c + b] = static_cast<std::uint8_t>(s >> (8 * b));
        }
    }
    return bytes;
}

TEST(ParallelBlockDecoder, MatchesOneThreadBlockAfterBlock) {
    // Blocks below and above the size at which the work is split, so both ways carry the state along, and
    // one longer than a half, for which the per-channel buffers grow.
    const int blockFrames[] = {24000, 1, 17, 511, 512, 5000, 30001, 24000};
    int total = 0;
    for (int frames : blockFrames) total += frames;
    const auto in = capture(total);
    const decoder::ControlValues controls{10, 1, {60, 40}};

    decoder::Decoder expectedDecoder;
    decoder::Decoder actualDecoder;
    ParallelBlockDecoder parallel(actualDecoder);
    std::size_t frame = 0;
    for (int frames : blockFrames) {
        const std::span<const std::uint8_t> block(in.data() + frame * kCaptureFrameBytes,
                                                  frames * kCaptureFrameBytes);
        std::vector<std::uint8_t> expected(frames * kOutputFrameBytes, 0x5A);
        std::vector<std::uint8_t> actual(expected);
        const decoder::BlockResult r = decoder::decodeFrames(expectedDecoder, block, expected, controls);
        const decoder::BlockResult p = parallel.decode(block, actual, controls);
        ASSERT_EQ(expected, actual) << frames << " frames at " << frame;
        ASSERT_EQ(r.meterSums, p.meterSums) << frames << " frames at " << frame;
        ASSERT_EQ(r.carrierSeen, p.carrierSeen) << frames << " frames at " << frame;
        EXPECT_EQ(expectedDecoder.lastPhase, actualDecoder.lastPhase) << frames << " frames at " << frame;
        frame += frames;
    }
}

TEST(ParallelBlockDecoder, StopsCleanlyWithoutWork) {
    decoder::Decoder dec;
    { ParallelBlockDecoder idle(dec); }
    ParallelBlockDecoder again(dec);
    std::vector<std::uint8_t> out(24000 * kOutputFrameBytes);
    const std::vector<std::uint8_t> silence(24000 * kCaptureFrameBytes, 0);
    const decoder::BlockResult r = again.decode(silence, out, decoder::ControlValues{});
    EXPECT_FALSE(r.carrierSeen);
    EXPECT_EQ(r.meterSums, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace quadmira::parallel
