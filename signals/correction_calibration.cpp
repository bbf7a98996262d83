/*
 * Turns a calibration report into correction taps for each side, then measures the separation
 * those taps give. calibrateCorrection takes each side's best setting and rejects a setting of 0.
 * It then designs that side's taps, filling in the chain shape when the caller gave none, and puts
 * the side's name in front of any design error. Only after both sides are designed does it hand
 * the finished correction to measureToneSeparation.
 */
#include "signals/correction_calibration.h"

#include <stdexcept>
#include <string>

#include "signals/chain_shape.h"

namespace quadmira::signals {

std::array<ToneSeparations, 2> measureToneSeparation(const CalibrationReport& report,
                                                      const std::array<int, 2>& separation,
                                                      const decoder::SumCorrection* correction) {
    std::array<ToneSeparations, 2> tones{};
    // Each side is measured at each report frequency; a null correction passes null taps for both
    // sides, so the same routine measures the uncorrected decoder.
    for (int side = 0; side < 2; ++side)
        for (std::size_t t = 0; t < kReportHz.size(); ++t)
            tones[side][t] = separationAt(report.sides[side], kReportHz[t], separation[side],
                                          correction != nullptr ? &correction->taps[side] : nullptr);
    return tones;
}

CorrectionCalibration calibrateCorrection(const CalibrationReport& report, const CorrectionDesignOptions& design) {
    CorrectionCalibration result;
    for (int side = 0; side < 2; ++side) {
        const char* name = side == 0 ? "left" : "right";
        result.separation[side] = report.sides[side].bestSetting;
        if (result.separation[side] < 1)
            throw std::runtime_error(std::string("the ") + name +
                                     " side's best separation setting is 0; no correction can be designed");
        try {
            // Between and beyond the measured frequencies the target follows the chain's own curve.
            CorrectionDesignOptions withShape = design;
            // The options are copied so the caller's design is left unchanged; plainChainShape is
            // computed once and kept, so the pointer stays valid for the design.
            if (withShape.shape == nullptr) withShape.shape = &plainChainShape();
            result.correction.taps[side] =
                designSumCorrection(report.sides[side].response, result.separation[side], withShape);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string(name) + " side: " + e.what());
        }
    }
    // This must come after the loop, since it reads both sides' taps from result.correction.
    result.tones = measureToneSeparation(report, result.separation, &result.correction);
    return result;
}

}  // namespace quadmira::signals
