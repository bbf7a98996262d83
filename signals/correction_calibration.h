#pragma once
// The correction's part of calibration: what each side's difference / sum ratio is on the test signal's
// tones, the taps designed from it at the chosen separation settings, and the separation that decoding
// with them gives on the same recording.
//
// The ratio is measured on the analysis windows of calibrate() (the middle of each tone, where one channel
// alone is driven): decoded at S = 0 the front output is the difference D, decoded at S = 1 front + rear is
// twice the sum K, so ratio = D / K at the tone; a rear-only tone gives -D / K and is stored negated (see
// side_response.h). Each tone of each channel is one point of weight 1.
#include <array>
#include <cstdint>
#include <span>

#include "decoder/sum_correction.h"
#include "signals/calibration.h"
#include "signals/correction_design.h"
#include "signals/side_response.h"

namespace quadmira::signals {

// Both sides' responses, from a recording that calibrate() has analysed into `report`.
std::array<SideResponse, 2> measureToneResponses(std::span<const std::uint8_t> capture,
                                                 const CalibrationOptions& options,
                                                 const CalibrationReport& report);

struct CorrectionCalibration {
    decoder::SumCorrection correction;
    std::array<int, 2> separation{};                       // the settings the taps were designed for
    std::array<std::array<ToneSeparation, 3>, 2> tones{};  // per side, decoded with the correction
};

// Separation per side at the test signal's tones (as calibrate() measures it) when decoding at `separation`
// with `correction` (null: none), on a recording that calibrate() has analysed into `report`.
std::array<std::array<ToneSeparation, 3>, 2> measureToneSeparation(std::span<const std::uint8_t> capture,
                                                                   const CalibrationOptions& options,
                                                                   const CalibrationReport& report,
                                                                   const std::array<int, 2>& separation,
                                                                   const decoder::SumCorrection* correction);

// Designs both sides' taps at the report's best settings and measures the separation they give. Throws
// std::runtime_error (for the user) when a side cannot have one (e.g. its best setting is 0).
CorrectionCalibration calibrateCorrection(std::span<const std::uint8_t> capture,
                                          const CalibrationOptions& options, const CalibrationReport& report,
                                          const CorrectionDesignOptions& design = {});

}  // namespace quadmira::signals
