// Golden vectors for the block decode.
//
// The expected values come from tests/decoder/golden/reference_model.py, an independent, deliberately plain
// model of the signal chain written from the description of the decoding (coefficient and carrier tables
// typed in from the published values, every wrap spelled out with masks). It shares no code with the C++
// decoder. The input is built from integers only, so this test rebuilds exactly the bytes the model decoded.
// Three consecutive blocks on one Decoder check that all filter states carry over; the controls change per
// block, with a pre-gain of 8 that wraps the input word, a carrier that drops out, and a threshold of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "decoder/block_decode.h"

namespace quadmira::decoder {
namespace {

struct GoldenBlock {
    int frames;
    ControlValues controls;
    std::uint64_t outputHash;  // FNV-1a 64 of the output bytes
    std::array<std::int32_t, 4> meterSums;
    bool carrier;
    std::array<std::int32_t, 2> lastPhaseAfter;
};

// Regenerate with: python3 tests/decoder/golden/reference_model.py
const GoldenBlock kGolden[] = {
    {24000,
     {10, 0, {50, 70}},
     0xCD01E165771BBCC2ull,
     {140667145, 140699487, 134563123, 132790566},
     true,
     {30586, 7206}},
    {24000,
     {30, 3, {100, 0}},
     0x564D1775FE8EA2F9ull,
     {135888618, 134663054, 69418115, 69418115},
     true,
     {29222, -26794}},
    {5000,
     {0, 8, {100, 100}},
     0x658E3175644FE57Aull,
     {28016286, 28328695, 27978100, 28092483},
     true,
     {-20372, -29009}},
};

std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

// The model's input: see golden_input() in reference_model.py.
std::vector<std::uint8_t> goldenInput(int frames) {
    constexpr int kSineBits = 12;
    std::vector<std::int32_t> sineTable(1 << kSineBits);
    for (int k = 0; k < (1 << kSineBits); ++k)
        sineTable[k] = static_cast<std::int32_t>(
            std::nearbyint(std::sin(2 * std::numbers::pi * k / (1 << kSineBits)) * 32767));
    auto sine = [&](std::uint32_t phase) { return sineTable[phase >> (32 - kSineBits)]; };
    auto step = [](std::int64_t hz) { return static_cast<std::uint32_t>((hz << 32) / 96000); };
    const std::int64_t devL = (std::int64_t{3500} << 32) / 96000, devR = (std::int64_t{6000} << 32) / 96000;
    std::uint32_t pa = 0, pl = 0, pr = 0, cl = 0, cr = 0, lcg = 12345;

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * kCaptureFrameBytes);
    auto put = [&](std::size_t at, std::int32_t s) {
        for (int b = 0; b < 3; ++b)
            bytes[at + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * b));
    };
    for (int i = 0; i < frames; ++i) {
        cl = cl + step(30000) + static_cast<std::uint32_t>((devL * sine(pl)) >> 15);
        cr = cr + step(30000) + static_cast<std::uint32_t>((devR * sine(pr)) >> 15);
        const std::int32_t carrierL = (i >= 30000 && i < 33000) ? 0 : sine(cl) * 12;
        lcg = lcg * 1664525u + 1013904223u;
        put(static_cast<std::size_t>(i) * 6, sine(pa) * 96 + carrierL);
        put(static_cast<std::size_t>(i) * 6 + 3, (static_cast<std::int32_t>(lcg) >> 12) + sine(cr) * 40);
        pa += step(440);
        pl += step(700);
        pr += step(1300);
    }
    return bytes;
}

TEST(GoldenVectors, ConsecutiveBlocksMatchIndependentModel) {
    int total = 0;
    for (const GoldenBlock& g : kGolden) total += g.frames;
    const auto input = goldenInput(total);

    Decoder dec;
    std::size_t offset = 0;
    int block = 0;
    for (const GoldenBlock& g : kGolden) {
        const std::span<const std::uint8_t> in(input.data() + offset, static_cast<std::size_t>(g.frames) * 6);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(g.frames) * kOutputFrameBytes);
        const BlockResult r = decodeFrames(dec, in, out, g.controls);
        EXPECT_EQ(fnv1a64(out), g.outputHash) << "block " << block;
        EXPECT_EQ(r.meterSums, g.meterSums) << "block " << block;
        EXPECT_EQ(r.carrierSeen, g.carrier) << "block " << block;
        EXPECT_EQ(dec.lastPhase, g.lastPhaseAfter) << "block " << block;
        offset += in.size();
        ++block;
    }
}

}  // namespace
}  // namespace quadmira::decoder
