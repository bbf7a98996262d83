/*
 * Builds the equalizer's coefficients from the RIAA playback curve, designing each of the four
 * bands at its third-octave centre with the curve's gain there.
 */
#include "dsp/riaaeq.h"

#include <cmath>

#include "dsp/peaking_design.h"

namespace quadmira::dsp {

double riaaBandGainDb(double centreHz) {
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double T1 = 0.00318, T2 = 0.000318, T3 = 0.000075;  // seconds
    const double w = kTwoPi * centreHz;
    const double r = (1.0 + 1.0 / ((T1 * w) * (T1 * w))) / (1.0 + 1.0 / ((T2 * w) * (T2 * w))) *
                     (1.0 + (T3 * w) * (T3 * w));
    return -20.0 * std::log10(std::sqrt(r)) + 0.08898158095803546;
}

riaaeq::riaaeq(std::int32_t designRate) {
    for (int k = 0; k < kBands; ++k) {
        // Index 4 would sit at 15000 Hz, so bands 0..3 fall one to four thirds of an octave below
        // it.
        const double f = peakingCentreFrequency(k, 4);
        const PeakingCoefficients c = designPeakingBand(f, riaaBandGainDb(f), designRate);
        alpha_[k] = c.alpha;
        beta_[k] = c.beta;
        gamma_[k] = c.gamma;
        mu_[k] = c.mu;
    }
}

}  // namespace quadmira::dsp
