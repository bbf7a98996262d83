/*
 * Designs one peaking band in double precision and truncates each coefficient to Q16; the
 * centre-frequency helper spaces bands a third of an octave apart, with the top band at 15000 Hz.
 */
#include "dsp/peaking_design.h"

#include <cmath>

namespace quadmira::dsp {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The bandwidth term uses the single-precision square root of 2 on purpose: 6 * 1.41421353816986083984375.
double bandwidthTerm() {
    const float s = std::sqrt(2.0f);
    return 6.0 * static_cast<double>(s);
}

// Truncates toward zero: 0.5 becomes 32768.
std::int32_t toQ16(double v) { return static_cast<std::int32_t>(v * 65536.0); }

}  // namespace

double peakingCentreFrequency(int k, int topBand) {
    // Band k sits (k - topBand)/3 octaves from 15000 Hz: k=1 with topBand=4 gives e=-1, so 7500
    // Hz.
    const double e = static_cast<double>(k - topBand) / 3.0;
    return 15000.0 * std::pow(2.0, e);
}

PeakingCoefficients designPeakingBand(double centreHz, double gainDb, std::int32_t designRate) {
    const double theta = kTwoPi * centreHz / static_cast<double>(designRate);
    const double t = std::tan(theta / bandwidthTerm());
    // Linear gain: 0 dB gives 1.0, which is 65536 in Q16.
    const double mu = std::pow(10.0, gainDb / 20.0);
    const double zeta = 4.0 / (1.0 + mu);
    const double beta = ((1.0 - zeta * t) / (1.0 + zeta * t)) / 2.0;
    const double gamma = (0.5 + beta) * std::cos(theta);
    const double alpha = (0.5 - beta) / 2.0;
    return {toQ16(alpha), toQ16(beta), toQ16(gamma), toQ16(mu)};
}

}  // namespace quadmira::dsp
