/*
 * Turns the live command's options and optional stored settings into the controls and device texts
 * to use, words why a stream failed to start, formats the status line, and tells when device
 * callbacks have stopped. In resolveLiveSetup stored values come first, clamped to each control's
 * range; every option given on the command line then replaces its value, and each device's origin
 * names where its text came from for error messages.
 */
#include "cli/live_setup.h"

#include <algorithm>
#include <cstdio>

namespace quadmira::cli {

LiveSetup resolveLiveSetup(const LiveArgs& args, const std::optional<settings::StoredSettings>& stored) {
    LiveSetup s;
    if (stored) {
        s.controls.threshold = std::clamp(stored->lev30k, 0, 100);
        s.controls.separation = {std::clamp(stored->sepLight, 0, 100), std::clamp(stored->sepRight, 0, 100)};
        s.controls.pregain = std::clamp(stored->pregain, 0, 8);
        // Stored devices become index text, so they go through the same device choice as a
        // --capture or --playback value.
        s.capture = std::to_string(stored->recDevNum);
        s.captureOrigin = "RecDevNum in " + args.settings;
        s.playback = std::to_string(stored->playDevNum);
        s.playbackOrigin = "PlayDevNum in " + args.settings;
    }
    if (args.threshold) s.controls.threshold = *args.threshold;
    if (args.pregain) s.controls.pregain = *args.pregain;
    if (args.separationLeft) s.controls.separation[0] = *args.separationLeft;
    if (args.separationRight) s.controls.separation[1] = *args.separationRight;
    if (!args.capture.empty()) {
        s.capture = args.capture;
        s.captureOrigin = "--capture";
    }
    if (!args.playback.empty()) {
        s.playback = args.playback;
        s.playbackOrigin = "--playback";
    }
    return s;
}

std::string startFailure(const audio::Streaming::Held& held, const std::string& capture,
                         const std::string& playback) {
    // The first piece not held decides the message; with all of these held, the playback buffer is
    // what failed.
    if (!held.captureDevice) return "capture device " + capture + " is not there any more";
    if (!held.captureBuffer) return "capture device " + capture + " did not open 2 channels at 96000 Hz";
    if (!held.playDevice) return "playback device " + playback + " is not there any more";
    return "playback device " + playback + " did not open 4 channels at 96000 Hz";
}

std::string statusLine(const LiveStatus& st) {
    // Meters are clamped to 0-100 only for display; printed as FL, FR, RL, RR, which are meters 0,
    // 2, 1 and 3 in LiveBlock's order.
    const auto needle = [](std::int32_t v) { return std::clamp(v, 0, 100); };
    const auto mark = [](bool on) { return on ? "on " : "off"; };
    // Whole seconds as minutes:seconds, e.g. 125.7 s gives 2:05.
    const long long total = static_cast<long long>(st.seconds);
    char buf[200];
    std::snprintf(
        buf, sizeof buf,
        "FL %3d  FR %3d  RL %3d  RR %3d | carrier L %s R %s | blocks %llu | late/skipped %llu | "
        "underruns %llu | xruns %llu | %lld:%02lld",
        needle(st.meters[0]), needle(st.meters[2]), needle(st.meters[1]), needle(st.meters[3]),
        mark(st.carrierBySide[0]), mark(st.carrierBySide[1]), static_cast<unsigned long long>(st.blocks),
        static_cast<unsigned long long>(st.lateOrSkipped), static_cast<unsigned long long>(st.underruns),
        static_cast<unsigned long long>(st.xruns), total / 60, total % 60);
    return buf;
}

bool StallWatch::stalled(std::uint64_t count, std::int64_t nowMs) {
    // A first call, or any change in the count, restarts the timer and is never a stall.
    if (!seen_ || count != last_) {
        seen_ = true;
        last_ = count;
        since_ = nowMs;
        return false;
    }
    // While the count is 0 the longer first-callback limit applies; e.g. with limit 750 and the
    // count unchanged since 1000 ms, it stalls at 1750 ms.
    return nowMs - since_ >= (count == 0 ? firstLimitMs_ : limitMs_);
}

}  // namespace quadmira::cli
