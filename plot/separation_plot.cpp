#include "plot/separation_plot.h"

#include <algorithm>
#include <cmath>

namespace quadmira::plot {

Chart separationChart(const std::vector<SeparationCurve>& curves) {
    Chart chart;
    chart.title = "Separation against frequency";
    double lowestHz = 1e9, highestHz = 0.0, lowestDb = 0.0, highestDb = 10.0;
    for (const auto& c : curves)
        for (const auto& [hz, db] : c.dbAtHz) {
            lowestHz = std::min(lowestHz, hz);
            highestHz = std::max(highestHz, hz);
            if (!std::isfinite(db)) continue;
            lowestDb = std::min(lowestDb, db);
            highestDb = std::max(highestDb, db);
        }
    // The audio band, 20 Hz to 20 kHz, or wider where a curve reaches beyond it.
    chart.x = {"frequency (Hz)", std::min(20.0, lowestHz), std::max(20000.0, highestHz), true};
    // Below 0 dB the rear is the louder output (or the front, in the rear-only stretch).
    chart.y = {"separation (dB)", std::floor(lowestDb / 10.0) * 10.0, niceCeiling(highestDb * 1.05)};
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
