#pragma once
// Line charts as plain SVG (one file, no script, no external font or style), for the plots of an
// offline decode and of a calibration. Each chart is a panel with a title, labelled axes with units,
// any number of named series, horizontal reference lines (a threshold) and shaded x ranges (where the
// carrier was missing). Several charts stack in one picture.
//
// The SVG is built so that a program can read it back too: each chart is a <g class="chart">, each
// series a <polyline class="series"> with its name in data-name, each axis a <g class="axis x|y"> with its
// label in data-label.
#include <string>
#include <utility>
#include <vector>

namespace quadmira::plot {

struct Series {
    std::string name;
    std::string color;                              // any SVG colour, e.g. "#1f77b4"
    std::vector<std::pair<double, double>> points;  // (x, y), in x order
    bool dashed = false;
    double width = 1.5;  // stroke width in pixels
};

struct HorizontalLine {
    double y = 0.0;
    std::string label;
    std::string color = "#444444";
};

struct Band {
    double from = 0.0;
    double to = 0.0;
    std::string color = "#f4c7c3";
};

// A mark at an x position, drawn as a small triangle below the top edge, e.g. where a dropout began.
struct Marker {
    double x = 0.0;
    std::string color;
};

struct Axis {
    std::string label;  // with the unit, e.g. "time (s)"
    double min = 0.0;
    double max = 1.0;
    bool logarithmic = false;  // for frequency axes; min must then be > 0
};

struct Chart {
    std::string title;
    Axis x;
    Axis y;
    std::vector<Series> series;
    std::vector<HorizontalLine> lines;
    std::vector<Band> bands;
    std::vector<Marker> markers;
    std::string bandLegend;    // names what the bands show, if any
    std::string markerLegend;  // names what the markers show, if any
};

// The charts one above the other, `width` pixels wide, each `chartHeight` high.
std::string renderSvg(const std::string& title, const std::vector<Chart>& charts, int width = 1000,
                      int chartHeight = 340);

// Round tick values covering [min, max] (about `count` of them, steps of 1, 2 or 5 times a power of ten).
std::vector<double> niceTicks(double min, double max, int count);
// The upper end of an axis that starts at 0 and must show `highest`: a round number above it.
double niceCeiling(double highest);

// Text made safe for XML character data and attribute values.
std::string escapeXml(const std::string& text);

}  // namespace quadmira::plot
