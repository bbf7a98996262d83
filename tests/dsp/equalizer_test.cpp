/*
 * Tests the fixed-point equalizers: the single iir section, which takes alpha, beta, gamma and mu
 * on every call, and the riaaeq and anrseq cascades built with 30000. The cascades' designed
 * coefficients must match fixed tables for four and fifteen bands. Impulse tests feed 65536000,
 * which is 1000 · 2^16, followed by zeros. The remaining tests drive the cascades with zero,
 * constant and alternating input and use settlesFrom to find where the output joins its final
 * exact pattern.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/anrseq.h"
#include "dsp/iir.h"
#include "dsp/riaaeq.h"

namespace quadmira::dsp {
namespace {

template <typename Eq>
std::vector<std::int32_t> impulseResponse(int n) {
    Eq eq(30000);
    std::vector<std::int32_t> out;
    // A fresh equalizer is built for each call, so responses never carry state from an earlier
    // run.
    for (int i = 0; i < n; ++i) out.push_back(eq.process(i == 0 ? 65536000 : 0));
    return out;
}

TEST(Iir, UnityMuPassesInputWhileStateFollows) {
    iir s;
    const std::int32_t in[] = {12345, -7, 0, 99};
    // With mu at 65536, one in Q16, each output equals its input exactly even though the section
    // keeps updating its state.
    for (std::int32_t x : in) EXPECT_EQ(s.process(x, 10038, 12691, 14474, 65536), x);
    EXPECT_EQ(s.x1(), 99);
    // x1 and x2 read back 99 and 0, the last two inputs, newest first.
    EXPECT_EQ(s.x2(), 0);
}

TEST(Iir, RiaaBandZeroImpulse) {
    iir s;
    const std::vector<std::int32_t> expected = {52294343, -5848991, 15786565, 9238412, -2033402, -4476201};
    std::vector<std::int32_t> got;
    // These are the coefficients of riaaeq's band 0 as DesignedCoefficients lists them.
    for (int i = 0; i < 6; ++i) got.push_back(s.process(i == 0 ? 65536000 : 0, 10038, 12691, 14474, 22310));
    EXPECT_EQ(got, expected);
}

struct Band {
    std::int32_t alpha, beta, gamma, mu;
};

TEST(Riaaeq, DesignedCoefficients) {
    const std::array<Band, 4> expected = {{{10038, 12691, 14474, 22310},
                                           {12122, 8522, 0, 18065},
                                           {14336, 4095, -14635, 14527},
                                           {16610, -453, -25762, 11628}}};
    riaaeq eq(30000);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(eq.alpha(k), expected[k].alpha) << k;
        EXPECT_EQ(eq.beta(k), expected[k].beta) << k;
        EXPECT_EQ(eq.gamma(k), expected[k].gamma) << k;
        EXPECT_EQ(eq.mu(k), expected[k].mu) << k;
    }
}

TEST(Anrseq, DesignedCoefficients) {
    const std::array<Band, 15> expected = {{{796, 31174, 63635, 56209},
                                            {1002, 30763, 63046, 55597},
                                            {1259, 30248, 62252, 54898},
                                            {1581, 29604, 61174, 54093},
                                            {1982, 28802, 59695, 53158},
                                            {2481, 27805, 57655, 52057},
                                            {3097, 26572, 54823, 50742},
                                            {3857, 25052, 50886, 49145},
                                            {4789, 23188, 45432, 47165},
                                            {5927, 20912, 37958, 44649},
                                            {7313, 18141, 27952, 41350},
                                            {9004, 14759, 15133, 36853},
                                            {11090, 10587, 0, 30419},
                                            {13738, 5291, -15110, 20724},
                                            {17167, -1566, -24874, 6553}}};
    anrseq eq(30000);
    for (int k = 0; k < 15; ++k) {
        EXPECT_EQ(eq.alpha(k), expected[k].alpha) << k;
        EXPECT_EQ(eq.beta(k), expected[k].beta) << k;
        EXPECT_EQ(eq.gamma(k), expected[k].gamma) << k;
        EXPECT_EQ(eq.mu(k), expected[k].mu) << k;
    }
}

TEST(Riaaeq, ImpulseResponse) {
    EXPECT_EQ(impulseResponse<riaaeq>(8), (std::vector<std::int32_t>{14719338, 10024007, 22744548, 7664214, 13379286,
                                                                     -3160381, 4079430, -5948592}));
}

TEST(Anrseq, ImpulseResponse) {
    EXPECT_EQ(impulseResponse<anrseq>(8), (std::vector<std::int32_t>{13332433, 5557427, 12992820, 347431, 9449022,
                                                                     -2592997, 7548088, -2848934}));
}

TEST(Cascades, ZeroInGivesZeroOut) {
    riaaeq r(30000);
    anrseq a(30000);
    for (int i = 0; i < 100; ++i) {
        // Zero input must stay exactly zero for all 100 samples, so neither cascade produces
        // output from nothing.
        EXPECT_EQ(r.process(0), 0);
        EXPECT_EQ(a.process(0), 0);
    }
}

// Returns the 1-based index of the first output from which every output up to `n` satisfies `settled`.
template <typename Eq, typename In, typename Settled>
int settlesFrom(int n, In input, Settled settled) {
    Eq eq(30000);
    // from is reset to -1 at every unsettled output, so only the final unbroken run counts: for
    // settled flags F T T F T T it ends at 5, and if output n itself is unsettled the result is
    // -1.
    int from = -1;
    for (int i = 1; i <= n; ++i) {
        const std::int32_t x = input(i);
        const std::int32_t y = eq.process(x);
        if (settled(x, y)) {
            if (from < 0) from = i;
        } else {
            from = -1;
        }
    }
    return from;
}

TEST(Cascades, ConstantInputSettles) {
    auto constant = [](int) { return 65536000; };
    EXPECT_EQ(settlesFrom<riaaeq>(2000, constant, [](std::int32_t, std::int32_t y) { return y == 65536000; }), 77);
    // anrseq does not reproduce the input exactly: its settled output sits 6 above the 65536000 it
    // is fed, while riaaeq matches exactly.
    EXPECT_EQ(settlesFrom<anrseq>(2000, constant, [](std::int32_t, std::int32_t y) { return y == 65536006; }), 554);
}

TEST(Cascades, AlternatingInputSettles) {
    auto alternating = [](int i) { return (i % 2 == 1) ? 65536000 : -65536000; };
    EXPECT_EQ(settlesFrom<riaaeq>(2000, alternating, [](std::int32_t x, std::int32_t y) { return y == x; }), 86);
    // Every output from the 449th on is 65536028 / -65535972; the last one off that pattern is the 446th,
    // so the run of settled outputs already starts at the 447th.
    EXPECT_EQ(settlesFrom<anrseq>(2000, alternating,
                                  [](std::int32_t x, std::int32_t y) {
                                      // Both expected values are the input plus 28: 65536000 + 28
                                      // and -65536000 + 28.
                                      return y == (x > 0 ? 65536028 : -65535972);
                                  }),
              447);
}

}  // namespace
}  // namespace quadmira::dsp
