/*
 * Checks the fixed-point biquad section biir sample by sample against exact integer outputs for
 * the decoder's Q16 high-pass coefficients, each section built with a shift of 16. The vectors pin
 * down rounding and wrap-around. The input is shifted left by 16 bits in 32-bit arithmetic, so
 * 32768 becomes -2^31. The descaling shift floors, which is why +1 and -1 impulses leave different
 * tails. The two plain tests read the state through w1(), a 64-bit value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dsp/biir.h"

namespace quadmira::dsp {
namespace {

// The decoder's high-pass coefficients: a1, a2, b0, b1, b2 in Q16.
constexpr std::int32_t kA1 = 130768, kA2 = -65233, kB0 = 65536, kB1 = -131072, kB2 = 65536;

struct BiirCase {
    const char* name;
    std::vector<std::int32_t> input;
    std::vector<std::int32_t> expected;
};

class BiirVectors : public ::testing::TestWithParam<BiirCase> {};

TEST_P(BiirVectors, MatchesFixedPointReference) {
    const BiirCase& tc = GetParam();
    biir section(16);
    std::vector<std::int32_t> got;
    for (std::int32_t x : tc.input) got.push_back(section.process(x, kA1, kA2, kB0, kB1, kB2));
    EXPECT_EQ(got, tc.expected);
}

// The lambda names each instance after its case, so a failing vector is reported by name.
INSTANTIATE_TEST_SUITE_P(
    HighPass, BiirVectors,
    ::testing::Values(
        BiirCase{"Zero", {0, 0, 0}, {0, 0, 0}},
        BiirCase{"Impulse1000", {1000, 0, 0, 0, 0, 0, 0, 0}, {1000, -5, -5, -5, -5, -5, -5, -5}},
        BiirCase{"Step1000", std::vector<std::int32_t>(8, 1000), {1000, 995, 990, 986, 981, 976, 972, 967}},
        BiirCase{"FloorShiftPositive", {1, 0, 0, 0, 0, 0}, {1, -1, -1, 0, 0, 0}},
        BiirCase{"FloorShiftNegative", {-1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}},
        BiirCase{"PositiveFullScale", {32767, 0, 0, 0}, {32767, -152, -152, -152}},
        BiirCase{"NegativeFullScale", {-32768, 0, 0, 0}, {-32768, 152, 151, 151}},
        BiirCase{"InputShiftWraps32768", {32768}, {-32768}},
        BiirCase{"InputShiftWraps40000", {40000}, {-25536}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Biir, WrappedInputShiftLeavesStateAtWrappedValue) {
    biir a(16);
    a.process(32768, kA1, kA2, kB0, kB1, kB2);
    EXPECT_EQ(a.w1(), -2147483648LL / 65536);
    biir b(16);
    b.process(40000, kA1, kA2, kB0, kB1, kB2);
    // 40000 shifted left by 16 is 2621440000, which wraps to 2621440000 - 2^32 = -1673527296;
    // divided by 65536 that is -25536, the output listed in the vector table.
    EXPECT_EQ(b.w1(), -1673527296LL / 65536);
}

TEST(Biir, InternalSignalExceeds32BitsAndSettles) {
    biir section(16);
    std::int64_t peak = 0;
    for (int n = 0; n < 20000; ++n) {
        section.process(32767, kA1, kA2, kB0, kB1, kB2);
        peak = std::max(peak, section.w1());
    }
    // The peak 2360421742 exceeds INT32_MAX, which only w1's 64-bit type can hold; after 20000
    // constant samples the state is back below 2^31.
    EXPECT_EQ(peak, 2360421742LL);
    EXPECT_EQ(section.w1(), 2147417810LL);
}

}  // namespace
}  // namespace quadmira::dsp
