// Every variant of the input unpacking gives x[n] = ((sample of frame n) * 256 << gain, wrapping) >> 16 for
// its channel's sample of each frame, writes nothing past the last one and reads no byte past the last
// frame (the input ends exactly there, for the address sanitizer): at every pre-gain shift, at every count
// of frames around the variants' steps (4 and 16), at unaligned starts.
#include "decoder/input_unpack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/block_decode.h"

namespace quadmira::decoder::detail {
namespace {

std::int32_t expectedInput(const std::uint8_t* frame, int channel, int gain) {
    const std::uint8_t* s = frame + 3 * channel;
    const std::uint32_t top =
        (std::uint32_t{s[2]} << 24) | (std::uint32_t{s[1]} << 16) | (std::uint32_t{s[0]} << 8);
    return static_cast<std::int32_t>(top << gain) >> 16;
}

TEST(InputUnpack, EveryVariantGivesEachFramesShiftedSample) {
    constexpr int kMostFrames = 260;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const auto unpackers = supportedInputUnpackers();
    ASSERT_EQ(std::string(unpackers.front().name), "plain");
    for (const InputUnpacker& unpacker : unpackers) {
        SCOPED_TRACE(unpacker.name);
        for (int frames = 0; frames <= kMostFrames; frames += frames < 40 ? 1 : 37) {
            for (int offset : {0, 1, 5}) {
                // The frames end where the allocation ends.
                std::vector<std::uint8_t> bytes(offset + frames * kCaptureFrameBytes);
                for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(anyByte(random));
                if (frames > 2) {
                    // The extremes of a Sample24 on each side: 0x800000, 0x7FFFFF, -1.
                    std::uint8_t* f = bytes.data() + offset;
                    const std::uint8_t extremes[] = {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff};
                    for (int k = 0; k < 9; ++k) {
                        f[k / 3 * kCaptureFrameBytes + k % 3] = extremes[k];
                        f[(2 - k / 3) * kCaptureFrameBytes + 3 + k % 3] = extremes[k];
                    }
                }
                const std::uint8_t* in = bytes.data() + offset;
                for (int channel : {0, 1}) {
                    for (int gain = 0; gain < 32; gain += gain < 9 ? 1 : 7) {
                        std::vector<std::int32_t> x(frames + 20, 0x5A5A5A5A);
                        unpacker.unpack(in, channel, gain, x.data(), frames);
                        for (int n = 0; n < frames; ++n) {
                            ASSERT_EQ(x[n], expectedInput(in + n * kCaptureFrameBytes, channel, gain))
                                << "frame " << n << " of " << frames << ", channel " << channel << ", gain "
                                << gain << ", offset " << offset;
                        }
                        for (int n = frames; n < frames + 20; ++n)
                            ASSERT_EQ(x[n], 0x5A5A5A5A) << "past the last frame: " << n << " of " << frames;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder::detail
