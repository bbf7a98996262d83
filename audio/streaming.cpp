#include "audio/streaming.h"

#include <pthread.h>

#include <chrono>
#include <span>
#include <system_error>

#include "audio/half_gate.h"
#include "decoder/block_decode.h"

namespace quadmira::audio {

Streaming::Streaming(SoundLayer& layer, decoder::Decoder& decoder, WindowPort& window,
                     const DeviceLists& lists)
    : layer_(layer), decoder_(decoder), window_(window), lists_(lists) {}

Streaming::~Streaming() {
    // The window may already be half gone: stop and release without touching its controls.
    stop();
}

bool Streaming::setStreaming(bool on) {
    bool r = false;
    if (on) {
        // A second start while running would replace rings the worker is using; keep the running stream.
        r = running() || start();
    } else {
        stop();
    }
    updateControls(r);
    return r;
}

Streaming::Held Streaming::held() const {
    Held h;
    h.captureDevice = captureDevice_ != nullptr;
    h.captureBuffer = captureBuffer_ != nullptr;
    h.halfEvent0 = halfEvents_[0] != nullptr;
    h.halfEvent1 = halfEvents_[1] != nullptr;
    h.playDevice = playDevice_ != nullptr;
    h.playBuffer = playBuffer_ != nullptr;
    h.workerThread = workerThread_ != nullptr;
    return h;
}

// Leftovers of an earlier failed start (no worker exists then): rings before their devices, the capture ring
// before the events it may still point at.
void Streaming::releaseAll() {
    captureBuffer_.reset();
    captureDevice_.reset();
    halfEvents_[0].reset();
    halfEvents_[1].reset();
    playBuffer_.reset();
    playDevice_.reset();
}

bool Streaming::start() {
    releaseAll();

    // 1. Formats and ring descriptions.
    CaptureRingDesc captureDesc;
    captureDesc.bufferBytes = kCaptureRingBytes;
    captureDesc.format = captureFormat();
    captureDesc.counters = &counters_;
    PlaybackRingDesc playbackDesc;
    playbackDesc.bufferBytes = kPlaybackRingBytes;
    playbackDesc.format = playbackFormat();
    playbackDesc.counters = &counters_;

    // 2. Capture device.
    if (layer_.createCaptureDevice(lists_.selectedRecDevice(), captureDevice_) != kOk) {
        captureDevice_.reset();
        return false;
    }
    // 3. Capture ring.
    if (captureDevice_->createCaptureRing(captureDesc, captureBuffer_) != kOk) {
        captureBuffer_.reset();
        return false;
    }
    // 4. Its size, as the ring reports it; a failed query keeps the size recorded before.
    std::uint32_t reported = 0;
    if (captureBuffer_->getBufferBytes(reported) == kOk) captureBufferBytes_ = reported;
    // 5. The two half events.
    halfEvents_[0] = std::make_unique<AutoResetEvent>();
    halfEvents_[1] = std::make_unique<AutoResetEvent>();
    // 6. Notification interface.
    std::unique_ptr<CaptureNotify> notify;
    if (captureBuffer_->queryNotify(notify) != kOk) return false;
    // 7. Wake-ups when the capture position passes the middle and the end of the ring. Without a size from
    // the ring (never reported so far), the size asked for is used, so that the stream is not left silent.
    const std::uint32_t ringBytes = captureBufferBytes_ != 0 ? captureBufferBytes_ : captureDesc.bufferBytes;
    const NotifyPosition positions[2] = {{ringBytes / 2 - 1, halfEvents_[0].get()},
                                         {ringBytes - 1, halfEvents_[1].get()}};
    notify->setNotificationPositions(positions);
    notify.reset();
    // 8. Playback device.
    if (layer_.createPlaybackDevice(lists_.selectedPlayDevice(), playDevice_) != kOk) {
        playDevice_.reset();
        return false;
    }
    // 9. Cooperative level with the window.
    if (playDevice_->setCooperativeLevel(window_.nativeHandle(), kCooperativePriority) != kOk) return false;
    // 10. Looping playback ring.
    if (playDevice_->createPlaybackRing(playbackDesc, playBuffer_) != kOk) {
        playBuffer_.reset();
        return false;
    }
    // 11. The worker's loop condition; the new rings number their blocks from 1.
    lastBlock_ = 0;
    counters_.stopping.store(false, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
    // 12. The worker. A thread that cannot be made does not fail the start (nothing would then decode).
    try {
        workerThread_ = std::make_unique<std::thread>([this] { audioWorker(); });
    } catch (const std::system_error&) {
        workerThread_.reset();
    }
    // 13. Only the capture ring wakes the worker, and it starts below: the reset comes before any decoding.
    decoder_.resetPhase();
    // 14, 15. Playback first, then capture, both looping; results do not decide the outcome.
    playBuffer_->play();
    captureBuffer_->start();
    return true;
}

void Streaming::stop() {
    running_.store(false, std::memory_order_release);
    counters_.stopping.store(true, std::memory_order_relaxed);
    if (captureDevice_ || captureBuffer_) {
        if (captureBuffer_) captureBuffer_->stop();
        if (halfEvents_[0]) {
            // Wakes a waiting worker, which decodes what the capture completed before it stopped (nothing
            // twice, nothing into a half that is playing) and then sees running false.
            halfEvents_[0]->set();
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopPauseMs));
        }
        if (workerThread_) {
            workerThread_->join();
            workerThread_.reset();
        }
        captureBuffer_.reset();
        captureDevice_.reset();
        halfEvents_[0].reset();
        halfEvents_[1].reset();
    }
    if (playBuffer_) {
        playBuffer_->stop();
        playBuffer_.reset();
    }
    playDevice_.reset();
}

void Streaming::updateControls(bool r) {
    window_.setStartStopControls(r);
    running_.store(r, std::memory_order_release);
}

void Streaming::audioWorker() {
    pthread_setname_np(pthread_self(), "quadmira-worker");  // found by name in CPU measurements
    AutoResetEvent& e0 = *halfEvents_[0];
    AutoResetEvent& e1 = *halfEvents_[1];
    while (running_.load(std::memory_order_acquire)) {
        // Every wake-up looks at the halves, whatever running says meanwhile.
        const int which = waitForEither(e0, e1);
        if (which == 0 || which == 1) decodePending();
    }
    window_.showCarrier(false);
}

void Streaming::decodePending() {
    if (!captureBuffer_ || !playBuffer_) return;
    for (;;) {
        // The oldest block the capture halves hold that is newer than the last one decoded.
        int half = -1;
        std::uint64_t block = 0;
        for (int h = 0; h < 2; ++h) {
            const std::uint64_t b = captureBuffer_->halfGate(h).block();
            if (b > lastBlock_ && (half < 0 || b < block)) {
                half = h;
                block = b;
            }
        }
        if (half < 0) return;
        // Numbers skipped were blocks overwritten (or dropped by the capture) before the worker came to them.
        if (block > lastBlock_ + 1) LiveCounters::add(counters_.blocksLate, block - lastBlock_ - 1);
        lastBlock_ = block;
        decodeBlock(half, block);
    }
}

void Streaming::decodeBlock(int half, std::uint64_t block) {
    const auto h = static_cast<std::uint32_t>(half);

    // 1. The controls, once per block.
    const decoder::ControlValues controls = window_.controlValues();

    // 2. Both halves, through their gates: the capture half only if it still holds this block and the
    // capture is not writing into it again, the playback half only if playback is not playing it.
    HalfGate& captureGate = captureBuffer_->halfGate(half);
    HalfGate& playbackGate = playBuffer_->halfGate(half);
    if (!captureGate.beginEmpty(block)) {
        LiveCounters::add(counters_.blocksLate);
        return;
    }
    if (!playbackGate.beginFill()) {
        captureGate.endEmpty();
        LiveCounters::add(counters_.blocksLate);
        return;
    }

    // 3. The decoding needs each half as one region: when a lock fails or hands back a first region shorter
    // than the half, this block is skipped and both rings are left as they are (playback then plays that
    // half as silence: it holds no newer block).
    LockedRegion capture{};
    LockedRegion playback{};
    const Result captureLock = captureBuffer_->lock(kCaptureHalfBytes * h, kCaptureHalfBytes, capture);
    const Result playbackLock = playBuffer_->lock(kPlaybackHalfBytes * h, kPlaybackHalfBytes, playback);
    const bool captureWhole =
        captureLock == kOk && capture.first != nullptr && capture.firstBytes >= kCaptureHalfBytes;
    const bool playbackWhole =
        playbackLock == kOk && playback.first != nullptr && playback.firstBytes >= kPlaybackHalfBytes;
    if (!captureWhole || !playbackWhole) {
        if (captureLock == kOk) captureBuffer_->unlock(capture);
        if (playbackLock == kOk) playBuffer_->unlock(playback);
        playbackGate.cancelFill();
        captureGate.endEmpty();
        LiveCounters::add(counters_.blocksSkipped);
        return;
    }

    // 4. The decoding proper.
    const decoder::BlockResult result =
        decoder::decodeFrames(decoder_, std::span<const std::uint8_t>(capture.first, kCaptureHalfBytes),
                              std::span<std::uint8_t>(playback.first, kPlaybackHalfBytes), controls);

    // 5. Unlock with the regions the locks returned; the playback half now holds this block.
    captureBuffer_->unlock(capture);
    playBuffer_->unlock(playback);
    playbackGate.endFill(block);
    captureGate.endEmpty();
    LiveCounters::add(counters_.blocksDecoded);

    // 6. Meters (levCH1..levCH4) and the carrier flag, handed over without waiting for the UI thread.
    window_.showCarrierBySide(result.carrierBySide);
    window_.showBlock(
        {result.meterValue(0), result.meterValue(1), result.meterValue(2), result.meterValue(3)},
        result.carrierSeen);
}

}  // namespace quadmira::audio
