#pragma once
// The live side of quadmira-monitor: captures two channels at 96 kHz from a chosen device and analyses
// them on a worker thread of its own, off the sound callback. The callback only copies into the capture
// ring and sets its events (audio/sound_layer.h); the worker analyses each 50 ms half of the ring as soon
// as it is filled, and publishes the figures about ten times a second. The window takes a copy of the
// latest figures whenever it repaints. Nothing is allocated once capturing runs; the worker never waits on
// the window (the hand-over is a copy under a lock that either side holds only for the copy).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/auto_reset_event.h"
#include "audio/device_id.h"
#include "audio/sound_layer.h"
#include "monitor/carrier_analysis.h"
#include "monitor/carrier_spectrum.h"

namespace quadmira::ui {

inline constexpr int kMonitorHalfFrames = 4800;  // 50 ms
inline constexpr std::uint32_t kMonitorRingBytes = 2 * kMonitorHalfFrames * 6;

struct MonitorFigures {
    std::int64_t frames = 0;  // analysed since the start
    int threshold = 0;
    int pregain = 0;
    std::array<monitor::SideFigures, 2> sides{};
    std::array<std::array<float, monitor::kTracePoints>, 2> trace{};  // mean level per 100 ms, oldest first
    std::array<int, 2> tracePoints{};
    std::array<std::array<float, monitor::CarrierSpectrum::kBins>, 2> spectrum{};  // dBFS
};

class CarrierMonitorEngine {
  public:
    explicit CarrierMonitorEngine(audio::SoundLayer& layer);
    ~CarrierMonitorEngine();
    CarrierMonitorEngine(const CarrierMonitorEngine&) = delete;
    CarrierMonitorEngine& operator=(const CarrierMonitorEngine&) = delete;

    // Opens the capture device (all-zero id: the default one) and starts capturing. Returns an empty text
    // on success, else what failed, for the user.
    std::string start(const audio::DeviceId& device);
    void stop();
    bool running() const { return worker_.joinable(); }

    // Take effect at the next half.
    void setThreshold(int threshold) { threshold_.store(threshold, std::memory_order_relaxed); }
    void setPregain(int pregain) { pregain_.store(pregain, std::memory_order_relaxed); }

    // The latest published figures.
    void latest(MonitorFigures& out) const;

    // The worker's step, public for tests that feed frames without a device: analyses whole CaptureFrames
    // and publishes when 100 ms have passed since the last publication.
    void analyse(std::span<const std::uint8_t> capture);

  private:
    void run();
    void publish();

    audio::SoundLayer& layer_;
    std::unique_ptr<audio::CaptureDevice> device_;
    std::unique_ptr<audio::CaptureRing> ring_;
    std::unique_ptr<audio::CaptureNotify> notify_;
    std::array<audio::AutoResetEvent, 2> halfFilled_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> threshold_{0};
    std::atomic<int> pregain_{0};

    // Worker's own.
    std::unique_ptr<monitor::CarrierAnalysis> analysis_;
    std::unique_ptr<monitor::CarrierSpectrum> spectrum_;
    std::unique_ptr<MonitorFigures> staging_;
    std::int64_t publishedAt_ = -1;
    std::uint64_t lastBlock_ = 0;  // the newest capture block analysed (worker thread only)

    mutable std::mutex publishedLock_;
    std::unique_ptr<MonitorFigures> published_;
};

}  // namespace quadmira::ui
