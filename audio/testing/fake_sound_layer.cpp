/*
 * A test double for the sound layer, in which every device, ring and notify object shares one
 * State with the FakeSoundLayer through a shared_ptr, and one mutex guards all of it. Most calls
 * record their name in State::calls and ask State::outcome whether a configured failure applies.
 * Each constructor bumps a live count and each destructor lowers it. The test then drives the
 * newest capture ring by writing its memory and publishing halves through its cursor and gates,
 * and it reads the newest playback ring through its cursor.
 */
#include "audio/testing/fake_sound_layer.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "audio/auto_reset_event.h"

namespace quadmira::audio::testing {

class FakeCaptureRing;
class FakePlaybackRing;

// The fake objects hold this by shared_ptr, so it lives as long as the last of them. The object
// constructors change it without locking because they run inside create calls that already hold
// the mutex; destructors lock for themselves.
struct FakeSoundLayer::State {
    mutable std::mutex mutex;
    std::map<FakeStep, Result> failures;
    bool splitLocks = false;
    std::uint32_t reportedBytes = 0;
    Live live;
    int captureDevicesCreated = 0;
    std::optional<DeviceId> lastCaptureId, lastPlaybackId;
    std::uintptr_t lastWindowHandle = 0;
    std::uint32_t lastLevel = 0;
    std::optional<CaptureRingDesc> lastCaptureDesc;
    std::optional<PlaybackRingDesc> lastPlaybackDesc;
    std::vector<std::string> calls;
    // Set by each ring's constructor. A destructor clears it only while it still points at that
    // ring, so releasing an older ring leaves a newer one reachable.
    FakeCaptureRing* captureRing = nullptr;  // the newest one alive
    FakePlaybackRing* playbackRing = nullptr;

    // Called with the mutex held.
    Result outcome(FakeStep step, const char* call) {
        calls.emplace_back(call);
        const auto it = failures.find(step);
        return it == failures.end() ? kOk : it->second;
    }
};

namespace {

using State = FakeSoundLayer::State;

// The region is zeroed first, so a failed lock hands back null pointers and zero sizes. Locks look
// up failures directly and are never recorded in calls. With splitLocks, a 144000-byte lock
// becomes first 72000 plus second 72000 over the same contiguous bytes. Streaming then sees a
// first region shorter than the half and skips the block.
Result lockRing(State& s, RingMemory& memory, FakeStep step, std::uint32_t offset, std::uint32_t bytes,
                LockedRegion& region) {
    region = {};
    const auto it = s.failures.find(step);
    if (it != s.failures.end()) return it->second;
    const Result r = memory.lock(offset, bytes, region);
    if (r == kOk && s.splitLocks && region.second == nullptr && region.firstBytes > 1) {
        // Same bytes, handed out as two regions.
        region.secondBytes = region.firstBytes / 2;
        region.firstBytes -= region.secondBytes;
        region.second = region.first + region.firstBytes;
    }
    return r;
}

}  // namespace

// Keeps a reference to its ring's cursor and therefore must not outlive that ring. Streaming
// releases it right after setting positions.
class FakeCaptureNotify : public CaptureNotify {
  public:
    FakeCaptureNotify(std::shared_ptr<State> s, CaptureCursor& cursor) : s_(std::move(s)), cursor_(cursor) {
        ++s_->live.notifies;
    }
    ~FakeCaptureNotify() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("notify.release");
        --s_->live.notifies;
    }
    Result setNotificationPositions(std::span<const NotifyPosition> positions) override {
        std::lock_guard lock(s_->mutex);
        const Result r = s_->outcome(FakeStep::SetNotificationPositions, "notify.setPositions");
        if (r != kOk) return r;
        // The positions are stored in the cursor, where fillCaptureHalf, fireNotification and
        // notificationOffsets read them back.
        return cursor_.setPositions(positions);
    }

  private:
    std::shared_ptr<State> s_;
    CaptureCursor& cursor_;
};

// The members are public so that FakeSoundLayer's driving methods reach the memory and cursor
// directly; both are sized from the bufferBytes that was asked for.
class FakeCaptureRing : public CaptureRing {
  public:
    FakeCaptureRing(std::shared_ptr<State> s, std::uint32_t bytes)
        : s_(std::move(s)), memory(bytes), cursor(bytes) {
        ++s_->live.captureRings;
        s_->captureRing = this;
    }
    ~FakeCaptureRing() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("captureRing.release");
        --s_->live.captureRings;
        if (s_->captureRing == this) s_->captureRing = nullptr;
    }
    Result getBufferBytes(std::uint32_t& bufferBytes) override {
        std::lock_guard lock(s_->mutex);
        const Result r = s_->outcome(FakeStep::GetBufferBytes, "captureRing.getBufferBytes");
        // With reportBufferBytes(100000), Streaming places its notifications at 100000/2-1 = 49999
        // and 100000-1 = 99999, whatever the real ring size is.
        if (r == kOk) bufferBytes = s_->reportedBytes != 0 ? s_->reportedBytes : memory.size();
        return r;
    }
    Result queryNotify(std::unique_ptr<CaptureNotify>& notify) override {
        std::lock_guard lock(s_->mutex);
        const Result r = s_->outcome(FakeStep::QueryNotify, "captureRing.queryNotify");
        if (r == kOk) notify = std::make_unique<FakeCaptureNotify>(s_, cursor);
        return r;
    }
    Result start() override {
        std::lock_guard lock(s_->mutex);
        const Result r = s_->outcome(FakeStep::Start, "captureRing.start");
        if (r == kOk) cursor.start();
        return r;
    }
    // Stop has no FakeStep, so it cannot be made to fail; it stops the cursor, after which
    // writeCapture and fillCaptureHalf do nothing.
    Result stop() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("captureRing.stop");
        cursor.stop();
        return kOk;
    }
    Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) override {
        std::lock_guard lock(s_->mutex);
        return lockRing(*s_, memory, FakeStep::CaptureLock, offset, bytes, region);
    }
    Result unlock(const LockedRegion& region) override {
        std::lock_guard lock(s_->mutex);
        return memory.unlock(region);
    }
    // Takes no mutex: the worker reaches the gates directly while test threads hold the State
    // mutex.
    HalfGate& halfGate(int half) override { return cursor.gate(half); }

    std::shared_ptr<State> s_;
    RingMemory memory;
    CaptureCursor cursor;
};

class FakePlaybackRing : public PlaybackRing {
  public:
    // The counters come from the ring description and are handed to the playback cursor.
    FakePlaybackRing(std::shared_ptr<State> s, std::uint32_t bytes, LiveCounters* counters)
        : s_(std::move(s)), memory(bytes), cursor(bytes, counters) {
        ++s_->live.playbackRings;
        s_->playbackRing = this;
    }
    ~FakePlaybackRing() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("playRing.release");
        --s_->live.playbackRings;
        if (s_->playbackRing == this) s_->playbackRing = nullptr;
    }
    // Until this succeeds, playPlayback returns only zeros.
    Result play() override {
        std::lock_guard lock(s_->mutex);
        const Result r = s_->outcome(FakeStep::Play, "playRing.play");
        if (r == kOk) {
            cursor.start();
            playing = true;
        }
        return r;
    }
    // Only the playing flag is cleared; the cursor keeps its position and gates.
    Result stop() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("playRing.stop");
        playing = false;
        return kOk;
    }
    Result lock(std::uint32_t offset, std::uint32_t bytes, LockedRegion& region) override {
        std::lock_guard lock(s_->mutex);
        return lockRing(*s_, memory, FakeStep::PlaybackLock, offset, bytes, region);
    }
    Result unlock(const LockedRegion& region) override {
        std::lock_guard lock(s_->mutex);
        return memory.unlock(region);
    }
    HalfGate& halfGate(int half) override { return cursor.gate(half); }

    std::shared_ptr<State> s_;
    RingMemory memory;
    PlaybackCursor cursor;
    bool playing = false;
};

class FakeCaptureDevice : public CaptureDevice {
  public:
    explicit FakeCaptureDevice(std::shared_ptr<State> s) : s_(std::move(s)) { ++s_->live.captureDevices; }
    ~FakeCaptureDevice() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("captureDevice.release");
        --s_->live.captureDevices;
    }
    // The description is stored before the failure check, so a failed creation still shows what
    // was asked for.
    Result createCaptureRing(const CaptureRingDesc& desc, std::unique_ptr<CaptureRing>& ring) override {
        std::lock_guard lock(s_->mutex);
        s_->lastCaptureDesc = desc;
        const Result r = s_->outcome(FakeStep::CreateCaptureRing, "captureDevice.createRing");
        if (r == kOk) ring = std::make_unique<FakeCaptureRing>(s_, desc.bufferBytes);
        return r;
    }

  private:
    std::shared_ptr<State> s_;
};

class FakePlaybackDevice : public PlaybackDevice {
  public:
    explicit FakePlaybackDevice(std::shared_ptr<State> s) : s_(std::move(s)) { ++s_->live.playbackDevices; }
    ~FakePlaybackDevice() override {
        std::lock_guard lock(s_->mutex);
        s_->calls.emplace_back("playbackDevice.release");
        --s_->live.playbackDevices;
    }
    // The handle and level are recorded even when the step is set to fail.
    Result setCooperativeLevel(std::uintptr_t windowHandle, std::uint32_t level) override {
        std::lock_guard lock(s_->mutex);
        s_->lastWindowHandle = windowHandle;
        s_->lastLevel = level;
        return s_->outcome(FakeStep::SetCooperativeLevel, "playbackDevice.setCooperativeLevel");
    }
    Result createPlaybackRing(const PlaybackRingDesc& desc, std::unique_ptr<PlaybackRing>& ring) override {
        std::lock_guard lock(s_->mutex);
        s_->lastPlaybackDesc = desc;
        const Result r = s_->outcome(FakeStep::CreatePlaybackRing, "playbackDevice.createRing");
        if (r == kOk) ring = std::make_unique<FakePlaybackRing>(s_, desc.bufferBytes, desc.counters);
        return r;
    }

  private:
    std::shared_ptr<State> s_;
};

FakeSoundLayer::FakeSoundLayer() : state_(std::make_shared<State>()) {}
FakeSoundLayer::~FakeSoundLayer() = default;

void FakeSoundLayer::failStep(FakeStep step, Result code) {
    std::lock_guard lock(state_->mutex);
    state_->failures[step] = code;
}

void FakeSoundLayer::clearFailures() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
}

void FakeSoundLayer::splitLocks(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->splitLocks = on;
}

void FakeSoundLayer::reportBufferBytes(std::uint32_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->reportedBytes = bytes;
}

bool FakeSoundLayer::hasCaptureRing() const {
    std::lock_guard lock(state_->mutex);
    return state_->captureRing != nullptr;
}

// True only while a capture ring exists and its cursor is capturing, that is, after a successful
// start and before stop.
bool FakeSoundLayer::captureStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->captureRing != nullptr && state_->captureRing->cursor.capturing();
}

bool FakeSoundLayer::playbackPlaying() const {
    std::lock_guard lock(state_->mutex);
    return state_->playbackRing != nullptr && state_->playbackRing->playing;
}

// Does nothing without a capture ring or while it is not capturing. The cursor decides where each
// stretch lands and calls back with the ring offset, the offset in `bytes` and the length to copy.
void FakeSoundLayer::writeCapture(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(state_->mutex);
    FakeCaptureRing* ring = state_->captureRing;
    if (ring == nullptr || !ring->cursor.capturing()) return;
    std::uint8_t* memory = ring->memory.data();
    ring->cursor.advance(static_cast<std::uint32_t>(bytes.size()),
                         [&](std::uint32_t at, std::uint32_t first, std::uint32_t n) {
                             std::memcpy(memory + at, bytes.data() + first, n);
                         });
}

// For a 288000-byte ring and half 1: halfBytes 144000, begin 144000. Longer input is cut to 144000
// bytes, and shorter input leaves the rest of the half as it was. The half is then published under
// the next block number. Only events whose offsets fall inside the half are set, so Streaming's
// positions 143999 and 287999 pair half 0 with event 0 and half 1 with event 1.
bool FakeSoundLayer::fillCaptureHalf(int half, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(state_->mutex);
    FakeCaptureRing* ring = state_->captureRing;
    if (ring == nullptr || !ring->cursor.capturing()) return false;
    HalfGate& gate = ring->cursor.gate(half);
    if (!gate.beginFill()) return false;
    const std::uint32_t halfBytes = ring->memory.size() / 2;
    const std::uint32_t begin = halfBytes * static_cast<std::uint32_t>(half);
    std::memcpy(ring->memory.data() + begin, bytes.data(), std::min<std::size_t>(bytes.size(), halfBytes));
    gate.endFill(ring->cursor.takeBlockNumber());
    for (std::size_t i = 0; i < ring->cursor.positionCount(); ++i) {
        const NotifyPosition& p = ring->cursor.positionAt(i);
        if (p.offset >= begin && p.offset < begin + halfBytes) p.event->set();
    }
    return true;
}

// The output starts as zeros, so with no ring, or a ring not playing, the result is `bytes` bytes
// of silence. The cursor copies out the stretches it plays, and its last callback is ignored here.
std::vector<std::uint8_t> FakeSoundLayer::playPlayback(std::uint32_t bytes) {
    std::lock_guard lock(state_->mutex);
    std::vector<std::uint8_t> out(bytes, 0);
    FakePlaybackRing* ring = state_->playbackRing;
    if (ring == nullptr || !ring->playing) return out;
    const std::uint8_t* memory = ring->memory.data();
    ring->cursor.play(
        bytes, [&](std::uint32_t at, std::uint32_t first, std::uint32_t n) { std::memcpy(&out[first], memory + at, n); },
        [](std::uint32_t, std::uint32_t) {});
    return out;
}

// An index past the stored positions is ignored.
void FakeSoundLayer::fireNotification(std::size_t i) {
    std::lock_guard lock(state_->mutex);
    FakeCaptureRing* ring = state_->captureRing;
    if (ring != nullptr && i < ring->cursor.positionCount()) ring->cursor.positionAt(i).event->set();
}

std::vector<std::uint32_t> FakeSoundLayer::notificationOffsets() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::uint32_t> out;
    if (const FakeCaptureRing* ring = state_->captureRing)
        for (std::size_t i = 0; i < ring->cursor.positionCount(); ++i)
            out.push_back(ring->cursor.positionAt(i).offset);
    return out;
}

// A full copy of the newest playback ring, or empty when there is none.
std::vector<std::uint8_t> FakeSoundLayer::playbackBytes() const {
    std::lock_guard lock(state_->mutex);
    if (FakePlaybackRing* ring = state_->playbackRing)
        return {ring->memory.data(), ring->memory.data() + ring->memory.size()};
    return {};
}

// Writes straight into memory, bypassing gates and locks.
void FakeSoundLayer::fillPlayback(std::uint8_t value) {
    std::lock_guard lock(state_->mutex);
    if (FakePlaybackRing* ring = state_->playbackRing)
        std::memset(ring->memory.data(), value, ring->memory.size());
}

std::vector<std::uint8_t> FakeSoundLayer::captureBytes() const {
    std::lock_guard lock(state_->mutex);
    if (FakeCaptureRing* ring = state_->captureRing)
        return {ring->memory.data(), ring->memory.data() + ring->memory.size()};
    return {};
}

// Counts objects made and not yet destroyed; after a full stop every field should be back at zero.
FakeSoundLayer::Live FakeSoundLayer::live() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

int FakeSoundLayer::captureDevicesCreated() const {
    std::lock_guard lock(state_->mutex);
    return state_->captureDevicesCreated;
}

std::optional<DeviceId> FakeSoundLayer::lastCaptureDeviceId() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastCaptureId;
}

std::optional<DeviceId> FakeSoundLayer::lastPlaybackDeviceId() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastPlaybackId;
}

std::uintptr_t FakeSoundLayer::lastWindowHandle() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastWindowHandle;
}

std::uint32_t FakeSoundLayer::lastCooperativeLevel() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastLevel;
}

std::optional<CaptureRingDesc> FakeSoundLayer::lastCaptureDesc() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastCaptureDesc;
}

std::optional<PlaybackRingDesc> FakeSoundLayer::lastPlaybackDesc() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastPlaybackDesc;
}

std::vector<std::string> FakeSoundLayer::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void FakeSoundLayer::clearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

namespace {

// An empty optional is passed as a null pointer. Enumeration stops at the first callback that
// returns false, and this helper itself always reports kOk.
Result enumerate(const std::vector<FakeDevice>& devices, const DeviceCallback& callback) {
    for (const FakeDevice& d : devices) {
        const DeviceId* id = d.id ? &*d.id : nullptr;
        const char* description = d.description ? d.description->c_str() : nullptr;
        if (!callback(id, description)) break;
    }
    return kOk;
}

}  // namespace

// The callbacks run over every listed device before enumerateResult is returned, so a configured
// error still delivers the devices. Enumeration takes no mutex and records no call.
Result FakeSoundLayer::enumeratePlaybackDevices(const DeviceCallback& callback) {
    const Result r = enumerate(playbackDevices, callback);
    return r == kOk ? enumerateResult : r;
}

Result FakeSoundLayer::enumerateCaptureDevices(const DeviceCallback& callback) {
    const Result r = enumerate(captureDevices, callback);
    return r == kOk ? enumerateResult : r;
}

// The id is stored before the failure check. captureDevicesCreated counts successful creations
// only and, unlike live().captureDevices, never goes down.
Result FakeSoundLayer::createCaptureDevice(const DeviceId& id, std::unique_ptr<CaptureDevice>& device) {
    std::lock_guard lock(state_->mutex);
    state_->lastCaptureId = id;
    const Result r = state_->outcome(FakeStep::CreateCaptureDevice, "createCaptureDevice");
    if (r == kOk) {
        device = std::make_unique<FakeCaptureDevice>(state_);
        ++state_->captureDevicesCreated;
    }
    return r;
}

// Like createCaptureDevice, but with no creation count.
Result FakeSoundLayer::createPlaybackDevice(const DeviceId& id, std::unique_ptr<PlaybackDevice>& device) {
    std::lock_guard lock(state_->mutex);
    state_->lastPlaybackId = id;
    const Result r = state_->outcome(FakeStep::CreatePlaybackDevice, "createPlaybackDevice");
    if (r == kOk) device = std::make_unique<FakePlaybackDevice>(state_);
    return r;
}

}  // namespace quadmira::audio::testing
