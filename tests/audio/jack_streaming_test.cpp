// Streaming through a real JACK server on its dummy driver: the server, a test client that plays into the
// program's capture ports and records its four outputs, and the RtAudio sound layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "audio/device_identity.h"
#include "audio/rtaudio_sound_layer.h"
#include "audio/streaming.h"
#include "decoder/block_decode.h"
#include "tests/audio/jack_loop.h"
#include "tests/audio/jack_server.h"
#include "tests/audio/offline_match.h"
#include "tests/audio/test_signal.h"
#include "tests/audio/test_window.h"

namespace quadmira::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::JackLoop;
using test::JackServer;
using test::TestWindow;

class ListView : public DeviceListView {
  public:
    void appendDeviceItem(DeviceKind kind, const std::string& d) override {
        (kind == DeviceKind::Playback ? play : rec).push_back(d);
    }
    void showDeviceText(DeviceKind, const std::string&) override {}
    int indexOf(DeviceKind kind, const std::string& d) const {
        const auto& v = kind == DeviceKind::Playback ? play : rec;
        const auto it = std::find(v.begin(), v.end(), d);
        return it == v.end() ? -1 : static_cast<int>(it - v.begin());
    }
    std::vector<std::string> play, rec;
};

// Which objects a failed start left: they tell the step that failed.
std::string describe(const Streaming::Held& h) {
    return std::string("held after the start: captureDevice ") + (h.captureDevice ? "yes" : "no") +
           ", captureBuffer " + (h.captureBuffer ? "yes" : "no") + ", playDevice " +
           (h.playDevice ? "yes" : "no") + ", playBuffer " + (h.playBuffer ? "yes" : "no");
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ready();
}

// Plays a CD-4-like signal through the program and checks that what comes out is, sample for sample, the
// block decoder's output for the same samples: no half lost, none decoded twice.
TEST(JackStreaming, OutputEqualsTheOfflineDecode) {
    JackServer server("e2e");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    constexpr int kSignalFrames = 3 * 96000;
    std::vector<std::int32_t> left(kSignalFrames), right(kSignalFrames);
    for (int i = 0; i < kSignalFrames; ++i) {
        left[static_cast<std::size_t>(i)] = test::cd4LikeSample(i, 0);
        right[static_cast<std::size_t>(i)] = test::cd4LikeSample(i, 1);
    }
    // The test client takes 25 ms over each 10.7 ms cycle, and the synchronous server waits for it: the
    // stream runs at about a third of real time. What is checked is that every half comes out exactly,
    // which a sanitized build on a busy machine could not promise at full speed (the soak run checks that).
    // ThreadSanitizer slows the decoding most: there the stream runs at about a sixth of real time.
#if defined(__SANITIZE_THREAD__)
    constexpr unsigned kCycleSleepUs = 60000;
#else
    constexpr unsigned kCycleSleepUs = 25000;
#endif
    JackLoop loop(left, right, 20 * 96000, kCycleSleepUs);
    ASSERT_TRUE(loop.open(&why)) << why;

    RtAudioSoundLayer layer;
    ListView view;
    DeviceLists lists(view);
    lists.enumerate(layer);
    // The test client is a device of both kinds; so is the dummy driver's "system".
    const int playIndex = view.indexOf(DeviceKind::Playback, "qmtest (JACK)");
    const int recIndex = view.indexOf(DeviceKind::Capture, "qmtest (JACK)");
    ASSERT_GE(playIndex, 0);
    ASSERT_GE(recIndex, 0);
    EXPECT_GE(view.indexOf(DeviceKind::Playback, "system (JACK)"), 0);
    EXPECT_GE(view.indexOf(DeviceKind::Capture, "system (JACK)"), 0);
    std::int32_t playDevNum = -1, recDevNum = -1;
    lists.playDevListSelect(playIndex, playDevNum);
    lists.recDevListSelect(recIndex, recDevNum);
    EXPECT_EQ(lists.selectedRecDevice(), deviceIdFor("jack", "qmtest", 0));

    decoder::Decoder decoder;
    TestWindow window;
    Streaming streaming(layer, decoder, window, lists);
    ASSERT_TRUE(streaming.setStreaming(true)) << describe(streaming.held());

    // Exactly the test client's outputs into the capture ports, the playback ports into its inputs.
    const auto capturePorts = loop.ports("quadmira-capture", JackPortIsInput);
    const auto playbackPorts = loop.ports("quadmira-playback", JackPortIsOutput);
    ASSERT_EQ(capturePorts.size(), 2u);
    ASSERT_EQ(playbackPorts.size(), 4u);
    ASSERT_TRUE(loop.rewire({{"qmtest:src_1", capturePorts[0]},
                             {"qmtest:src_2", capturePorts[1]},
                             {playbackPorts[0], "qmtest:rec_1"},
                             {playbackPorts[1], "qmtest:rec_2"},
                             {playbackPorts[2], "qmtest:rec_3"},
                             {playbackPorts[3], "qmtest:rec_4"}}));
    const std::size_t goFrame = loop.recordedFrames();
    loop.go();
    // The signal, the half second through the rings and a good tail.
    const std::size_t wanted = goFrame + kSignalFrames + 96000 + 48000;
    ASSERT_TRUE(waitUntil([&] { return loop.recordedFrames() >= wanted; }, 240s));
    // What the stop itself plays is not compared.
    const std::size_t frames = loop.recordedFrames();
    const LiveCounts whilePlaying = streaming.counters();
    streaming.setStreaming(false);

    std::vector<std::int32_t> rec[4];
    for (int k = 0; k < 4; ++k) {
        rec[k] = loop.recording(k);
        rec[k].resize(frames);
    }

    // The expected stream: the block decoder on a fresh decoder, over the signal and the silence after it.
    const test::OfflineComparison match =
        test::compareWithOfflineDecode(rec, frames, left, right, kSignalFrames + 3 * 96000, window.controls);
    ASSERT_TRUE(match.somethingCameOut) << "nothing came out";
    ASSERT_TRUE(match.aligned) << "the start of the output matches no alignment of the offline decode";
    ASSERT_GE(match.compared, static_cast<std::size_t>(kSignalFrames + 48000)) << "recording too short";
    EXPECT_EQ(match.firstBad, match.compared) << "output differs from frame " << match.firstBad << " of "
                                              << match.compared << " (half " << match.firstBad / 24000 << ")";

    // Every half the capture completed was decoded once, none late or skipped; playback found every half
    // ready in time.
    const LiveCounts counts = streaming.counters();
    EXPECT_EQ(counts.blocksDecoded, layer.stats().notificationsSet.load());
    EXPECT_EQ(counts.blocksLate, 0u);
    EXPECT_EQ(counts.blocksSkipped, 0u);
    EXPECT_EQ(whilePlaying.underruns, 0u);
    std::printf("blocks decoded %llu, underruns %llu, xruns %llu\n",
                static_cast<unsigned long long>(counts.blocksDecoded),
                static_cast<unsigned long long>(counts.underruns), static_cast<unsigned long long>(counts.xruns));

    // Meters and the carrier indicator reached the window; the indicator went off at the end.
    const auto blocks = window.blocks();
    EXPECT_GE(blocks.size(), static_cast<std::size_t>(kSignalFrames / 24000));
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.carrier; }));
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const auto& b) {
        return std::all_of(b.meters.begin(), b.meters.end(), [](std::int32_t m) { return m > 0; });
    }));
    EXPECT_EQ(window.shown().back(), TestWindow::Shown::CarrierOff);
}

// The server dies under a running stream: Stop still returns promptly, and a start after the server is
// back streams again.
TEST(JackStreaming, ServerKilledWhileStreaming) {
    JackServer server("kill");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    RtAudioSoundLayer layer;
    ListView view;
    DeviceLists lists(view);
    lists.enumerate(layer);
    decoder::Decoder decoder;
    TestWindow window;
    Streaming streaming(layer, decoder, window, lists);

    // The dummy driver's ports, chosen by name so that no other sound device of the machine comes in.
    std::int32_t playDevNum = -1, recDevNum = -1;
    lists.playDevListSelect(view.indexOf(DeviceKind::Playback, "system (JACK)"), playDevNum);
    lists.recDevListSelect(view.indexOf(DeviceKind::Capture, "system (JACK)"), recDevNum);
    ASSERT_GE(playDevNum, 0);
    ASSERT_GE(recDevNum, 0);
    ASSERT_TRUE(streaming.setStreaming(true)) << describe(streaming.held());
    ASSERT_TRUE(window.waitForBlocks(2));
    server.kill();
    std::this_thread::sleep_for(200ms);

    const auto t0 = Clock::now();
    EXPECT_FALSE(streaming.setStreaming(false));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_LT(took.count(), 4000) << "stop took " << took.count() << " ms";
    std::printf("stop after the server died: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(streaming.held(), Streaming::Held{});

    // Without a server the chosen device is not there: the start fails at its first step.
    EXPECT_FALSE(streaming.setStreaming(true));
    EXPECT_EQ(streaming.held(), Streaming::Held{});

    ASSERT_TRUE(server.start(&why)) << why;
    const std::size_t before = window.blocks().size();
    ASSERT_TRUE(streaming.setStreaming(true)) << describe(streaming.held());
    EXPECT_TRUE(window.waitForBlocks(before + 2));
    EXPECT_FALSE(streaming.setStreaming(false));
}

// A server that runs at 48000 Hz offers no device: its rate would be converted, so it is not opened.
TEST(JackStreaming, DeviceAtAnotherRateIsNotOpened) {
    JackServer server("rate", 48000);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    RtAudioSoundLayer layer;
    ListView view;
    DeviceLists lists(view);
    lists.enumerate(layer);
    for (const auto* list : {&view.play, &view.rec})
        for (const std::string& d : *list) EXPECT_EQ(d.find("(JACK)"), std::string::npos) << d;
    std::unique_ptr<CaptureDevice> capture;
    std::unique_ptr<PlaybackDevice> playback;
    EXPECT_NE(layer.createCaptureDevice(deviceIdFor("jack", "system", 0), capture), kOk);
    EXPECT_NE(layer.createPlaybackDevice(deviceIdFor("jack", "system", 0), playback), kOk);
    EXPECT_EQ(capture, nullptr);
}

}  // namespace
}  // namespace quadmira::audio
