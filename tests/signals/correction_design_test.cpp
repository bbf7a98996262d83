// The correction's design reproduces known responses: a fractional delay with a gain and phase curve of the
// kind the fixed chain's mismatch has, measured densely or at only a few tones.
#include "signals/correction_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "decoder/sum_correction.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

// ratio(f) = S * gain * shelf(f) * delay(f): a first-order shelf from 1 to `high` around `cornerHz`.
Complex knownRatio(double hz, double separation, double gain, double delaySamples, double high,
                   double cornerHz) {
    const Complex s(0.0, hz / cornerHz);
    const Complex shelf = (1.0 + s * high) / (1.0 + s);
    return separation * gain * shelf * std::polar(1.0, -2.0 * std::numbers::pi * hz * delaySamples / 96000.0);
}

SideResponse sampled(const std::vector<double>& frequencies, double separation, double gain, double delay,
                     double high, double cornerHz) {
    SideResponse r;
    for (double hz : frequencies)
        r.points.push_back({hz, knownRatio(hz, separation, gain, delay, high, cornerHz), 1.0});
    return r;
}

std::vector<double> logSpaced(double from, double to, int count) {
    std::vector<double> f;
    for (int i = 0; i < count; ++i) f.push_back(from * std::pow(to / from, i / (count - 1.0)));
    return f;
}

// Separation that the fit leaves at f: the front/rear ratio where S * C(f) stands in for ratio(f).
double separationDb(const std::vector<std::int32_t>& taps, double hz, double separation, Complex ratio) {
    const Complex sc = separation * correctionResponse(taps, hz);
    return 20.0 * std::log10(std::abs(sc + ratio) / std::abs(sc - ratio));
}

TEST(CorrectionDesign, ReproducesDelayAndShelfMeasuredDensely) {
    struct Case {
        int separation;
        double gain, delay, high, cornerHz;
    };
    for (const Case& c : {Case{33, 1.0, 4.5, 1.4, 3000.0}, Case{20, 0.8, 3.2, 0.7, 1500.0},
                          Case{60, 1.2, 5.7, 1.0, 1000.0}}) {
        const SideResponse response =
            sampled(logSpaced(60.0, 14000.0, 40), c.separation, c.gain, c.delay, c.high, c.cornerHz);
        const std::vector<std::int32_t> taps = designSumCorrection(response, c.separation);
        ASSERT_EQ(taps.size(), 48u);
        for (double hz : {100.0, 1000.0, 5000.0, 10000.0, 12000.0}) {
            const Complex ratio = knownRatio(hz, c.separation, c.gain, c.delay, c.high, c.cornerHz);
            const Complex fitted = static_cast<double>(c.separation) * correctionResponse(taps, hz);
            EXPECT_LT(std::abs(fitted - ratio) / std::abs(ratio), 0.003)
                << "delay " << c.delay << ", " << hz << " Hz";
            EXPECT_GT(separationDb(taps, hz, c.separation, ratio), 50.0) << hz << " Hz";
        }
    }
}

// Three tones leave the rest to the interpolation: they are met closely, the band between them well.
TEST(CorrectionDesign, MeetsThreeTonesAndStaysSmoothBetween) {
    const SideResponse response = sampled({100.0, 1000.0, 5000.0}, 33, 1.0, 4.5, 1.2, 2000.0);
    const std::vector<std::int32_t> taps = designSumCorrection(response, 33);
    for (double hz : {100.0, 1000.0, 5000.0}) {
        const Complex ratio = knownRatio(hz, 33, 1.0, 4.5, 1.2, 2000.0);
        EXPECT_GT(separationDb(taps, hz, 33, ratio), 45.0) << hz << " Hz";
    }
    for (double hz : {300.0, 2500.0}) {
        const Complex ratio = knownRatio(hz, 33, 1.0, 4.5, 1.2, 2000.0);
        EXPECT_GT(separationDb(taps, hz, 33, ratio), 25.0) << hz << " Hz";
    }
}

// Given the shape of the chain's curve, three tones are enough to follow it where none was measured: the
// response is a second-order low-pass shape with a delay, times a gain the tones have to find.
TEST(CorrectionDesign, FollowsAGivenShapeBetweenAndBeyondTheTones) {
    auto curve = [](double hz) {
        const Complex s(0.0, hz / 7000.0);
        return 1.0 / (1.0 + 1.2 * s + s * s) * std::polar(1.0, -2.0 * std::numbers::pi * hz * 4.5 / 96000.0);
    };
    SideResponse shape;
    for (double hz : logSpaced(50.0, 20000.0, 48)) shape.points.push_back({hz, 3.0 * curve(hz), 1.0});
    SideResponse tones;
    for (double hz : {100.0, 1000.0, 5000.0}) tones.points.push_back({hz, 20.0 * curve(hz), 1.0});
    CorrectionDesignOptions withShape;
    withShape.shape = &shape;
    const auto followed = designSumCorrection(tones, 20, withShape);
    const auto straight = designSumCorrection(tones, 20);
    for (double hz : {300.0, 2500.0, 8000.0, 10000.0}) {
        EXPECT_GT(separationDb(followed, hz, 20, 20.0 * curve(hz)), 40.0) << hz << " Hz";
        if (hz > 5000.0) {
            EXPECT_LT(separationDb(straight, hz, 20, 20.0 * curve(hz)), 25.0) << hz << " Hz";
        }
    }
}

// The weights decide between points that disagree; a point of weight 0 counts for nothing.
TEST(CorrectionDesign, FollowsTheWeights) {
    SideResponse response = sampled(logSpaced(100.0, 10000.0, 20), 30, 1.0, 4.5, 1.0, 1000.0);
    SideResponse outlier = response;
    outlier.points[10].ratio *= 2.0;
    outlier.points[10].weight = 0.0;
    SideResponse without = response;
    without.points.erase(without.points.begin() + 10);
    EXPECT_EQ(designSumCorrection(outlier, 30), designSumCorrection(without, 30));
    outlier.points[10].weight = 1.0;
    const double hz = response.points[10].hz;
    const Complex ratio = response.points[10].ratio;
    EXPECT_GT(separationDb(designSumCorrection(response, 30), hz, 30, ratio), 50.0);
    EXPECT_LT(separationDb(designSumCorrection(outlier, 30), hz, 30, ratio), 30.0);
}

TEST(CorrectionDesign, RefusesWhatCannotBeDesigned) {
    const SideResponse good = sampled({100.0, 1000.0}, 30, 1.0, 4.5, 1.0, 1000.0);
    EXPECT_THROW(designSumCorrection(SideResponse{}, 30), std::runtime_error);
    SideResponse unusable = good;
    for (auto& p : unusable.points) p.weight = 0.0;
    EXPECT_THROW(designSumCorrection(unusable, 30), std::runtime_error);
    EXPECT_THROW(designSumCorrection(good, 0), std::runtime_error);
    EXPECT_THROW(designSumCorrection(good, 30, {65, 1e-6}), std::runtime_error);
    // A ratio of 30 at separation 1 would need a gain of 30 (within range); 3000 would not fit.
    EXPECT_NO_THROW(designSumCorrection(good, 1));
    const SideResponse huge = sampled({100.0, 1000.0}, 3000, 1.0, 4.5, 1.0, 1000.0);
    EXPECT_THROW(designSumCorrection(huge, 1), std::runtime_error);
}

}  // namespace
}  // namespace quadmira::signals
