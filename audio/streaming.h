#pragma once
// Live decoding: starting and stopping the capture and playback rings, and the worker thread that decodes
// each half of the capture ring into the same half of the playback ring.
//
// setStreaming runs on the UI thread only. While streaming, one worker thread waits for the capture ring's
// half events and decodes; nothing else touches the Decoder until the worker has ended.
//
// The events only wake the worker: what it decodes follows the halves' gates (half_gate.h). At each wake-up
// it decodes every block the capture has published and it has not decoded yet, oldest first; a block the
// capture has begun to overwrite, or whose playback half is already playing, is counted late and left.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "audio/auto_reset_event.h"
#include "audio/device_lists.h"
#include "audio/live_counters.h"
#include "audio/sound_layer.h"
#include "audio/window_port.h"
#include "decoder/decoder.h"

namespace quadmira::audio {

inline constexpr std::uint32_t kCaptureRingBytes = 288000;   // 48000 frames of 6 bytes, half a second
inline constexpr std::uint32_t kPlaybackRingBytes = 576000;  // 48000 frames of 12 bytes, half a second
inline constexpr std::uint32_t kCaptureHalfBytes = kCaptureRingBytes / 2;
inline constexpr std::uint32_t kPlaybackHalfBytes = kPlaybackRingBytes / 2;
inline constexpr int kStopPauseMs = 500;

class Streaming {
  public:
    // All four must outlive this object. The devices opened are those selected in `lists` at each start.
    Streaming(SoundLayer& layer, decoder::Decoder& decoder, WindowPort& window, const DeviceLists& lists);
    // Stops streaming and releases whatever is held.
    ~Streaming();
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;

    // on = true starts streaming, false stops it; returns the new value of running(). A start that fails
    // leaves the objects of the steps before the failing one held until the next stop or start.
    bool setStreaming(bool on);
    bool running() const { return running_.load(std::memory_order_acquire); }


    // What is held now (for tests and diagnostics; UI thread).
    struct Held {
        bool captureDevice = false;
        bool captureBuffer = false;
        bool halfEvent0 = false;
        bool halfEvent1 = false;
        bool playDevice = false;
        bool playBuffer = false;
        bool workerThread = false;
        bool operator==(const Held&) const = default;
    };
    Held held() const;
    std::uint32_t captureBufferBytes() const { return captureBufferBytes_; }

    // What the live path counted over every stream of this object (live_counters.h). Any thread, any time.
    LiveCounts counters() const { return counters_.read(); }
    std::uint64_t skippedBlocks() const { return counters().blocksSkipped; }
    std::uint64_t decodedBlocks() const { return counters().blocksDecoded; }

  private:
    bool start();
    void stop();
    void releaseAll();
    void updateControls(bool r);
    void audioWorker();
    void decodePending();
    // Decodes block `block` of capture half 0 or 1 into the same half of the playback ring.
    void decodeBlock(int half, std::uint64_t block);

    SoundLayer& layer_;
    decoder::Decoder& decoder_;
    WindowPort& window_;
    const DeviceLists& lists_;

    std::atomic<bool> running_{false};
    std::unique_ptr<CaptureDevice> captureDevice_;
    std::unique_ptr<CaptureRing> captureBuffer_;
    std::uint32_t captureBufferBytes_ = 0;
    std::unique_ptr<AutoResetEvent> halfEvents_[2];
    std::unique_ptr<PlaybackDevice> playDevice_;
    std::unique_ptr<PlaybackRing> playBuffer_;
    std::unique_ptr<std::thread> workerThread_;

    std::uint64_t lastBlock_ = 0;  // the newest capture block decoded or given up (worker's own)
    LiveCounters counters_;
};

}  // namespace quadmira::audio
