#include "plot/svg_chart.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/files/test_audio.h"
#include "tests/plot/svg_reader.h"

namespace quadmira::plot {
namespace {

// Names with XML's special characters stay well-formed and read back as given; every series, line, band
// and marker is there, and a dip in 100000 points survives the thinning to the chart's width.
TEST(SvgChart, ReadsBackAsWellFormedXmlWithItsParts) {
    Chart chart;
    chart.title = "Levels <&> \"quoted\"";
    chart.x = {"time (s)", 0.0, 100.0};
    chart.y = {"level (dB)", -60.0, 0.0};
    Series dip{"left & <right>", "#123456", {}};
    for (int i = 0; i < 100000; ++i) dip.points.emplace_back(i / 1000.0, i == 50000 ? -55.0 : -10.0);
    chart.series.push_back(dip);
    chart.series.push_back({"flat", "red", {{0.0, -20.0}, {100.0, -20.0}}, true});
    chart.lines.push_back({-30.0, "threshold 's'"});
    chart.bands.push_back({10.0, 12.0});
    chart.markers.push_back({11.0, "blue"});
    Chart logChart = chart;
    logChart.x = {"frequency (Hz)", 20.0, 20000.0, true};

    testing::ScratchDir dir;
    { std::ofstream(dir / "c.svg") << renderSvg("two charts", {chart, logChart}); }
    const testing::SvgDocument doc = testing::readSvg(dir / "c.svg");
    ASSERT_TRUE(doc.wellFormed) << doc.error;
    EXPECT_TRUE(doc.svgRoot);
    ASSERT_EQ(doc.charts.size(), 2u);
    EXPECT_EQ(doc.charts[0].title, chart.title);
    EXPECT_EQ(doc.charts[1].xLabel, "frequency (Hz)");
    const testing::SvgChart& c = doc.charts[0];
    EXPECT_EQ(c.xLabel, "time (s)");
    EXPECT_EQ(c.yLabel, "level (dB)");
    ASSERT_EQ(c.series.size(), 2u);
    EXPECT_EQ(c.series[0].name, "left & <right>");
    EXPECT_TRUE(c.series[0].pointsAreNumbers);
    EXPECT_LT(c.series[0].points, 5000);  // thinned to a few points per pixel column
    EXPECT_EQ(c.series[1].points, 2);
    EXPECT_EQ(c.lines, std::vector<std::string>{"threshold 's'"});
    EXPECT_EQ(c.bands, 1);
    EXPECT_EQ(c.markers, 1);
    // The dip from -10 to -55 dB is still among the thinned points: 45 dB of the 60 dB axis is about
    // 190 of its 256 pixels.
    EXPECT_GT(c.series[0].maxY - c.series[0].minY, 150.0) << "the dip was thinned away";
}

TEST(SvgChart, TicksAreRoundAndCoverTheRange) {
    EXPECT_EQ(niceTicks(0.0, 100.0, 5), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(niceTicks(-60.0, 5.0, 6), (std::vector<double>{-60, -40, -20, 0}));
    EXPECT_EQ(niceTicks(0.0, 25.45, 10), (std::vector<double>{0, 5, 10, 15, 20, 25}));
    EXPECT_DOUBLE_EQ(niceCeiling(83.0), 100.0);
    EXPECT_DOUBLE_EQ(niceCeiling(105.0), 150.0);
    EXPECT_DOUBLE_EQ(niceCeiling(0.0), 1.0);
    EXPECT_EQ(escapeXml("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&apos;");
}

}  // namespace
}  // namespace quadmira::plot
