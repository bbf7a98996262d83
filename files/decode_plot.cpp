/*
 * Draws the picture of a decode from two streams fed in order. Capture bytes go through a
 * CarrierAnalysis, and each interval it completes becomes mean and lowest points per side, dropout
 * times and merged ranges where the carrier was missing. Each block record adds four meter points.
 * finish() closes the analysis's last partial interval and collects it, so it must come before
 * charts() or svg(). charts() then shows time in minutes for recordings over ten minutes and
 * builds the carrier chart and the output chart.
 */
#include "files/decode_plot.h"

#include <algorithm>

namespace quadmira::files {
namespace {

constexpr double kRate = 96000.0;
const char* const kSideColor[2] = {"#1f5fbf", "#d0461c"};
const char* const kSideLight[2] = {"#9db8e6", "#efab93"};
const char* const kSideName[2] = {"left", "right"};

}  // namespace

DecodePlot::DecodePlot(const decoder::ControlValues& controls)
    : controls_(controls),
      analysis_({.threshold = controls.threshold, .pregain = controls.pregain, .measureOffset = false}) {}

void DecodePlot::addCapture(std::span<const std::uint8_t> capture) {
    // The analysis may complete any number of intervals from one call, including none, and
    // collectIntervals takes each new one exactly once.
    analysis_.process(capture);
    collectIntervals();
}

void DecodePlot::addBlock(const BlockRecord& record) {
    // A block's point sits at its middle. For example, with 24000 frames already counted and a
    // block of 24000, the point is at (24000 + 12000) / 96000 = 0.375 s.
    const double middle = (static_cast<double>(frames_) + record.frames / 2.0) / kRate;
    for (std::size_t k = 0; k < 4; ++k) meters_[k].emplace_back(middle, record.meters[k]);
    frames_ += record.frames;
}

void DecodePlot::finish() {
    analysis_.finishInterval();
    collectIntervals();
}

void DecodePlot::collectIntervals() {
    for (; collected_ < analysis_.intervals(); ++collected_) {
        // The start is the index times the interval length, so every earlier interval is taken as
        // full length; only an interval's own frame count moves its middle.
        const double start = static_cast<double>(collected_) * monitor::kIntervalSeconds;
        bool missing = false;
        for (int side = 0; side < 2; ++side) {
            const monitor::CarrierInterval& iv = analysis_.interval(side, collected_);
            const double middle = start + iv.frames / kRate / 2.0;
            meanLevel_[side].emplace_back(middle, iv.meanLevel);
            lowestLevel_[side].emplace_back(middle, iv.lowestLevel);
            // An interval counts as missing when either side had the carrier for fewer than all of
            // its frames.
            if (iv.presentFrames < iv.frames) missing = true;
            // Every dropout begun in the interval gets its own marker, all at the interval's
            // middle.
            for (int d = 0; d < iv.dropoutsBegun; ++d) dropouts_[side].push_back(middle);
            dropoutCount_[side] += iv.dropoutsBegun;
        }
        // The end comes from side 0's frame count.
        const double end = start + analysis_.interval(0, collected_).frames / kRate;
        if (!missing) continue;
        // A missing interval that starts where the previous range ends extends that range, and the
        // 1e-9 absorbs rounding. For example, missing intervals at 0.3–0.4 s and 0.4–0.5 s become
        // one band from 0.3 to 0.5 s.
        if (!missing_.empty() && missing_.back().second >= start - 1e-9) {
            missing_.back().second = end;
        } else {
            missing_.emplace_back(start, end);
        }
    }
}

std::vector<plot::Chart> DecodePlot::charts() const {
    const double seconds = static_cast<double>(frames_) / kRate;
    // Long recordings read better in minutes.
    const bool minutes = seconds > 600.0;
    const double unit = minutes ? 60.0 : 1.0;
    auto scaled = [unit](const Points& points) {
        Points out;
        out.reserve(points.size());
        for (const auto& [x, y] : points) out.emplace_back(x / unit, y);
        return out;
    };
    // The floor of 1e-3 keeps the axis from being empty when no block was added.
    const plot::Axis time{minutes ? "time (min)" : "time (s)", 0.0, std::max(seconds / unit, 1e-3)};

    plot::Chart carrier;
    carrier.title = "Carrier level per 100 ms, mean and lowest (dropouts: left " +
                    std::to_string(dropoutCount_[0]) + ", right " + std::to_string(dropoutCount_[1]) + ")";
    carrier.x = time;
    // The scale reaches at least 1.5 times the threshold, so the threshold line always shows; only
    // mean levels can raise it.
    double highest = controls_.threshold * 1.5;
    for (int side = 0; side < 2; ++side)
        for (const auto& p : meanLevel_[side]) highest = std::max(highest, p.second);
    carrier.y = {"carrier level (threshold units)", 0.0, plot::niceCeiling(highest * 1.05)};
    for (int side = 0; side < 2; ++side) {
        carrier.series.push_back({std::string(kSideName[side]) + " lowest", kSideLight[side],
                                  scaled(lowestLevel_[side]), false, 1.0});
    }
    for (int side = 0; side < 2; ++side) {
        carrier.series.push_back(
            {std::string(kSideName[side]) + " mean", kSideColor[side], scaled(meanLevel_[side]), false, 1.6});
        for (double t : dropouts_[side]) carrier.markers.push_back({t / unit, kSideColor[side]});
    }
    carrier.lines.push_back({static_cast<double>(controls_.threshold),
                             "threshold " + std::to_string(controls_.threshold), "#333333"});
    for (const auto& [from, to] : missing_) carrier.bands.push_back({from / unit, to / unit, "#f6d5d2"});
    carrier.bandLegend = "carrier missing";
    carrier.markerLegend = "dropout began";

    plot::Chart outputs;
    outputs.title = "Output levels (meter value per 250 ms block)";
    outputs.x = time;
    // The floor of 10 gives a quiet recording a usable scale.
    double loudest = 10.0;
    for (const Points& m : meters_)
        for (const auto& p : m) loudest = std::max(loudest, p.second);
    outputs.y = {"output level (meter %)", 0.0, plot::niceCeiling(loudest * 1.05)};
    // Meter order: front-left, rear-left, front-right, rear-right.
    outputs.series.push_back({"front-left", "#1f5fbf", scaled(meters_[0])});
    // Series are listed fronts first, so the indices go 0, 2, 1, 3; only the rear series set the
    // extra flag.
    outputs.series.push_back({"front-right", "#d0461c", scaled(meters_[2])});
    outputs.series.push_back({"rear-left", "#5fa8e8", scaled(meters_[1]), true});
    outputs.series.push_back({"rear-right", "#f0a040", scaled(meters_[3]), true});
    return {carrier, outputs};
}

std::string DecodePlot::svg(const std::string& title) const {
    return plot::renderSvg(title, charts());
}

}  // namespace quadmira::files
