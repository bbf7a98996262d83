// The plots of quadmira-cli decode and calibrate, read back as XML.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/cli_run.h"
#include "tests/files/test_audio.h"
#include "tests/plot/svg_reader.h"

namespace quadmira {
namespace {

using testing::runCli;
using testing::ScratchDir;

// 3 s with both carriers gone from 1.0 s to 1.5 s: one dropout per side and a shaded stretch.
void writeInputWithGap(const std::filesystem::path& p) {
    testing::writeSamples24(p, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2,
                            testing::cd4LikeStereo(3 * 96000, 96000, 144000));
}

TEST(DecodePlot, CarrierWithThresholdAndDropoutsAndTheFourOutputs) {
    ScratchDir dir;
    writeInputWithGap(dir / "in.wav");
    const auto run = runCli({"decode", (dir / "in.wav").string(), (dir / "out.wav").string(), "--threshold",
                             "30", "--plot", (dir / "in.svg").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const testing::SvgDocument doc = testing::readSvg(dir / "in.svg");
    ASSERT_TRUE(doc.wellFormed) << doc.error;
    ASSERT_TRUE(doc.svgRoot);
    ASSERT_EQ(doc.charts.size(), 2u);

    const testing::SvgChart& carrier = doc.charts[0];
    EXPECT_EQ(carrier.xLabel, "time (s)");
    EXPECT_EQ(carrier.yLabel, "carrier level (threshold units)");
    for (const char* name : {"left mean", "right mean", "left lowest", "right lowest"}) {
        const testing::SvgSeries* s = carrier.find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->points, 30) << name << ": one point per 100 ms";
        EXPECT_TRUE(s->pointsAreNumbers);
    }
    EXPECT_EQ(carrier.lines, std::vector<std::string>{"threshold 30"});
    EXPECT_EQ(carrier.markers, 2) << "one dropout on each side";
    // The gap (and the filters' first frames at the start) shaded.
    EXPECT_EQ(carrier.bands, 2);

    const testing::SvgChart& outputs = doc.charts[1];
    EXPECT_EQ(outputs.xLabel, "time (s)");
    EXPECT_EQ(outputs.yLabel, "output level (meter %)");
    for (const char* name : {"front-left", "front-right", "rear-left", "rear-right"}) {
        const testing::SvgSeries* s = outputs.find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->points, 12) << name << ": one point per 250 ms block";
    }

    // An existing plot is kept without --force, and nothing else is written either.
    const auto again = runCli({"decode", (dir / "in.wav").string(), (dir / "out2.wav").string(), "--plot",
                               (dir / "in.svg").string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("in.svg: already exists"), std::string::npos) << again.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out2.wav"));
    // The plot never replaces the input or the audio output.
    const auto clash = runCli({"decode", (dir / "in.wav").string(), (dir / "out3.wav").string(), "--plot",
                               (dir / "out3.wav").string()});
    EXPECT_EQ(clash.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out3.wav"));
}

TEST(DecodePlot, BatchDrawsOnePlotBesideEachOutput) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "out");
    writeInputWithGap(dir / "a.wav");
    writeInputWithGap(dir / "b.wav");
    const auto run = runCli({"decode", (dir / "a.wav").string(), (dir / "b.wav").string(), "--output-dir",
                             (dir / "out").string(), "--plots"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"a.quad.svg", "b.quad.svg"}) {
        const testing::SvgDocument doc = testing::readSvg(dir / "out" / name);
        EXPECT_TRUE(doc.wellFormed) << name << ": " << doc.error;
        EXPECT_EQ(doc.charts.size(), 2u) << name;
    }
    // --plot names one file, --plots goes with a directory.
    EXPECT_EQ(runCli({"decode", (dir / "a.wav").string(), "--output-dir", (dir / "out").string(), "--plot",
                      (dir / "x.svg").string()})
                  .exitCode,
              2);
    EXPECT_EQ(runCli({"decode", (dir / "a.wav").string(), (dir / "c.wav").string(), "--plots"}).exitCode, 2);
}

// calibrate --plot: per side the separation at each tone of the test signal (the worse direction, and
// each direction), against frequency.
TEST(CalibratePlot, SeparationOfEachSideAgainstFrequency) {
    ScratchDir dir;
    const std::string recording = (dir / "test.wav").string();
    const std::string plot = (dir / "cal.svg").string();
    ASSERT_EQ(runCli({"testsignal", recording, "--seconds", "0.25"}).exitCode, 0);
    const auto run = runCli({"calibrate", recording, "--seconds", "0.25", "--plot", plot});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // One point per tone that calibrate reports for a side.
    int reported = 0;
    for (std::size_t at = run.out.find("separation at"); at != std::string::npos;
         at = run.out.find("separation at", at + 1))
        ++reported;
    const int tones = reported / 2;
    ASSERT_GE(tones, 3) << run.out;
    const testing::SvgDocument doc = testing::readSvg(plot);
    ASSERT_TRUE(doc.wellFormed) << doc.error;
    ASSERT_EQ(doc.charts.size(), 1u);
    const testing::SvgChart& chart = doc.charts[0];
    EXPECT_EQ(chart.xLabel, "frequency (Hz)");
    EXPECT_EQ(chart.yLabel, "separation (dB)");
    for (const char* name : {"left, setting", "left front over rear", "left rear over front",
                             "right, setting", "right front over rear", "right rear over front"}) {
        const testing::SvgSeries* s = chart.find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->points, tones) << name;
        EXPECT_TRUE(s->pointsAreNumbers);
    }
    // Separation falls with frequency on this decoder: the 100 Hz point lies above the 5 kHz one.
    EXPECT_GT(chart.find("left, setting")->maxY - chart.find("left, setting")->minY, 20.0);

    // An existing plot is replaced only with --force.
    const auto again = runCli({"calibrate", recording, "--seconds", "0.25", "--plot", plot});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("cal.svg: already exists"), std::string::npos) << again.err;
    EXPECT_EQ(runCli({"calibrate", recording, "--seconds", "0.25", "--plot", plot, "--force"}).exitCode, 0);
    EXPECT_EQ(runCli({"calibrate", recording, "--seconds", "0.25", "--plot", recording, "--force"}).exitCode,
              1);
    EXPECT_TRUE(testing::readSvg(plot).wellFormed);
    EXPECT_EQ(chart.find("left with correction"), nullptr) << "no correction was written";

    // When a correction is written, the separation it gives joins the measured curves.
    const std::string corrected = (dir / "corrected.svg").string();
    const auto withCorrection = runCli({"calibrate", recording, "--seconds", "0.25", "--write-correction",
                                        (dir / "c.corr").string(), "--plot", corrected});
    ASSERT_EQ(withCorrection.exitCode, 0) << withCorrection.err;
    const testing::SvgDocument doc2 = testing::readSvg(corrected);
    ASSERT_TRUE(doc2.wellFormed) << doc2.error;
    ASSERT_EQ(doc2.charts.size(), 1u);
    for (const char* name : {"left with correction", "right with correction", "left, setting"}) {
        const testing::SvgSeries* s = doc2.charts[0].find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->points, tones) << name;
    }
}

}  // namespace
}  // namespace quadmira
