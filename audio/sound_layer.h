#pragma once
// The sound operations streaming is built on: devices, a capture ring with position notifications, a looping
// playback ring, and locking of ring regions. Every operation returns 0 for success and anything else
// (negative or positive) for failure. Objects are given up by destroying them (Release).
//
// The real implementation runs on RtAudio (rtaudio_sound_layer.h); tests use a fake that can be told to fail
// any step (testing/fake_sound_layer.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "audio/device_id.h"

namespace quadmira::audio {

class AutoResetEvent;
class HalfGate;
class LiveCounters;

using Result = std::int32_t;
inline constexpr Result kOk = 0;
// Failure codes of the real layer; a fake may return any non-zero value.
inline constexpr Result kErrGeneric = -1;
inline constexpr Result kErrInvalidParam = -2;
inline constexpr Result kErrNoDevice = -3;     // no such device, or it went away
inline constexpr Result kErrBadFormat = -4;    // format, channel count or rate the device cannot run
inline constexpr Result kErrInvalidCall = -5;  // wrong state (e.g. notifications set while capturing)

inline constexpr std::uint16_t kFormatPcm = 1;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;
inline constexpr std::uint32_t kChannelMaskQuad = 0x33;  // front-left, front-right, back-left, back-right

// PCM stream format (the fields of a wave format record; the extensible sub-format is always PCM).
struct WaveFormat {
    std::uint16_t formatTag = kFormatPcm;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t validBitsPerSample = 0;  // extensible only
    std::uint32_t channelMask = 0;         // extensible only
};

// 2 channels, 96000 Hz, 24 bits, 6-byte frames (left, right).
WaveFormat captureFormat();
// 4 channels (mask 0x33), 96000 Hz, 24 bits, 12-byte frames (front-left, front-right, rear-left, rear-right).
WaveFormat playbackFormat();

// Rings of these layers hold whole frames in each half (bufferBytes a multiple of 2 * blockAlign).
struct CaptureRingDesc {
    std::uint32_t flags = 0;
    std::uint32_t bufferBytes = 0;
    WaveFormat format;
    LiveCounters* counters = nullptr;  // where the callback counts xruns; must outlive the ring
};

inline constexpr std::uint32_t kPlaybackRingFlags = 0x81C0;  // pan | volume | position notify | global focus

struct PlaybackRingDesc {
    std::uint32_t flags = kPlaybackRingFlags;
    std::uint32_t bufferBytes = 0;
    WaveFormat format;
    LiveCounters* counters = nullptr;  // where the callback counts underruns and xruns; must outlive the ring
};

inline constexpr std::uint32_t kCooperativePriority = 2;

// What Lock hands out: the range as one or two regions (the second when the range wraps round the end).
struct LockedRegion {
    std::uint8_t* first = nullptr;
    std::uint32_t firstBytes = 0;
    std::uint8_t* second = nullptr;
    std::uint32_t secondBytes = 0;
};

// Each time the capture position passes byte `offset` of the ring (that byte has been written), `event` is
// set.
struct NotifyPosition {
    std::uint32_t offset = 0;
    AutoResetEvent* event = nullptr;
};

class CaptureNotify {
  public:
    virtual ~CaptureNotify() = default;
    // Only while the ring is stopped. The events must outlive the ring's capturing.
    virtual Result setNotificationPositions(std::span<const NotifyPosition> positions) = 0;
};

class CaptureRing {
  public:
    virtual ~CaptureRing() = default;
    virtual Result getBufferBytes(std::uint32_t& bufferBytes) = 0;  // the ring's size on success
    virtual Result queryNotify(std::unique_ptr<CaptureNotify>& notify) = 0;
    // Fills the ring from its start, looping, until stopped.
    virtual Result start() = 0;
    // A stopped ring sets no more events.
    virtual Result stop() = 0;
    virtual Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) = 0;
    virtual Result unlock(const LockedRegion& region) = 0;
    // Half 0 or 1: the capture publishes each half it has filled as the next block (1, 2, 3, ...) and does
    // not write a half its reader holds (half_gate.h). Read a half's bytes only while holding it.
    virtual HalfGate& halfGate(int half) = 0;
};

class PlaybackRing {
  public:
    virtual ~PlaybackRing() = default;
    // Plays the ring from its start, looping, until stopped.
    virtual Result play() = 0;
    virtual Result stop() = 0;
    virtual Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) = 0;
    // The bytes written into the regions are played.
    virtual Result unlock(const LockedRegion& region) = 0;
    // Half 0 or 1: write a half only while holding it (beginFill), and publish it with the number of the
    // capture block it came from; playback plays a half only if it holds a block newer than any played.
    virtual HalfGate& halfGate(int half) = 0;
};

class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;
    virtual Result createCaptureRing(const CaptureRingDesc& desc, std::unique_ptr<CaptureRing>& ring) = 0;
};

class PlaybackDevice {
  public:
    virtual ~PlaybackDevice() = default;
    virtual Result setCooperativeLevel(std::uintptr_t windowHandle, std::uint32_t level) = 0;
    virtual Result createPlaybackRing(const PlaybackRingDesc& desc, std::unique_ptr<PlaybackRing>& ring) = 0;
};

// Called synchronously once per device until it returns false. `id` or `description` (UTF-8) may be null:
// the default device of the kind comes first, with a null id.
using DeviceCallback = std::function<bool(const DeviceId* id, const char* description)>;

class SoundLayer {
  public:
    virtual ~SoundLayer() = default;
    virtual Result enumeratePlaybackDevices(const DeviceCallback& callback) = 0;
    virtual Result enumerateCaptureDevices(const DeviceCallback& callback) = 0;
    // An all-zero id opens the default device of its kind.
    virtual Result createCaptureDevice(const DeviceId& id, std::unique_ptr<CaptureDevice>& device) = 0;
    virtual Result createPlaybackDevice(const DeviceId& id, std::unique_ptr<PlaybackDevice>& device) = 0;
};

}  // namespace quadmira::audio
