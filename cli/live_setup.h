#pragma once
// What `quadmira-cli live` runs with: the command line over the window's settings file, and the one-line
// status shown on a terminal. Pure, so that the rules are tested without devices.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "decoder/block_decode.h"
#include "ui/settings_file.h"

namespace quadmira::cli {

// The options as given; unset ones come from the settings file, or are 0 without one.
struct LiveArgs {
    std::string capture;   // DEV: index, part of a name or identifier
    std::string playback;
    std::optional<int> threshold;
    std::optional<int> pregain;
    std::optional<int> separationLeft;
    std::optional<int> separationRight;
    double seconds = 0;  // 0: until stopped
    std::string report;
    bool force = false;
    bool quiet = false;
    std::string settings;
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
LiveSetup resolveLiveSetup(const LiveArgs& args, const std::optional<ui::StoredSettings>& stored);

// One status line: the four meters as the needles show them (0-100), the carrier of each side, the
// blocks decoded, the blocks late or skipped, the xruns and the time since the start.
struct LiveStatus {
    std::array<std::int32_t, 4> meters{};  // front-left, rear-left, front-right, rear-right
    std::array<bool, 2> carrierBySide{};
    std::uint64_t blocks = 0;
    std::uint64_t lateOrSkipped = 0;
    std::uint64_t xruns = 0;
    double seconds = 0;
};
std::string statusLine(const LiveStatus& status);

// Says a device stopped when a callback counter has not moved for `limitMs`.
class StallWatch {
  public:
    explicit StallWatch(std::int64_t limitMs) : limitMs_(limitMs) {}
    // `count` at `nowMs`; true once it has stood still for the limit.
    bool stalled(std::uint64_t count, std::int64_t nowMs);

  private:
    std::int64_t limitMs_;
    bool seen_ = false;
    std::uint64_t last_ = 0;
    std::int64_t since_ = 0;
};

}  // namespace quadmira::cli
