#pragma once
// The picture of a calibration: each side's separation (dB) against frequency (Hz, logarithmic). Takes any
// list of curves, so that measured curves and, later, curves with a correction applied share one chart.
#include <string>
#include <utility>
#include <vector>

#include "plot/svg_chart.h"

namespace quadmira::plot {

struct SeparationCurve {
    std::string name;  // e.g. "left, setting 10"
    std::string color;
    bool dashed = false;
    std::vector<std::pair<double, double>> dbAtHz;  // (frequency in Hz, separation in dB), by frequency
};

Chart separationChart(const std::vector<SeparationCurve>& curves);
std::string separationSvg(const std::string& title, const std::vector<SeparationCurve>& curves);

}  // namespace quadmira::plot
