#pragma once
// What `quadmira-cli live` runs with: the command line over the window's settings file, and the one-line
// status shown on a terminal. Pure, so that the rules are tested without devices.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/streaming.h"
#include "decoder/block_decode.h"
#include "settings/settings_file.h"

namespace quadmira::cli {

// The options as given; unset ones come from the settings file, or are 0 without one.
struct LiveArgs {
    std::string capture;  // DEV: index, part of a name or identifier
    std::string playback;
    std::optional<int> threshold;
    std::optional<int> pregain;
    std::optional<int> separationLeft;
    std::optional<int> separationRight;
    double seconds = 0;  // 0: until stopped
    std::string report;
    bool force = false;
    bool quiet = false;
    bool verbose = false;
    std::string settings;
    bool windowSettings = false;  // the window's own settings file instead of --settings FILE
    std::string correction;       // a measured correction file (calibrate --write-correction)
};

struct LiveSetup {
    decoder::ControlValues controls;
    // The device text to choose by, and where it came from (for messages).
    std::string capture, captureOrigin;
    std::string playback, playbackOrigin;
};

// The settings file's values as the window takes them: the scroll bars clamp the controls into their
// ranges (threshold and separations 0-100, pre-gain 0-8); the device numbers are list positions. An
// option given on the command line wins over the file. A device given neither way stays empty.
LiveSetup resolveLiveSetup(const LiveArgs& args, const std::optional<settings::StoredSettings>& stored);

// Why a start of streaming failed, from what it left held (its steps run in a fixed order): the sound
// layer fails at opening a device (gone since it was listed) or at opening its stream (it will not run the
// channels at 96000 Hz).
std::string startFailure(const audio::Streaming::Held& held, const std::string& capture,
                         const std::string& playback);

// One status line: the four meters as the needles show them (0-100), the carrier of each side, the
// blocks decoded, the blocks late or skipped, the playback underruns, the xruns and the time since the start.
struct LiveStatus {
    std::array<std::int32_t, 4> meters{};  // front-left, rear-left, front-right, rear-right
    std::array<bool, 2> carrierBySide{};
    std::uint64_t blocks = 0;
    std::uint64_t lateOrSkipped = 0;
    std::uint64_t underruns = 0;
    std::uint64_t xruns = 0;
    double seconds = 0;
};
std::string statusLine(const LiveStatus& status);

// Says a device stopped when its callback counter (0 at the start) has not moved for `limitMs`, or has not
// left 0 for `firstLimitMs`.
class StallWatch {
  public:
    StallWatch(std::int64_t limitMs, std::int64_t firstLimitMs)
        : limitMs_(limitMs), firstLimitMs_(firstLimitMs) {}
    // `count` at `nowMs`; true once it has stood still for the limit.
    bool stalled(std::uint64_t count, std::int64_t nowMs);
    // How long the count has stood still at `nowMs`.
    std::int64_t stillFor(std::int64_t nowMs) const { return nowMs - since_; }

  private:
    std::int64_t limitMs_;
    std::int64_t firstLimitMs_;
    bool seen_ = false;
    std::uint64_t last_ = 0;
    std::int64_t since_ = 0;
};

}  // namespace quadmira::cli
