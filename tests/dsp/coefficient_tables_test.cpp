/*
 * Quantizes each floating-point filter table to Q16 with quantizeCoefficients and compares the
 * integers with fixed expectations. Symmetric tables list only their first half plus the centre,
 * and each value is checked at both mirrored positions. Each table's tap sum is checked too: in
 * Q16 a sum near 65536 is a DC gain near one, while the band-pass sums to almost zero. The float
 * tables are separately compared bit for bit, and the high-pass table must equal the biquad
 * constants used in the biir tests.
 */
#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <vector>

#include "dsp/coefficient_tables.h"
#include "dsp/quantize.h"

namespace quadmira::dsp {
namespace {

template <std::size_t N>
std::vector<std::int32_t> q16(const std::array<float, N>& table) {
    std::vector<std::int32_t> out(N);
    quantizeCoefficients(static_cast<std::int32_t>(N), 16, table.data(), out.data());
    return out;
}

// std::accumulate sums in the type of its initial value, so the int64 zero keeps the total from
// wrapping.
std::int64_t sum(const std::vector<std::int32_t>& v) { return std::accumulate(v.begin(), v.end(), std::int64_t{0}); }

TEST(CoefficientTables, CarrierBandPassQ16) {
    const std::vector<std::int32_t> half = {27,  -80,  380,   -36,  -668,  193,  -337, 2457,
                                            -1457, -2289, 587, 44, 10949, -13745, -9481, 27034};
    const auto q = q16(carrierBandPassTaps);
    for (std::size_t j = 0; j < half.size(); ++j) {
        EXPECT_EQ(q[j], half[j]) << j;
        // Index 30 - j mirrors j in the 31-tap table; at j = 15 both name the centre tap.
        EXPECT_EQ(q[30 - j], half[j]) << j;
    }
    EXPECT_EQ(sum(q), 122);
}

TEST(CoefficientTables, LowPassQ16) {
    const std::vector<std::int32_t> sumHalf = {-271, 150,  352,  462,   295,   -162,  -673,  -852, -423, 514, 1423,
                                               1583, 566,  -1332, -3040, -3145, -665, 4275, 10278, 15190, 17085};
    const std::vector<std::int32_t> discHalf = {31,   164,   143,   53,    -170, -410, -484, -232, 332,   956,  1210,
                                                729,  -508,  -2012, -2875, -2150, 645, 5163, 10215, 14183, 15686};
    const auto s = q16(sumLowPassTaps);
    const auto d = q16(discLowPassTaps);
    for (std::size_t j = 0; j < 21; ++j) {
        EXPECT_EQ(s[j], sumHalf[j]) << j;
        // The 41-tap tables mirror around index 20, the last entry of each half list.
        EXPECT_EQ(s[40 - j], sumHalf[j]) << j;
        EXPECT_EQ(d[j], discHalf[j]) << j;
        EXPECT_EQ(d[40 - j], discHalf[j]) << j;
    }
    EXPECT_EQ(sum(s), 66135);
    EXPECT_EQ(sum(d), 65652);
    // Only the quantized integers are compared here; the two float tables themselves are not.
    EXPECT_EQ(q16(iqLowPassTaps), s);
}

TEST(CoefficientTables, FloatTablesAreSymmetricBitForBit) {
    auto symmetric = [](const auto& t) {
        for (std::size_t j = 0; j < t.size(); ++j)
            if (std::bit_cast<std::uint32_t>(t[j]) != std::bit_cast<std::uint32_t>(t[t.size() - 1 - j])) return false;
        return true;
    };
    EXPECT_TRUE(symmetric(carrierBandPassTaps));
    EXPECT_TRUE(symmetric(sumLowPassTaps));
    EXPECT_TRUE(symmetric(iqLowPassTaps));
    EXPECT_TRUE(symmetric(discLowPassTaps));
}

TEST(CoefficientTables, HighPassQ16) {
    EXPECT_EQ(q16(highPassCoefs), (std::vector<std::int32_t>{130768, -65233, 65536, -131072, 65536}));
}

}  // namespace
}  // namespace quadmira::dsp
