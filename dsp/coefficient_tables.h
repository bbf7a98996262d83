/*
 * Declares five constant float tables by name and size: four FIR tap sets of 31 or 41 taps, and
 * five high-pass coefficients.
 */
#pragma once
#include <array>

namespace quadmira::dsp {

extern const std::array<float, 31> carrierBandPassTaps;
extern const std::array<float, 41> sumLowPassTaps;
extern const std::array<float, 41> iqLowPassTaps;
extern const std::array<float, 41> discLowPassTaps;
extern const std::array<float, 5> highPassCoefs;

}  // namespace quadmira::dsp
