#include "signals/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

constexpr double kToneSeconds = 0.25;

struct CalibrationCase {
    double sumGain;  // a different sum level moves the setting that matches it
    int expectedSetting;
};

TEST(Calibration, FindsTheMatchingSettingAndReachesTheSeparationFigures) {
    // Worst figures accepted at the best setting, per tone (100 Hz, 1 kHz, 5 kHz).
    const std::array<double, 3> minimumDb = {60.0, 40.0, 25.0};
    for (const CalibrationCase c : {CalibrationCase{0.05, 10}, CalibrationCase{0.025, 20}}) {
        SCOPED_TRACE(::testing::Message() << "sum gain " << c.sumGain);
        EncoderLevels levels;
        levels.sumGain = c.sumGain;
        const auto capture = testing::testSignalCapture(kToneSeconds, levels, 3000);  // starts late
        const CalibrationReport report = calibrate(capture, {kToneSeconds, 0});

        EXPECT_NEAR(static_cast<double>(report.startFrame), 3000.0, 50.0);
        EXPECT_TRUE(report.warnings.empty());
        for (const SideCalibration& side : report.sides) {
            EXPECT_EQ(side.bestSetting, c.expectedSetting);
            double meanCapped = 0.0;
            for (int t = 0; t < 3; ++t) {
                EXPECT_EQ(side.tones[t].hz, kTestTonesHz[t]);
                EXPECT_GE(side.tones[t].frontDb, minimumDb[t]) << side.tones[t].hz << " Hz";
                EXPECT_GE(side.tones[t].rearDb, minimumDb[t]) << side.tones[t].hz << " Hz";
                meanCapped += std::min(kSeparationCapDb, side.tones[t].combinedDb()) / 3.0;
            }
            // The settings are ranked from the two decodes; the real decode at the best one must agree.
            EXPECT_NEAR(side.score[side.bestSetting], meanCapped, 1.0);
            // Neighbouring settings are clearly worse.
            EXPECT_LT(side.score[side.bestSetting - 1], side.score[side.bestSetting] - 10.0);
            EXPECT_LT(side.score[side.bestSetting + 1], side.score[side.bestSetting] - 10.0);
            // The carrier is made at -40 dBFS; the threshold keeps 6 dB below its lowest level.
            EXPECT_NEAR(side.carrierDbfs, -40.0, 1.0);
            EXPECT_GT(side.threshold, 10);
            EXPECT_LE(side.threshold, side.carrierLevelLowest / 2.0);
        }
        EXPECT_EQ(report.threshold, std::min(report.sides[0].threshold, report.sides[1].threshold));
    }
}

TEST(Calibration, RecordingsThatCannotBeAnalysedAreRefused) {
    const auto capture = testing::testSignalCapture(kToneSeconds, EncoderLevels{});
    const std::vector<std::uint8_t> silence(96000 * 6, 0);
    const std::vector<std::uint8_t> cut(capture.begin(), capture.begin() + 96000 * 6);
    EXPECT_THROW(calibrate(silence, {kToneSeconds, 0}), std::runtime_error);  // no carrier
    EXPECT_THROW(calibrate(cut, {kToneSeconds, 0}), std::runtime_error);      // ends too early
    EXPECT_THROW(calibrate(capture, {kToneSeconds, 9}), std::runtime_error);  // pre-gain out of range
}

}  // namespace
}  // namespace quadmira::signals
