/*
 * Tests the live command's helpers. resolveLiveSetup merges stored settings with command-line
 * options, and statusLine formats meters and counters. StallWatch decides when a count has stopped
 * moving, and startFailure turns the step a stream start stopped at into a message. The last test
 * drives audio::Streaming over a FakeSoundLayer made to fail one step, then checks that stopping
 * clears what it held.
 */
#include "cli/live_setup.h"

#include <gtest/gtest.h>

#include "audio/testing/fake_sound_layer.h"
#include "cli/live_port.h"

namespace quadmira::cli {
namespace {

// The window's stored values, clamped as its scroll bars clamp them; each option given wins over the file.
TEST(ResolveLiveSetup, CommandLineOverTheSettingsFile) {
    settings::StoredSettings stored;
    stored.lev30k = 140;   // beyond the scroll bar: 100
    stored.sepLight = -5;  // 0
    stored.sepRight = 57;
    stored.pregain = 9;  // 8
    stored.recDevNum = 3;
    stored.playDevNum = 1;
    LiveArgs args;
    args.settings = "box.ini";

    // With only the file, each control is taken from it after clamping, and each device's origin
    // names the settings key and the file.
    LiveSetup s = resolveLiveSetup(args, stored);
    EXPECT_EQ(s.controls.threshold, 100);
    EXPECT_EQ(s.controls.separation, (std::array<std::int32_t, 2>{0, 57}));
    EXPECT_EQ(s.controls.pregain, 8);
    EXPECT_EQ(s.capture, "3");
    EXPECT_EQ(s.captureOrigin, "RecDevNum in box.ini");
    EXPECT_EQ(s.playback, "1");

    args.threshold = 20;
    args.separationRight = 12;
    args.capture = "usb";
    // Only the fields given as options change: the left separation stays 0 and the pregain stays 8
    // from the file, and playback still comes from the file.
    s = resolveLiveSetup(args, stored);
    EXPECT_EQ(s.controls.threshold, 20);
    EXPECT_EQ(s.controls.separation, (std::array<std::int32_t, 2>{0, 12}));
    EXPECT_EQ(s.controls.pregain, 8);
    EXPECT_EQ(s.capture, "usb");
    EXPECT_EQ(s.captureOrigin, "--capture");
    EXPECT_EQ(s.playback, "1");

    // Without a file: zeros, and no device unless given.
    LiveArgs bare;
    bare.pregain = 2;
    // With std::nullopt and no options for them, the threshold reads 0 and both device strings
    // stay empty.
    s = resolveLiveSetup(bare, std::nullopt);
    EXPECT_EQ(s.controls.threshold, 0);
    EXPECT_EQ(s.controls.pregain, 2);
    EXPECT_TRUE(s.capture.empty());
    EXPECT_TRUE(s.playback.empty());
}

TEST(StatusLine, NeedlesInWindowOrderAndTheCounters) {
    LiveStatus st;
    // The line prints FL, FR, RL, RR, so index 2 (-4) shows as FR 0, and index 1 (130) shows as RL
    // 100, clamped like the window's needles.
    st.meters = {12, 130, -4, 7};  // front-left, rear-left, front-right, rear-right
    st.carrierBySide = {true, false};
    st.blocks = 41;
    st.lateOrSkipped = 2;
    st.underruns = 4;
    st.xruns = 3;
    // 75.9 s prints as 1:15, so the seconds are cut off, not rounded.
    st.seconds = 75.9;
    EXPECT_EQ(statusLine(st),
              "FL  12  FR   0  RL 100  RR   7 | carrier L on  R off | blocks 41 | late/skipped 2 | underruns "
              "4 | xruns 3 | 1:15");
}

TEST(StallWatch, StalledOnlyAfterTheCountStoodStillForTheLimit) {
    // From the checks below, the second argument is the limit before the count has ever moved and
    // the first is the limit after it moved.
    StallWatch w(750, 5000);
    EXPECT_FALSE(w.stalled(0, 0));
    EXPECT_FALSE(w.stalled(0, 4999));  // not started yet: the longer limit
    EXPECT_TRUE(w.stalled(0, 5000));
    EXPECT_FALSE(w.stalled(1, 5100));  // moved
    EXPECT_FALSE(w.stalled(1, 5849));
    EXPECT_TRUE(w.stalled(1, 5850));
    // Time may go back: the count moving to 5 at 1500 restarts the clock, so the stall comes at
    // 1500 + 750 = 2250.
    EXPECT_FALSE(w.stalled(5, 1500));
    EXPECT_FALSE(w.stalled(5, 2000));
    EXPECT_TRUE(w.stalled(5, 2250));
}

// A start that fails at opening a device or its stream names that device and what went wrong.
TEST(StartFailure, NamesTheDeviceThatDidNotOpen) {
    using audio::testing::FakeStep;
    const struct {
        FakeStep step;
        const char* says;
    } cases[] = {
        {FakeStep::CreateCaptureDevice, "capture device In is not there any more"},
        {FakeStep::CreateCaptureRing, "capture device In did not open 2 channels at 96000 Hz"},
        {FakeStep::CreatePlaybackDevice, "playback device Out is not there any more"},
        {FakeStep::CreatePlaybackRing, "playback device Out did not open 4 channels at 96000 Hz"},
    };
    for (const auto& c : cases) {
        audio::testing::FakeSoundLayer layer;
        // The fake layer fails at this one step of opening, so each case stops at a different
        // device or stream.
        layer.failStep(c.step);
        // DeviceLists needs a view to write to, and this one discards everything.
        struct : audio::DeviceListView {
            void appendDeviceItem(audio::DeviceKind, const std::string&) override {}
            void showDeviceText(audio::DeviceKind, const std::string&) override {}
        } view;
        audio::DeviceLists lists(view);
        decoder::Decoder decoder;
        LivePort port({});
        audio::Streaming streaming(layer, decoder, port, lists);
        // The start must fail, and held() then keeps how far it got so startFailure can name the
        // device and what went wrong.
        ASSERT_FALSE(streaming.setStreaming(true));
        EXPECT_EQ(startFailure(streaming.held(), "In", "Out"), c.says);
        streaming.setStreaming(false);
        // Stopping after a failed start leaves nothing held.
        EXPECT_EQ(streaming.held(), audio::Streaming::Held{});
    }
}

}  // namespace
}  // namespace quadmira::cli
