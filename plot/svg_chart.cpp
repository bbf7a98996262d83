/*
 * Turns Chart values into SVG text. renderSvg() writes the page header and title, then stacks the
 * charts, each chartHeight pixels tall, below a kPageTitle strip. renderChart() draws one chart in
 * layers, each later layer on top of the earlier ones: background, bands, grid and tick labels,
 * frame, horizontal lines, series, markers and legend. Mapping turns data values into pixels on
 * linear or logarithmic axes. niceTicks, logTicks and niceCeiling pick round axis values, and
 * caller text goes through escapeXml.
 */
#include "plot/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quadmira::plot {
namespace {

constexpr int kLeft = 80;    // room for the y tick labels and the y label
constexpr int kRight = 170;  // room for the legend
constexpr int kTop = 34;     // room for the chart's title
constexpr int kBottom = 50;  // room for the x tick labels and the x label
// Height of the page title strip; renderSvg puts the first chart below it and adds it to the page
// height.
constexpr int kPageTitle = 36;

// Coordinates are written with one decimal, so 83.333 becomes 83.3.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// A tick label without needless digits.
std::string tickLabel(double v) {
    // Values within 1e-12 of zero print as 0, which hides rounding left over from tick arithmetic.
    if (std::abs(v) < 1e-12) return "0";
    char buf[32];
    // Whole thousands from 10000 up are shortened, so 20000 becomes 20k; 5000 and 12500 print as
    // they are, since %g keeps six significant digits.
    if (std::abs(v) >= 10000 && std::fmod(v, 1000.0) == 0.0) {
        std::snprintf(buf, sizeof buf, "%gk", v / 1000.0);
    } else {
        std::snprintf(buf, sizeof buf, "%g", v);
    }
    return buf;
}

// Maps an axis value to a pixel between from and to; passing to below from reverses the direction,
// which the y axis uses so that larger values go up.
class Mapping {
  public:
    Mapping(const Axis& axis, double from, double to) : axis_(axis), from_(from), to_(to) {}
    double operator()(double v) const {
        double t;
        if (axis_.logarithmic) {
            // The value is first raised to at least the axis minimum, so zero or negative values
            // land on the low edge; on 20 Hz to 20 kHz, 200 Hz gives t = (2.301 - 1.301) / 3 =
            // 1/3.
            t = (std::log10(std::max(v, axis_.min)) - std::log10(axis_.min)) /
                (std::log10(axis_.max) - std::log10(axis_.min));
        } else {
            t = (v - axis_.min) / (axis_.max - axis_.min);
        }
        t = std::clamp(t, -0.02, 1.02);  // keep far-off values just outside the frame
        return from_ + t * (to_ - from_);
    }

  private:
    Axis axis_;
    double from_, to_;
};

// Ticks fall at 1, 2 and 5 times each power of ten within [min, max], with a relative tolerance of
// 1e-9 so that an end such as 20000 still counts after rounding.
std::vector<double> logTicks(double min, double max) {
    std::vector<double> ticks;
    // Starts at the decade at or below min: for 20..20000 it begins at 10, drops it as below min,
    // then gives 20, 50, 100, …, 10000, 20000.
    for (double decade = std::pow(10.0, std::floor(std::log10(min))); decade <= max; decade *= 10.0)
        for (double m : {1.0, 2.0, 5.0})
            if (decade * m >= min * (1 - 1e-9) && decade * m <= max * (1 + 1e-9)) ticks.push_back(decade * m);
    return ticks;
}

// Many more points than pixels: keep each pixel column's first, lowest, highest and last point, so that
// short dips (a dropout) stay visible.
std::vector<std::pair<double, double>> thinned(const std::vector<std::pair<double, double>>& points,
                                               const Mapping& mx, int columns) {
    // A series with up to four points per pixel column is returned unchanged.
    if (points.size() <= static_cast<std::size_t>(columns) * 4) return points;
    std::vector<std::pair<double, double>> out;
    std::size_t i = 0;
    while (i < points.size()) {
        // Points are grouped into consecutive runs with the same truncated pixel x, so they must
        // be sorted by x; values the Mapping clamps collect in the edge columns.
        const auto column = static_cast<long>(mx(points[i].first));
        std::size_t lo = i, hi = i, j = i;
        while (j < points.size() && static_cast<long>(mx(points[j].first)) == column) {
            if (points[j].second < points[lo].second) lo = j;
            if (points[j].second > points[hi].second) hi = j;
            ++j;
        }
        // The lowest and highest points go out in their original order, so the line never runs
        // backwards; a column of points 10..19 whose highest is 12 and lowest is 15 yields 10, 12,
        // 15, 19, and repeats are kept where these coincide.
        out.push_back(points[i]);
        out.push_back(points[std::min(lo, hi)]);
        out.push_back(points[std::max(lo, hi)]);
        out.push_back(points[j - 1]);
        i = j;
    }
    return out;
}

void renderChart(std::string& svg, const Chart& chart, int top, int width, int height) {
    // The plot area lies inside the margins; width 1000 and height 420 at top 36 give x 80..830
    // and y 70..406.
    const int x0 = kLeft, x1 = width - kRight, y0 = top + kTop, y1 = top + height - kBottom;
    const Mapping mx(chart.x, x0, x1);
    // y maps from the bottom edge to the top, so larger values are drawn higher.
    const Mapping my(chart.y, y1, y0);
    svg += "<g class=\"chart\" data-title=\"" + escapeXml(chart.title) + "\">\n";
    svg += "<text x=\"" + number(x0) + "\" y=\"" + number(top + 22) +
           "\" font-size=\"15\" font-weight=\"bold\">" + escapeXml(chart.title) + "</text>\n";
    svg += "<rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(x1 - x0) +
           "\" height=\"" + number(y1 - y0) + "\" fill=\"#ffffff\" stroke=\"none\"/>\n";

    for (const Band& b : chart.bands) {
        // A band is at least one pixel wide, so a band whose ends map to the same pixel stays
        // visible.
        const double a = mx(b.from), e = std::max(mx(b.to), a + 1.0);
        svg += "<rect class=\"band\" x=\"" + number(a) + "\" y=\"" + number(y0) + "\" width=\"" +
               number(e - a) + "\" height=\"" + number(y1 - y0) + "\" fill=\"" + escapeXml(b.color) +
               "\"/>\n";
    }

    // Axes: grid lines, ticks and labels.
    const std::vector<double> xt =
        chart.x.logarithmic ? logTicks(chart.x.min, chart.x.max) : niceTicks(chart.x.min, chart.x.max, 10);
    svg += "<g class=\"axis x\" data-label=\"" + escapeXml(chart.x.label) + "\" font-size=\"12\">\n";
    for (double t : xt) {
        const double px = mx(t);
        svg += "<line x1=\"" + number(px) + "\" y1=\"" + number(y0) + "\" x2=\"" + number(px) + "\" y2=\"" +
               number(y1) + "\" stroke=\"#e0e0e0\"/>\n";
        svg += "<text x=\"" + number(px) + "\" y=\"" + number(y1 + 16) + "\" text-anchor=\"middle\">" +
               tickLabel(t) + "</text>\n";
    }
    svg += "<text x=\"" + number((x0 + x1) / 2.0) + "\" y=\"" + number(y1 + 38) +
           "\" text-anchor=\"middle\" font-size=\"13\">" + escapeXml(chart.x.label) + "</text>\n</g>\n";
    const std::vector<double> yt =
        chart.y.logarithmic ? logTicks(chart.y.min, chart.y.max) : niceTicks(chart.y.min, chart.y.max, 6);
    svg += "<g class=\"axis y\" data-label=\"" + escapeXml(chart.y.label) + "\" font-size=\"12\">\n";
    for (double t : yt) {
        const double py = my(t);
        svg += "<line x1=\"" + number(x0) + "\" y1=\"" + number(py) + "\" x2=\"" + number(x1) + "\" y2=\"" +
               number(py) + "\" stroke=\"#e0e0e0\"/>\n";
        svg += "<text x=\"" + number(x0 - 6) + "\" y=\"" + number(py + 4) + "\" text-anchor=\"end\">" +
               tickLabel(t) + "</text>\n";
    }
    const double ly = (y0 + y1) / 2.0;
    svg += "<text x=\"" + number(22) + "\" y=\"" + number(ly) + "\" text-anchor=\"middle\" font-size=\"13\"" +
           " transform=\"rotate(-90 22 " + number(ly) + ")\">" + escapeXml(chart.y.label) + "</text>\n</g>\n";

    // The frame is drawn after the grid so its border covers the ends of the grid lines; with no
    // fill, the bands and grid stay visible.
    svg += "<rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(x1 - x0) +
           "\" height=\"" + number(y1 - y0) + "\" fill=\"none\" stroke=\"#888888\"/>\n";

    for (const HorizontalLine& line : chart.lines) {
        const double py = my(line.y);
        svg += "<g class=\"line\" data-label=\"" + escapeXml(line.label) + "\">\n";
        svg += "<line x1=\"" + number(x0) + "\" y1=\"" + number(py) + "\" x2=\"" + number(x1) + "\" y2=\"" +
               number(py) + "\" stroke=\"" + escapeXml(line.color) + "\" stroke-dasharray=\"6 4\"/>\n";
        svg += "<text x=\"" + number(x1 - 4) + "\" y=\"" + number(py - 4) +
               "\" text-anchor=\"end\" font-size=\"12\"" + " fill=\"" + escapeXml(line.color) + "\">" +
               escapeXml(line.label) + "</text>\n</g>\n";
    }

    for (const Series& s : chart.series) {
        svg += "<polyline class=\"series\" data-name=\"" + escapeXml(s.name) + "\" fill=\"none\" stroke=\"" +
               escapeXml(s.color) + "\" stroke-width=\"" + number(s.width) + "\"" +
               (s.dashed ? " stroke-dasharray=\"5 3\"" : "") + " stroke-linejoin=\"round\" points=\"";
        bool first = true;
        // The thinning uses the plot area's pixel width as its column count.
        for (const auto& [x, y] : thinned(s.points, mx, x1 - x0)) {
            if (!first) svg += ' ';
            first = false;
            svg += number(mx(x)) + "," + number(my(y));
        }
        svg += "\"/>\n";
    }

    for (const Marker& m : chart.markers) {
        const double px = mx(m.x);
        // A marker is a downward triangle, 10 px wide and 8 px tall, hanging from the top edge at
        // the marker's x.
        svg += "<path class=\"marker\" d=\"M" + number(px - 5) + "," + number(y0 + 1) + " L" +
               number(px + 5) + "," + number(y0 + 1) + " L" + number(px) + "," + number(y0 + 9) +
               " Z\" fill=\"" + escapeXml(m.color) + "\"/>\n";
    }

    // Legend at the right.
    svg += "<g class=\"legend\" font-size=\"12\">\n";
    // Legend rows are 18 px apart, starting 8 px below the plot's top: one row per series, then
    // the band entry, then the marker entry.
    double ly2 = y0 + 8;
    for (const Series& s : chart.series) {
        svg += "<line x1=\"" + number(x1 + 12) + "\" y1=\"" + number(ly2) + "\" x2=\"" + number(x1 + 36) +
               "\" y2=\"" + number(ly2) + "\" stroke=\"" + escapeXml(s.color) + "\" stroke-width=\"3\"" +
               (s.dashed ? " stroke-dasharray=\"5 3\"" : "") + "/>\n";
        svg += "<text x=\"" + number(x1 + 42) + "\" y=\"" + number(ly2 + 4) + "\">" + escapeXml(s.name) +
               "</text>\n";
        ly2 += 18;
    }
    if (!chart.bandLegend.empty()) {
        // The band entry takes the first band's colour, or Band's default colour when the chart
        // has no bands.
        const std::string color = chart.bands.empty() ? Band{}.color : chart.bands.front().color;
        svg += "<rect x=\"" + number(x1 + 12) + "\" y=\"" + number(ly2 - 6) +
               "\" width=\"24\" height=\"12\"" + " fill=\"" + escapeXml(color) + "\"/>\n";
        svg += "<text x=\"" + number(x1 + 42) + "\" y=\"" + number(ly2 + 4) + "\">" +
               escapeXml(chart.bandLegend) + "</text>\n";
        ly2 += 18;
    }
    if (!chart.markerLegend.empty()) {
        // The marker entry uses a fixed grey, not the colour of any marker.
        const double px = x1 + 24;
        svg += "<path d=\"M" + number(px - 5) + "," + number(ly2 - 5) + " L" + number(px + 5) + "," +
               number(ly2 - 5) + " L" + number(px) + "," + number(ly2 + 3) + " Z\" fill=\"#555555\"/>\n";
        svg += "<text x=\"" + number(x1 + 42) + "\" y=\"" + number(ly2 + 4) + "\">" +
               escapeXml(chart.markerLegend) + "</text>\n";
    }
    // Closes the legend group and the chart group opened at the top.
    svg += "</g>\n</g>\n";
}

}  // namespace

std::vector<double> niceTicks(double min, double max, int count) {
    std::vector<double> ticks;
    // Returns just {min} for an empty or reversed range, a NaN end, or a count below 1.
    if (!(max > min) || count < 1) return {min};
    // The step is the smallest of 1, 2, 5 or 10 times a power of ten that is at least range /
    // count; for -30..42 with count 6, raw is 12, power 10 and step 20.
    const double raw = (max - min) / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= raw) break;
    }
    // The ticks are the multiples of the step inside the range, with a 1e-9 tolerance at both
    // ends; -30..42 gives -20, 0, 20, 40, so the ticks need not reach min or max. A sum that
    // misses zero by a rounding error is stored as exactly 0.
    for (double t = std::ceil(min / step - 1e-9) * step; t <= max + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

double niceCeiling(double highest) {
    // Zero, negative or NaN input gives 1.
    if (!(highest > 0.0)) return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(highest)));
    // Returns the first of these multiples of the value's power of ten that reaches the value;
    // 10.5 gives 15 and 42 gives 50.
    for (double m : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
        if (m * power >= highest) return m * power;
    return 10.0 * power;
}

// All five XML special characters are escaped, so the result can stand in text and in attributes
// quoted with either mark. Bytes from 0x80 up pass through, which keeps UTF-8 sequences whole;
// carriage returns are dropped like other control characters.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters are not allowed in XML 1.0 text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') out += c;
        }
    }
    return out;
}

std::string renderSvg(const std::string& title, const std::vector<Chart>& charts, int width,
                      int chartHeight) {
    // The page height is the title strip, plus one chartHeight per chart, plus a 10 px bottom
    // margin; two charts of 420 give 36 + 840 + 10 = 886.
    const int height = kPageTitle + chartHeight * static_cast<int>(charts.size()) + 10;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
           std::to_string(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
    svg += "<title>" + escapeXml(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    svg += "<text x=\"" + std::to_string(kLeft) + "\" y=\"24\" font-size=\"17\">" + escapeXml(title) +
           "</text>\n";
    // Chart i starts at kPageTitle + i * chartHeight.
    for (std::size_t i = 0; i < charts.size(); ++i)
        renderChart(svg, charts[i], kPageTitle + static_cast<int>(i) * chartHeight, width, chartHeight);
    svg += "</svg>\n";
    return svg;
}

}  // namespace quadmira::plot
