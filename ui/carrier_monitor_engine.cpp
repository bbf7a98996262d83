/*
 * Captures two channels into a ring of two halves and analyses each half on a worker thread. start
 * opens the device, the ring and its position notifications in that order, resets the analysis and
 * figures, then starts the worker and the capture; stop undoes this in reverse. The worker waits
 * on the two half-filled events and analyses each newly filled half under that half's gate. On
 * each new interval it fills the staging figures and copies them into the published ones under
 * publishedLock_, and latest copies them out under the same lock.
 */
#include "ui/carrier_monitor_engine.h"

#include <chrono>

#include "audio/half_gate.h"

namespace quadmira::ui {

CarrierMonitorEngine::CarrierMonitorEngine(audio::SoundLayer& layer)
    : layer_(layer),
      analysis_(std::make_unique<monitor::CarrierAnalysis>()),
      spectrum_(std::make_unique<monitor::CarrierSpectrum>()),
      staging_(std::make_unique<MonitorFigures>()),
      published_(std::make_unique<MonitorFigures>()) {}

CarrierMonitorEngine::~CarrierMonitorEngine() {
    stop();
}

std::string CarrierMonitorEngine::start(const audio::DeviceId& device) {
    // Calling stop first lets start be called while running: the old capture and worker end before
    // another device is opened.
    stop();
    // Releases whatever was created so far, newest first, and names the failed step with its code,
    // as in "... (error 5)".
    auto fail = [this](const std::string& what, audio::Result code) {
        notify_.reset();
        ring_.reset();
        device_.reset();
        return what + " (error " + std::to_string(code) + ")";
    };
    audio::Result r = layer_.createCaptureDevice(device, device_);
    if (r != audio::kOk) return fail("The capture device could not be opened", r);
    audio::CaptureRingDesc desc;
    desc.bufferBytes = kMonitorRingBytes;
    desc.format = audio::captureFormat();
    r = device_->createCaptureRing(desc, ring_);
    if (r != audio::kOk) return fail("The capture device cannot record 2 channels of 24 bits at 96000 Hz", r);
    r = ring_->queryNotify(notify_);
    if (r != audio::kOk) return fail("The capture device gives no position notifications", r);
    // There is one notification at the last byte of each half: with 57600 ring bytes these are
    // 28799 and 57599, setting halfFilled_[0] and halfFilled_[1].
    const std::uint32_t half = kMonitorRingBytes / 2;
    const audio::NotifyPosition positions[2] = {{half - 1, &halfFilled_[0]},
                                                {kMonitorRingBytes - 1, &halfFilled_[1]}};
    r = notify_->setNotificationPositions(positions);
    if (r != audio::kOk) return fail("The capture device refused the position notifications", r);

    // A fresh analysis for every start: a new device, new figures.
    analysis_ = std::make_unique<monitor::CarrierAnalysis>();
    spectrum_ = std::make_unique<monitor::CarrierSpectrum>();
    // -1 lets the first positive interval count publish, and block 0 lets any later block through.
    publishedAt_ = -1;
    lastBlock_ = 0;
    {
        std::lock_guard<std::mutex> lock(publishedLock_);
        *published_ = MonitorFigures{};
    }
    stopping_.store(false);
    worker_ = std::thread([this] { run(); });
    r = ring_->start();
    if (r != audio::kOk) {
        stop();
        return "Capturing could not be started (error " + std::to_string(r) + ")";
    }
    return {};
}

void CarrierMonitorEngine::stop() {
    // The capture stops before the join, so no further notifications are set while the worker
    // winds down.
    if (ring_) ring_->stop();
    if (worker_.joinable()) {
        stopping_.store(true);
        halfFilled_[0].set();  // wakes the worker
        worker_.join();
        // Nothing of this run may wake the next one.
        while (audio::waitForEitherFor(halfFilled_[0], halfFilled_[1], std::chrono::milliseconds(0)) >= 0) {
        }
    }
    notify_.reset();
    ring_.reset();
    device_.reset();
}

void CarrierMonitorEngine::run() {
    const std::uint32_t half = kMonitorRingBytes / 2;
    while (!stopping_.load()) {
        // The 200 ms limit makes the loop re-check stopping_ even when no half fills; a timeout
        // gives which < 0.
        const int which =
            audio::waitForEitherFor(halfFilled_[0], halfFilled_[1], std::chrono::milliseconds(200));
        if (which < 0 || stopping_.load()) continue;
        // Through the half's gate: the capture does not write into a half while it is analysed, and what
        // it wrote before publishing the half is visible here.
        audio::HalfGate& gate = ring_->halfGate(which);
        const std::uint64_t block = gate.block();
        // A half is skipped when its block is not newer than the last one analysed, as after a
        // stale event, or when its gate refuses emptying.
        if (block <= lastBlock_ || !gate.beginEmpty(block)) continue;
        lastBlock_ = block;
        audio::LockedRegion region;
        // Half 1 starts at byte 28800; a region that comes back in two pieces is analysed in
        // order.
        if (ring_->lock(static_cast<std::uint32_t>(which) * half, half, region) == audio::kOk) {
            analyse({region.first, region.firstBytes});
            if (region.second != nullptr) analyse({region.second, region.secondBytes});
            ring_->unlock(region);
        }
        // This is reached whenever beginEmpty succeeded, also when the lock failed, so the gate is
        // released in both cases.
        gate.endEmpty();
    }
}

void CarrierMonitorEngine::analyse(std::span<const std::uint8_t> capture) {
    // The settings are read at each call, so a change reaches the analysis at the next half.
    analysis_->setThreshold(threshold_.load(std::memory_order_relaxed));
    analysis_->setPregain(pregain_.load(std::memory_order_relaxed));
    analysis_->process(capture);
    spectrum_->process(capture);
    const std::int64_t interval = analysis_->intervals();
    // Publishes only when the interval count has changed to a positive value, so at most once per
    // interval.
    if (interval != publishedAt_ && interval > 0) {
        publishedAt_ = interval;
        publish();
    }
}

void CarrierMonitorEngine::publish() {
    // The staging figures are filled without the lock, so the window waits only for the final
    // copy.
    MonitorFigures& f = *staging_;
    f.frames = analysis_->frames();
    f.threshold = analysis_->settings().threshold;
    f.pregain = analysis_->settings().pregain;
    for (int side = 0; side < 2; ++side) {
        f.sides[side] = analysis_->figures(side);
        f.tracePoints[side] = analysis_->trace(side, f.trace[side].data());
        spectrum_->compute(side, f.spectrum[side].data());
    }
    std::lock_guard<std::mutex> lock(publishedLock_);
    *published_ = f;
}

void CarrierMonitorEngine::latest(MonitorFigures& out) const {
    std::lock_guard<std::mutex> lock(publishedLock_);
    out = *published_;
}

}  // namespace quadmira::ui
