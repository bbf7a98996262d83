#pragma once
// A sound layer for tests: any step can be told to fail, the test writes the capture ring and fires its
// half events, reads the playback ring, and sees which objects exist and in which order calls came.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/ring_memory.h"
#include "audio/sound_layer.h"

namespace quadmira::audio::testing {

enum class FakeStep {
    CreateCaptureDevice,
    CreateCaptureRing,
    GetBufferBytes,
    QueryNotify,
    SetNotificationPositions,
    CreatePlaybackDevice,
    SetCooperativeLevel,
    CreatePlaybackRing,
    Play,
    Start,
    CaptureLock,
    PlaybackLock,
};

struct FakeDevice {
    std::optional<DeviceId> id;              // nullopt: reported with a null id
    std::optional<std::string> description;  // nullopt: reported with a null description
};

class FakeSoundLayer : public SoundLayer {
  public:
    FakeSoundLayer();
    ~FakeSoundLayer() override;

    // --- set-up ---
    void failStep(FakeStep step, Result code = kErrGeneric);
    void clearFailures();
    // Enumeration reports these in order; `enumerateResult` is returned after the callback was run.
    std::vector<FakeDevice> playbackDevices;
    std::vector<FakeDevice> captureDevices;
    Result enumerateResult = kOk;
    // A lock that succeeds but hands out a first region shorter than asked (the rest as second region).
    void splitLocks(bool on);
    // GetBufferBytes answers this size instead of the real one (0 = the real one).
    void reportBufferBytes(std::uint32_t bytes);

    // --- driving the capture ring and reading the playback ring ---
    bool hasCaptureRing() const;
    bool captureStarted() const;  // Start called and not stopped since
    bool playbackPlaying() const;
    // Writes bytes at the capture position as a started ring would (not into a half the worker holds),
    // publishing the halves it completes and setting the notification events it passes.
    void writeCapture(std::span<const std::uint8_t> bytes);
    // Writes the capture ring's half (0: bytes 0..143999, 1: 144000..287999), publishes it as the next
    // block and sets that half's events. False (nothing written) while the worker holds the half.
    bool fillCaptureHalf(int half, std::span<const std::uint8_t> bytes);
    // Plays `bytes` bytes from the playback position as the playback callback would (silence for a half
    // that is not ready) and returns them.
    std::vector<std::uint8_t> playPlayback(std::uint32_t bytes);
    // Sets the event given for notification position i, if any.
    void fireNotification(std::size_t i);
    std::vector<std::uint32_t> notificationOffsets() const;
    std::vector<std::uint8_t> playbackBytes() const;
    void fillPlayback(std::uint8_t value);  // marks the playback ring to see what decoding left untouched
    std::vector<std::uint8_t> captureBytes() const;

    // --- what happened ---
    struct Live {
        int captureDevices = 0, captureRings = 0, notifies = 0, playbackDevices = 0, playbackRings = 0;
        bool operator==(const Live&) const = default;
    };
    Live live() const;  // objects made and not released yet
    int captureDevicesCreated() const;
    std::optional<DeviceId> lastCaptureDeviceId() const;
    std::optional<DeviceId> lastPlaybackDeviceId() const;
    std::uintptr_t lastWindowHandle() const;
    std::uint32_t lastCooperativeLevel() const;
    std::optional<CaptureRingDesc> lastCaptureDesc() const;
    std::optional<PlaybackRingDesc> lastPlaybackDesc() const;
    // Every call in order, e.g. "createCaptureDevice", "capture.start", "playback.release".
    std::vector<std::string> calls() const;
    void clearCalls();

    // --- SoundLayer ---
    Result enumeratePlaybackDevices(const DeviceCallback& callback) override;
    Result enumerateCaptureDevices(const DeviceCallback& callback) override;
    Result createCaptureDevice(const DeviceId& id, std::unique_ptr<CaptureDevice>& device) override;
    Result createPlaybackDevice(const DeviceId& id, std::unique_ptr<PlaybackDevice>& device) override;

    struct State;  // shared with the fake objects

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quadmira::audio::testing
