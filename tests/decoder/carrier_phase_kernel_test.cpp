// The fast arctangent of the block decode gives the phase of carrierPhase() for every pair it vouches for,
// and vouches for nearly all of them.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "decoder/channel_kernels.h"
#include "decoder/sample_math.h"

namespace quadmira::decoder::detail {
namespace {

struct Pairs {
    std::vector<std::int32_t> fI, fQ;
    void add(std::int32_t i, std::int32_t q) {
        fI.push_back(i);
        fQ.push_back(q);
    }
};

Pairs testPairs() {
    Pairs p;
    // Axes, diagonals, octant borders, extremes and zeros, in every quadrant.
    const std::int32_t edges[] = {0,        1,         -1,        2,       65535,      65536, -65536,
                                  12345678, INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30), 29289, 70711};
    for (std::int32_t i : edges)
        for (std::int32_t q : edges) p.add(i, q);
    for (std::int32_t k = 1; k < 2000; ++k) {
        p.add(k * 1000, k * 1000);
        p.add(-k * 1000, k * 1000 + 1);
        p.add(k * 41421, k * 100000);  // near tan(pi/8)
        p.add(k * 100000, k * 41421);
    }
    // Filtered I/Q of real signals span many magnitudes.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int> bits(0, 31);
    for (int k = 0; k < 400000; ++k) p.add(any(random) >> bits(random), any(random) >> bits(random));
    while (p.fI.size() % 16 != 0) p.add(3, -4);
    return p;
}

TEST(CarrierPhaseKernel, EveryVariantMatchesLibraryArctangent) {
    const Pairs p = testPairs();
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        std::vector<std::int32_t> phase(p.fI.size());
        kernels->carrierPhases(p.fI.data(), p.fQ.data(), phase.data(), static_cast<int>(p.fI.size()));
        std::size_t unsure = 0;
        for (std::size_t n = 0; n < phase.size(); ++n) {
            if (phase[n] == kPhaseUnsure) {
                ++unsure;
                continue;
            }
            ASSERT_EQ(phase[n], carrierPhase(p.fI[n], p.fQ[n])) << "fI " << p.fI[n] << " fQ " << p.fQ[n];
        }
        // The library arctangent is for the rare pair near a float rounding boundary (and 0, 0).
        EXPECT_LT(unsure, phase.size() / 100) << unsure << " of " << phase.size();
    }
}

constexpr double kPi = 3.141592653589793;

// Every variant on `p`: the phase of carrierPhase() or kPhaseUnsure; returns how many were unsure (the
// largest count of any variant).
std::size_t expectLibraryPhases(const Pairs& p) {
    std::vector<std::int32_t> expected(p.fI.size());
    for (std::size_t n = 0; n < expected.size(); ++n) expected[n] = carrierPhase(p.fI[n], p.fQ[n]);
    std::size_t mostUnsure = 0;
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        std::vector<std::int32_t> phase(p.fI.size());
        kernels->carrierPhases(p.fI.data(), p.fQ.data(), phase.data(), static_cast<int>(p.fI.size()));
        std::size_t unsure = 0;
        std::size_t wrong = 0;
        for (std::size_t n = 0; n < phase.size(); ++n) {
            if (phase[n] == kPhaseUnsure) {
                ++unsure;
            } else if (phase[n] != expected[n] && ++wrong <= 5) {
                ADD_FAILURE() << "fI " << p.fI[n] << " fQ " << p.fQ[n] << ": " << phase[n] << ", library "
                              << expected[n];
            }
        }
        EXPECT_EQ(wrong, 0u);
        mostUnsure = std::max(mostUnsure, unsure);
    }
    return mostUnsure;
}

// Integer pairs y / x close to `ratio` >= 0 (continued-fraction convergents), both at most `limit`, the
// closest last.
std::vector<std::pair<std::int32_t, std::int32_t>> fractionsNear(double ratio, std::int64_t limit) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    std::int64_t y1 = 1, y2 = 0, x1 = 0, x2 = 1;
    double rest = ratio;
    for (int k = 0; k < 64; ++k) {
        const double whole = std::floor(rest);
        if (whole > static_cast<double>(limit)) break;  // the next fraction would pass the limit
        const auto a = static_cast<std::int64_t>(whole);
        const std::int64_t y = a * y1 + y2;
        const std::int64_t x = a * x1 + x2;
        if (y > limit || x > limit) break;
        out.emplace_back(static_cast<std::int32_t>(y), static_cast<std::int32_t>(x));
        y2 = y1, y1 = y, x2 = x1, x1 = x;
        if (rest - whole < 1e-300) break;
        rest = 1 / (rest - whole);
    }
    return out;
}

// Pairs (fI, fQ) whose angle is close to `angle` in [0, pi], in both half planes (fI and -fI), the closest
// `closest` of them, each also scaled up by 2^6 (still exact floats: both parts are at most 2^24).
void addPairsNear(Pairs& p, double angle, int closest) {
    const bool left = angle > kPi / 2;
    const double ratio = std::tan(left ? kPi - angle : angle);
    if (!(ratio >= 0)) return;
    auto near = fractionsNear(ratio, std::int64_t{1} << 24);
    const std::size_t from = near.size() > static_cast<std::size_t>(closest) ? near.size() - closest : 0;
    for (std::size_t k = from; k < near.size(); ++k) {
        const auto [y, x] = near[k];
        for (std::int32_t scale : {1, 64}) {
            const std::int32_t fQ = (left ? -x : x) * scale;
            p.add(y * scale, fQ);
            p.add(-y * scale, fQ);
        }
    }
}

// The double angle carrierPhase() rounds to float.
double libraryAngle(std::int32_t fI, std::int32_t fQ) {
    return std::atan2(static_cast<double>(static_cast<float>(fI)),
                      static_cast<double>(static_cast<float>(fQ)));
}

// How far a double lies from the nearest float rounding tie, in its own units in the last place.
std::int64_t ulpsFromTie(double a) {
    const auto low = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(a) & ((1u << 29) - 1));
    return std::abs(low - (std::int64_t{1} << 28));
}

// Pairs whose angle lies a few units in the last place from a float rounding tie (where the fast
// arctangent's error decides the rounding) must come out unsure, not wrong: a margin narrower than the
// approximation's error fails here. Ties are taken across all angles from 2^-12 to pi and right beside
// the octant borders and axes, with components from 1 to 2^30.
TEST(CarrierPhaseKernel, NearFloatRoundingTiesUnsureOrExact) {
    Pairs p;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> exponent(-12, std::log2(kPi));
    std::vector<float> floats;
    for (int k = 0; k < 3000; ++k) floats.push_back(static_cast<float>(std::exp2(exponent(random))));
    for (int octant = 1; octant <= 8; ++octant) {
        float f = static_cast<float>(octant * kPi / 8);
        for (int k = 0; k < 8; ++k) f = std::nextafter(f, 0.0f);
        for (int k = 0; k < 16; ++k, f = std::nextafter(f, 4.0f)) floats.push_back(f);
    }
    for (float f : floats) {
        const double tie = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 4.0f))) / 2;
        if (tie < kPi) addPairsNear(p, tie, 4);
    }
    // The fixture is only as strong as the pairs that come that close to a tie.
    std::size_t close = 0;
    for (std::size_t n = 0; n < p.fI.size(); ++n)
        if (ulpsFromTie(libraryAngle(p.fI[n], p.fQ[n])) < 2048) ++close;
    EXPECT_GT(close, 5000u) << "of " << p.fI.size();
    while (p.fI.size() % 16 != 0) p.add(0, 0);
    const std::size_t unsure = expectLibraryPhases(p);
    EXPECT_GE(unsure, close / 2);  // those close ones are what the margin is for
}

// The scaling to phase units at every unit: for each k in 1..32768, pairs whose float angle is the float
// nearest k * pi / 32768 or one of its neighbours, where truncating 32768 r / pi is closest to a step.
TEST(CarrierPhaseKernel, EveryPhaseUnitStepExact) {
    Pairs p;
    std::size_t hits = 0, tries = 0;
    for (int k = 1; k <= 32768; ++k) {
        const float nearest = static_cast<float>(k * kPi / 32768);
        for (float f : {std::nextafter(nearest, 0.0f), nearest, std::nextafter(nearest, 4.0f)}) {
            if (f >= kPi) continue;
            const std::size_t before = p.fI.size();
            addPairsNear(p, f, 1);
            for (std::size_t n = before; n < p.fI.size(); ++n, ++tries)
                if (std::abs(static_cast<float>(libraryAngle(p.fI[n], p.fQ[n]))) == f) ++hits;
        }
    }
    EXPECT_GT(hits, tries * 9 / 10);  // the pairs do land on the floats meant
    while (p.fI.size() % 16 != 0) p.add(0, 0);
    const std::size_t unsure = expectLibraryPhases(p);
    EXPECT_LT(unsure, p.fI.size() / 100);
}

// Exact values the fast path vouches for: both components 0 (the library's atan2(+0, +0) = +0), the axes
// and the diagonals, at the smallest and largest components.
TEST(CarrierPhaseKernel, ZerosAxesAndDiagonals) {
    struct Case {
        std::int32_t fI, fQ, phase;
    };
    const Case cases[] = {{0, 0, 0},
                          {0, 1, 0},
                          {0, INT32_MAX, 0},
                          {0, -1, 32768},
                          {0, INT32_MIN, 32768},
                          {1, 0, 16384},
                          {INT32_MIN, 0, -16384},
                          {INT32_MAX, INT32_MAX, 8192},
                          {INT32_MIN, INT32_MIN, -24576},
                          {-1, 1, -8192},
                          {1, -1, 24576},
                          {1, INT32_MAX, 0},
                          {-1, INT32_MIN, -32768}};
    Pairs p;
    for (const Case& c : cases) p.add(c.fI, c.fQ);
    while (p.fI.size() % 16 != 0) p.add(0, 0);
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        std::vector<std::int32_t> phase(p.fI.size());
        kernels->carrierPhases(p.fI.data(), p.fQ.data(), phase.data(), static_cast<int>(p.fI.size()));
        for (std::size_t n = 0; n < std::size(cases); ++n) {
            EXPECT_EQ(phase[n], cases[n].phase) << cases[n].fI << "," << cases[n].fQ;
            EXPECT_EQ(carrierPhase(cases[n].fI, cases[n].fQ), cases[n].phase);
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder::detail
