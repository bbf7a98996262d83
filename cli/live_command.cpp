// quadmira-cli live: live decoding without the window. The same device lists, streaming, worker and block
// decode as the window; the window's controls come from the command line or its settings file, and a
// terminal shows one status line instead of the needles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_lists.h"
#include "audio/device_selection.h"
#include "audio/rtaudio_sound_layer.h"
#include "audio/streaming.h"
#include "cli/commands.h"
#include "cli/control_options.h"
#include "cli/device_listing.h"
#include "cli/live_port.h"
#include "cli/live_setup.h"
#include "cli/stop_signal.h"
#include "cli/report_error.h"
#include "decoder/decoder.h"
#include "files/correction_file.h"
#include "files/decode_report.h"
#include "files/printable.h"
#include "settings/settings_file.h"
#include "settings/settings_location.h"

namespace quadmira::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit code for a failure met while running (report file, stream start, stall, report write), as
// opposed to kUsage for a bad command line or settings file.
constexpr int kFailed = 1;
constexpr int kUsage = kUsageExit;
// A device whose callbacks stop for this long is taken as gone (a JACK period is at most a few tens of
// milliseconds; a stopped server or an unplugged card calls nothing any more). The first callback may take
// longer: a stream is started only once its ports are connected, which a busy JACK graph can hold up.
constexpr std::int64_t kStallLimitMs = 750;
// Used while a watch still sees a callback count of 0; after the first callback kStallLimitMs
// applies.
constexpr std::int64_t kFirstCallbackLimitMs = 5000;
// How often the main loop wakes to drain blocks and check for stops and stalls; it bounds how late
// either is noticed.
constexpr auto kPoll = std::chrono::milliseconds(50);
// The status line is redrawn at most this often, about every fifth poll.
constexpr auto kStatusEvery = std::chrono::milliseconds(250);

void error(const std::string& message) {
    std::fprintf(stderr, "quadmira-cli: %s\n", message.c_str());
}

// A status error counts as absent: fs::status with an error code yields a status for which exists
// is false instead of throwing. An empty path is never present.
bool present(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::status(path, ec));
}

// The settings file named by --settings: it must be there (the window's reader takes a missing file as
// all zeros, which here would silently pick device 0) and usable.
std::optional<settings::StoredSettings> readSettingsFile(const std::string& path, std::string& why) {
    // Checked here because a missing file would otherwise read as zeros, choosing device 0
    // unasked.
    if (!present(path)) {
        why = files::printable(path) + ": no such settings file";
        return std::nullopt;
    }
    // readSettings reports a problem by filling `why`; an empty `why` afterwards means the file
    // was usable.
    const settings::StoredSettings stored = settings::readSettings(fs::path(path), &why);
    why = files::printable(why);
    if (!why.empty()) return std::nullopt;
    return stored;
}

// --window-settings: what the window installed beside this program reads at its start, by the window's own
// rules (beside it when its folder is writable, else the per-user file over the one beside it). `shown`
// becomes the file named in messages.
std::optional<settings::StoredSettings> readWindowSettings(std::string& shown, std::string& why) {
    // The window is taken to be the program named quadmira in this program's own folder;
    // locateSettings applies its rules from there.
    const fs::path window = commandLineProgramPath().parent_path() / "quadmira";
    const settings::SettingsLocation location =
        settings::locateSettings(window, settings::SettingsEnvironment::ofThisProcess());
    shown = files::printable(location.file.string());
    // Either the located file or its starting point being present is enough to try reading; only
    // with both missing is it an error.
    if (!present(location.file) && !present(location.startingPoint)) {
        why = "no stored settings: " + shown +
              " does not exist (the window writes it with File > Store config; quadmira --settings-path "
              "prints where)";
        return std::nullopt;
    }
    const settings::StoredSettings stored = settings::readSettings(location, &why);
    why = files::printable(why);
    if (!why.empty()) return std::nullopt;
    return stored;
}

// Chooses one device or says why not, with the list to choose from.
std::optional<std::int32_t> choose(const char* kind, const std::vector<audio::ListedDevice>& devices,
                                   const std::string& text, const std::string& origin) {
    // Empty means neither the option nor a settings file gave a device; the list is printed so one
    // can be picked.
    if (text.empty()) {
        error(std::string("no ") + kind + " device given; use --" + kind + " DEV (or --settings FILE)\n" +
              listText(kind, devices));
        return std::nullopt;
    }
    const audio::DeviceChoice c = audio::chooseDevice(devices, text);
    using Outcome = audio::DeviceChoice::Outcome;
    // Only Chosen carries a usable index; every other outcome prints a reason and the list.
    if (c.outcome == Outcome::Chosen) return c.index;
    std::string why;
    if (c.outcome == Outcome::Ambiguous) {
        why = "'" + files::printable(text) + "' (" + files::printable(origin) + ") fits " +
              std::to_string(c.matches.size()) + " " + kind + " devices:";
        // Each matching index is listed with its name, e.g. " 1 (A) 3 (B)".
        for (std::int32_t n : c.matches)
            why += " " + std::to_string(n) + " (" + files::printable(devices[n].name) + ")";
        why += "; give more of the name, or its index";
    } else if (c.outcome == Outcome::Empty) {
        why = std::string("the ") + kind + " device (" + files::printable(origin) + ") is blank";
    } else {
        why = "'" + files::printable(text) + "' (" + files::printable(origin) + ") is no " + kind + " device";
    }
    error(why + "\n" + listText(kind, devices));
    return std::nullopt;
}

// The report: one JSON line per block, written as the blocks come so that a long session killed outright
// keeps what it had. An existing file is replaced only with --force, and only when it is a regular file.
FILE* openReport(const std::string& path, bool force, std::string& why) {
    // lstat, not stat, so a symbolic link at the path is seen as a link and the S_ISREG test below
    // refuses to replace it.
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !force) {
        why = path + ": exists; use --force to replace it";
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        why = path + ": not a regular file; it is not replaced";
        return nullptr;
    }
    // O_EXCL makes creating a new file fail if something appeared since the lstat, O_NOFOLLOW
    // refuses a link put there meanwhile, and O_TRUNC empties an existing file only after the
    // checks above passed.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exists ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Wrapped in a FILE so the report can use fputs and fflush; closing the FILE also closes the
    // descriptor.
    FILE* f = ::fdopen(fd, "w");
    // On failure the descriptor is closed here and nullptr returned with `why` set.
    if (f == nullptr) {
        why = path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return f;
}

// What a stalled device did, for the message.
std::string stallText(const StallWatch& watch, std::uint64_t calls, std::int64_t nowMs) {
    char buf[200];
    // No callback yet: only the time since the start is given, e.g. nowMs 5000 gives "(nothing in
    // the 5.0 s since the start".
    if (calls == 0) {
        std::snprintf(buf, sizeof buf, "(nothing in the %.1f s since the start",
                      static_cast<double>(nowMs) / 1000.0);
    } else {
        // Otherwise both how long the count has stood still and when, e.g. 800 ms still at nowMs
        // 12000 gives "(nothing for 0.8 s, 12.0 s after the start".
        std::snprintf(buf, sizeof buf, "(nothing for %.1f s, %.1f s after the start",
                      static_cast<double>(watch.stillFor(nowMs)) / 1000.0,
                      static_cast<double>(nowMs) / 1000.0);
    }
    return std::string(buf) + "; the sound server stopped, or the device went away)";
}

// One stderr line redrawn in place: a carriage return, the text, then an erase-to-end-of-line
// escape so a shorter text leaves no tail of the last one. When disabled nothing is drawn, and
// clear then does nothing.
class StatusLine {
  public:
    explicit StatusLine(bool enabled) : enabled_(enabled) {}
    void show(const std::string& text) {
        if (!enabled_) return;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    // Erases only what show drew, so the messages that follow start on an empty line.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

  private:
    bool enabled_;
    bool drawn_ = false;
};

// Resolves settings, devices and the correction before opening anything, opens the report before
// streaming starts, then polls until a stop, the --seconds limit or a failure, stops the stream
// and prints a summary to stdout.
int runLive(const LiveArgs& args) {
    std::string why;
    std::optional<settings::StoredSettings> stored;
    // A copy, so readWindowSettings can put the file it located into `given.settings`, which
    // resolveLiveSetup quotes in its origin texts.
    LiveArgs given = args;  // with the settings file that was read, for messages
    if (args.windowSettings) {
        stored = readWindowSettings(given.settings, why);
    } else if (!args.settings.empty()) {
        stored = readSettingsFile(args.settings, why);
    }
    // Both readers leave `why` empty on success, and it stays empty when no settings were asked
    // for.
    if (!why.empty()) {
        error(why);
        return kUsage;
    }
    // Stored values first, then every control or device given on the command line replaces its
    // stored one.
    LiveSetup setup = resolveLiveSetup(given, stored);

    // A correction was designed for one separation per side: it takes that one unless the command line
    // names another (the window likewise starts its scroll bars at the file's settings).
    std::optional<files::CorrectionFile> correction;
    if (!args.correction.empty()) {
        try {
            correction = files::readCorrectionFile(args.correction);
        } catch (...) {
            return reportCurrentError(args.correction);
        }
        // Which separations the command line gave; only the missing ones take the correction's
        // values.
        const std::optional<int> given[2] = {args.separationLeft, args.separationRight};
        for (int side = 0; side < 2; ++side) {
            const int designed = correction->separation[side];
            if (!given[side]) {
                setup.controls.separation[side] = designed;
            } else if (*given[side] != designed) {
                std::fprintf(stderr,
                             "quadmira-cli: note: the correction's %s side was made for separation %d; decoding "
                             "at %d scales its sum by %d/%d\n",
                             side == 0 ? "left" : "right", designed, *given[side], *given[side], designed);
            }
        }
    }

    // Set before the sound layer is created, so --verbose decides from the start whether the
    // libraries' own messages reach stderr.
    routeLibraryMessages(args.verbose);
    audio::RtAudioSoundLayer layer;
    // DeviceLists reports to a view; with no window there is nothing to show, so both calls do
    // nothing.
    class NoView : public audio::DeviceListView {
        void appendDeviceItem(audio::DeviceKind, const std::string&) override {}
        void showDeviceText(audio::DeviceKind, const std::string&) override {}
    } view;
    audio::DeviceLists lists(view);
    lists.enumerate(layer);
    const audio::ListedDevices listed = audio::listedDevicesOf(lists);
    // Capture is chosen first, so a bad capture device is reported before the playback one is
    // looked at.
    const auto rec = choose("capture", listed.capture, setup.capture, setup.captureOrigin);
    if (!rec) return kUsage;
    const auto play = choose("playback", listed.playback, setup.playback, setup.playbackOrigin);
    if (!play) return kUsage;
    std::int32_t recDevNum = -1, playDevNum = -1;
    lists.recDevListSelect(*rec, recDevNum);
    lists.playDevListSelect(*play, playDevNum);
    // Names as they may be shown on a terminal (a JACK client may name itself anything).
    const std::string captureName = files::printable(listed.capture[static_cast<std::size_t>(*rec)].name);
    const std::string playbackName = files::printable(listed.playback[static_cast<std::size_t>(*play)].name);

    FILE* report = nullptr;
    if (!args.report.empty()) {
        // Opened before streaming, so a report that cannot be written ends the command before any
        // stream starts.
        report = openReport(args.report, args.force, why);
        if (report == nullptr) {
            error(why);
            return kFailed;
        }
    }
    // Closes the report on every return from here on; it holds a reference to `report`, so it
    // closes whatever that pointer holds at the time.
    struct CloseReport {
        FILE*& f;
        ~CloseReport() {
            if (f) std::fclose(f);
        }
    } closeReport{report};

    decoder::Decoder decoder;
    // `correction` is declared before the decoder, so the correction it points into is destroyed
    // after it.
    if (correction) decoder.setSumCorrection(&correction->correction);
    LivePort port(setup.controls);
    audio::Streaming streaming(layer, decoder, port, lists);
    // On a failed start, held() tells which device or buffer was missing; streaming is then
    // switched off before returning.
    if (!streaming.setStreaming(true)) {
        const std::string reason = startFailure(streaming.held(), captureName, playbackName);
        streaming.setStreaming(false);
        error("could not start: " + reason);
        return kFailed;
    }
    const auto start = Clock::now();
    // The status line is drawn only when stderr is a terminal and --quiet is not given; the start
    // message needs only the latter.
    const bool terminal = !args.quiet && ::isatty(STDERR_FILENO);
    if (!args.quiet) {
        std::fprintf(
            stderr, "decoding live: %s -> %s (threshold %d, pre-gain %d, separation %d / %d%s); Ctrl-C stops\n",
            captureName.c_str(), playbackName.c_str(), setup.controls.threshold, setup.controls.pregain,
            setup.controls.separation[0], setup.controls.separation[1], correction ? ", correction" : "");
    }

    StatusLine status(terminal);
    files::DecodeSummary summary;
    std::vector<LiveBlock> blocks;
    LiveStatus shown;
    std::string failure, stoppedBy;
    // Takes the blocks the worker handed over since the last call, adds each to the summary and,
    // while no write has failed, to the report, and keeps the latest meters and carrier state for
    // the status line. The report is flushed once per drain that had blocks, so a session killed
    // outright keeps every block drained before.
    auto handOver = [&] {
        blocks.clear();
        port.drain(blocks);
        for (const LiveBlock& b : blocks) {
            files::BlockRecord r;
            r.block = b.block;
            r.frames = decoder::kFramesPerHalf;
            r.meters = b.meters;
            r.carrier = b.carrier;
            summary.add(r);
            // After the first failed write no more lines are tried; `failure` ends the loop at its
            // next check.
            if (report && failure.empty() && std::fputs(files::reportLine(r).c_str(), report) < 0)
                failure = args.report + ": " + std::strerror(errno);
            shown.meters = b.meters;
            shown.carrierBySide = b.carrierBySide;
        }
        if (report && !blocks.empty() && failure.empty() && std::fflush(report) != 0)
            failure = args.report + ": " + std::strerror(errno);
    };
    // One watch per direction, each fed that direction's callback count.
    StallWatch captureWatch(kStallLimitMs, kFirstCallbackLimitMs),
        playbackWatch(kStallLimitMs, kFirstCallbackLimitMs);
    // Starts one period back so the first pass draws the status line at once.
    auto lastStatus = start - kStatusEvery;
    while (true) {
        std::this_thread::sleep_for(kPoll);
        const auto now = Clock::now();
        const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        // Drained before the stop checks so blocks decoded up to a stop reach the summary and
        // report.
        handOver();
        if (!failure.empty()) break;
        if (stopRequested().load()) {
            stoppedBy = stopSignal() == SIGTERM ? "SIGTERM" : "Ctrl-C";
            break;
        }
        // E.g. --seconds 2.5 stops at the first pass with ms of 2500 or more.
        if (args.seconds > 0 && ms >= static_cast<std::int64_t>(args.seconds * 1000)) {
            stoppedBy = "--seconds";
            break;
        }
        // The sound layer's callback counts; one that stays the same past its watch's limit is
        // taken as a stall.
        const std::uint64_t captureCalls = layer.stats().captureCallbacks.load();
        const std::uint64_t playbackCalls = layer.stats().playbackCallbacks.load();
        if (captureWatch.stalled(captureCalls, ms)) {
            failure = "capture device " + captureName + " stopped delivering sound " +
                      stallText(captureWatch, captureCalls, ms);
            break;
        }
        if (playbackWatch.stalled(playbackCalls, ms)) {
            failure = "playback device " + playbackName + " stopped taking sound " +
                      stallText(playbackWatch, playbackCalls, ms);
            break;
        }
        if (now - lastStatus >= kStatusEvery) {
            lastStatus = now;
            const audio::LiveCounts counts = streaming.counters();
            shown.blocks = counts.blocksDecoded;
            // Late and skipped blocks are shown as one number; the summary below splits them.
            shown.lateOrSkipped = counts.blocksLate + counts.blocksSkipped;
            shown.underruns = counts.underruns;
            shown.xruns = counts.xruns;
            shown.seconds = static_cast<double>(ms) / 1000.0;
            status.show(statusLine(shown));
        }
    }
    // Taken before teardown, so the run time excludes stopping the stream.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Cleared before any message, so the error or summary does not share the status line.
    status.clear();
    if (!failure.empty()) error(failure + "; stopping");
    streaming.setStreaming(false);
    // A second drain after the stream is off picks up blocks handed over since the last pass.
    handOver();

    std::string out = summary.describe(captureName, playbackName);
    char line[256];
    // A failure wins over stoppedBy, which is empty in that case.
    std::snprintf(line, sizeof line, "  ran %.1f s, stopped by %s\n", seconds,
                  failure.empty() ? stoppedBy.c_str() : "a failure");
    out += line;
    const audio::LiveCounts counts = streaming.counters();
    std::snprintf(line, sizeof line,
                  "  blocks decoded: %llu, late or skipped: %llu (late %llu, skipped %llu), underruns: %llu, "
                  "xruns: %llu\n",
                  static_cast<unsigned long long>(counts.blocksDecoded),
                  static_cast<unsigned long long>(counts.blocksLate + counts.blocksSkipped),
                  static_cast<unsigned long long>(counts.blocksLate),
                  static_cast<unsigned long long>(counts.blocksSkipped),
                  static_cast<unsigned long long>(counts.underruns),
                  static_cast<unsigned long long>(counts.xruns));
    out += line;
    // Blocks the worker found no room for in the port's ring; they are counted in the decoder's
    // counts but not in the summary or report.
    if (port.dropped() > 0)
        out += "  blocks missing from the display and report (the terminal fell behind): " +
               std::to_string(port.dropped()) + "\n";
    if (report) out += "  report: " + args.report + " (" + std::to_string(summary.blocks()) + " blocks)\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    // 0 for any clean stop (signal or --seconds), kFailed after a failure.
    return failure.empty() ? 0 : kFailed;
}

}  // namespace

void addLiveCommand(CLI::App& app) {
    // Shared with the callback, which CLI11 runs after parsing, so the parsed values live beyond
    // this function.
    auto args = std::make_shared<LiveArgs>();
    CLI::App* cmd = app.add_subcommand(kLiveCommand, kLiveSummary);
    cmd->add_option("--capture", args->capture, "capture device (the turntable's preamplifier)")
        ->type_name("DEV");
    cmd->add_option("--playback", args->playback, "playback device (four channels)")->type_name("DEV");
    cmd->add_option("--threshold", args->threshold, "carrier threshold T, 0-100")
        ->check(wholeNumberIn(0, 100));
    cmd->add_option("--pregain", args->pregain, "pre-gain G, 0-8 (left shift of the input)")
        ->check(wholeNumberIn(0, 8));
    cmd->add_option("--separation-left", args->separationLeft, "separation of the left side S, 0-100")
        ->check(wholeNumberIn(0, 100));
    cmd->add_option("--separation-right", args->separationRight, "separation of the right side S, 0-100")
        ->check(wholeNumberIn(0, 100));
    cmd->add_option("--seconds", args->seconds, "stop after N seconds (default: run until stopped)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    cmd->add_option("--report", args->report, "write one JSON line per block (meters, carrier) to this file")
        ->type_name("FILE");
    cmd->add_flag("--force", args->force, "replace an existing report file");
    cmd->add_flag("--quiet", args->quiet, "no status line and no start message");
    cmd->add_flag("--verbose", args->verbose,
                  "also show the sound libraries' own messages (ALSA, JACK) on stderr");
    CLI::Option* file =
        cmd->add_option("--settings", args->settings,
                        "take the controls and devices from this settings file of the window; options given "
                        "here win")
            ->type_name("FILE");
    // Giving both --settings and --window-settings is a parse error.
    cmd->add_flag("--window-settings", args->windowSettings,
                  "the same from the settings the window beside this program uses (quadmira --settings-path)")
        ->excludes(file);
    cmd->add_option("--correction", args->correction,
                    "apply the measured correction in FILE (written by calibrate --write-correction); "
                    "without --separation-left/-right the file's separations apply")
        ->type_name("FILE");
    // Stop handlers are installed only when this subcommand runs; the exit code is stored rather
    // than returned.
    cmd->callback([args] {
        installStopHandlers();
        setExitCode(runLive(*args));
    });
}

}  // namespace quadmira::cli
