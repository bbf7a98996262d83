/*
 * Checks a freshly built Decoder: its 16-entry carrier tables against literal values and against a
 * double-precision recomputation, that every filter starts with zero position and history while
 * pointing at the Decoder's own tap arrays, and that resetPhase clears only lastPhase.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "decoder/decoder.h"

namespace quadmira::decoder {
namespace {

TEST(Decoder, CarrierTables) {
    const std::vector<std::int32_t> cosTable = {32768, -12539, -23170, 30273, 0,      -30273, 23170, 12539,
                                                -32768, 12539, 23170,  -30273, 0,     30273,  -23170, -12539};
    const std::vector<std::int32_t> sinTable = {0,      30273, -23170, -12539, 32768, -12539, -23170, 30273,
                                                0,      -30273, 23170, 12539,  -32768, 12539, 23170,  -30273};
    Decoder dec;
    ASSERT_EQ(dec.carrierPeriod, 16);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(dec.carrierCos[k], cosTable[k]) << k;
        EXPECT_EQ(dec.carrierSin[k], sinTable[k]) << k;
    }
}

TEST(Decoder, CarrierTablesSameInDoublePrecision) {
    Decoder dec;
    for (int k = 0; k < 16; ++k) {
        // 30000 of 96000 is 5/16 of a turn per sample, so the angles repeat after 16 samples; k =
        // 1 gives 5π/8.
        const double a = k * 2.0 * 3.141592653589793 * 30000 / 96000;
        // The cast truncates toward zero: k = 1 gives cos(5π/8) × 32768 ≈ −12539.4, so −12539, the
        // value in the literal table above.
        EXPECT_EQ(dec.carrierCos[k], static_cast<std::int32_t>(std::cos(a) * 32768.0)) << k;
        EXPECT_EQ(dec.carrierSin[k], static_cast<std::int32_t>(std::sin(a) * 32768.0)) << k;
    }
}

TEST(Decoder, FreshStateIsZeroAndTablesAreShared) {
    Decoder dec;
    // 96000 / 6000 = 16, the carrier period asserted in the first test.
    EXPECT_EQ(gcd(96000, 30000), 6000);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(dec.lastPhase[c], 0);
        for (const auto* f : {dec.carrierBandPass[c].get(), dec.lowPassI[c].get(), dec.lowPassQ[c].get(),
                              dec.sumLowPass[c].get(), dec.discLowPass[c].get()}) {
            EXPECT_EQ(f->position(), 0);
            for (int j = 0; j < f->length(); ++j) EXPECT_EQ(f->history()[j], 0);
        }
        EXPECT_EQ(dec.carrierBandPass[c]->length(), 31);
        // Equal pointers show the filter reads the Decoder's array itself, so an edit to that
        // array reaches every filter that uses it.
        EXPECT_EQ(dec.carrierBandPass[c]->taps(), dec.carrierBandPassQ16.data());
        EXPECT_EQ(dec.lowPassI[c]->taps(), dec.iqLowPassQ16.data());
        EXPECT_EQ(dec.lowPassQ[c]->taps(), dec.iqLowPassQ16.data());
        EXPECT_EQ(dec.sumLowPass[c]->taps(), dec.sumLowPassQ16.data());
        EXPECT_EQ(dec.discLowPass[c]->taps(), dec.discLowPassQ16.data());
        EXPECT_EQ(dec.sumDelay[c]->length(), 31);
        EXPECT_EQ(dec.diffHighPass[c]->shift(), 16);
        EXPECT_EQ(dec.sumHighPass[c]->w1(), 0);
    }
    EXPECT_EQ(dec.iqLowPassQ16, dec.sumLowPassQ16);
    // Equal contents but separate storage, so changing one table leaves the other alone.
    EXPECT_NE(dec.iqLowPassQ16.data(), dec.sumLowPassQ16.data());
    EXPECT_EQ(dec.highPassQ16, (std::array<std::int32_t, 5>{130768, -65233, 65536, -131072, 65536}));
}

TEST(Decoder, ResetPhaseTouchesOnlyPhase) {
    Decoder dec;
    dec.lastPhase = {1234, -999};
    dec.lowPassI[0]->process(77);
    dec.resetPhase();
    EXPECT_EQ(dec.lastPhase[0], 0);
    EXPECT_EQ(dec.lastPhase[1], 0);
    // The 77 fed in before the reset is still in lowPassI's history.
    EXPECT_EQ(dec.lowPassI[0]->history()[0], 77);
    EXPECT_EQ(dec.lowPassQ[0]->history()[0], 0);  // sharing a table does not share a history
}

}  // namespace
}  // namespace quadmira::decoder
