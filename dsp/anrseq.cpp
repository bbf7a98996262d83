/*
 * Fills the coefficient tables of the 15 peaking sections, designed against designRate; each
 * section's state starts at zero.
 */
#include "dsp/anrseq.h"

#include "dsp/peaking_design.h"

namespace quadmira::dsp {

anrseq::anrseq(std::int32_t designRate) {
    for (int k = 0; k < kBands; ++k) {
        const double f = peakingCentreFrequency(k, 15);
        // For k = 0 this is -20 / 15 = -1.33 dB; for k = 14 it is -20 dB.
        const double gainDb = -20.0 / static_cast<double>(15 - k);
        const PeakingCoefficients c = designPeakingBand(f, gainDb, designRate);
        alpha_[k] = c.alpha;
        beta_[k] = c.beta;
        gamma_[k] = c.gamma;
        mu_[k] = c.mu;
    }
}

}  // namespace quadmira::dsp
