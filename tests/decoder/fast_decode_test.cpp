// The block decode against the straightforward per-sample decoder: byte for byte, meter for meter, and the
// Decoder's state afterwards, over a table of inputs and control settings, in blocks of awkward sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/block_decode.h"
#include "decoder/block_decode_reference.h"
#include "decoder/channel_decode.h"

namespace quadmira::decoder {
namespace {

enum class Input { Silence, Cd4, FaintCarrier, CarrierGated, FullScaleSquare, Noise };

std::string inputName(Input input) {
    switch (input) {
        case Input::Silence:
            return "Silence";
        case Input::Cd4:
            return "Cd4";
        case Input::FaintCarrier:
            return "FaintCarrier";
        case Input::CarrierGated:
            return "CarrierGated";
        case Input::FullScaleSquare:
            return "FullScaleSquare";
        case Input::Noise:
            return "Noise";
    }
    return "?";
}

void putSample(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t s) {
    const auto u = static_cast<std::uint32_t>(s);
    bytes[offset] = static_cast<std::uint8_t>(u);
    bytes[offset + 1] = static_cast<std::uint8_t>(u >> 8);
    bytes[offset + 2] = static_cast<std::uint8_t>(u >> 16);
}

// Left and right differ so that a mix-up of the channels shows.
std::vector<std::uint8_t> capture(Input input, int frames) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * kCaptureFrameBytes, 0);
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::int32_t> anySample(-8388608, 8388607);
    double phase[2] = {0, 0};
    for (int i = 0; i < frames; ++i) {
        const double t = i / 96000.0;
        for (int c = 0; c < 2; ++c) {
            phase[c] += 2 * M_PI * (30000 + 3000 * std::sin(2 * M_PI * (700 + 400 * c) * t)) / 96000.0;
            const double audio = std::sin(2 * M_PI * (440 + 110 * c) * t);
            double v = 0;
            switch (input) {
                case Input::Silence:
                    break;
                case Input::Cd4:
                    v = 2000000 * audio + 600000 * std::cos(phase[c]);
                    break;
                case Input::FaintCarrier:
                    v = 2000000 * audio + 10000 * std::cos(phase[c]);
                    break;
                case Input::CarrierGated: {
                    const bool on = (i / (500 + 300 * c)) % 2 == 0;
                    v = 1500000 * audio + (on ? 500000 : 0) * std::cos(phase[c]);
                    break;
                }
                case Input::FullScaleSquare:
                    v = ((i / (37 + 11 * c)) % 2 == 0) ? 8388607 : -8388608;
                    break;
                case Input::Noise:
                    v = anySample(random);
                    break;
            }
            putSample(bytes, static_cast<std::size_t>(i) * kCaptureFrameBytes + 3 * c,
                      static_cast<std::int32_t>(v));
        }
    }
    return bytes;
}

template <typename Fir>
void expectSameFir(const Fir& a, const Fir& b, const char* what, int c) {
    ASSERT_EQ(a.length(), b.length()) << what << c;
    EXPECT_EQ(a.position(), b.position()) << what << c;
    for (int j = 0; j < a.length(); ++j)
        EXPECT_EQ(a.history()[j], b.history()[j]) << what << c << " slot " << j;
}

template <typename Cascade>
void expectSameCascade(const Cascade& a, const Cascade& b, const char* what, int c) {
    for (int k = 0; k < Cascade::kBands; ++k) {
        EXPECT_EQ(a.section(k).x1(), b.section(k).x1()) << what << c << " band " << k;
        EXPECT_EQ(a.section(k).x2(), b.section(k).x2()) << what << c << " band " << k;
        EXPECT_EQ(a.section(k).y1(), b.section(k).y1()) << what << c << " band " << k;
        EXPECT_EQ(a.section(k).y2(), b.section(k).y2()) << what << c << " band " << k;
    }
}

// Every piece of state that decoding changes.
void expectSameState(const Decoder& a, const Decoder& b) {
    for (int c = 0; c < Decoder::kChannels; ++c) {
        expectSameFir(*a.carrierBandPass[c], *b.carrierBandPass[c], "carrierBandPass ", c);
        expectSameFir(*a.lowPassI[c], *b.lowPassI[c], "lowPassI ", c);
        expectSameFir(*a.lowPassQ[c], *b.lowPassQ[c], "lowPassQ ", c);
        expectSameFir(*a.sumLowPass[c], *b.sumLowPass[c], "sumLowPass ", c);
        expectSameFir(*a.discLowPass[c], *b.discLowPass[c], "discLowPass ", c);
        EXPECT_EQ(a.sumDelay[c]->position(), b.sumDelay[c]->position()) << c;
        for (int j = 0; j < a.sumDelay[c]->length(); ++j)
            EXPECT_EQ(a.sumDelay[c]->buffer()[j], b.sumDelay[c]->buffer()[j])
                << "sumDelay " << c << " slot " << j;
        EXPECT_EQ(a.diffHighPass[c]->w1(), b.diffHighPass[c]->w1()) << c;
        EXPECT_EQ(a.diffHighPass[c]->w2(), b.diffHighPass[c]->w2()) << c;
        EXPECT_EQ(a.sumHighPass[c]->w1(), b.sumHighPass[c]->w1()) << c;
        EXPECT_EQ(a.sumHighPass[c]->w2(), b.sumHighPass[c]->w2()) << c;
        expectSameCascade(*a.diffAnrs[c], *b.diffAnrs[c], "diffAnrs ", c);
        expectSameCascade(*a.sumRiaa[c], *b.sumRiaa[c], "sumRiaa ", c);
        EXPECT_EQ(a.lastPhase[c], b.lastPhase[c]) << c;
    }
}

// A decoder under test: decodeFrames itself, or the per-channel decode with one kernel variant (every
// variant this processor runs is held to the reference, not only the one decodeFrames picks).
struct UnderTest {
    std::string name;
    const detail::ChannelKernels* kernels;  // nullptr: decodeFrames
    std::unique_ptr<Decoder> decoder = std::make_unique<Decoder>();

    BlockResult decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       const ControlValues& c) {
        if (kernels == nullptr) return decodeFrames(*decoder, in, out, c);
        return detail::decodeFramesWith(*kernels, *decoder, in, out, c);
    }
};

std::vector<UnderTest> decodersUnderTest() {
    std::vector<UnderTest> all;
    all.push_back({"decodeFrames", nullptr});
    for (const detail::ChannelKernels* k : detail::supportedKernels()) all.push_back({k->name, k});
    return all;
}

// Consecutive blocks of these many frames: single frames, sizes on both sides of the 16-frame oscillator
// period and the internal chunk, and one block with a stray partial frame at its end. A long block comes
// last, so that the final state comparison sees filters recorded a chunk at a time.
constexpr int kBlockFrames[] = {1, 15, 17, 1000, 256, 257, 3, 4000, 6000};
constexpr int kTotalFrames = 1 + 15 + 17 + 1000 + 256 + 257 + 3 + 4000 + 6000;

// Runs every decoder under test and the reference block by block over the same input and holds every block
// of each to the reference's, then compares the whole state.
void expectMatchesReference(Input input, const ControlValues& controls,
                            const SumCorrection* correction = nullptr) {
    const auto in = capture(input, kTotalFrames);
    Decoder ref;
    std::vector<UnderTest> duts = decodersUnderTest();
    ref.setSumCorrection(correction);
    for (UnderTest& dut : duts) dut.decoder->setSumCorrection(correction);
    std::size_t frame = 0;
    for (std::size_t b = 0; b < std::size(kBlockFrames); ++b) {
        const int frames = kBlockFrames[b];
        // The fourth block also carries half a frame too many, which every decoder ignores.
        const std::size_t bytes = frames * kCaptureFrameBytes + (b == 3 ? 3 : 0);
        const std::span<const std::uint8_t> block(in.data() + frame * kCaptureFrameBytes, bytes);
        // One frame of room past the block: nobody may write there.
        std::vector<std::uint8_t> refOut((frames + 1) * kOutputFrameBytes, 0xA5);
        const BlockResult r = decodeFramesReference(ref, block, refOut, controls);
        for (UnderTest& dut : duts) {
            std::vector<std::uint8_t> dutOut((frames + 1) * kOutputFrameBytes, 0xA5);
            const BlockResult f = dut.decode(block, dutOut, controls);
            ASSERT_EQ(refOut, dutOut) << dut.name << ", block " << b << " of " << frames << " frames";
            ASSERT_EQ(r.meterSums, f.meterSums) << dut.name << ", block " << b;
            ASSERT_EQ(r.carrierSeen, f.carrierSeen) << dut.name << ", block " << b;
            ASSERT_EQ(r.carrierBySide, f.carrierBySide) << dut.name << ", block " << b;
        }
        frame += frames;
    }
    for (const UnderTest& dut : duts) {
        SCOPED_TRACE(dut.name);
        expectSameState(ref, *dut.decoder);
    }
}

struct Case {
    Input input;
    ControlValues controls;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    const ControlValues settings[] = {
        {0, 0, {50, 50}},  {10, 0, {100, 0}}, {100, 0, {0, 100}},  {10, 3, {50, 100}},
        {0, 8, {100, 50}}, {100, 8, {0, 0}},  {10, 5, {100, 100}},
    };
    for (Input input : {Input::Silence, Input::Cd4, Input::FaintCarrier, Input::CarrierGated,
                        Input::FullScaleSquare, Input::Noise})
        for (const ControlValues& controls : settings) all.push_back({input, controls});
    return all;
}

class FastDecode : public ::testing::TestWithParam<Case> {};

TEST_P(FastDecode, MatchesReferenceBlockByBlock) {
    expectMatchesReference(GetParam().input, GetParam().controls);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FastDecode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const ControlValues& c = info.param.controls;
                             return inputName(info.param.input) + "_T" + std::to_string(c.threshold) + "_G" +
                                    std::to_string(c.pregain) + "_S" + std::to_string(c.separation[0]) + "_" +
                                    std::to_string(c.separation[1]);
                         });

// Pre-gains that push a sample's bits partly or wholly out of the 32-bit word (and one the controls never
// send, which wraps to a shift count).
TEST(FastDecode, LargePreGainsMatchReference) {
    for (int pregain : {23, 24, 31, 37}) {
        SCOPED_TRACE(pregain);
        expectMatchesReference(Input::Noise, {10, pregain, {50, 70}});
    }
}

// A correction shaped like a measured one: a fractional delay of about 4.5 samples with some gain slope, and
// taps that differ between the sides.
SumCorrection measuredLikeCorrection() {
    SumCorrection correction;
    for (int side = 0; side < 2; ++side) {
        const int taps = side == 0 ? 32 : 47;
        for (int j = 0; j < taps; ++j) {
            const double x = j - 4.5 - 0.25 * side;
            const double sinc = std::sin(M_PI * x) / (M_PI * x);
            const double window = 0.5 + 0.5 * std::cos(M_PI * x / taps);
            correction.taps[side].push_back(static_cast<std::int32_t>(
                std::lround((1.1 - 0.2 * side) * sinc * window * kCorrectionUnity + (j == 6 ? 3e6 : 0.0))));
        }
    }
    return correction;
}

// With a correction every kernel variant still gives the reference's bytes, meters and state, block by
// block; at full-scale input the corrected sum wraps too.
TEST(FastDecode, WithCorrectionMatchesReference) {
    const SumCorrection correction = measuredLikeCorrection();
    for (Input input : {Input::Cd4, Input::CarrierGated, Input::FullScaleSquare, Input::Noise}) {
        SCOPED_TRACE(inputName(input));
        expectMatchesReference(input, {10, 2, {33, 50}}, &correction);
        expectMatchesReference(input, {0, 8, {100, 1}}, &correction);
    }
}

// A correction of one unit tap leaves every byte as the fixed chain makes it; a real one changes them; and
// clearing it brings back the plain decode.
TEST(FastDecode, CorrectionRunsOnlyWhenSet) {
    const auto in = capture(Input::Cd4, kFramesPerHalf);
    const ControlValues controls{10, 0, {33, 40}};
    auto decode = [&](const SumCorrection* correction) {
        Decoder dec;
        dec.setSumCorrection(correction);
        std::vector<std::uint8_t> out(kFramesPerHalf * kOutputFrameBytes);
        decodeFrames(dec, in, out, controls);
        return out;
    };
    const auto plain = decode(nullptr);
    SumCorrection unity;
    unity.taps = {std::vector<std::int32_t>{kCorrectionUnity},
                  std::vector<std::int32_t>{kCorrectionUnity, 0}};
    EXPECT_EQ(plain, decode(&unity));
    const SumCorrection measured = measuredLikeCorrection();
    EXPECT_NE(plain, decode(&measured));

    Decoder dec;
    dec.setSumCorrection(&measured);
    EXPECT_TRUE(dec.hasSumCorrection());
    dec.setSumCorrection(nullptr);
    EXPECT_FALSE(dec.hasSumCorrection());
    std::vector<std::uint8_t> out(plain.size());
    decodeFrames(dec, in, out, controls);
    EXPECT_EQ(plain, out);
}

// The Decoder's state is the same whichever decoder ran a block, so the two can take turns.
TEST(FastDecode, TakesTurnsWithReference) {
    const auto in = capture(Input::CarrierGated, 6 * 2401);
    const ControlValues controls{10, 1, {70, 30}};
    Decoder alone;
    Decoder turns;
    for (int b = 0; b < 6; ++b) {
        const std::span<const std::uint8_t> block(in.data() + b * 2401 * kCaptureFrameBytes,
                                                  2401 * kCaptureFrameBytes);
        std::vector<std::uint8_t> expected(2401 * kOutputFrameBytes), actual(expected.size());
        const BlockResult r = decodeFramesReference(alone, block, expected, controls);
        const BlockResult t =
            (b % 2 == 0 ? decodeFrames : decodeFramesReference)(turns, block, actual, controls);
        ASSERT_EQ(expected, actual) << "block " << b;
        ASSERT_EQ(r.meterSums, t.meterSums) << "block " << b;
        ASSERT_EQ(r.carrierSeen, t.carrierSeen) << "block " << b;
    }
    expectSameState(alone, turns);
}

// One channel writes only its own slots, and the two channels on two threads give the one-thread result.
TEST(FastDecode, ChannelsOnTwoThreadsMatchOneThread) {
    const auto in = capture(Input::Cd4, kFramesPerHalf);
    const ControlValues controls{10, 2, {60, 40}};
    Decoder single;
    std::vector<std::uint8_t> expected(kFramesPerHalf * kOutputFrameBytes);
    const BlockResult r = decodeFrames(single, in, expected, controls);

    Decoder split;
    std::vector<std::uint8_t> actual(expected.size(), 0xA5);
    ChannelResult left;
    ChannelResult right;
    std::thread rightThread([&] { right = decodeChannelFrames(split, 1, in, actual, controls); });
    left = decodeChannelFrames(split, 0, in, actual, controls);
    rightThread.join();
    EXPECT_EQ(expected, actual);
    const BlockResult combined = combineChannels(left, right);
    EXPECT_EQ(r.meterSums, combined.meterSums);
    EXPECT_EQ(r.carrierSeen, combined.carrierSeen);
    expectSameState(single, split);

    Decoder leftOnly;
    std::vector<std::uint8_t> leftOut(expected.size(), 0xA5);
    decodeChannelFrames(leftOnly, 0, in, leftOut, controls);
    for (std::size_t i = 0; i < leftOut.size(); i += kOutputFrameBytes) {
        for (int slot = 0; slot < 4; ++slot) {
            const bool own = slot == 0 || slot == 2;
            for (int k = 0; k < 3; ++k) {
                const std::size_t at = i + 3 * slot + k;
                ASSERT_EQ(leftOut[at], own ? expected[at] : 0xA5) << "byte " << at;
            }
        }
    }
    EXPECT_EQ(leftOnly.lastPhase[1], 0);
    EXPECT_EQ(leftOnly.lowPassI[1]->position(), 0);
}

// Filter histories and taps that do not fit 16 bits (none the Decoder makes itself; a phase step of a
// half turn is +32768) send the FIR stages the 32-bit way for as long as they are in a window; every
// variant still gives the reference's bytes and state.
TEST(FastDecode, WideFilterHistoriesAndTapsMatchReference) {
    struct Case {
        const char* name;
        void (*widen)(Decoder&);
    };
    // Wide values at both ends of the longest window.
    static const std::int32_t wide[41] = {40000, -1, 70000, 32768, -32769, 5, 1 << 30, -7,   32768, 3, 99999,
                                          0,     0,  0,     0,     0,      0, 0,       0,    0,     0, 0,
                                          0,     0,  0,     0,     0,      0, 0,       0,    0,     0, 0,
                                          0,     0,  0,     0,     0,      0, -40000,  32768};
    const Case cases[] = {
        // The band-pass and the sum low-pass have always seen the same inputs (the shorter one is given
        // only the last of them).
        {"input history",
         [](Decoder& d) {
             for (int c = 0; c < 2; ++c) {
                 d.carrierBandPass[c]->recordInputs(wide + 10, 41);
                 d.sumLowPass[c]->recordInputs(wide, 41);
             }
         }},
        {"I/Q history",
         [](Decoder& d) {
             d.lowPassI[0]->recordInputs(wide, 11);
             d.lowPassQ[1]->recordInputs(wide + 3, 2);
         }},
        {"phase-step history", [](Decoder& d) { d.discLowPass[1]->recordInputs(wide + 3, 1); }},
        {"taps",
         [](Decoder& d) {
             d.sumLowPassQ16[7] = 65536;
             d.discLowPassQ16[40] = -40000;
         }},
    };
    const auto in = capture(Input::Cd4, 700);
    const ControlValues controls{10, 2, {60, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder ref;
        c.widen(ref);
        std::vector<std::uint8_t> expected(700 * kOutputFrameBytes);
        const BlockResult r = decodeFramesReference(ref, in, expected, controls);
        for (UnderTest& dut : decodersUnderTest()) {
            SCOPED_TRACE(dut.name);
            c.widen(*dut.decoder);
            std::vector<std::uint8_t> actual(expected.size());
            const BlockResult f = dut.decode(in, actual, controls);
            ASSERT_EQ(expected, actual);
            ASSERT_EQ(r.meterSums, f.meterSums);
            expectSameState(ref, *dut.decoder);
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder
