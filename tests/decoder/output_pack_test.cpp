// Every variant of the output packing writes each frame as FL, FR, RL, RR, each the upper three bytes of
// its word little-endian, and not a byte past the last frame: on full-range words, at every count of
// frames around the variants' steps (4 and 16) and at unaligned starts.
#include "decoder/output_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/block_decode.h"

namespace quadmira::decoder::detail {
namespace {

TEST(OutputPack, EveryVariantWritesTheUpperThreeBytesOfEachWordInFrameOrder) {
    constexpr std::size_t kMostFrames = 200;
    constexpr std::size_t kSlack = 16;
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    // One spare word in front, to start the inputs off their alignment as well.
    std::vector<std::int32_t> words[4];
    for (auto& w : words) {
        w.resize(kMostFrames + 1);
        for (std::int32_t& v : w) v = any(random);
    }
    words[0][1] = INT32_MIN;
    words[1][2] = INT32_MAX;
    words[2][3] = -1;
    words[3][4] = 0xff;  // only the dropped low byte set
    const auto packers = supportedOutputPackers();
    ASSERT_EQ(std::string(packers.front().name), "plain");
    for (const OutputPacker& packer : packers) {
        SCOPED_TRACE(packer.name);
        for (std::size_t offset : {0, 1}) {
            for (std::size_t frames = 0; frames <= kMostFrames; frames += frames < 40 ? 1 : 53) {
                SCOPED_TRACE(frames);
                std::vector<std::uint8_t> out(frames * kOutputFrameBytes + kSlack + offset, 0xa5);
                packer.pack(out.data() + offset, words[0].data() + offset, words[1].data() + offset,
                            words[2].data() + offset, words[3].data() + offset, frames);
                for (std::size_t b = 0; b < offset; ++b) ASSERT_EQ(out[b], 0xa5) << "before the output";
                for (std::size_t n = 0; n < frames; ++n) {
                    for (int c = 0; c < 4; ++c) {
                        const auto word = static_cast<std::uint32_t>(words[c][n + offset]);
                        for (int b = 0; b < 3; ++b) {
                            ASSERT_EQ(out[offset + n * kOutputFrameBytes + 3 * c + b],
                                      static_cast<std::uint8_t>(word >> (8 * (b + 1))))
                                << "frame " << n << ", channel " << c << ", byte " << b;
                        }
                    }
                }
                for (std::size_t b = offset + frames * kOutputFrameBytes; b < out.size(); ++b)
                    ASSERT_EQ(out[b], 0xa5) << "past the last frame, byte " << b;
            }
        }
    }
}

// The one the decoders call is one of them, and gives the same bytes on a whole half.
TEST(OutputPack, PackOutputFramesMatchesThePlainVariantOnAHalf) {
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<std::int32_t> words[4];
    for (auto& w : words) {
        w.resize(kFramesPerHalf);
        for (std::int32_t& v : w) v = any(random);
    }
    std::vector<std::uint8_t> plain(kFramesPerHalf * kOutputFrameBytes), best(plain.size());
    supportedOutputPackers().front().pack(plain.data(), words[0].data(), words[1].data(), words[2].data(),
                                          words[3].data(), kFramesPerHalf);
    packOutputFrames(best.data(), words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                     kFramesPerHalf);
    EXPECT_EQ(best, plain);
}

}  // namespace
}  // namespace quadmira::decoder::detail
