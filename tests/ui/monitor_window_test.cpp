// quadmira-monitor's window on the offscreen platform, capturing from the fake sound layer: it opens the
// device the main window's settings name, shows the level of a known carrier, and closes cleanly.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "audio/testing/fake_sound_layer.h"
#include "tests/monitor/carrier_signal.h"
#include "tests/ui/window_fixture.h"
#include "ui/carrier_monitor_window.h"

namespace quadmira::ui {
namespace {

using testing::TempFolder;
using testing::waitFor;

audio::DeviceId deviceId(std::uint8_t n) {
    audio::DeviceId id{};
    id[0] = n;
    return id;
}

// "259.1  (-30.0 dBFS)" -> -30.0
double dbfsShown(const QLabel* label) {
    const QString text = label->text();
    const int open = text.indexOf('('), end = text.indexOf(" dBFS");
    if (open < 0 || end < 0) return NAN;
    return text.mid(open + 1, end - open - 1).toDouble();
}

class MonitorWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        layer.captureDevices = {{deviceId(1), "Phono A"}, {deviceId(2), "Phono B"}};
        testing::writeFile(folder.path() / "quadmira.ini", "[Setting]\nLev30k=40\nPregain=1\nRecDevNum=1\n");
        options.layer = &layer;
        options.settings.file = folder.path() / "quadmira.ini";
    }

    // Writes a carrier of the given levels into the capture ring as the sound callback would, 1024
    // frames at a time, at about real time.
    void play(double leftDbfs, double rightDbfs, double seconds) {
        const auto frames = static_cast<std::int64_t>(seconds * 96000);
        const auto bytes = monitor::testing::carrierCapture(frames, {std::pow(10.0, leftDbfs / 20.0)},
                                                            {std::pow(10.0, rightDbfs / 20.0)});
        for (std::size_t at = 0; at < bytes.size(); at += 1024 * 6) {
            layer.writeCapture(
                std::span(bytes).subspan(at, std::min<std::size_t>(1024 * 6, bytes.size() - at)));
            if ((at / (1024 * 6)) % 8 == 0) QTest::qWait(20);
        }
    }

    audio::testing::FakeSoundLayer layer;
    TempFolder folder;
    MonitorOptions options;
};

TEST_F(MonitorWindowTest, ShowsTheLevelOfAKnownCarrierFromTheStoredDevice) {
    auto window = std::make_unique<CarrierMonitorWindow>(options);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The main window's list and choice, its threshold and pre-gain.
    auto* list = window->findChild<QComboBox*>("deviceList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentText(), "Phono B");
    ASSERT_TRUE(layer.lastCaptureDeviceId().has_value());
    EXPECT_EQ(*layer.lastCaptureDeviceId(), deviceId(2));
    const auto desc = layer.lastCaptureDesc();
    ASSERT_TRUE(desc.has_value());
    EXPECT_EQ(desc->format.samplesPerSec, 96000u);
    EXPECT_EQ(desc->format.channels, 2);
    EXPECT_EQ(window->findChild<QSpinBox*>("threshold")->value(), 40);
    EXPECT_EQ(window->findChild<QSpinBox*>("pregain")->value(), 1);
    EXPECT_TRUE(layer.captureStarted());

    // -30 dBFS left, -36 dBFS right: the dBFS figures within 0.3 dB, the balance 6 dB to the left.
    auto* left = window->findChild<QLabel*>("levelLeft");
    auto* right = window->findChild<QLabel*>("levelRight");
    play(-30.0, -36.0, 1.5);
    ASSERT_TRUE(waitFor([&] { return std::abs(dbfsShown(left) + 30.0) < 0.3; }, 5000))
        << left->text().toStdString();
    EXPECT_NEAR(dbfsShown(right), -36.0, 0.3) << right->text().toStdString();
    // Threshold units at pre-gain 1: amplitude * 32768 * 2 / 4.
    EXPECT_NEAR(left->text().section(' ', 0, 0).toDouble(), 0.0316 * 16384.0, 0.035 * 518.0);
    const QString balance = window->findChild<QLabel*>("balance")->text();
    EXPECT_NEAR(balance.section(' ', 0, 0).toDouble(), 6.0, 0.3) << balance.toStdString();
    const QString details = window->findChild<QLabel*>("detailsLeft")->text();
    EXPECT_TRUE(details.contains("dropouts: 0")) << details.toStdString();
    // A carrier at 30 kHz: the offset shown within the analysis's 0.5 Hz.
    const QString offset = details.section("offset from 30 kHz: ", 1).section(' ', 0, 0);
    bool isNumber = false;
    EXPECT_NEAR(offset.toDouble(&isNumber), 0.0, 0.5) << details.toStdString();
    EXPECT_TRUE(isNumber) << details.toStdString();

    // A louder left side shows within a few refreshes.
    play(-20.0, -36.0, 0.5);
    ASSERT_TRUE(waitFor([&] { return std::abs(dbfsShown(left) + 20.0) < 0.3; }, 5000))
        << left->text().toStdString();

    window.reset();
    EXPECT_EQ(layer.live(), audio::testing::FakeSoundLayer::Live{}) << "every sound object released";
}

// Picking another device in the list captures from it at once.
TEST_F(MonitorWindowTest, PickingADeviceCapturesFromIt) {
    CarrierMonitorWindow window(options);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* list = window.findChild<QComboBox*>("deviceList");
    list->setCurrentIndex(0);
    emit list->activated(0);
    ASSERT_TRUE(layer.lastCaptureDeviceId().has_value());
    EXPECT_EQ(*layer.lastCaptureDeviceId(), deviceId(1));
    EXPECT_EQ(layer.live().captureRings, 1);
    EXPECT_TRUE(layer.captureStarted());
}

// A device that cannot be opened is said in the window, not in a box that would stop everything.
TEST_F(MonitorWindowTest, ADeviceThatFailsIsNamed) {
    layer.failStep(audio::testing::FakeStep::CreateCaptureRing, audio::kErrBadFormat);
    CarrierMonitorWindow window(options);
    const QString status = window.findChild<QLabel*>("status")->text();
    EXPECT_TRUE(status.contains("Phono B")) << status.toStdString();
    EXPECT_TRUE(status.contains("96000 Hz")) << status.toStdString();
    EXPECT_EQ(layer.live(), audio::testing::FakeSoundLayer::Live{});
}

// The program's loop: shown, closed by the user, and 0 returned.
TEST_F(MonitorWindowTest, RunsUntilClosedAndReturnsZero) {
    QTimer::singleShot(300, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
    });
    EXPECT_EQ(runMonitorWindow(options), 0);
    EXPECT_EQ(layer.live(), audio::testing::FakeSoundLayer::Live{});
}

}  // namespace
}  // namespace quadmira::ui
