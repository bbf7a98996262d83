// quadmira-cli decode: one recording to one output, or several recordings into a directory in parallel.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/control_options.h"
#include "cli/progress.h"
#include "cli/report_error.h"
#include "cli/stop_signal.h"
#include "files/correction_file.h"
#include "files/decode_file.h"
#include "files/file_error.h"
#include "files/printable.h"

namespace quadmira::cli {
namespace {

namespace fs = std::filesystem;

// Filled by CLI11 from the decode options, then adjusted by loadCorrection before runSingle or
// runBatch reads it.
struct DecodeArgs {
    std::vector<std::string> paths;
    int threshold = 0;
    int pregain = 0;
    int separationLeft = 0;
    int separationRight = 0;
    std::string report;
    std::string plot;
    bool plots = false;
    bool force = false;
    std::string outputDir;
    std::string format;
    bool quiet = false;
    std::string correctionPath;
    std::array<bool, 2> separationGiven{};            // else a correction's own separation applies
    std::optional<files::CorrectionFile> correction;  // loaded from correctionPath
};

// Exit code for a file that could not be read, written or decoded.
constexpr int kFailed = 1;

constexpr int kUsage = kUsageExit;

// Goes through Progress so that the message and the progress bar on stderr do not overwrite each
// other.
void printError(Progress& progress, const std::string& message) {
    progress.message("quadmira-cli: " + message);
}

// The returned options capture progress by reference in onNotice, so they must not be used after
// that Progress is gone.
files::DecodeOptions baseOptions(const DecodeArgs& args, Progress& progress) {
    files::DecodeOptions options;
    options.controls.threshold = args.threshold;
    options.controls.pregain = args.pregain;
    options.controls.separation = {args.separationLeft, args.separationRight};
    if (args.correction) options.correction = args.correction->correction;
    options.replaceExisting = args.force;
    // decodeFile sees the flag that the stop handlers set and can end early through it.
    options.stop = &stopRequested();
    options.onNotice = [&progress](const std::string& text) { printError(progress, text); };
    return options;
}

int stoppedExitCode(Progress& progress) {
    printError(progress, "stopped; no output was written");
    // Falls back to SIGINT when no signal was recorded, so a stop always yields 130 or 143;
    // SIGTERM (15) gives 128 + 15 = 143.
    return 128 + (stopSignal() != 0 ? stopSignal() : SIGINT);
}

// Decodes one file and reports; returns the summary text, or nothing after an error (already printed).
std::optional<std::string> decodeOne(const fs::path& input, const fs::path& output,
                                     files::DecodeOptions options, Progress& progress) {
    // decodeFile reports frames done so far, but Progress takes increments; this tracks what was
    // already added for this one file, so done 1000 then 2500 advances 1000 then 1500.
    std::int64_t reported = 0;
    options.onStart = [&progress](std::int64_t frames) { progress.addExpected(frames); };
    options.onProgress = [&progress, &reported](std::int64_t done) {
        progress.advance(done - reported);
        reported = done;
    };
    // Only FileError and bad_alloc are turned into a printed message and nullopt; Cancelled,
    // whether thrown by decodeFile or raised below, goes up to runSingle or the batch worker.
    try {
        const files::DecodeSummary summary = files::decodeFile(input, output, options);
        return summary.describe(input, output);
    } catch (const files::FileError& e) {
        // A read or write cut short by the stop signal fails with EINTR: that is a stop, not a fault.
        if (stopRequested()) throw files::Cancelled();
        printError(progress, e.what());
    } catch (const std::bad_alloc&) {
        printError(progress, files::printableName(input) + ": out of memory");
    }
    return std::nullopt;
}

// Checks the command line before anything is opened and returns 2 on the first mistake, so a usage
// error leaves no output file behind.
int runSingle(const DecodeArgs& args) {
    if (args.paths.size() != 2) {
        std::fprintf(
            stderr,
            "quadmira-cli: decode needs INPUT and OUTPUT (got %zu paths); to decode several files give "
            "them all with --output-dir DIR\n",
            args.paths.size());
        return kUsage;
    }
    if (!args.format.empty()) {
        std::fprintf(stderr,
                     "quadmira-cli: --format goes with --output-dir; for one file the OUTPUT's extension "
                     "chooses the format\n");
        return kUsage;
    }
    // The output's extension picks the file type; an unknown one is a usage error (2), not a
    // failed file (1).
    if (!files::audioFileTypeFor(args.paths[1])) {
        std::fprintf(stderr, "quadmira-cli: %s\n",
                     files::FileError(args.paths[1], files::unknownExtensionProblem(args.paths[1])).what());
        return kUsage;
    }
    // The bar is shown only when --quiet is absent and stderr is a terminal, so redirected stderr
    // gets plain messages.
    Progress progress(!args.quiet && ::isatty(STDERR_FILENO));
    files::DecodeOptions options = baseOptions(args, progress);
    if (args.plots) {
        std::fprintf(stderr,
                     "quadmira-cli: --plots goes with --output-dir; for one file give --plot FILE.svg\n");
        return kUsage;
    }
    if (!args.report.empty()) options.reportPath = fs::path(args.report);
    if (!args.plot.empty()) options.plotPath = fs::path(args.plot);
    try {
        const auto summary = decodeOne(args.paths[0], args.paths[1], options, progress);
        // The bar is cleared on success and on failure alike, before the summary goes to stdout.
        progress.clear();
        if (!summary) return kFailed;
        std::fputs(summary->c_str(), stdout);
        return 0;
    } catch (const files::Cancelled&) {
        return stoppedExitCode(progress);
    }
}

// Decodes every input into the output directory with up to one worker per core, then prints one
// summary line per decoded file and a closing count.
int runBatch(const DecodeArgs& args) {
    const fs::path dir(args.outputDir);
    if (!args.report.empty()) {
        std::fprintf(stderr,
                     "quadmira-cli: --report writes one file's blocks; use it without --output-dir\n");
        return kUsage;
    }
    if (!args.plot.empty()) {
        std::fprintf(stderr,
                     "quadmira-cli: --plot draws one file; with --output-dir use --plots (DIR/NAME.quad.svg "
                     "beside each output)\n");
        return kUsage;
    }
    // Without --format the batch writes FLAC; the name is checked before the directory so that a
    // bad format reports first.
    const auto type = files::audioFileTypeNamed(args.format.empty() ? "flac" : args.format);
    if (!type) {
        std::fprintf(stderr, "quadmira-cli: --format %s: unknown format; use flac, wav, w64 or caf\n",
                     files::printable(args.format).c_str());
        return kUsage;
    }
    std::error_code ec;
    // The error_code overload makes a missing or unreadable directory simply not a directory here,
    // instead of an exception.
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "quadmira-cli: %s: the output directory does not exist\n",
                     files::printableName(dir).c_str());
        return kUsage;
    }

    // One per input, in the order given; the summary later reads these in that order, not in the
    // order the files finished.
    struct Job {
        fs::path input, output;
        std::optional<fs::path> plot;
        std::optional<std::string> clash;  // set when another input already claims this output name
        std::optional<std::string> summary;
        bool attempted = false;  // false: stopped before its turn, or stopped while it ran
    };
    std::vector<Job> jobs;
    // Maps each output path to the first input that claimed it; emplace keeps that first claim, so
    // "a/song.flac" and "b/song.wav" both aiming at DIR/song.quad.flac leave the second one marked
    // as clashing with "a/song.flac".
    std::map<fs::path, fs::path> claimed;
    for (const auto& p : args.paths) {
        Job job;
        job.input = p;
        job.output = dir / (fs::path(p).stem().string() + ".quad" + std::string(files::extensionFor(*type)));
        if (args.plots) job.plot = dir / (fs::path(p).stem().string() + ".quad.svg");
        const auto [it, inserted] = claimed.emplace(job.output, job.input);
        if (!inserted) job.clash = files::printableName(it->second);
        jobs.push_back(std::move(job));
    }

    // One file per core at a time, each read, decoded and written on one thread (and encoded on one more for
    // .flac): a lone file decodes on two threads instead, and encodes on two; a file still being decoded
    // when there are no more to start takes the core that has become free.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // With 8 cores and 3 inputs this gives 3 workers; hardware_concurrency may report 0, which the
    // max above turns into 1.
    const std::size_t threadCount = std::min<std::size_t>(cores, jobs.size());
    Progress progress(!args.quiet && ::isatty(STDERR_FILENO));
    // Built once and only read by the workers; each job copies it before setting its own plot path
    // and spare-thread counter.
    const files::DecodeOptions options = [&] {
        files::DecodeOptions o = baseOptions(args, progress);
        o.outputType = *type;
        o.decodeThreads = threadCount > 1 ? 1 : 2;
        o.encoderThreads = threadCount > 1 ? 1 : 2;
        return o;
    }();
    // Each worker takes the next index by atomic increment, so every job goes to exactly one
    // worker.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancelled{false};
    // A worker that runs out of files leaves its core to a file still being decoded (a batch's last file
    // would otherwise decode on one core while the other idles).
    std::atomic<int> spareThreads{0};
    auto worker = [&] {
        struct LeaveCore {
            std::atomic<int>& spare;
            // Runs whenever the worker returns, after the last job or after a stop, adding one
            // free core for a decode still running.
            ~LeaveCore() { spare.fetch_add(1, std::memory_order_acq_rel); }
        } leaveCore{spareThreads};
        // The stop is checked before each new job; a job already running ends through options.stop
        // instead.
        for (std::size_t i = next++; i < jobs.size() && !stopRequested(); i = next++) {
            Job& job = jobs[i];
            if (job.clash) {
                printError(progress, files::printableName(job.input) + ": skipped; its output " +
                                         files::printableName(job.output) + " is already the output of " +
                                         *job.clash);
                // Marked as attempted so that it is listed as failed and makes the batch exit 1.
                job.attempted = true;
                continue;
            }
            try {
                files::DecodeOptions jobOptions = options;
                jobOptions.plotPath = job.plot;
                // Only with several workers is there a freed core to pass on; a lone file already
                // decodes on two threads.
                if (threadCount > 1) jobOptions.spareThreads = &spareThreads;
                job.summary = decodeOne(job.input, job.output, jobOptions, progress);
                job.attempted = true;
            } catch (const files::Cancelled&) {
                // The worker quits at once; the others stop at their next job because the stop
                // flag is set.
                cancelled = true;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread runs a worker too, so threadCount - 1 threads are started, and all are
    // joined before the jobs are read.
    for (std::size_t t = 1; t < threadCount; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    progress.clear();
    const bool stopped = cancelled || stopRequested();

    // The summary, also after a stop: the outputs finished by then are complete and stay in place.
    std::size_t decoded = 0;
    for (const Job& job : jobs) {
        if (job.summary) {
            std::fputs(job.summary->c_str(), stdout);
            ++decoded;
        }
    }
    // Appends "; failed: a.flac b.flac" for the jobs that pick selects and nothing when none are
    // selected.
    auto list = [&](const char* what, auto pick) {
        std::string names;
        for (const Job& job : jobs)
            if (pick(job)) names += " " + files::printableName(job.input);
        if (!names.empty()) std::fprintf(stdout, "; %s:%s", what, names.c_str());
    };
    std::fprintf(stdout, "%s%zu of %zu files decoded", stopped ? "stopped: " : "", decoded, jobs.size());
    // Attempted without a summary covers decode errors and output-name clashes; a job stopped
    // while running has attempted false and falls under the next list.
    list("failed", [](const Job& j) { return !j.summary && j.attempted; });
    if (stopped)
        list("not decoded (stopped, nothing written)",
             [](const Job& j) { return !j.summary && !j.attempted; });
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (stopped) {
        printError(progress, decoded > 0 ? "stopped; the outputs finished before the stop are kept, the "
                                           "others were not written (see the summary)"
                                         : "stopped; no output was written");
        return 128 + (stopSignal() != 0 ? stopSignal() : SIGINT);
    }
    // Without a stop the exit code is 1 if even one input produced no output, for example 4 of 5
    // decoded.
    return decoded < jobs.size() ? kFailed : 0;
}

// Loads --correction and settles the separation: the file's own where none was given, a notice where the
// one given differs from it. Returns false after printing why the file cannot be used.
bool loadCorrection(DecodeArgs& args) {
    // Without --correction the separations stay as given or at their defaults.
    if (args.correctionPath.empty()) return true;
    try {
        args.correction = files::readCorrectionFile(args.correctionPath);
    } catch (...) {
        reportCurrentError(args.correctionPath);
        return false;
    }
    int* separation[2] = {&args.separationLeft, &args.separationRight};
    for (int side = 0; side < 2; ++side) {
        const int designed = args.correction->separation[side];
        // separationGiven comes from the option counts, so an explicit 0 counts as given; with a
        // design of 60 and 45 given, the note reads "scales its sum by 45/60".
        if (!args.separationGiven[side]) {
            *separation[side] = designed;
        } else if (*separation[side] != designed) {
            std::fprintf(
                stderr,
                "quadmira-cli: note: the correction's %s side was made for separation %d; decoding at "
                "%d scales its sum by %d/%d\n",
                side == 0 ? "left" : "right", designed, *separation[side], *separation[side], designed);
        }
    }
    return true;
}

}  // namespace

void addDecodeCommand(CLI::App& app) {
    // Held by shared_ptr because CLI11 writes parsed values into these members and the callback
    // reads them after this function has returned.
    auto args = std::make_shared<DecodeArgs>();
    CLI::App* cmd = app.add_subcommand(
        "decode",
        "Decode CD-4 recordings (2 channels at 88200 Hz or more) into four channels: front-left, "
        "front-right, "
        "rear-left, rear-right, 24-bit at 96000 Hz.\n"
        "  quadmira-cli decode INPUT OUTPUT [options]   (OUTPUT's extension: .wav .w64 .flac .caf)\n"
        "  quadmira-cli decode IN1 IN2 ... --output-dir DIR [--format flac|wav|w64|caf] [--plots]");
    cmd->add_option("paths", args->paths, "INPUT OUTPUT, or the inputs when --output-dir is given")
        ->required()
        ->type_name("FILE");
    cmd->add_option("--threshold", args->threshold, "carrier threshold T, 0-100")
        ->check(wholeNumberIn(0, 100))
        ->capture_default_str();
    cmd->add_option("--pregain", args->pregain, "pre-gain G, 0-8 (left shift of the input)")
        ->check(wholeNumberIn(0, 8))
        ->capture_default_str();
    cmd->add_option("--separation-left", args->separationLeft, "separation of the left side S, 0-100")
        ->check(wholeNumberIn(0, 100))
        ->capture_default_str();
    cmd->add_option("--separation-right", args->separationRight, "separation of the right side S, 0-100")
        ->check(wholeNumberIn(0, 100))
        ->capture_default_str();
    cmd->add_option("--report", args->report, "write one JSON line per block (meters, carrier) to this file")
        ->type_name("FILE");
    cmd->add_option("--plot", args->plot,
                    "draw the carrier level of both sides (with the threshold and the dropouts) and the four "
                    "output levels over time into this SVG file")
        ->type_name("FILE.svg");
    cmd->add_flag("--plots", args->plots, "with --output-dir: draw each file's plot into DIR/NAME.quad.svg");
    cmd->add_flag("--force", args->force, "replace existing output files");
    cmd->add_option("--output-dir", args->outputDir, "decode every input into DIR/NAME.quad.<format>")
        ->type_name("DIR");
    cmd->add_option("--format", args->format, "format with --output-dir: flac (default), wav, w64 or caf")
        ->type_name("FORMAT");
    cmd->add_flag("--quiet", args->quiet, "no progress bar");
    cmd->add_option("--correction", args->correctionPath,
                    "apply the measured correction in FILE (written by calibrate --write-correction); "
                    "without --separation-left/-right the file's separations apply")
        ->type_name("FILE");
    cmd->callback([args, cmd] {
        // count tells an option given as 0 apart from one left at its default 0, which decides
        // whether the correction's separation applies.
        args->separationGiven = {cmd->count("--separation-left") > 0, cmd->count("--separation-right") > 0};
        if (!loadCorrection(*args)) {
            setExitCode(kFailed);
            return;
        }
        // Installed only once the correction loaded, and before decoding starts, so Ctrl-C during
        // a decode ends it with 130 instead of killing the process.
        installStopHandlers();
        setExitCode(args->outputDir.empty() ? runSingle(*args) : runBatch(*args));
    });
}

}  // namespace quadmira::cli
