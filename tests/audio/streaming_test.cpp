#include "audio/streaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <thread>

#include "audio/testing/fake_sound_layer.h"
#include "decoder/block_decode.h"
#include "tests/audio/test_signal.h"
#include "tests/audio/test_window.h"

namespace quadmira::audio {
namespace {

using test::TestWindow;
using testing::FakeSoundLayer;
using testing::FakeStep;
using Clock = std::chrono::steady_clock;

// A view that ignores the lists' texts: streaming only reads the selected ids.
class NullListView : public DeviceListView {
  public:
    void appendDeviceItem(DeviceKind, const std::string&) override {}
    void showDeviceText(DeviceKind, const std::string&) override {}
};

DeviceId idOf(std::uint8_t b) {
    DeviceId id{};
    id.fill(b);
    return id;
}

class StreamingTest : public ::testing::Test {
  protected:
    StreamingTest() : lists(view) {
        layer.playbackDevices = {{idOf(0x11), "speakers"}};
        layer.captureDevices = {{idOf(0x22), "line in"}};
        lists.enumerate(layer);
        lists.applySelection(0, 0);
    }

    // Runs a stop and returns how long it took.
    std::chrono::milliseconds timedStop() {
        const auto t0 = Clock::now();
        EXPECT_FALSE(streaming.setStreaming(false));
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    }

    FakeSoundLayer layer;
    NullListView view;
    DeviceLists lists;
    decoder::Decoder decoder;
    TestWindow window;
    Streaming streaming{layer, decoder, window, lists};
};

std::string stepName(FakeStep step) {
    switch (step) {
        case FakeStep::CreateCaptureDevice:
            return "CaptureDevice";
        case FakeStep::CreateCaptureRing:
            return "CaptureRing";
        case FakeStep::GetBufferBytes:
            return "RingSize";
        case FakeStep::QueryNotify:
            return "NotifyInterface";
        case FakeStep::SetNotificationPositions:
            return "NotificationPositions";
        case FakeStep::CreatePlaybackDevice:
            return "PlaybackDevice";
        case FakeStep::SetCooperativeLevel:
            return "CooperativeLevel";
        case FakeStep::CreatePlaybackRing:
            return "PlaybackRing";
        case FakeStep::Play:
            return "Play";
        case FakeStep::Start:
            return "Start";
        default:
            return "Lock";
    }
}

const Streaming::Held kNothing{};
const Streaming::Held kEverything{true, true, true, true, true, true, true};

TEST_F(StreamingTest, StartHoldsEverythingAndCallsInOrder) {
    ASSERT_TRUE(streaming.setStreaming(true));
    EXPECT_TRUE(streaming.running());
    EXPECT_EQ(streaming.held(), kEverything);
    EXPECT_EQ(window.controlUpdates(), std::vector<bool>{true});
    EXPECT_EQ(layer.calls(),
              (std::vector<std::string>{"createCaptureDevice", "captureDevice.createRing",
                                        "captureRing.getBufferBytes", "captureRing.queryNotify",
                                        "notify.setPositions", "notify.release", "createPlaybackDevice",
                                        "playbackDevice.setCooperativeLevel", "playbackDevice.createRing",
                                        "playRing.play", "captureRing.start"}));
    EXPECT_EQ(layer.lastCaptureDeviceId(), idOf(0x22));
    EXPECT_EQ(layer.lastPlaybackDeviceId(), idOf(0x11));
    EXPECT_EQ(layer.lastWindowHandle(), window.handle);
    EXPECT_EQ(layer.lastCooperativeLevel(), kCooperativePriority);
    EXPECT_EQ(layer.notificationOffsets(), (std::vector<std::uint32_t>{143999, 287999}));
    EXPECT_EQ(streaming.captureBufferBytes(), 288000u);

    const CaptureRingDesc c = *layer.lastCaptureDesc();
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.bufferBytes, 288000u);
    EXPECT_EQ(c.format.formatTag, kFormatPcm);
    EXPECT_EQ(c.format.channels, 2);
    EXPECT_EQ(c.format.samplesPerSec, 96000u);
    EXPECT_EQ(c.format.avgBytesPerSec, 576000u);
    EXPECT_EQ(c.format.blockAlign, 6);
    EXPECT_EQ(c.format.bitsPerSample, 24);
    const PlaybackRingDesc p = *layer.lastPlaybackDesc();
    EXPECT_EQ(p.flags, 0x81C0u);
    EXPECT_EQ(p.bufferBytes, 576000u);
    EXPECT_EQ(p.format.formatTag, kFormatExtensible);
    EXPECT_EQ(p.format.channels, 4);
    EXPECT_EQ(p.format.samplesPerSec, 96000u);
    EXPECT_EQ(p.format.avgBytesPerSec, 1152000u);
    EXPECT_EQ(p.format.blockAlign, 12);
    EXPECT_EQ(p.format.bitsPerSample, 24);
    EXPECT_EQ(p.format.validBitsPerSample, 24);
    EXPECT_EQ(p.format.channelMask, 0x33u);

    layer.clearCalls();
    const auto took = timedStop();
    EXPECT_GE(took.count(), 500);
    EXPECT_EQ(streaming.held(), kNothing);
    EXPECT_EQ(layer.live(), FakeSoundLayer::Live{});
    EXPECT_EQ(window.controlUpdates(), (std::vector<bool>{true, false}));
    EXPECT_EQ(layer.calls(),
              (std::vector<std::string>{"captureRing.stop", "captureRing.release", "captureDevice.release",
                                        "playRing.stop", "playRing.release", "playbackDevice.release"}));
    // The woken worker turned the indicator off as its last word.
    ASSERT_FALSE(window.shown().empty());
    EXPECT_EQ(window.shown().back(), TestWindow::Shown::CarrierOff);
}

// Each half of the capture ring goes into the same half of the playback ring, decoded exactly as the block
// decoder does it on a decoder with the same history; meters and carrier flag reach the window.
TEST_F(StreamingTest, WorkerDecodesEachHalfIntoTheSameHalf) {
    decoder::Decoder twin;
    ASSERT_TRUE(streaming.setStreaming(true));
    layer.fillPlayback(0xA5);

    std::vector<std::uint8_t> expected(kPlaybackHalfBytes);
    std::vector<decoder::BlockResult> expectedResults;
    for (int turn = 0; turn < 4; ++turn) {
        const int half = turn % 2;
        const auto capture = test::cd4LikeCapture(std::int64_t{turn} * 24000, 24000);
        expectedResults.push_back(decoder::decodeFrames(twin, capture, expected, window.controls));

        layer.fillCaptureHalf(half, capture);
        ASSERT_TRUE(window.waitForBlocks(static_cast<std::size_t>(turn) + 1));
        const auto ring = layer.playbackBytes();
        const auto begin = ring.begin() + static_cast<std::ptrdiff_t>(kPlaybackHalfBytes) * half;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), begin)) << "turn " << turn;
        if (turn == 0) {
            // The second half has not been touched yet.
            EXPECT_TRUE(
                std::all_of(ring.begin() + kPlaybackHalfBytes, ring.end(), [](auto b) { return b == 0xA5; }));
        }
    }

    const auto blocks = window.blocks();
    ASSERT_EQ(blocks.size(), 4u);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        for (int m = 0; m < 4; ++m) EXPECT_EQ(blocks[k].meters[m], expectedResults[k].meterValue(m)) << k;
        EXPECT_EQ(blocks[k].carrier, expectedResults[k].carrierSeen) << k;
    }
    EXPECT_TRUE(blocks.back().carrier);
    EXPECT_GT(blocks.back().meters[0], 0);
    EXPECT_EQ(streaming.decodedBlocks(), 4u);
}

// Failing steps that must succeed: what stays held, whether the next stop pauses, and that a start after it
// releases the leftovers before making new objects.
struct FailCase {
    FakeStep step;
    Result code;
    Streaming::Held held;
    FakeSoundLayer::Live live;
    bool stopPauses;
};

class StartFailure : public StreamingTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(StartFailure, LeavesTheEarlierObjectsHeld) {
    const FailCase& fc = GetParam();
    layer.failStep(fc.step, fc.code);
    EXPECT_FALSE(streaming.setStreaming(true));
    EXPECT_FALSE(streaming.running());
    EXPECT_EQ(streaming.held(), fc.held);
    EXPECT_EQ(layer.live(), fc.live);
    EXPECT_EQ(window.controlUpdates(), std::vector<bool>{false});
    EXPECT_FALSE(layer.captureStarted());
    EXPECT_FALSE(layer.playbackPlaying());

    // A start after the failure gives up the leftovers first: one object of each kind afterwards.
    layer.clearFailures();
    layer.clearCalls();
    ASSERT_TRUE(streaming.setStreaming(true));
    EXPECT_EQ(layer.live(), (FakeSoundLayer::Live{1, 1, 0, 1, 1}));
    const auto calls = layer.calls();
    const auto created = std::find(calls.begin(), calls.end(), "createCaptureDevice");
    const auto releases = std::count_if(
        calls.begin(), created, [](const std::string& c) { return c.find("release") != std::string::npos; });
    EXPECT_EQ(releases, fc.live.captureDevices + fc.live.captureRings + fc.live.playbackDevices);
    streaming.setStreaming(false);
    EXPECT_EQ(layer.live(), FakeSoundLayer::Live{});
}

TEST_P(StartFailure, NextStopReleasesAllAndPausesOnlyWithCaptureEvents) {
    const FailCase& fc = GetParam();
    layer.failStep(fc.step, fc.code);
    ASSERT_FALSE(streaming.setStreaming(true));
    const auto took = timedStop();
    if (fc.stopPauses)
        EXPECT_GE(took.count(), 500);
    else
        EXPECT_LT(took.count(), 300);
    EXPECT_EQ(streaming.held(), kNothing);
    EXPECT_EQ(layer.live(), FakeSoundLayer::Live{});
    EXPECT_EQ(window.controlUpdates(), (std::vector<bool>{false, false}));
}

constexpr Streaming::Held kCapDev{true, false, false, false, false, false, false};
constexpr Streaming::Held kCapture{true, true, true, true, false, false, false};
constexpr Streaming::Held kCaptureAndPlayDev{true, true, true, true, true, false, false};

INSTANTIATE_TEST_SUITE_P(
    EveryStepThatMustSucceed, StartFailure,
    ::testing::Values(
        FailCase{FakeStep::CreateCaptureDevice, kErrNoDevice, kNothing, {}, false},
        FailCase{FakeStep::CreateCaptureRing, kErrBadFormat, kCapDev, {1, 0, 0, 0, 0}, false},
        FailCase{FakeStep::QueryNotify, kErrGeneric, kCapture, {1, 1, 0, 0, 0}, true},
        FailCase{FakeStep::CreatePlaybackDevice, kErrNoDevice, kCapture, {1, 1, 0, 0, 0}, true},
        // A positive status is a failure too.
        FailCase{FakeStep::SetCooperativeLevel, 1, kCaptureAndPlayDev, {1, 1, 0, 1, 0}, true},
        FailCase{FakeStep::CreatePlaybackRing, kErrBadFormat, kCaptureAndPlayDev, {1, 1, 0, 1, 0}, true}),
    [](const auto& info) { return stepName(info.param.step); });

// Steps whose result does not decide the outcome.
class IgnoredFailure : public StreamingTest, public ::testing::WithParamInterface<FakeStep> {};

TEST_P(IgnoredFailure, StartStillCountsAsRunning) {
    layer.failStep(GetParam());
    EXPECT_TRUE(streaming.setStreaming(true));
    EXPECT_EQ(streaming.held(), kEverything);
    EXPECT_EQ(window.controlUpdates(), std::vector<bool>{true});
    streaming.setStreaming(false);
    EXPECT_EQ(layer.live(), FakeSoundLayer::Live{});
}

INSTANTIATE_TEST_SUITE_P(Steps, IgnoredFailure,
                         ::testing::Values(FakeStep::GetBufferBytes, FakeStep::SetNotificationPositions,
                                           FakeStep::Play, FakeStep::Start),
                         [](const auto& info) { return stepName(info.param); });

TEST_F(StreamingTest, NotificationOffsetsFollowTheReportedSize) {
    // Without a reported size the size asked for is used; with one, the offsets follow it.
    layer.failStep(FakeStep::GetBufferBytes);
    ASSERT_TRUE(streaming.setStreaming(true));
    EXPECT_EQ(streaming.captureBufferBytes(), 0u);
    EXPECT_EQ(layer.notificationOffsets(), (std::vector<std::uint32_t>{143999, 287999}));
    streaming.setStreaming(false);

    layer.clearFailures();
    layer.reportBufferBytes(200000);
    ASSERT_TRUE(streaming.setStreaming(true));
    EXPECT_EQ(layer.notificationOffsets(), (std::vector<std::uint32_t>{99999, 199999}));
    streaming.setStreaming(false);
}

TEST_F(StreamingTest, StopWithNothingHeldOnlyUpdatesControls) {
    const auto took = timedStop();
    EXPECT_LT(took.count(), 300);
    EXPECT_TRUE(layer.calls().empty());
    EXPECT_EQ(window.controlUpdates(), std::vector<bool>{false});
    EXPECT_TRUE(window.shown().empty());
}

TEST_F(StreamingTest, StartWhileRunningKeepsTheStream) {
    ASSERT_TRUE(streaming.setStreaming(true));
    EXPECT_TRUE(streaming.setStreaming(true));
    EXPECT_EQ(layer.captureDevicesCreated(), 1);
    EXPECT_EQ(layer.live(), (FakeSoundLayer::Live{1, 1, 0, 1, 1}));
}

// Start after Stop: new objects, the carrier phase starts at 0, every filter state carries over.
TEST_F(StreamingTest, StartAfterStopResetsOnlyThePhase) {
    decoder::Decoder twin;
    std::vector<std::uint8_t> out(kPlaybackHalfBytes);
    ASSERT_TRUE(streaming.setStreaming(true));
    const auto first = test::cd4LikeCapture(0, 24000);
    layer.fillCaptureHalf(0, first);
    ASSERT_TRUE(window.waitForBlocks(1));
    decoder::decodeFrames(twin, first, out, window.controls);
    streaming.setStreaming(false);  // the woken worker finds nothing new: it decodes nothing
    ASSERT_EQ(window.blocks().size(), 1u);
    ASSERT_NE(decoder.lastPhase, (std::array<std::int32_t, 2>{0, 0}));

    ASSERT_TRUE(streaming.setStreaming(true));
    EXPECT_EQ(layer.captureDevicesCreated(), 2);
    EXPECT_EQ(decoder.lastPhase, (std::array<std::int32_t, 2>{0, 0}));
    twin.resetPhase();
    const auto second = test::cd4LikeCapture(48000, 24000);
    std::vector<std::uint8_t> expected(kPlaybackHalfBytes);
    decoder::decodeFrames(twin, second, expected, window.controls);
    layer.fillCaptureHalf(1, second);
    ASSERT_TRUE(window.waitForBlocks(2));
    const auto ring = layer.playbackBytes();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ring.begin() + kPlaybackHalfBytes));

    // On a fresh decoder the same half comes out differently: the state did carry over.
    decoder::Decoder fresh;
    std::vector<std::uint8_t> freshOut(kPlaybackHalfBytes);
    decoder::decodeFrames(fresh, second, freshOut, window.controls);
    EXPECT_NE(freshOut, expected);
}

// A lock that fails or hands back a split half: the block is skipped, both rings and the decoder untouched.
class LockTrouble : public StreamingTest, public ::testing::WithParamInterface<int> {};

TEST_P(LockTrouble, SkipsTheBlock) {
    ASSERT_TRUE(streaming.setStreaming(true));
    layer.fillPlayback(0x5A);
    switch (GetParam()) {
        case 0:
            layer.failStep(FakeStep::CaptureLock);
            break;
        case 1:
            layer.failStep(FakeStep::PlaybackLock, 7);
            break;
        default:
            layer.splitLocks(true);
            break;
    }
    const auto first = test::cd4LikeCapture(0, 24000);
    layer.fillCaptureHalf(0, first);
    ASSERT_TRUE(window.waitForControlReads(1));
    for (int i = 0; i < 200 && streaming.skippedBlocks() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(streaming.skippedBlocks(), 1u);
    const auto ring = layer.playbackBytes();
    EXPECT_TRUE(std::all_of(ring.begin(), ring.end(), [](auto b) { return b == 0x5A; }));
    EXPECT_TRUE(window.blocks().empty());

    // The next good block decodes as if the skipped one never came.
    layer.clearFailures();
    layer.splitLocks(false);
    decoder::Decoder twin;
    std::vector<std::uint8_t> expected(kPlaybackHalfBytes);
    const auto second = test::cd4LikeCapture(24000, 24000);
    decoder::decodeFrames(twin, second, expected, window.controls);
    layer.fillCaptureHalf(1, second);
    ASSERT_TRUE(window.waitForBlocks(1));
    const auto after = layer.playbackBytes();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin() + kPlaybackHalfBytes));
}

std::string lockCaseName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"CaptureLockFails", "PlaybackLockFails", "LocksComeBackSplit"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Locks, LockTrouble, ::testing::Values(0, 1, 2), lockCaseName);

// What a decoder with the worker's history makes of these blocks, one playback half each.
std::vector<std::vector<std::uint8_t>> decodeInTurn(const std::vector<std::vector<std::uint8_t>>& blocks,
                                                    const decoder::ControlValues& controls) {
    decoder::Decoder twin;
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& b : blocks) {
        out.emplace_back(kPlaybackHalfBytes);
        decoder::decodeFrames(twin, b, out.back(), controls);
    }
    return out;
}

bool halfHolds(const std::vector<std::uint8_t>& ring, int half, const std::vector<std::uint8_t>& expected) {
    return std::equal(expected.begin(), expected.end(),
                      ring.begin() + static_cast<std::ptrdiff_t>(kPlaybackHalfBytes) * half);
}

bool waitForCounts(const Streaming& s, const std::function<bool(const LiveCounts&)>& ready) {
    for (int i = 0; i < 2000 && !ready(s.counters()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ready(s.counters());
}

// Both halves are pending when the worker comes back from a block: the older block goes first, though it
// lies in the second half.
TEST_F(StreamingTest, PendingHalvesAreDecodedOldestFirst) {
    ASSERT_TRUE(streaming.setStreaming(true));
    const std::vector<std::vector<std::uint8_t>> in = {
        test::cd4LikeCapture(0, 24000), test::cd4LikeCapture(24000, 24000), test::cd4LikeCapture(48000, 24000)};
    window.closeShowGate();
    ASSERT_TRUE(layer.fillCaptureHalf(0, in[0]));
    ASSERT_TRUE(window.waitForBlocks(1));  // the worker now waits in showBlock
    ASSERT_TRUE(layer.fillCaptureHalf(1, in[1]));
    ASSERT_TRUE(layer.fillCaptureHalf(0, in[2]));
    window.openShowGate();
    ASSERT_TRUE(window.waitForBlocks(3));

    const auto expected = decodeInTurn(in, window.controls);
    const auto ring = layer.playbackBytes();
    EXPECT_TRUE(halfHolds(ring, 1, expected[1]));
    EXPECT_TRUE(halfHolds(ring, 0, expected[2]));
    EXPECT_EQ(streaming.counters(), (LiveCounts{3, 0, 0, 0, 0}));
}

// The worker comes to a half after the capture has gone round to it again (finished, or still writing):
// that block counts as late and is not decoded; the blocks after it are, in order.
class LateWorker : public StreamingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LateWorker, CountsTheOverwrittenBlockAndDecodesTheRest) {
    const bool captureStillWriting = GetParam();
    ASSERT_TRUE(streaming.setStreaming(true));
    const std::vector<std::vector<std::uint8_t>> in = {
        test::cd4LikeCapture(0, 24000), test::cd4LikeCapture(24000, 24000), test::cd4LikeCapture(48000, 24000)};
    window.closeGate();
    ASSERT_TRUE(layer.fillCaptureHalf(0, in[0]));
    ASSERT_TRUE(window.waitForControlReads(1));  // the worker has chosen block 1 and waits for the controls
    ASSERT_TRUE(layer.fillCaptureHalf(1, in[1]));
    const std::span<const std::uint8_t> third(in[2]);
    if (captureStillWriting)
        layer.writeCapture(third.first(1000));  // the capture position is at the ring's start
    else
        ASSERT_TRUE(layer.fillCaptureHalf(0, in[2]));
    window.openGate();

    if (captureStillWriting) {
        ASSERT_TRUE(window.waitForBlocks(1));
        layer.writeCapture(third.subspan(1000));
    }
    ASSERT_TRUE(window.waitForBlocks(2));
    const auto expected = decodeInTurn({in[1], in[2]}, window.controls);
    const auto ring = layer.playbackBytes();
    EXPECT_TRUE(halfHolds(ring, 1, expected[0]));
    EXPECT_TRUE(halfHolds(ring, 0, expected[1]));
    EXPECT_EQ(streaming.counters(), (LiveCounts{2, 1, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Capture, LateWorker, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StillWriting" : "WentRound"; });

// Playback plays a half only when it holds a block newer than any played: the first half second and a
// half the worker did not deliver play as silence (the latter an underrun). The worker does not write into
// the half that is playing, and the stop's wake-up decodes nothing.
TEST_F(StreamingTest, PlaybackPlaysOnlyHalvesThatAreReady) {
    ASSERT_TRUE(streaming.setStreaming(true));
    const std::vector<std::vector<std::uint8_t>> in = {
        test::cd4LikeCapture(0, 24000), test::cd4LikeCapture(24000, 24000), test::cd4LikeCapture(48000, 24000)};
    const auto expected = decodeInTurn({in[0], in[1]}, window.controls);
    const std::vector<std::uint8_t> silentHalf(kPlaybackHalfBytes, 0);
    // Playback starts just before capture: while capture fills a half, playback plays the other.
    EXPECT_EQ(layer.playPlayback(kPlaybackHalfBytes), silentHalf);
    ASSERT_TRUE(layer.fillCaptureHalf(0, in[0]));
    ASSERT_TRUE(window.waitForBlocks(1));
    EXPECT_EQ(layer.playPlayback(kPlaybackHalfBytes), silentHalf);
    EXPECT_EQ(streaming.counters().underruns, 0u) << "the first half second is no underrun";
    ASSERT_TRUE(layer.fillCaptureHalf(1, in[1]));
    ASSERT_TRUE(window.waitForBlocks(2));

    constexpr std::uint32_t kPart = 12000;
    const auto begin = layer.playPlayback(kPart);
    EXPECT_TRUE(std::equal(begin.begin(), begin.end(), expected[0].begin()));
    // The capture completes half 0 again while playback is still inside it: too late for that block.
    ASSERT_TRUE(layer.fillCaptureHalf(0, in[2]));
    ASSERT_TRUE(waitForCounts(streaming, [](const LiveCounts& c) { return c.blocksLate == 1; }));
    const auto rest = layer.playPlayback(kPlaybackHalfBytes - kPart);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected[0].begin() + kPart)) << "no splice";
    EXPECT_EQ(layer.playPlayback(kPlaybackHalfBytes), expected[1]);
    // Half 0 still holds block 1, played already.
    EXPECT_EQ(layer.playPlayback(kPlaybackHalfBytes), silentHalf);
    EXPECT_EQ(streaming.counters(), (LiveCounts{2, 1, 0, 1, 0}));

    streaming.setStreaming(false);
    EXPECT_EQ(window.blocks().size(), 2u);
    EXPECT_EQ(streaming.counters(), (LiveCounts{2, 1, 0, 1, 0}));
}

// A stop that finds the worker inside a block lets it finish that block, and no other follows.
TEST_F(StreamingTest, StopDuringABlockEndsAfterIt) {
    ASSERT_TRUE(streaming.setStreaming(true));
    window.closeGate();
    layer.fillCaptureHalf(1, test::cd4LikeCapture(0, 24000));
    ASSERT_TRUE(window.waitForControlReads(1));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window.openGate();
    });
    const auto took = timedStop();
    opener.join();
    EXPECT_GE(took.count(), 500);
    EXPECT_EQ(window.blocks().size(), 1u);
    EXPECT_EQ(window.shown().back(), TestWindow::Shown::CarrierOff);
    EXPECT_EQ(layer.live(), FakeSoundLayer::Live{});
}

}  // namespace
}  // namespace quadmira::audio
