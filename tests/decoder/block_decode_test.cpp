/*
 * Tests decodeFrames and decodeChannelSamples on packed 24-bit little-endian buffers. Capture
 * frames hold two channels in 6 bytes, and output frames hold four in 12 bytes. A synthetic
 * CD-4-like signal is used to check silence, isolation of one side, the zero-separation case and
 * the carrier threshold. It also checks that progress reports follow the written samples without
 * changing the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/block_decode.h"

namespace quadmira::decoder {
namespace {

// The three bytes go to the top of a 32-bit word, and the arithmetic right shift sign-extends
// them: bytes FF FF FF give -1.
std::int32_t sampleAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    const std::uint32_t w = (std::uint32_t{bytes[offset + 2]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
                            (std::uint32_t{bytes[offset]} << 8);
    return static_cast<std::int32_t>(w) >> 8;
}

// Only the low 24 bits of s are stored, lowest byte first.
void putSample(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t s) {
    const auto u = static_cast<std::uint32_t>(s);
    bytes[offset] = static_cast<std::uint8_t>(u);
    bytes[offset + 1] = static_cast<std::uint8_t>(u >> 8);
    bytes[offset + 2] = static_cast<std::uint8_t>(u >> 16);
}

// A CD-4-like side: an audio-band tone plus a 30 kHz carrier frequency-modulated by another tone.
std::vector<std::uint8_t> cd4LikeCapture(int frames, bool left, bool right, double carrier = 600000) {
    // Zero-filled, so a side that is not selected stays silent.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * kCaptureFrameBytes, 0);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 96000.0;
        // The carrier's frequency swings between 27 and 33 kHz at 700 Hz, and its phase is summed
        // one 96 kHz sample at a time.
        phase += 2 * M_PI * (30000 + 3000 * std::sin(2 * M_PI * 700 * t)) / 96000.0;
        // A peak of 2000000 + 600000 stays inside the signed 24-bit range of ±8388607.
        const auto s = static_cast<std::int32_t>(2000000 * std::sin(2 * M_PI * 440 * t) + carrier * std::cos(phase));
        if (left) putSample(bytes, static_cast<std::size_t>(i) * 6, s);
        // The right side, at byte 3 of the frame, gets the inverted signal at half level.
        if (right) putSample(bytes, static_cast<std::size_t>(i) * 6 + 3, -s / 2);
    }
    return bytes;
}

TEST(BlockDecode, SilenceOnFreshDecoder) {
    Decoder dec;
    std::vector<std::uint8_t> in(kFramesPerHalf * kCaptureFrameBytes, 0);
    // Filled with 0xAB, so the zero check proves that every output byte was written.
    std::vector<std::uint8_t> out(kFramesPerHalf * kOutputFrameBytes, 0xAB);
    const BlockResult r = decodeFrames(dec, in, out, ControlValues{0, 0, {50, 50}});
    for (std::uint8_t b : out) ASSERT_EQ(b, 0);
    EXPECT_EQ(r.meterSums, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(r.carrierSeen);
    EXPECT_EQ(dec.lastPhase[0], 0);
    EXPECT_EQ(dec.lastPhase[1], 0);
}

TEST(BlockDecode, LeftInputReachesOnlyLeftSlotsAndMeters) {
    Decoder dec;
    const auto in = cd4LikeCapture(4800, true, false);
    std::vector<std::uint8_t> out(4800 * kOutputFrameBytes);
    const BlockResult r = decodeFrames(dec, in, out, ControlValues{10, 0, {60, 60}});
    bool leftNonZero = false;
    for (int i = 0; i < 4800; ++i) {
        // The offsets here and below place front-left at 0, front-right at 3, rear-left at 6 and
        // rear-right at 9 in each 12-byte frame.
        ASSERT_EQ(sampleAt(out, i * 12 + 3), 0) << i;
        ASSERT_EQ(sampleAt(out, i * 12 + 9), 0) << i;
        leftNonZero |= sampleAt(out, i * 12) != 0;
    }
    EXPECT_TRUE(leftNonZero);
    EXPECT_TRUE(r.carrierSeen);
    EXPECT_GT(r.meterSums[0], 0);
    EXPECT_GT(r.meterSums[1], 0);
    EXPECT_EQ(r.meterSums[2], 0);
    EXPECT_EQ(r.meterSums[3], 0);
}

TEST(BlockDecode, ZeroSeparationGivesDifferenceAndItsNegative) {
    Decoder dec;
    const auto in = cd4LikeCapture(4800, true, true);
    std::vector<std::uint8_t> out(4800 * kOutputFrameBytes);
    decodeFrames(dec, in, out, ControlValues{0, 0, {0, 0}});
    bool nonZero = false;
    for (int i = 0; i < 4800; ++i) {
        for (int c = 0; c < 2; ++c) {
            const std::int32_t front = sampleAt(out, i * 12 + 3 * c);
            const std::int32_t rear = sampleAt(out, i * 12 + 6 + 3 * c);
            // D and -D agree to within the truncation of the low byte.
            ASSERT_LE(std::abs(front + rear), 1) << i;
            nonZero |= front != 0;
        }
    }
    EXPECT_TRUE(nonZero);
}

TEST(BlockDecode, ThresholdAboveCarrierHoldsPhase) {
    Decoder dec;
    // A faint carrier: its filtered I/Q magnitude after the shift by 16 stays below 100.
    const auto in = cd4LikeCapture(4800, true, true, 10000);
    std::vector<std::uint8_t> out(4800 * kOutputFrameBytes);
    // A threshold of 100 is above this faint carrier, so no frame counts as having a carrier.
    const BlockResult r = decodeFrames(dec, in, out, ControlValues{100, 0, {0, 0}});
    EXPECT_FALSE(r.carrierSeen);
    // The phase is held at its starting value of 0, since no frame passed the threshold.
    EXPECT_EQ(dec.lastPhase[0], 0);
    for (int i = 0; i < 4800; ++i) ASSERT_EQ(sampleAt(out, i * 12), 0) << i;
}

// A channel decoded with progress reports: each report comes once the frames it counts are written (the
// words up to it are already final) and the reports fall at every multiple of the step and at the end,
// whatever the step (a whole number of chunks, a number that is not, one longer than the block).
TEST(BlockDecode, ProgressReportsFollowTheWrittenFrames) {
    // 5000 frames is not a whole multiple of any of the steps below, so the final report at 5000
    // is always a partial step.
    constexpr int kFrames = 5000;
    const auto in = cd4LikeCapture(kFrames, true, true);
    const ControlValues controls{10, 0, {50, 50}};
    for (int channel : {0, 1}) {
        Decoder plainDecoder;
        std::vector<std::int32_t> front(kFrames), rear(kFrames);
        // This is the reference decode without progress reports; every run with reports must match
        // it sample for sample.
        const ChannelResult expected =
            decodeChannelSamples(plainDecoder, channel, in, front.data(), rear.data(), controls);
        // The expected lists put each report at the first chunk end at or past a multiple of the
        // step: a step of 1000 reports at 1024 and 3072, a step of 2560 reports at 2560, and 9999
        // reports only at the end.
        for (const auto& [every, reports] :
             {std::pair{std::size_t{1024}, std::vector<std::size_t>{1024, 2048, 3072, 4096, 5000}},
              std::pair{std::size_t{1000}, std::vector<std::size_t>{1024, 2048, 3072, 4096, 5000}},
              std::pair{std::size_t{2560}, std::vector<std::size_t>{2560, 5000}},
              std::pair{std::size_t{9999}, std::vector<std::size_t>{5000}}}) {
            struct Seen {
                const std::vector<std::int32_t>* front;
                const std::vector<std::int32_t>* rear;
                std::vector<std::int32_t> gotFront, gotRear;
                std::vector<std::size_t> reports;
                bool written = true;
            } seen{&front,
                   &rear,
                   std::vector<std::int32_t>(kFrames, 0x5A5A5A5A),
                   std::vector<std::int32_t>(kFrames, 0x5A5A5A5A),
                   {}};
            // Each report compares the frames since the previous report with the reference, so
            // each frame is checked exactly once.
            auto report = [](void* context, std::size_t done) {
                Seen& s = *static_cast<Seen*>(context);
                const std::size_t from = s.reports.empty() ? 0 : s.reports.back();
                for (std::size_t n = from; n < done; ++n)
                    s.written &= s.gotFront[n] == (*s.front)[n] && s.gotRear[n] == (*s.rear)[n];
                s.reports.push_back(done);
            };
            Decoder dec;
            const ChannelResult r =
                decodeChannelSamples(dec, channel, in, seen.gotFront.data(), seen.gotRear.data(), controls,
                                     {every, report, &seen});
            EXPECT_EQ(seen.reports, reports) << "every " << every;
            EXPECT_TRUE(seen.written)
                << "every " << every << ": a report came before its frames were written";
            EXPECT_EQ(seen.gotFront, front);
            EXPECT_EQ(seen.gotRear, rear);
            EXPECT_EQ(r.meterSums, expected.meterSums);
            // The carrier phase carried to the next block must also be unaffected by reporting.
            EXPECT_EQ(dec.lastPhase[channel], plainDecoder.lastPhase[channel]);
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder
