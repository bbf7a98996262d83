// The measurement of difference / sum on stretches, with K and D made directly (no decoder): a known
// response must come back, sign-normalised, and a gain wobble must average out over whole periods.
#include "signals/segment_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

// The known response: D = sum of taps[m] * K[n - m].
const std::vector<double> kTaps = {0.0, 0.0, 0.30, 0.12, 0.0, -0.05};

Complex knownResponse(double hz) {
    Complex h = 0.0;
    for (std::size_t m = 0; m < kTaps.size(); ++m)
        h += kTaps[m] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(m) / 96000.0);
    return h;
}

struct Signals {
    std::vector<float> sum, difference;
};

// Silence (a little independent noise in K and D), then `sign` * response on noise from `begin` to `end`
// seconds, with the difference gain wobbling by `wobble` at 3 Hz.
void addStretch(Signals& s, double begin, double end, double sign, double wobble, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1e6);
    const auto b = static_cast<std::size_t>(begin * 96000), e = static_cast<std::size_t>(end * 96000);
    std::vector<double> k(e - b);
    for (auto& v : k) v = noise(rng);
    for (std::size_t n = b; n < e; ++n) {
        double d = 0.0;
        for (std::size_t m = 0; m < kTaps.size(); ++m)
            if (n - b >= m) d += kTaps[m] * k[n - b - m];
        const double gain = 1.0 + wobble * std::sin(2.0 * std::numbers::pi * 3.0 * static_cast<double>(n) / 96000.0);
        s.sum[n] = static_cast<float>(k[n - b]);
        s.difference[n] = static_cast<float>(sign * gain * d);
    }
}

Signals quiet(double seconds) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 30.0);
    Signals s;
    s.sum.resize(static_cast<std::size_t>(seconds * 96000));
    s.difference.resize(s.sum.size());
    for (auto& v : s.sum) v = static_cast<float>(noise(rng));
    for (auto& v : s.difference) v = static_cast<float>(noise(rng));
    return s;
}

double worstRelativeError(const SideResponse& r, double fromHz, double toHz) {
    double worst = 0.0;
    for (const auto& p : r.points) {
        if (p.hz < fromHz || p.hz > toHz) continue;
        EXPECT_GT(p.weight, 0.0) << p.hz;
        const Complex want = knownResponse(p.hz);
        worst = std::max(worst, std::abs(p.ratio - want) / std::abs(want));
    }
    return worst;
}

TEST(SegmentFinder, MeasuresAKnownResponseFromFrontAndRearStretches) {
    Signals s = quiet(6.0);
    addStretch(s, 0.5, 2.5, 1.0, 0.0, 1);   // front
    addStretch(s, 3.5, 5.5, -1.0, 0.0, 2);  // rear: same response, negated
    const std::vector<bool> usable(static_cast<std::size_t>(frameCount(static_cast<std::int64_t>(s.sum.size()))), true);
    const SideStretches found = findStretches(s.sum, s.difference, usable, {});
    ASSERT_TRUE(found.problem.empty()) << found.problem;
    ASSERT_EQ(found.stretches.size(), 2u);
    EXPECT_EQ(found.stretches[0].kind, StretchKind::front);
    EXPECT_EQ(found.stretches[1].kind, StretchKind::rear);
    EXPECT_NEAR(found.stretches[0].begin / 96000.0, 0.5, 0.1);
    EXPECT_NEAR(found.stretches[1].end / 96000.0, 5.5, 0.1);
    EXPECT_LT(worstRelativeError(found.response, 50.0, 20000.0), 0.01);
    // Each kind alone measures the same curve.
    for (std::size_t k = 0; k < 2; ++k) {
        const SideResponse one = responseFrom({found.sums[k]}, {k == 0 ? 1 : -1});
        EXPECT_LT(worstRelativeError(one, 50.0, 20000.0), 0.01) << k;
    }
}

TEST(SegmentFinder, WholeWobblePeriodsAverageTheGainWobbleOut) {
    // 0.75 s of drive at a 3 Hz wobble of 2 %: 2.25 periods, so without trimming the mean gain is off.
    Signals s = quiet(2.0);
    addStretch(s, 0.5, 1.25, 1.0, 0.02, 3);
    const std::vector<bool> usable(static_cast<std::size_t>(frameCount(static_cast<std::int64_t>(s.sum.size()))), true);
    auto meanGainError = [&](double period) {
        FinderSettings settings;
        settings.wobblePeriodSamples = period;
        const SideStretches found = findStretches(s.sum, s.difference, usable, settings);
        EXPECT_EQ(found.stretches.size(), 1u);
        double error = 0.0;
        int n = 0;
        for (const auto& p : found.response.points)
            if (p.hz > 200.0 && p.hz < 15000.0) {
                error += std::abs(p.ratio) / std::abs(knownResponse(p.hz)) - 1.0;
                ++n;
            }
        return std::abs(error / n);
    };
    const double trimmed = meanGainError(96000.0 / 3.0);
    const double untrimmed = meanGainError(0.0);
    EXPECT_LT(trimmed, 4e-4);
    EXPECT_GT(untrimmed, 2.0 * trimmed);
}

TEST(SegmentFinder, NothingCoherentNothingFound) {
    Signals s = quiet(3.0);
    const std::vector<bool> usable(static_cast<std::size_t>(frameCount(static_cast<std::int64_t>(s.sum.size()))), true);
    const SideStretches none = findStretches(s.sum, s.difference, usable, {});
    EXPECT_TRUE(none.stretches.empty());
    EXPECT_FALSE(none.problem.empty());
    // A coherent stretch where the carrier is not usable is not measured either.
    addStretch(s, 0.5, 2.5, 1.0, 0.0, 4);
    const std::vector<bool> noCarrier(usable.size(), false);
    EXPECT_TRUE(findStretches(s.sum, s.difference, noCarrier, {}).stretches.empty());
}

}  // namespace
}  // namespace quadmira::signals
