/*
 * Checks the decoder's small integer helpers against hand-worked tables: 24-bit sample writing and
 * reading, the carrier presence test, the carrier phase, phase-step folding and the meter term.
 * Each case compares exact integers, so a change in rounding, shift direction or wrapping fails at
 * once.
 */
#include "decoder/sample_math.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace quadmira::decoder {
namespace {

// writeSample24 stores bits 8 to 31 little-endian; 0x12345678 drops 0x78 and gives 0x56, 0x34,
// 0x12.
TEST(Sample24, WritesUpperThreeBytes) {
    struct Case {
        std::int32_t value;
        std::array<std::uint8_t, 3> bytes;
    };
    const Case cases[] = {{-256, {0xFF, 0xFF, 0xFF}},
                          {256, {0x01, 0x00, 0x00}},
                          {0x12345678, {0x56, 0x34, 0x12}},
                          {255, {0x00, 0x00, 0x00}},  // the low byte is dropped, not rounded
                          {std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x80}}};
    for (const Case& c : cases) {
        std::array<std::uint8_t, 3> out{};
        writeSample24(out.data(), c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
}

// readSample24 puts the 24-bit little-endian value at the top of the word with a zero low byte, so
// 0xFFFFFF, which is -1, reads as -256.
TEST(Sample24, ReadsSampleTimes256) {
    const std::uint8_t minusOne[] = {0xFF, 0xFF, 0xFF};
    const std::uint8_t maxPositive[] = {0xFF, 0xFF, 0x7F};
    const std::uint8_t mostNegative[] = {0x00, 0x00, 0x80};
    EXPECT_EQ(readSample24(minusOne), -256);
    EXPECT_EQ(readSample24(maxPositive), 8388607 * 256);
    EXPECT_EQ(readSample24(mostNegative), -8388608 * 256);
}

TEST(CarrierDetection, EqualityCountsAsAbsent) {
    // fI >> 16 = 3, fQ >> 16 = 4: power 25.
    const std::int32_t fI = 3 * 65536 + 65535, fQ = 4 * 65536;
    // The power is 3 * 3 + 4 * 4 = 25; the 65535 in fI is shifted away, and presence needs the
    // power strictly above the threshold.
    EXPECT_FALSE(carrierPresent(fI, fQ, 25));
    EXPECT_TRUE(carrierPresent(fI, fQ, 24));
    // With T = 0 any non-zero component after the shift is enough, and the floor shift makes -1 count.
    EXPECT_TRUE(carrierPresent(-1, 0, 0));
    // 65535 >> 16 is 0, so the power is 0 and does not exceed a threshold of 0.
    EXPECT_FALSE(carrierPresent(65535, 0, 0));
}

TEST(CarrierPhase, QuadrantsInPhaseUnits) {
    struct Case {
        std::int32_t fI, fQ, phase;
    };
    // atan2(y = fI, x = fQ): fQ is the cosine-like component.
    const Case cases[] = {{0, 1000, 0},       {1000, 0, 16384},       {0, -1000, 32768}, {-1000, 0, -16384},
                          {1000, 1000, 8192}, {-1000, -1000, -24576}, {1, 3, 3355},      {-1, 3, -3355},
                          {-7, 100000000, 0}};  // truncation toward 0, not floor
    // A full turn is 65536 units; atan2(1, 3) is about 18.43 degrees, 3355.4 units, truncated to
    // 3355.
    for (const Case& c : cases) EXPECT_EQ(carrierPhase(c.fI, c.fQ), c.phase) << c.fI << "," << c.fQ;
}

TEST(PhaseStep, FoldsByAFullTurn) {
    struct Case {
        std::int32_t phase, last, step;
    };
    // The difference phase - last is kept within -32768 to 32768 inclusive and otherwise moved by
    // 65536: 30000 - (-30000) = 60000 becomes -5536.
    const Case cases[] = {{100, 50, 50},         {32768, 0, 32768},  {-32768, 0, -32768},
                          {32768, -1, -32767},   {-32768, 1, 32767}, {30000, -30000, -5536},
                          {-30000, 30000, 5536}, {32768, -32768, 0}, {0, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(foldPhaseStep(c.phase, c.last), c.step) << c.phase << "," << c.last;
}

TEST(MeterTerm, StepsAtTwice96000) {
    struct Case {
        std::int32_t v, term;
    };
    const Case cases[] = {{0, 0},
                          {95999, 0},
                          {-96000, 0},
                          {191999, 0},
                          {192000, 1},
                          {-192000, 1},
                          {288000, 1},
                          {384000, 2},
                          {std::numeric_limits<std::int32_t>::max(), 11184},
                          {std::numeric_limits<std::int32_t>::min(), -11184}};  // |INT32_MIN| wraps
    // The term is the magnitude of v divided by 192000 and truncated: 191999 gives 0, 384000 gives
    // 2, INT32_MAX gives 11184.
    for (const Case& c : cases) EXPECT_EQ(meterTerm(c.v), c.term) << c.v;
}

}  // namespace
}  // namespace quadmira::decoder
