#include "plot/separation_plot.h"

#include <algorithm>
#include <cmath>

namespace quadmira::plot {

Chart separationChart(const std::vector<SeparationCurve>& curves) {
    Chart chart;
    chart.title = "Separation against frequency";
    double lowestHz = 1e9, highestHz = 0.0, highestDb = 10.0;
    for (const auto& c : curves)
        for (const auto& [hz, db] : c.dbAtHz) {
            lowestHz = std::min(lowestHz, hz);
            highestHz = std::max(highestHz, hz);
            if (std::isfinite(db)) highestDb = std::max(highestDb, db);
        }
    if (highestHz <= 0.0) lowestHz = 20.0, highestHz = 20000.0;
    // Whole decades around the measured frequencies (1-2-5 ticks).
    chart.x = {"frequency (Hz)", std::pow(10.0, std::floor(std::log10(lowestHz)) - 0.0) * 0.5,
               std::pow(10.0, std::ceil(std::log10(highestHz))), true};
    chart.y = {"separation (dB)", 0.0, niceCeiling(highestDb * 1.05)};
    for (const auto& c : curves) {
        Series s{c.name, c.color, {}, c.dashed, c.dashed ? 1.2 : 2.0};
        for (const auto& [hz, db] : c.dbAtHz)
            if (std::isfinite(db)) s.points.emplace_back(hz, db);
        chart.series.push_back(std::move(s));
    }
    return chart;
}

std::string separationSvg(const std::string& title, const std::vector<SeparationCurve>& curves) {
    return renderSvg(title, {separationChart(curves)}, 1000, 420);
}

}  // namespace quadmira::plot
