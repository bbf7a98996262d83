/*
 * Fits real FIR taps to a side's difference / sum ratio divided by the separation setting, then
 * rounds them to the decoder's fixed-point scale. designSumCorrection filters, sorts and
 * normalises the measured points. It builds an Interpolated target from them, either directly or
 * as a smooth remainder times an interpolated shape, with bulkDelay taking the linear phase out
 * first. It samples that target on a dense band grid and adds zero targets above the band. It then
 * accumulates Toeplitz normal equations, adds a ridge term and solves them with solveCholesky.
 * correctionResponse evaluates quantised taps with the same phase sign the fit uses.
 */
#include "signals/correction_design.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

#include "decoder/sum_correction.h"
#include "signals/encoder.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kGridLowestHz = 20.0;
constexpr double kGridBandEdgeHz = 20000.0;
constexpr double kGridStopEdgeHz = 30000.0;
// The points' weights are normalised to sum to 1, so these shares are fractions of that total;
// spread over 300 grid values, each band value weighs 0.01 / 300, about 3.3e-5.
constexpr double kBandGridShare = 0.01;  // of the points' weight
constexpr double kStopGridShare = 0.001;

struct Target {
    double hz;
    Complex value;
    double weight;
};

// Phase of the points, unwrapped along ascending frequency (neighbours are taken to be less than half a
// turn apart once the bulk delay is out).
std::vector<double> unwrappedPhases(const std::vector<Target>& points) {
    std::vector<double> phase(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        phase[i] = std::arg(points[i].value);
        // Each phase is moved by whole turns to within half a turn of its neighbour, e.g. 3.0 then
        // -3.0 rad differ by -6.0, so the second becomes about 3.28.
        if (i > 0) {
            while (phase[i] - phase[i - 1] > std::numbers::pi) phase[i] -= kTwoPi;
            while (phase[i] - phase[i - 1] < -std::numbers::pi) phase[i] += kTwoPi;
        }
    }
    return phase;
}

// The bulk delay in samples: the weighted least-squares slope of the unwrapped phase against frequency.
double bulkDelay(const std::vector<Target>& points) {
    if (points.size() < 2) return 0.0;
    const std::vector<double> phase = unwrappedPhases(points);
    double sw = 0, sf = 0, sp = 0, sff = 0, sfp = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = points[i].weight;
        const double f = points[i].hz;
        sw += w;
        sf += w * f;
        sp += w * phase[i];
        sff += w * f * f;
        sfp += w * f * phase[i];
    }
    const double denominator = sw * sff - sf * sf;
    // The denominator is sw squared times the weighted variance of frequency, so it is zero when
    // all the weight sits at one frequency; no slope can then be fitted.
    if (denominator <= 0.0) return 0.0;
    const double slope = (sw * sfp - sf * sp) / denominator;  // radians per Hz
    // A delay of d samples has phase slope -2 pi d / kRate per Hz, so 4.5 samples gives about
    // -2.95e-4 rad/Hz and maps back to 4.5.
    return -slope * kRate / kTwoPi;
}

Complex delayFactor(double hz, double samples) {
    return std::polar(1.0, -kTwoPi * hz * samples / kRate);
}

// The target between and beyond the points: magnitude (in log) and phase interpolated over log frequency
// with the bulk delay taken out, held at the ends.
class Interpolated {
  public:
    // Removing the delay before unwrapping keeps neighbouring phases close, so the half-turn rule
    // holds; the logarithm needs non-zero magnitudes, which callers filter for.
    Interpolated(const std::vector<Target>& points, double delay) : delay_(delay) {
        std::vector<Target> residual = points;
        for (Target& p : residual) p.value *= std::conj(delayFactor(p.hz, delay));
        const std::vector<double> phase = unwrappedPhases(residual);
        for (std::size_t i = 0; i < residual.size(); ++i)
            knots_.push_back({std::log(residual[i].hz), std::log(std::abs(residual[i].value)), phase[i]});
    }

    Complex at(double hz) const {
        const double x = std::log(hz);
        // This needs at least one knot.
        const Knot* k = knots_.data();
        const std::size_t n = knots_.size();
        double logMagnitude, phase;
        // Outside the knots, magnitude and phase are held, but the delay is still put back, so the
        // phase keeps turning linearly.
        if (x <= k[0].logHz) {
            logMagnitude = k[0].logMagnitude;
            phase = k[0].phase;
        } else if (x >= k[n - 1].logHz) {
            logMagnitude = k[n - 1].logMagnitude;
            phase = k[n - 1].phase;
        } else {
            // The search stops at the first knot at or above x; k[i - 1].logHz < x <= k[i].logHz,
            // so t lies in (0, 1] and the divisor is positive. Halfway in log between knots at 1
            // and 2 kHz (about 1414 Hz), t is 0.5 and the magnitude is their geometric mean.
            std::size_t i = 1;
            while (k[i].logHz < x) ++i;
            const double t = (x - k[i - 1].logHz) / (k[i].logHz - k[i - 1].logHz);
            logMagnitude = k[i - 1].logMagnitude + t * (k[i].logMagnitude - k[i - 1].logMagnitude);
            phase = k[i - 1].phase + t * (k[i].phase - k[i - 1].phase);
        }
        return std::polar(std::exp(logMagnitude), phase) * delayFactor(hz, delay_);
    }

  private:
    struct Knot {
        double logHz, logMagnitude, phase;
    };
    double delay_;
    std::vector<Knot> knots_;
};

// Solves the symmetric positive definite system a x = b in place (a: n x n, row-major); false if a is not
// positive definite.
bool solveCholesky(std::vector<double>& a, std::vector<double>& b, int n) {
    // Factorises a into L L^T in place, writing L into the lower triangle and its diagonal; the
    // upper triangle is never read.
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        // The negated test also rejects a NaN pivot.
        if (!(d > 0.0)) return false;
        const double l = std::sqrt(d);
        a[j * n + j] = l;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / l;
        }
    }
    // Forward substitution solves L y = b.
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    // Back substitution solves L^T x = y, reading L's column as the transposed row.
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    return true;
}

}  // namespace

std::vector<std::int32_t> designSumCorrection(const SideResponse& response, int separation,
                                              const CorrectionDesignOptions& options) {
    if (separation < 1) throw std::runtime_error("the correction needs a separation setting of at least 1");
    if (options.taps < 1 || options.taps > decoder::kCorrectionMaxTaps)
        throw std::runtime_error("a correction has 1 to " + std::to_string(decoder::kCorrectionMaxTaps) +
                                 " taps");
    std::vector<Target> points;
    // Points that are unweighted, at or above Nyquist, infinite, NaN or zero are dropped, since
    // the interpolation takes logs; a ratio of 2 at separation 4 becomes a target of 0.5.
    for (const ResponsePoint& p : response.points)
        if (p.weight > 0.0 && p.hz > 0.0 && p.hz < kRate / 2 && std::isfinite(std::abs(p.ratio)) &&
            std::abs(p.ratio) > 0.0)
            points.push_back({p.hz, p.ratio / static_cast<double>(separation), p.weight});
    if (points.empty()) throw std::runtime_error("no usable measurement to design a correction from");
    // Unwrapping, the delay fit and interpolation all rely on ascending frequency.
    std::sort(points.begin(), points.end(), [](const Target& a, const Target& b) { return a.hz < b.hz; });
    double pointWeight = 0.0;
    for (const Target& p : points) pointWeight += p.weight;
    for (Target& p : points) p.weight /= pointWeight;

    // The dense grid: the interpolated target over the audio band, a hundredth of the points' weight in
    // all; above it, where the sum path's low-pass leaves little, zero with a thousandth. With a shape,
    // what is interpolated is the points' remainder after dividing by it.
    std::function<Complex(double)> between;
    // The shape points get equal weight only to fit their own delay; shared_ptr lets the lambda's
    // copies share one interpolator.
    if (options.shape != nullptr && !options.shape->points.empty()) {
        std::vector<Target> shapePoints;
        for (const ResponsePoint& p : options.shape->points)
            if (p.hz > 0.0 && std::abs(p.ratio) > 0.0) shapePoints.push_back({p.hz, p.ratio, 1.0});
        std::sort(shapePoints.begin(), shapePoints.end(),
                  [](const Target& a, const Target& b) { return a.hz < b.hz; });
        auto shape = std::make_shared<Interpolated>(shapePoints, bulkDelay(shapePoints));
        std::vector<Target> remainder = points;
        for (Target& r : remainder) r.value /= shape->at(r.hz);
        auto smooth = std::make_shared<Interpolated>(remainder, bulkDelay(remainder));
        between = [shape, smooth](double hz) { return smooth->at(hz) * shape->at(hz); };
    } else {
        auto plain = std::make_shared<Interpolated>(points, bulkDelay(points));
        between = [plain](double hz) { return plain->at(hz); };
    }
    std::vector<Target> all = points;
    constexpr int kBandGrid = 300;
    constexpr int kStopGrid = 100;
    const double lowest = std::log(kGridLowestHz);
    const double highest = std::log(kGridBandEdgeHz);
    for (int g = 0; g < kBandGrid; ++g) {
        // g runs from 0 to 299, from exactly 20 Hz to exactly 20 kHz, with each step multiplying
        // the frequency by 1000^(1/299), about 1.0234.
        const double hz = std::exp(lowest + (highest - lowest) * g / (kBandGrid - 1));
        all.push_back({hz, between(hz), kBandGridShare / kBandGrid});
    }
    for (int g = 0; g < kStopGrid; ++g) {
        // The stop grid is linear from 30 kHz to Nyquist in steps of 18000 / 99, about 182 Hz.
        const double hz = kGridStopEdgeHz + (kRate / 2 - kGridStopEdgeHz) * g / (kStopGrid - 1);
        all.push_back({hz, 0.0, kStopGridShare / kStopGrid});
    }

    // Normal equations: sum w cos(omega (n - m)) h_m + lambda h_n = sum w Re(target e^(i omega n)).
    const int n = options.taps;
    std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<double> b(static_cast<std::size_t>(n), 0.0);
    std::vector<double> autocorrelation(static_cast<std::size_t>(n), 0.0);
    // Only the first column is accumulated, because the matrix entry for taps i and j depends only
    // on |i - j|.
    for (const Target& t : all) {
        const double omega = kTwoPi * t.hz / kRate;
        for (int k = 0; k < n; ++k) {
            autocorrelation[k] += t.weight * std::cos(omega * k);
            b[k] += t.weight * std::real(t.value * std::polar(1.0, omega * k));
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[i * n + j] = autocorrelation[std::abs(i - j)];
    // Because cos(0) is 1, autocorrelation[0] is the total weight, 1 + 0.01 + 0.001 = 1.011, so
    // lambda scales with the equations.
    const double lambda = options.regularisation * autocorrelation[0];
    for (int i = 0; i < n; ++i) a[i * n + i] += lambda;
    if (!solveCholesky(a, b, n))
        throw std::runtime_error("the correction could not be designed (singular fit)");

    std::vector<std::int32_t> taps(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        // The negated range test also rejects NaN or infinite taps.
        const double q = std::round(b[k] * decoder::kCorrectionUnity);
        if (!(std::abs(q) < decoder::kCorrectionTapLimit))
            throw std::runtime_error("the correction would need taps beyond its range at separation " +
                                     std::to_string(separation) + "; calibrate at a higher separation");
        taps[k] = static_cast<std::int32_t>(q);
    }
    return taps;
}

// This undoes the tap scaling and uses the same e^(-i omega k) convention as the fit, so it shows
// what the rounded taps achieve.
std::complex<double> correctionResponse(const std::vector<std::int32_t>& taps, double hz) {
    Complex sum = 0.0;
    for (std::size_t k = 0; k < taps.size(); ++k)
        sum += static_cast<double>(taps[k]) * std::polar(1.0, -kTwoPi * hz * static_cast<double>(k) / kRate);
    return sum / static_cast<double>(decoder::kCorrectionUnity);
}

}  // namespace quadmira::signals
