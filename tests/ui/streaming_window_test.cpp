// The window on the streaming of audio/, with a sound layer that the test drives and makes fail.
#include <QLabel>
#include <QPushButton>

#include "audio/testing/fake_sound_layer.h"
#include "decoder/block_decode.h"
#include "decoder/decoder.h"
#include "tests/audio/test_signal.h"
#include "tests/ui/window_fixture.h"
#include "ui/needle_gauge.h"
#include "ui/sound_audio_link.h"

namespace quadmira::ui::testing {
namespace {

using audio::testing::FakeSoundLayer;
using audio::testing::FakeStep;

// Like WindowTest::open, but the window's audio is soundAudio over a fake sound layer. The test
// can then feed capture halves and make steps fail through `layer`, and inspect what the window
// asked of it.
class StreamingWindowTest : public WindowTest {
  protected:
    TQuadmiraform& openOnLayer(std::optional<decoder::SumCorrection> correction = std::nullopt) {
        WindowOptions options;
        options.settingsPath = settingsPath();
        options.correction = std::move(correction);
        options.audio = soundAudio(layer);
        // Messages the window would show in an error box are collected in `errors`, so a test can
        // assert that none appeared.
        options.showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
        window = std::make_unique<TQuadmiraform>(std::move(options));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // Valid only on a window built by openOnLayer. The static_cast assumes that the link created
    // by soundAudio is a SoundAudioLink.
    SoundAudioLink& link() { return static_cast<SoundAudioLink&>(window->audioLink()); }

    // Held by shared_ptr and handed to soundAudio, so the test keeps its own access to the layer
    // the window uses.
    std::shared_ptr<FakeSoundLayer> layer = std::make_shared<FakeSoundLayer>();
};

audio::DeviceId id(std::uint8_t b) {
    audio::DeviceId d{};
    // Every byte is set to b, so ids made from different values differ in each byte.
    d.fill(b);
    return d;
}

std::array<int, 4> meters(const TQuadmiraform& w) {
    return {w.levCH1->value(), w.levCH2->value(), w.levCH3->value(), w.levCH4->value()};
}

// The carrier indicator counts as on exactly when the window role of its palette is pure red.
bool indicatorRed(const TQuadmiraform& w) {
    return w.CD4rader->palette().color(QPalette::Window) == QColor(255, 0, 0);
}

TEST_F(StreamingWindowTest, DecodedHalvesMoveMetersAndStopTurnsIndicatorOff) {
    layer->captureDevices = {{std::nullopt, "Default"}, {id(1), "Card in"}};
    layer->playbackDevices = {{id(2), "Card out"}, {id(3), "Other out"}};
    // PlayDevNum=1 picks the second playback device, "Other out". The capture list shows only
    // "Card in", so the entry without an id is not listed.
    writeFile(settingsPath(), "[Setting]\nLev30k=5\nSepLight=50\nSepRight=50\nPlayDevNum=1\n");
    TQuadmiraform& w = openOnLayer();
    EXPECT_EQ(w.RecDevList->count(), 1);
    EXPECT_EQ(w.PlayDevList->currentText(), "Other out");

    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    ASSERT_TRUE(link().running());
    EXPECT_EQ(w.btnStartStop->text(), "Stop");
    EXPECT_EQ(layer->lastPlaybackDeviceId(), id(3));
    EXPECT_EQ(layer->lastCaptureDeviceId(), id(1));
    // Starting must open the devices shown in the lists and hand the window's native handle to the
    // layer.
    EXPECT_EQ(layer->lastWindowHandle(), w.nativeHandle());

    // One half at a time: the half events are auto-reset, so halves filled faster than the worker decodes
    // would wake it once.
    for (int half = 0; half < 4; ++half) {
        // Each half holds 24000 frames, and the signal continues from frame half*24000. Halves go
        // alternately into the ring's two halves. The 60 s wait lets a slow decoder finish each
        // half before the next is written.
        layer->fillCaptureHalf(half % 2, audio::test::cd4LikeCapture(half * 24000, 24000));
        ASSERT_TRUE(
            waitFor([&] { return link().streaming()->decodedBlocks() >= std::uint64_t(half + 1); }, 60000));
    }
    ASSERT_TRUE(waitFor([&] { return indicatorRed(w) && meters(w) != std::array<int, 4>{}; }))
        << "carrier and meters of the decoded halves";

    clickMenuItem(w.menuStop);
    EXPECT_FALSE(link().running());
    // Stopping from the menu must release every object the layer handed out.
    EXPECT_EQ(layer->live(), FakeSoundLayer::Live{});
    ASSERT_TRUE(waitFor([&] { return !indicatorRed(w); }))
        << "the worker's last word turns the indicator off";
    EXPECT_EQ(w.btnStartStop->text(), "Start");
    EXPECT_TRUE(w.menuStart->isEnabled());
    EXPECT_FALSE(w.menuStop->isEnabled());
    EXPECT_NE(meters(w), (std::array<int, 4>{})) << "after a stop the meters keep the last block's values";
    EXPECT_TRUE(errors.empty());
}

// With a correction, the live worker's halves are byte for byte what the file decoder makes of the same
// capture with the same settings and correction.
TEST_F(StreamingWindowTest, CorrectedLiveDecodeMatchesTheFileDecoder) {
    // Separation 33 left and 47 right at pre-gain 1; these are the same values given to the
    // offline decoders below as {5, 1, {33, 47}}.
    writeFile(settingsPath(), "[Setting]\nLev30k=5\nSepLight=33\nSepRight=47\nPregain=1\n");
    decoder::SumCorrection correction;
    correction.taps[0] = {1000000, 15000000, 2000000, -500000, 100000};
    // The two channels get taps of different lengths, 5 and 64. The values only need to change the
    // output, which the loop checks.
    correction.taps[1] = std::vector<std::int32_t>(64, 250000);
    TQuadmiraform& w = openOnLayer(correction);
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Rozovererizavo \u2014 correction"));
    clickMenuItem(w.menuStart);
    ASSERT_TRUE(link().running());
    // The playback ring is filled with 0xA5 first, so bytes the worker never wrote will not match
    // the expected output.
    layer->fillPlayback(0xA5);

    // The file decoder's way: a fresh Decoder fed consecutive halves.
    const decoder::ControlValues controls{5, 1, {33, 47}};
    decoder::Decoder offline;
    offline.setSumCorrection(&correction);
    decoder::Decoder plain;
    // One half of output is 24000 frames at 12 bytes each, so 288000 bytes. The two decoders keep
    // their state across the four halves, as the live worker does.
    std::vector<std::uint8_t> expected(24000 * 12), uncorrected(expected.size());
    for (int half = 0; half < 4; ++half) {
        const auto capture = audio::test::cd4LikeCapture(half * 24000, 24000);
        decoder::decodeFrames(offline, capture, expected, controls);
        decoder::decodeFrames(plain, capture, uncorrected, controls);
        layer->fillCaptureHalf(half % 2, capture);
        ASSERT_TRUE(
            waitFor([&] { return link().streaming()->decodedBlocks() >= std::uint64_t(half + 1); }, 60000));
        const auto ring = layer->playbackBytes();
        // Half 0 sits at the start of the playback ring and half 1 right after it. Odd halves,
        // such as half 3, are therefore compared from offset 288000.
        const auto begin = ring.begin() + static_cast<std::ptrdiff_t>(expected.size()) * (half % 2);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), begin)) << "half " << half;
        EXPECT_NE(expected, uncorrected) << "the correction changes the output";
    }
    clickMenuItem(w.menuStop);
    EXPECT_TRUE(errors.empty());
}

// Runs the failing-start test once for each step listed in the instantiation below.
class FailingStepTest : public StreamingWindowTest, public ::testing::WithParamInterface<FakeStep> {};

TEST_P(FailingStepTest, StartFailsQuietlyAndCloseReleasesTheLeftovers) {
    // Makes the chosen step of starting fail. The window must stay stopped, keep its Start
    // controls, and show no message.
    layer->failStep(GetParam());
    TQuadmiraform& w = openOnLayer();
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    EXPECT_FALSE(link().running());
    EXPECT_EQ(w.btnStartStop->text(), "Start");
    EXPECT_TRUE(w.menuStart->isEnabled());
    EXPECT_FALSE(w.menuStop->isEnabled());
    EXPECT_TRUE(errors.empty()) << "a failed start shows no message";

    // Closing must still release whatever the failed start created, and drop the decoder.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(layer->live(), FakeSoundLayer::Live{});
    EXPECT_FALSE(link().hasDecoder());
}

// Each of these six steps is required: failing any one of them must stop the start.
INSTANTIATE_TEST_SUITE_P(MustSucceedSteps, FailingStepTest,
                         ::testing::Values(FakeStep::CreateCaptureDevice, FakeStep::CreateCaptureRing,
                                           FakeStep::QueryNotify, FakeStep::CreatePlaybackDevice,
                                           FakeStep::SetCooperativeLevel, FakeStep::CreatePlaybackRing));

TEST_F(StreamingWindowTest, ClosingWhileStreamingStopsThenReleasesDecoder) {
    TQuadmiraform& w = openOnLayer();
    clickMenuItem(w.menuStart);
    ASSERT_TRUE(link().running());
    layer->fillCaptureHalf(0, audio::test::cd4LikeCapture(0, 24000));
    ASSERT_TRUE(waitFor([&] { return link().streaming()->decodedBlocks() >= 1; }, 60000));
    // Recorded calls are cleared after one decoded half, so the list checked below begins with the
    // calls made by the close.
    layer->clearCalls();
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(link().hasDecoder());
    EXPECT_EQ(link().streaming(), nullptr);
    EXPECT_EQ(layer->live(), FakeSoundLayer::Live{});
    const std::vector<std::string> calls = layer->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "captureRing.stop") << "stopping begins with the capture ring";
}

TEST_F(StreamingWindowTest, PickedDeviceIsOpenedAtTheNextStart) {
    layer->captureDevices = {{id(1), "In A"}, {id(2), "In B"}};
    TQuadmiraform& w = openOnLayer();
    EXPECT_EQ(w.RecDevList->currentText(), "In A");
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    EXPECT_EQ(layer->lastCaptureDeviceId(), id(1));
    // Picking another input while running updates recDevNum but opens no new device.
    pickFromList(w.RecDevList, 1);
    EXPECT_EQ(w.recDevNum, 1);
    EXPECT_EQ(layer->captureDevicesCreated(), 1) << "a running stream keeps its devices";
    // The first click stops the running stream; the second starts it again, this time on "In B".
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    EXPECT_EQ(layer->lastCaptureDeviceId(), id(2));
    EXPECT_TRUE(link().running());
}

}  // namespace
}  // namespace quadmira::ui::testing
