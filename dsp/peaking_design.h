#pragma once
// Floating-point design of one peaking band, run once when an equalizer cascade is built.
#include <cstdint>

namespace quadmira::dsp {

struct PeakingCoefficients {
    std::int32_t alpha;  // Q16
    std::int32_t beta;   // Q16
    std::int32_t gamma;  // Q16
    std::int32_t mu;     // Q16, gain at the centre of the band
};

// Centre frequency of band k of a cascade whose top band (index topBand) sits at 15000 Hz,
// one third of an octave per band.
double peakingCentreFrequency(int k, int topBand);

// Designs the band at `centreHz` with gain `gainDb`, normalised against `designRate` (theta = 2*pi*f/rate).
// Every value is truncated toward zero after scaling by 65536.
PeakingCoefficients designPeakingBand(double centreHz, double gainDb, std::int32_t designRate);

}  // namespace quadmira::dsp
