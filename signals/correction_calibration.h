#pragma once
// The correction's part of calibration: the taps designed from each side's measured difference / sum
// ratio (SideCalibration::response, measured on the stretches where only the front or only the rear channel
// is driven; see calibration.h) at the chosen separation settings, and the separation that decoding with
// them gives on those stretches.
#include <array>

#include "decoder/sum_correction.h"
#include "signals/calibration.h"
#include "signals/correction_design.h"
#include "signals/side_response.h"

namespace quadmira::signals {

using ToneSeparations = std::array<ToneSeparation, kReportHz.size()>;

struct CorrectionCalibration {
    decoder::SumCorrection correction;
    std::array<int, 2> separation{};          // the settings the taps were designed for
    std::array<ToneSeparations, 2> tones{};   // per side, with the correction
};

// Separation per side at kReportHz, as calibrate() measures it, when decoding at `separation` with
// `correction` (null: none).
std::array<ToneSeparations, 2> measureToneSeparation(const CalibrationReport& report,
                                                      const std::array<int, 2>& separation,
                                                      const decoder::SumCorrection* correction);

// The response is measured densely across the band (every bin the stretches carry), and following it through
// 1 to 2 kHz, where the chain's mismatch turns fastest, takes the longest filter the decoder runs: with 48
// taps the fit leaves about 35 dB at 1 kHz, with 64 about 40 dB and more.
inline constexpr CorrectionDesignOptions kCalibrationDesign{decoder::kCorrectionMaxTaps};

// Designs both sides' taps at the report's best settings and measures the separation they give. Throws
// std::runtime_error (for the user) when a side cannot have one (e.g. its best setting is 0).
CorrectionCalibration calibrateCorrection(const CalibrationReport& report,
                                          const CorrectionDesignOptions& design = kCalibrationDesign);

}  // namespace quadmira::signals
