#include "audio/rtaudio_sound_layer.h"

#include <RtAudio.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_identity.h"
#include "audio/ring_memory.h"

namespace quadmira::audio {
namespace {

constexpr unsigned int kRate = 96000;
constexpr unsigned int kCallbackFrames = 1024;  // asked for; JACK uses its own period
constexpr float kFullScale = 8388608.0f;        // 2^23: a Sample24 s is the float s / 2^23

enum class Kind { Capture, Playback };

struct Found {
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    std::string name;
    int occurrence = 0;
    DeviceId id{};
    std::string description;
    bool isDefault = false;
};

// Only APIs whose rate is the device's own: JACK reports its server's rate and refuses any other, ALSA
// hardware devices either run at the rate or say which one they run at. PulseAudio would resample unseen.
const char* apiLabel(RtAudio::Api api) {
    return api == RtAudio::UNIX_JACK ? "JACK" : "ALSA";
}

std::vector<RtAudio::Api> usableApis() {
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<RtAudio::Api> out;
    for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_ALSA})
        if (std::find(compiled.begin(), compiled.end(), api) != compiled.end()) out.push_back(api);
    return out;
}

unsigned int channelsNeeded(Kind kind) {
    return kind == Kind::Capture ? 2u : 4u;
}

// Devices of one kind that can run the stream, in a fixed order: JACK's, then ALSA's, each in the API's
// order.
std::vector<Found> findDevices(Kind kind) {
    std::vector<Found> out;
    for (RtAudio::Api api : usableApis()) {
        try {
            RtAudio rt(api);
            rt.showWarnings(false);
            const unsigned int n = rt.getDeviceCount();
            std::map<std::string, int> seen;
            for (unsigned int i = 0; i < n; ++i) {
                const RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
                const int occurrence = seen[info.name]++;
                if (!info.probed) continue;
                if (api == RtAudio::LINUX_ALSA && info.name.rfind("hw:", 0) != 0) continue;
                const unsigned int channels =
                    kind == Kind::Capture ? info.inputChannels : info.outputChannels;
                if (channels < channelsNeeded(kind)) continue;
                if (std::find(info.sampleRates.begin(), info.sampleRates.end(), kRate) ==
                    info.sampleRates.end())
                    continue;
                Found f;
                f.api = api;
                f.name = info.name;
                f.occurrence = occurrence;
                f.id = deviceIdFor(RtAudio::getApiName(api), info.name, occurrence);
                f.description = info.name + " (" + apiLabel(api) + ")";
                f.isDefault = kind == Kind::Capture ? info.isDefaultInput : info.isDefaultOutput;
                out.push_back(std::move(f));
            }
        } catch (const std::exception&) {
            // An API that cannot be asked lists nothing.
        }
    }
    return out;
}

// The device an id stands for: all zero = the first API's default (or first) device.
const Found* pick(const std::vector<Found>& devices, const DeviceId& id) {
    if (!isDefaultDevice(id)) {
        for (const Found& f : devices)
            if (f.id == id) return &f;
        return nullptr;
    }
    if (devices.empty()) return nullptr;
    for (const Found& f : devices)
        if (f.api == devices.front().api && f.isDefault) return &f;
    return &devices.front();
}

Result enumerate(Kind kind, const DeviceCallback& callback) {
    // The default device comes first, without an id, as the enumeration's contract says.
    if (!callback(nullptr, kind == Kind::Capture ? "Default capture device" : "Default playback device"))
        return kOk;
    for (const Found& f : findDevices(kind))
        if (!callback(&f.id, f.description.c_str())) break;
    return kOk;
}

// RtAudio's index of a device now (JACK's list changes as clients come and go).
bool currentIndex(RtAudio& rt, const Found& f, unsigned int& index) {
    const unsigned int n = rt.getDeviceCount();
    int occurrence = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
        if (info.name != f.name) continue;
        if (occurrence++ == f.occurrence) {
            index = i;
            return true;
        }
    }
    return false;
}

// RtAudio reports a JACK server's shutdown through std::cerr from a libjack thread, and libjack may cancel
// that thread at any point. Through stdio, a cancel inside that write can leave stderr's lock taken for
// good, and every later message on stderr (libjack's own on the next connection attempt included) then
// blocks its thread: a stop after the server died would hang. So std::cerr writes straight to the
// descriptor, unbuffered, holding no lock; the order of messages stays as it was (stderr is unbuffered).
class DirectStderrBuffer final : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return writeAll(&ch, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override { return writeAll(s, n) ? n : 0; }

  private:
    static bool writeAll(const char* s, std::streamsize n) {
        while (n > 0) {
            const ssize_t written = ::write(STDERR_FILENO, s, static_cast<std::size_t>(n));
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            s += written;
            n -= written;
        }
        return true;
    }
};

void routeCerrAroundStdio() {
    // Once, before any stream exists; the buffer is never freed, since std::cerr may be used until exit.
    static const bool routed = [] {
        std::cerr.rdbuf(new DirectStderrBuffer);
        return true;
    }();
    (void)routed;
}

bool jackServerAlive() {
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open("quadmira-probe", static_cast<jack_options_t>(JackNoStartServer), &status);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

// Formats these rings carry: PCM, 96000 Hz, 24-bit samples in frames of channels * 3 bytes.
bool formatUsable(const WaveFormat& f, std::uint32_t bufferBytes, unsigned int channels) {
    const bool tagOk =
        f.formatTag == kFormatPcm ||
        (f.formatTag == kFormatExtensible && (f.validBitsPerSample == 24 || f.validBitsPerSample == 0));
    // Whole frames in each half: the halves are handed over between threads a half at a time.
    return tagOk && f.channels == channels && f.samplesPerSec == kRate && f.bitsPerSample == 24 &&
           f.blockAlign == channels * 3 && bufferBytes > 0 && bufferBytes % (2u * f.blockAlign) == 0;
}

std::int32_t toSample24(float v) {
    const float scaled = v * kFullScale;
    if (!(scaled > -kFullScale)) return scaled < 0 ? -8388608 : 0;  // also NaN -> 0
    if (scaled >= kFullScale - 1.0f) return 8388607;
    return static_cast<std::int32_t>(std::lrintf(scaled));
}

// Owns one RtAudio stream and gives it up without ever racing RtAudio's own JACK shutdown handler: when the
// JACK server dies, RtAudio closes the stream on a thread of its own, and touching the stream meanwhile
// would use freed memory.
class Stream {
  public:
    Stream(RtAudio::Api api) : api_(api), rt_(std::make_unique<RtAudio>(api)) { rt_->showWarnings(false); }
    ~Stream() { close(); }

    RtAudio& rt() { return *rt_; }
    bool serverGone() const { return api_ == RtAudio::UNIX_JACK && !jackServerAlive(); }

    Result start() {
        try {
            if (!rt_->isStreamOpen()) return kErrNoDevice;
            if (!rt_->isStreamRunning()) rt_->startStream();
            return kOk;
        } catch (const std::exception&) {
            return kErrGeneric;
        }
    }

    void stop() {
        if (!rt_ || serverGone()) return;
        try {
            // Abort, not stop: a stop waits for a drain that a dead device never finishes.
            if (rt_->isStreamOpen() && rt_->isStreamRunning()) rt_->abortStream();
        } catch (const std::exception&) {
        }
    }

    void close() {
        if (!rt_) return;
        if (serverGone()) {
            // Give RtAudio's shutdown thread the time to close the stream; if it does not, keep its object
            // alive for good rather than free it under that thread.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (rt_->isStreamOpen() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (rt_->isStreamOpen()) {
                (void)rt_.release();
                return;
            }
        } else {
            try {
                if (rt_->isStreamOpen()) {
                    if (rt_->isStreamRunning()) rt_->abortStream();
                    rt_->closeStream();
                }
            } catch (const std::exception&) {
            }
        }
        rt_.reset();
    }

  private:
    RtAudio::Api api_;
    std::unique_ptr<RtAudio> rt_;
};

class RtCaptureRing;

class RtCaptureNotify : public CaptureNotify {
  public:
    explicit RtCaptureNotify(CaptureCursor& cursor) : cursor_(cursor) {}
    Result setNotificationPositions(std::span<const NotifyPosition> positions) override {
        return cursor_.setPositions(positions);
    }

  private:
    CaptureCursor& cursor_;
};

class RtCaptureRing : public CaptureRing {
  public:
    RtCaptureRing(RtAudio::Api api, std::uint32_t bytes, unsigned int channels,
                  std::shared_ptr<RtAudioSoundLayer::Stats> stats, LiveCounters* counters)
        : stream_(api),
          memory_(bytes),
          cursor_(bytes),
          channels_(channels),
          stats_(std::move(stats)),
          counters_(counters) {}
    ~RtCaptureRing() override {
        cursor_.stop();
        stream_.close();
    }

    Result open(const Found& device) {
        try {
            unsigned int index = 0;
            if (!currentIndex(stream_.rt(), device, index)) return kErrNoDevice;
            RtAudio::StreamParameters in;
            in.deviceId = index;
            in.nChannels = channels_;
            RtAudio::StreamOptions options;
            options.streamName = "quadmira-capture";
            unsigned int frames = kCallbackFrames;
            stream_.rt().openStream(nullptr, &in, RTAUDIO_FLOAT32, kRate, &frames, &RtCaptureRing::callback,
                                    this, &options);
            if (stream_.rt().getStreamSampleRate() != kRate)
                return kErrBadFormat;  // closed by the destructor
            return kOk;
        } catch (const std::exception&) {
            return kErrBadFormat;
        }
    }

    Result getBufferBytes(std::uint32_t& bufferBytes) override {
        bufferBytes = memory_.size();
        return kOk;
    }
    Result queryNotify(std::unique_ptr<CaptureNotify>& notify) override {
        notify = std::make_unique<RtCaptureNotify>(cursor_);
        return kOk;
    }
    Result start() override {
        cursor_.start();
        const Result r = stream_.start();
        if (r != kOk) cursor_.stop();
        return r;
    }
    Result stop() override {
        cursor_.stop();  // no more events from here on, whatever the stream does
        stream_.stop();
        return kOk;
    }
    Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) override {
        return memory_.lock(offset, bytes, region);
    }
    Result unlock(const LockedRegion& region) override { return memory_.unlock(region); }
    HalfGate& halfGate(int half) override { return cursor_.gate(half); }

  private:
    // RtAudio's thread: interleaved floats in, Sample24 frames into the halves the worker does not hold,
    // then the events.
    static int callback(void*, void* input, unsigned int frames, double, RtAudioStreamStatus status,
                        void* user) {
        auto* self = static_cast<RtCaptureRing*>(user);
        self->stats_->captureCallbacks.fetch_add(1, std::memory_order_relaxed);
        if (status & RTAUDIO_INPUT_OVERFLOW) {
            self->stats_->captureOverflows.fetch_add(1, std::memory_order_relaxed);
            if (self->counters_ != nullptr) LiveCounters::add(self->counters_->xruns);
        }
        if (input == nullptr || !self->cursor_.capturing()) return 0;
        const auto* in = static_cast<const float*>(input);
        std::uint8_t* ring = self->memory_.data();
        const std::uint32_t frameBytes = self->channels_ * 3;
        // Runs end only at a half's end, and the halves hold whole frames: one float per 3 bytes.
        auto write = [&](std::uint32_t at, std::uint32_t first, std::uint32_t n) {
            const float* src = in + first / 3;
            std::uint8_t* p = ring + at;
            for (std::uint32_t k = 0; k < n / 3; ++k, p += 3) {
                const auto u = static_cast<std::uint32_t>(toSample24(src[k]));
                p[0] = static_cast<std::uint8_t>(u);
                p[1] = static_cast<std::uint8_t>(u >> 8);
                p[2] = static_cast<std::uint8_t>(u >> 16);
            }
        };
        const std::uint32_t set = self->cursor_.advance(frames * frameBytes, write);
        if (set) self->stats_->notificationsSet.fetch_add(set, std::memory_order_relaxed);
        return 0;
    }

    Stream stream_;
    RingMemory memory_;
    CaptureCursor cursor_;
    unsigned int channels_;
    std::shared_ptr<RtAudioSoundLayer::Stats> stats_;
    LiveCounters* counters_;
};

class RtPlaybackRing : public PlaybackRing {
  public:
    RtPlaybackRing(RtAudio::Api api, std::uint32_t bytes, unsigned int channels,
                   std::shared_ptr<RtAudioSoundLayer::Stats> stats, LiveCounters* counters)
        : stream_(api),
          memory_(bytes),
          cursor_(bytes, counters),
          channels_(channels),
          stats_(std::move(stats)),
          counters_(counters) {}
    ~RtPlaybackRing() override {
        playing_.store(false, std::memory_order_release);
        stream_.close();
    }

    Result open(const Found& device) {
        try {
            unsigned int index = 0;
            if (!currentIndex(stream_.rt(), device, index)) return kErrNoDevice;
            RtAudio::StreamParameters out;
            out.deviceId = index;
            out.nChannels = channels_;
            RtAudio::StreamOptions options;
            options.streamName = "quadmira-playback";
            unsigned int frames = kCallbackFrames;
            stream_.rt().openStream(&out, nullptr, RTAUDIO_FLOAT32, kRate, &frames, &RtPlaybackRing::callback,
                                    this, &options);
            if (stream_.rt().getStreamSampleRate() != kRate) return kErrBadFormat;
            return kOk;
        } catch (const std::exception&) {
            return kErrBadFormat;
        }
    }

    Result play() override {
        cursor_.start();  // the callback is not running yet: it starts from the ring's start
        playing_.store(true, std::memory_order_release);
        const Result r = stream_.start();
        if (r != kOk) playing_.store(false, std::memory_order_release);
        return r;
    }
    Result stop() override {
        playing_.store(false, std::memory_order_release);
        stream_.stop();
        return kOk;
    }
    Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) override {
        return memory_.lock(offset, bytes, region);
    }
    Result unlock(const LockedRegion& region) override { return memory_.unlock(region); }
    HalfGate& halfGate(int half) override { return cursor_.gate(half); }

  private:
    // RtAudio's thread: Sample24 frames out of the halves that are ready, looping, into interleaved floats;
    // silence for a half that is not.
    static int callback(void* output, void*, unsigned int frames, double, RtAudioStreamStatus status,
                        void* user) {
        auto* self = static_cast<RtPlaybackRing*>(user);
        self->stats_->playbackCallbacks.fetch_add(1, std::memory_order_relaxed);
        if (status & RTAUDIO_OUTPUT_UNDERFLOW) {
            self->stats_->playbackUnderflows.fetch_add(1, std::memory_order_relaxed);
            if (self->counters_ != nullptr) LiveCounters::add(self->counters_->xruns);
        }
        if (output == nullptr) return 0;
        auto* out = static_cast<float*>(output);
        const std::size_t samples = std::size_t{frames} * self->channels_;
        if (!self->playing_.load(std::memory_order_acquire)) {
            std::fill(out, out + samples, 0.0f);
            return 0;
        }
        const std::uint8_t* ring = self->memory_.data();
        // Runs are whole frames, as in the capture callback: one float per 3 bytes.
        auto read = [&](std::uint32_t at, std::uint32_t first, std::uint32_t n) {
            const std::uint8_t* p = ring + at;
            float* dst = out + first / 3;
            for (std::uint32_t k = 0; k < n / 3; ++k, p += 3) {
                const std::uint32_t w =
                    (std::uint32_t{p[2]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[0]} << 8);
                dst[k] = static_cast<float>(static_cast<std::int32_t>(w) >> 8) / kFullScale;
            }
        };
        auto silence = [&](std::uint32_t first, std::uint32_t n) {
            std::fill(out + first / 3, out + (first + n) / 3, 0.0f);
        };
        self->cursor_.play(frames * self->channels_ * 3, read, silence);
        return 0;
    }

    Stream stream_;
    RingMemory memory_;
    PlaybackCursor cursor_;
    unsigned int channels_;
    std::shared_ptr<RtAudioSoundLayer::Stats> stats_;
    LiveCounters* counters_;
    std::atomic<bool> playing_{false};
};

class RtCaptureDevice : public CaptureDevice {
  public:
    RtCaptureDevice(Found device, std::shared_ptr<RtAudioSoundLayer::Stats> stats)
        : device_(std::move(device)), stats_(std::move(stats)) {}
    Result createCaptureRing(const CaptureRingDesc& desc, std::unique_ptr<CaptureRing>& ring) override {
        if (!formatUsable(desc.format, desc.bufferBytes, channelsNeeded(Kind::Capture))) return kErrBadFormat;
        auto made =
            std::make_unique<RtCaptureRing>(device_.api, desc.bufferBytes, desc.format.channels, stats_,
                                            desc.counters);
        const Result r = made->open(device_);
        if (r == kOk) ring = std::move(made);
        return r;
    }

  private:
    Found device_;
    std::shared_ptr<RtAudioSoundLayer::Stats> stats_;
};

class RtPlaybackDevice : public PlaybackDevice {
  public:
    RtPlaybackDevice(Found device, std::shared_ptr<RtAudioSoundLayer::Stats> stats)
        : device_(std::move(device)), stats_(std::move(stats)) {}
    // Sharing the device with other programs is the sound server's business here; any window will do.
    Result setCooperativeLevel(std::uintptr_t, std::uint32_t) override { return kOk; }
    Result createPlaybackRing(const PlaybackRingDesc& desc, std::unique_ptr<PlaybackRing>& ring) override {
        if (!formatUsable(desc.format, desc.bufferBytes, channelsNeeded(Kind::Playback)))
            return kErrBadFormat;
        if (desc.format.formatTag == kFormatExtensible && desc.format.channelMask != kChannelMaskQuad)
            return kErrBadFormat;
        auto made =
            std::make_unique<RtPlaybackRing>(device_.api, desc.bufferBytes, desc.format.channels, stats_,
                                             desc.counters);
        const Result r = made->open(device_);
        if (r == kOk) ring = std::move(made);
        return r;
    }

  private:
    Found device_;
    std::shared_ptr<RtAudioSoundLayer::Stats> stats_;
};

}  // namespace

RtAudioSoundLayer::RtAudioSoundLayer() : stats_(std::make_shared<Stats>()) {
    routeCerrAroundStdio();
}
RtAudioSoundLayer::~RtAudioSoundLayer() = default;

Result RtAudioSoundLayer::enumeratePlaybackDevices(const DeviceCallback& callback) {
    return enumerate(Kind::Playback, callback);
}

Result RtAudioSoundLayer::enumerateCaptureDevices(const DeviceCallback& callback) {
    return enumerate(Kind::Capture, callback);
}

Result RtAudioSoundLayer::createCaptureDevice(const DeviceId& id, std::unique_ptr<CaptureDevice>& device) {
    const std::vector<Found> devices = findDevices(Kind::Capture);
    const Found* f = pick(devices, id);
    if (f == nullptr) return kErrNoDevice;
    device = std::make_unique<RtCaptureDevice>(*f, stats_);
    return kOk;
}

Result RtAudioSoundLayer::createPlaybackDevice(const DeviceId& id, std::unique_ptr<PlaybackDevice>& device) {
    const std::vector<Found> devices = findDevices(Kind::Playback);
    const Found* f = pick(devices, id);
    if (f == nullptr) return kErrNoDevice;
    device = std::make_unique<RtPlaybackDevice>(*f, stats_);
    return kOk;
}

}  // namespace quadmira::audio

// When a JACK server dies, libjack calls each client's shutdown callback on the client's own thread, and
// the thread that then closes the client (RtAudio starts one for that) cancels the first. RtAudio's callback
// writes to std::cerr; a cancel that lands inside the stream code unwinds through frames that may not be
// left that way and ends the whole process in std::terminate (or, inside stdio, leaves a lock taken). So
// every shutdown callback registered in this process runs with cancellation held off; a pending cancel acts
// as the callback returns, in libjack's own code, which is built for it. RtAudio reaches this definition
// before libjack's, as the dynamic linker looks in the program first.
namespace {

struct ShutdownRegistration {
    JackShutdownCallback callback = nullptr;
    void* arg = nullptr;
};

void shutdownWithoutCancel(void* registration) {
    int previous = PTHREAD_CANCEL_ENABLE;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    const auto* r = static_cast<const ShutdownRegistration*>(registration);
    r->callback(r->arg);
    ::pthread_setcancelstate(previous, nullptr);
}

}  // namespace

extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg) {
    using Real = void (*)(jack_client_t*, JackShutdownCallback, void*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "jack_on_shutdown"));
    if (real == nullptr) return;
    if (callback == nullptr) {
        real(client, callback, arg);
        return;
    }
    // One registration per client, kept at a fixed address (the map's nodes never move) for as long as the
    // process runs; a client address that libjack hands out again reuses its entry. Only registration takes
    // the lock: the callback reads its own entry, written before libjack can call it.
    static std::mutex lock;
    static std::map<jack_client_t*, ShutdownRegistration> registrations;
    ShutdownRegistration* registration;
    {
        const std::lock_guard<std::mutex> guard(lock);
        registration = &registrations[client];
        *registration = ShutdownRegistration{callback, arg};
    }
    real(client, &shutdownWithoutCancel, registration);
}
