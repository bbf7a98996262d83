// The fast arctangent of the block decode gives the phase of carrierPhase() for every pair it vouches for,
// and vouches for nearly all of them.
#include <gtest/gtest.h>

#include <climits>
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

}  // namespace
}  // namespace quadmira::decoder::detail
