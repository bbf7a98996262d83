/*
 * Walks the file's start elements once, in document order, choosing what to record from the
 * element name and its class attribute. Each g of class chart opens a new SvgChart, and every
 * later axis, line, band, marker or series element is credited to the most recent chart, so such
 * parts before the first chart are ignored. Only the svg element's namespace decides svgRoot.
 * Well-formedness is read from the parser's error state after the loop, so a file cut short still
 * returns the charts read up to the error.
 */
#pragma once
// Reads a chart SVG back with Qt's XML parser: whether it is well-formed XML, and per chart its title, axis
// labels, series (name and point count, every point two numbers), reference lines, bands and markers.
#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quadmira::testing {

struct SvgSeries {
    std::string name;
    int points = 0;
    bool pointsAreNumbers = true;
    // Start as sentinels, so a series with no two-part point keeps minY above maxY.
    double minY = 1e300, maxY = -1e300;  // in pixels (down is larger)
};

struct SvgChart {
    std::string title;
    std::string xLabel, yLabel;
    std::vector<SvgSeries> series;
    std::vector<std::string> lines;
    int bands = 0;
    int markers = 0;
    const SvgSeries* find(const std::string& name) const {
        for (const auto& s : series)
            if (s.name.rfind(name, 0) == 0) return &s;
        return nullptr;
    }
};

struct SvgDocument {
    bool wellFormed = false;
    std::string error;
    bool svgRoot = false;
    std::vector<SvgChart> charts;
};

inline SvgDocument readSvg(const std::filesystem::path& path) {
    SvgDocument doc;
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        doc.error = "cannot open";
        return doc;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto a = xml.attributes();
        const std::string cls = a.value("class").toString().toStdString();
        const QString name = xml.name().toString();
        if (name == "svg") doc.svgRoot = xml.namespaceUri() == QLatin1String("http://www.w3.org/2000/svg");
        if (name == "g" && cls == "chart") {
            doc.charts.emplace_back();
            doc.charts.back().title = a.value("data-title").toString().toStdString();
        }
        // Elements outside any chart have nothing to be counted against.
        if (doc.charts.empty()) continue;
        SvgChart& chart = doc.charts.back();
        if (name == "g" && cls == "axis x") chart.xLabel = a.value("data-label").toString().toStdString();
        if (name == "g" && cls == "axis y") chart.yLabel = a.value("data-label").toString().toStdString();
        if (name == "g" && cls == "line")
            chart.lines.push_back(a.value("data-label").toString().toStdString());
        if (name == "rect" && cls == "band") ++chart.bands;
        if (name == "path" && cls == "marker") ++chart.markers;
        if (name == "polyline" && cls == "series") {
            SvgSeries s;
            s.name = a.value("data-name").toString().toStdString();
            // Points are split on spaces with empty pieces skipped, then on commas; a piece
            // without exactly two parts still counts as a point but clears pointsAreNumbers and
            // leaves minY and maxY untouched.
            for (const QString& point : a.value("points").toString().split(' ', Qt::SkipEmptyParts)) {
                const auto xy = point.split(',');
                bool okX = false, okY = false;
                if (xy.size() == 2) {
                    xy[0].toDouble(&okX);
                    const double y = xy[1].toDouble(&okY);
                    s.minY = std::min(s.minY, y);
                    s.maxY = std::max(s.maxY, y);
                }
                s.pointsAreNumbers = s.pointsAreNumbers && okX && okY;
                ++s.points;
            }
            chart.series.push_back(s);
        }
    }
    doc.wellFormed = !xml.hasError();
    // The parser's message is kept so a failed wellFormed check can print why.
    if (xml.hasError()) doc.error = xml.errorString().toStdString();
    return doc;
}

}  // namespace quadmira::testing
