/*
 * Tests the integer FIR filter, the sample delay line and quantizeCoefficients. The fir cases show
 * that process multiplies the newest input by the first tap and returns the raw 32-bit sum with no
 * descaling shift. Products and sums wrap, and the circular history's position moves on by one
 * each sample. The delay returns zeros until filled, then each input after its length. Coefficient
 * quantization truncates toward zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dsp/delay.h"
#include "dsp/fir.h"
#include "dsp/quantize.h"

namespace quadmira::dsp {
namespace {

std::vector<std::int32_t> run(fir& f, const std::vector<std::int32_t>& in) {
    std::vector<std::int32_t> out;
    for (std::int32_t x : in) out.push_back(f.process(x));
    return out;
}

TEST(Fir, ImpulseReturnsTapsThenZeros) {
    const std::int32_t taps[5] = {7, -3, 100000, 0, -65536};
    fir f(5, taps);
    EXPECT_EQ(run(f, {1, 0, 0, 0, 0, 0, 0, 0}), (std::vector<std::int32_t>{7, -3, 100000, 0, -65536, 0, 0, 0}));
}

TEST(Fir, ZerosGiveZero) {
    const std::int32_t taps[3] = {1, 2, 3};
    fir f(3, taps);
    EXPECT_EQ(run(f, {0, 0, 0, 0}), (std::vector<std::int32_t>{0, 0, 0, 0}));
}

TEST(Fir, ThreeTapsNewestInputMeetsFirstTap) {
    const std::int32_t taps[3] = {65536, 32768, -16384};
    fir f(3, taps);
    // Second output: 65536·2 + 32768·1 = 163840; third: 65536·3 + 32768·2 - 16384·1 = 245760.
    EXPECT_EQ(run(f, {1, 2, 3, 0, 0}), (std::vector<std::int32_t>{65536, 163840, 245760, 65536, -49152}));
}

TEST(Fir, ProductsAndSumWrapModulo2To32) {
    const std::int32_t taps[2] = {65536, 65536};
    fir f(2, taps);
    // 32768 · 65536 is 2^31, which wraps to -2^31; the second output adds two such products, 2^32,
    // which wraps to 0.
    EXPECT_EQ(run(f, {32768, 32768}), (std::vector<std::int32_t>{-2147483647 - 1, 0}));
}

TEST(Fir, OutputIsUnscaled) {
    const std::int32_t taps[4] = {16384, 16384, 16384, 16384};
    fir f(4, taps);
    const auto out = run(f, std::vector<std::int32_t>(10, -1234));
    // The taps sum to 65536, so once the four-sample history is full, from index 3, each output is
    // -1234 scaled by 65536 with no shift back.
    for (std::size_t n = 3; n < out.size(); ++n) EXPECT_EQ(out[n], 65536 * -1234) << n;
}

TEST(Fir, PositionWrapsAroundHistory) {
    const std::int32_t taps[3] = {1, 10, 100};
    fir f(3, taps);
    EXPECT_EQ(run(f, {1, 2, 3, 4, 5}), (std::vector<std::int32_t>{1, 12, 123, 234, 345}));
    // Five inputs into a three-entry history leave the position at 5 mod 3 = 2; the fourth output
    // is 4·1 + 3·10 + 2·100 = 234.
    EXPECT_EQ(f.position(), 2);
}

TEST(Delay, ThirtyOneSamples) {
    delay d(31);
    std::vector<std::int32_t> out;
    for (int x = 1; x <= 40; ++x) out.push_back(d.push(x));
    std::vector<std::int32_t> expected(31, 0);
    for (int x = 1; x <= 9; ++x) expected.push_back(x);
    EXPECT_EQ(out, expected);
}

TEST(Delay, LengthOneReturnsPreviousInput) {
    delay d(1);
    EXPECT_EQ(d.push(5), 0);
    EXPECT_EQ(d.push(-6), 5);
    EXPECT_EQ(d.push(7), -6);
}

TEST(QuantizeCoefficients, TruncatesTowardZero) {
    const float src[] = {0.5f, -0.5f, 1.0f, -2.0f, 0.00001f, -0.00001f, 1.9953720569610596f, -0.9953826665878296f,
                         -0.00123379193f};
    const std::int32_t expected[] = {32768, -32768, 65536, -131072, 0, 0, 130768, -65233, -80};
    std::int32_t dst[9] = {};
    quantizeCoefficients(9, 16, src, dst);
    // -0.00123379193 · 65536 is about -80.86, so truncation gives -80 where flooring would give
    // -81; -0.00001 likewise becomes 0, not -1.
    for (int j = 0; j < 9; ++j) EXPECT_EQ(dst[j], expected[j]) << j;
}

TEST(QuantizeCoefficients, NonPositiveCountWritesNothing) {
    const float src[] = {1.0f};
    std::int32_t dst[1] = {42};
    quantizeCoefficients(0, 16, src, dst);
    quantizeCoefficients(-3, 16, src, dst);
    EXPECT_EQ(dst[0], 42);
}

}  // namespace
}  // namespace quadmira::dsp
