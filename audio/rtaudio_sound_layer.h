#pragma once
// The sound layer on the system's sound devices, through RtAudio: JACK first, then ALSA hardware devices.
//
// Devices are listed only when they can capture 2 channels (or play 4) at exactly 96000 Hz; a device that
// cannot run at 96000 Hz makes its open step fail rather than be resampled, since a rate conversion would
// destroy the 30 kHz carrier. Sound servers that may convert the rate on their own (PulseAudio, ALSA's
// "default" and plug devices) are not used.
//
// The RtAudio callbacks only copy between RtAudio's buffers and the rings and set the half events: they
// allocate nothing, take no lock and never wait.
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/sound_layer.h"

namespace quadmira::audio {

class RtAudioSoundLayer : public SoundLayer {
  public:
    // Counters of what the callbacks saw, for the soak test and diagnostics.
    struct Stats {
        std::atomic<std::uint64_t> notificationsSet{0};  // half events set by the capture ring
        std::atomic<std::uint64_t> captureOverflows{0};  // callbacks that reported lost input
        std::atomic<std::uint64_t> playbackUnderflows{0};
        // Every call of the callbacks: a count that stops growing means the device or its server is gone.
        std::atomic<std::uint64_t> captureCallbacks{0};
        std::atomic<std::uint64_t> playbackCallbacks{0};
    };

    RtAudioSoundLayer();
    ~RtAudioSoundLayer() override;

    Result enumeratePlaybackDevices(const DeviceCallback& callback) override;
    Result enumerateCaptureDevices(const DeviceCallback& callback) override;
    Result createCaptureDevice(const DeviceId& id, std::unique_ptr<CaptureDevice>& device) override;
    Result createPlaybackDevice(const DeviceId& id, std::unique_ptr<PlaybackDevice>& device) override;

    const Stats& stats() const { return *stats_; }

  private:
    std::shared_ptr<Stats> stats_;
};

}  // namespace quadmira::audio
