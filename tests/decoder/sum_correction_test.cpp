// The correction filter's fixed-point definition, held to an exact 128-bit computation, whatever the
// pieces the input arrives in; and the limits on the taps.
#include "decoder/sum_correction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/sum_correction_kernels.h"

namespace quadmira::decoder {
namespace {

// floor((sum of tap[j] * x[n - j] + 2^23) / 2^24), low 32 bits; x before the first sample is 0.
std::vector<std::int32_t> exactFilter(const std::vector<std::int32_t>& taps,
                                      const std::vector<std::int32_t>& x) {
    std::vector<std::int32_t> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        __int128 sum = __int128{1} << 23;
        for (std::size_t j = 0; j < taps.size() && j <= n; ++j) sum += __int128{taps[j]} * x[n - j];
        // >> on a negative __int128 is arithmetic with GCC and Clang, as the C++20 rule for int is.
        y[n] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned __int128>(sum >> 24)));
    }
    return y;
}

TEST(SumCorrectionFilter, MatchesExactArithmeticInAnyPieces) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> anyWord(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> anyTap(-kCorrectionTapLimit + 1, kCorrectionTapLimit - 1);
    for (int taps : {1, 2, 33, 64}) {
        std::vector<std::int32_t> t(taps);
        for (auto& v : t) v = anyTap(random);
        if (taps == 64) std::fill(t.begin(), t.end(), kCorrectionTapLimit - 1);  // the 64-bit sum wraps
        std::vector<std::int32_t> x(3000);
        for (auto& v : x) v = anyWord(random);
        x[100] = INT32_MIN;
        x[101] = INT32_MAX;
        if (taps == 64) std::fill(x.begin() + 200, x.begin() + 300, INT32_MIN);
        const std::vector<std::int32_t> expected = exactFilter(t, x);
        for (int piece : {1, 7, 256, 257, 3000}) {
            SumCorrectionFilter filter(t);
            std::vector<std::int32_t> y(x.size());
            for (std::size_t at = 0; at < x.size(); at += piece) {
                const int n = static_cast<int>(std::min<std::size_t>(piece, x.size() - at));
                filter.apply(x.data() + at, y.data() + at, n);
            }
            ASSERT_EQ(expected, y) << taps << " taps, pieces of " << piece;
        }
    }
}

// Every kernel variant this processor runs, on tap counts around the vector widths and pieces that end
// mid-vector or span the filter's own 256-input pieces, in place and not, carrying its history across calls.
TEST(SumCorrectionFilter, EveryKernelVariantMatchesExactArithmetic) {
    std::mt19937 random(11);
    std::uniform_int_distribution<std::int32_t> anyWord(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> anyTap(-kCorrectionTapLimit + 1, kCorrectionTapLimit - 1);
    constexpr std::int32_t kTapMax = kCorrectionTapLimit - 1;
    struct Signal {
        std::vector<std::int32_t> taps, x;
        const char* what;
    };
    std::vector<Signal> signals;
    for (int taps : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64}) {
        Signal s{std::vector<std::int32_t>(taps), std::vector<std::int32_t>(1100), "random"};
        for (auto& v : s.taps) v = anyTap(random);
        for (auto& v : s.x) v = anyWord(random);
        signals.push_back(std::move(s));
        // Extreme taps on extreme inputs, signs lined up so that every product has the same sign: the
        // 64-bit sum wraps (checked below), now one way and now the other.
        Signal e{std::vector<std::int32_t>(taps), std::vector<std::int32_t>(1100), "extreme"};
        for (int j = 0; j < taps; ++j) e.taps[j] = j % 2 == 0 ? kTapMax : -kTapMax;
        for (std::size_t n = 0; n < e.x.size(); ++n)
            e.x[n] = ((n / 300) % 2 == 0) == (n % 2 == 0) ? INT32_MAX : INT32_MIN;
        signals.push_back(std::move(e));
    }
    // The wrap happens where it can: 64 products of 2^61 make 2^67.
    {
        const Signal& e = signals.back();
        __int128 sum = 0;
        for (int j = 0; j < 64; ++j) sum += __int128{e.taps[j]} * e.x[200 - j];
        ASSERT_GT(sum, __int128{INT64_MAX});
    }
    for (const detail::CorrectionKernel* kernel : detail::supportedCorrectionKernels()) {
        for (const Signal& s : signals) {
            const std::vector<std::int32_t> expected = exactFilter(s.taps, s.x);
            for (int piece : {1, 3, 8, 13, 16, 31, 255, 256, 257, 1100}) {
                SumCorrectionFilter filter(s.taps, *kernel);
                const bool inPlace = piece % 2 == 1;
                std::vector<std::int32_t> y = inPlace ? s.x : std::vector<std::int32_t>(s.x.size(), -1);
                for (std::size_t at = 0; at < s.x.size(); at += piece) {
                    const int n = static_cast<int>(std::min<std::size_t>(piece, s.x.size() - at));
                    filter.apply((inPlace ? y : s.x).data() + at, y.data() + at, n);
                }
                ASSERT_EQ(expected, y) << kernel->name << ", " << s.what << ", " << s.taps.size()
                                       << " taps, pieces of " << piece << (inPlace ? " in place" : "");
            }
        }
    }
}

TEST(SumCorrectionFilter, RoundsHalfUpAndFiltersInPlace) {
    // Half a unit: 1 -> 0.5 -> 1, -1 -> -0.5 -> 0, 3 -> 1.5 -> 2, -3 -> -1.5 -> -1.
    SumCorrectionFilter half(std::vector<std::int32_t>{kCorrectionUnity / 2});
    std::vector<std::int32_t> x = {1, -1, 3, -3};
    half.apply(x.data(), x.data(), 4);
    EXPECT_EQ(x, (std::vector<std::int32_t>{1, 0, 2, -1}));
    // A delay of two samples: the history starts at zero.
    SumCorrectionFilter delay(std::vector<std::int32_t>{0, 0, kCorrectionUnity});
    std::vector<std::int32_t> y = {5, 6, 7, 8};
    delay.apply(y.data(), y.data(), 4);
    EXPECT_EQ(y, (std::vector<std::int32_t>{0, 0, 5, 6}));
}

TEST(SumCorrection, RefusesUnusableTaps) {
    struct Case {
        std::vector<std::int32_t> left, right;
        const char* problemStartsWith;  // nullptr: usable
    };
    const std::vector<std::int32_t> ok = {kCorrectionUnity};
    const Case cases[] = {
        {ok, ok, nullptr},
        {std::vector<std::int32_t>(64, kCorrectionTapLimit - 1), ok, nullptr},
        {std::vector<std::int32_t>(64, -kCorrectionTapLimit + 1), ok, nullptr},
        {{}, ok, "left side: no taps"},
        {ok, {}, "right side: no taps"},
        {std::vector<std::int32_t>(65, 0), ok, "left side: 65 taps, at most 64"},
        {ok, {0, kCorrectionTapLimit}, "right side: tap 1"},
        {{-kCorrectionTapLimit}, ok, "left side: tap 0"},
    };
    for (const Case& c : cases) {
        SumCorrection correction;
        correction.taps = {c.left, c.right};
        const std::string problem = correction.problem();
        Decoder dec;
        if (c.problemStartsWith == nullptr) {
            EXPECT_EQ(problem, "");
            dec.setSumCorrection(&correction);
            EXPECT_TRUE(dec.hasSumCorrection());
        } else {
            EXPECT_EQ(problem.rfind(c.problemStartsWith, 0), 0u) << problem;
            EXPECT_THROW(dec.setSumCorrection(&correction), std::invalid_argument);
            EXPECT_FALSE(dec.hasSumCorrection());
            const std::vector<std::int32_t>& bad = c.left == ok ? c.right : c.left;
            EXPECT_THROW(SumCorrectionFilter{bad}, std::invalid_argument);
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder
