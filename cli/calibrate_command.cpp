// quadmira-cli calibrate: finds the separation and threshold settings from a recording of the test signal
// (see signals/calibration.h for how separation is measured and the best setting chosen).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/report_error.h"
#include "files/atomic_file.h"
#include "files/audio_reader.h"
#include "files/correction_file.h"
#include "files/file_error.h"
#include "files/printable.h"
#include "plot/separation_plot.h"
#include "signals/calibration.h"
#include "signals/correction_calibration.h"
#include "signals/test_signal.h"

namespace quadmira::cli {
namespace {

namespace fs = std::filesystem;

// Filled in by CLI11 while parsing, through the shared pointer made in addCalibrateCommand, and
// read by runCalibrate in the subcommand's callback. An empty correctionPath or plot means that
// option was not given. The single force flag covers both output files.
struct CalibrateArgs {
    std::string recording;
    double seconds = 0.0;  // no longer needed: the stretches are found by themselves
    int pregain = 0;
    std::string correctionPath;  // --write-correction
    std::string plot;            // --plot
    bool force = false;
};

// Only this much of a recording is analysed (a test record's band is far shorter).
constexpr std::int64_t kLongestAnalysis = 180 * 96000;

// Returns fixed-width text so the tone lines line up in columns. A NaN value prints as "n/a"
// instead of a number.
std::string decibels(double db) {
    if (std::isnan(db)) return "  n/a  ";
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f dB", db);
    return text;
}

// Rear stretches are counted as the total minus the fronts, so any stretch whose kind is not front
// is counted as rear. Stretch bounds are frame positions shown in seconds at 96000 Hz; for
// example, a begin of 480000 prints as 5.00 s.
void printSide(const char* name, const signals::SideCalibration& side) {
    int fronts = 0;
    for (const auto& st : side.stretches) fronts += st.kind == signals::StretchKind::front ? 1 : 0;
    std::printf("%s side\n  stretches with only one channel driven: %d front, %d rear\n", name, fronts,
                static_cast<int>(side.stretches.size()) - fronts);
    for (const auto& st : side.stretches)
        std::printf("    %-5s %8.2f s to %8.2f s\n", st.kind == signals::StretchKind::front ? "front" : "rear",
                    static_cast<double>(st.begin) / 96000.0, static_cast<double>(st.end) / 96000.0);
    std::printf("  best separation setting: %d\n", side.bestSetting);
    for (const auto& t : side.tones)
        std::printf("  separation at %5.0f Hz: %s   (front over rear %s, rear over front %s)\n", t.hz,
                    decibels(t.combinedDb()).c_str(), decibels(t.frontDb).c_str(), decibels(t.rearDb).c_str());
    std::printf("  carrier level: %.0f (lowest %.0f) in threshold units, %.1f dBFS, %.1f Hz off 30 kHz\n",
                side.carrierLevel, side.carrierLevelLowest, side.carrierDbfs, side.carrierOffsetHz);
    std::printf("  threshold that keeps this side's carrier detected with 6 dB to spare: %d\n",
                side.threshold);
}

// Uses the same tone line as printSide, so the separations with and without the correction can be
// read against each other row by row.
void printCorrected(const char* name, const signals::ToneSeparations& tones) {
    std::printf("%s side with the correction\n", name);
    for (const auto& t : tones)
        std::printf("  separation at %5.0f Hz: %s   (front over rear %s, rear over front %s)\n", t.hz,
                    decibels(t.combinedDb()).c_str(), decibels(t.frontDb).c_str(), decibels(t.rearDb).c_str());
}

// Per side the separation of each tone at the best setting: the worse of the two directions (solid), and
// each direction (dashed); with a correction, also the worse direction decoded with it (solid, its own
// colour).
std::vector<plot::SeparationCurve> separationCurves(const signals::CalibrationReport& report,
                                                    const signals::CorrectionCalibration* corrected) {
    // Index 0 is left and 1 is right, matching report.sides. Each side adds its combined, front
    // and rear curves in that order, plus a fourth when a correction was measured: 6 curves in all
    // without one, 8 with one.
    const char* const names[2] = {"left", "right"};
    const char* const colors[2] = {"#1f5fbf", "#d0461c"};
    const char* const light[2] = {"#7fa6e0", "#eb9a7c"};
    std::vector<plot::SeparationCurve> curves;
    for (int side = 0; side < 2; ++side) {
        const signals::SideCalibration& s = report.sides[side];
        plot::SeparationCurve combined{
            std::string(names[side]) + ", setting " + std::to_string(s.bestSetting), colors[side], false, {}};
        plot::SeparationCurve front{std::string(names[side]) + " front over rear", light[side], true, {}};
        plot::SeparationCurve rear{std::string(names[side]) + " rear over front", light[side], true, {}};
        for (const auto& t : s.tones) {
            combined.dbAtHz.emplace_back(t.hz, t.combinedDb());
            front.dbAtHz.emplace_back(t.hz, t.frontDb);
            rear.dbAtHz.emplace_back(t.hz, t.rearDb);
        }
        curves.push_back(combined);
        curves.push_back(front);
        curves.push_back(rear);
        if (corrected != nullptr) {
            const char* const correctedColors[2] = {"#2a9d4a", "#8e44ad"};
            plot::SeparationCurve with{
                std::string(names[side]) + " with correction", correctedColors[side], false, {}};
            // The corrected curve takes its frequencies from corrected->tones, not from the
            // uncorrected tones.
            for (const auto& t : corrected->tones[side]) with.dbAtHz.emplace_back(t.hz, t.combinedDb());
            curves.push_back(with);
        }
    }
    return curves;
}

// The SVG text is written in full before commit, which is given the force flag. The title is the
// recording's file name and the pre-gain, for example "rec.wav (pre-gain 3)".
void writePlot(const CalibrateArgs& args, const signals::CalibrationReport& report,
               const signals::CorrectionCalibration* corrected) {
    files::AtomicFile file{fs::path(args.plot)};
    file.write(plot::separationSvg(
        fs::path(args.recording).filename().string() + " (pre-gain " + std::to_string(args.pregain) + ")",
        separationCurves(report, corrected)));
    file.commit(args.force);
}

// Both output targets are checked first, then up to kLongestAnalysis frames are read, calibrated
// and printed. The correction is written only if one was asked for, then the decode line is
// printed, and the plot is written last. It returns 0 on success, or the code from the error path.
int runCalibrate(const CalibrateArgs& args) {
    const fs::path path(args.recording);
    const fs::path correctionPath(args.correctionPath);
    // Refused before the analysis rather than after it.
    if (!args.correctionPath.empty()) {
        try {
            files::checkReplaceableTarget(correctionPath, args.force);
        } catch (const files::FileError& e) {
            std::fprintf(stderr, "quadmira-cli: %s\n", e.what());
            return 1;
        }
    }
    try {
        if (!args.plot.empty()) {
            std::error_code ec;
            const fs::path plotPath(args.plot);
            // The plot must not overwrite the recording. The error_code overloads keep a missing
            // plot file from throwing.
            if (fs::equivalent(plotPath, path, ec))
                throw files::FileError(plotPath, "is the recording; choose another name for the plot");
            // weakly_canonical works on paths that do not exist yet, so a plot and a correction
            // file given as two spellings of the same new name are still caught.
            if (!args.correctionPath.empty() &&
                fs::weakly_canonical(plotPath, ec) == fs::weakly_canonical(correctionPath, ec))
                throw files::FileError(plotPath,
                                       "is also the correction file; choose another name for the plot");
            files::checkReplaceableTarget(plotPath, args.force);
        }
        files::AudioReader reader(path);
        if (reader.channels() != 2)
            throw files::FileError(path, "has " + files::channelCount(reader.channels()) +
                                             "; calibrate needs the 2-channel recording of the test signal");
        std::vector<std::uint8_t> capture;
        // Each capture frame is 6 bytes, one 24-bit sample per channel, so a block holds 24000
        // frames (250 ms at 96 kHz).
        std::vector<std::uint8_t> block(24000 * 6);
        std::int64_t frames = 0;
        bool cut = false;
        for (;;) {
            const std::size_t n = reader.readCaptureFrames(block);
            if (n == 0) break;
            // The limit is checked only after a read returns frames, so a recording of exactly
            // kLongestAnalysis frames ends with the empty read and is not reported as cut. Short
            // reads can carry the total past the limit by less than one block.
            if (frames >= kLongestAnalysis) {
                cut = true;
                break;
            }
            capture.insert(capture.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(6 * n));
            frames += static_cast<std::int64_t>(n);
        }
        if (frames == 0)
            throw files::FileError(path, "holds no audio (0 frames); there is nothing to analyse");
        const std::string name = files::printableName(path);
        // Capture frames are always at 96000 Hz. The reader resamples other rates, and sourceRate
        // gives the rate of the file.
        if (reader.resampling())
            std::printf("%s: resampled from %d Hz to 96000 Hz\n", name.c_str(), reader.info().sourceRate);
        if (cut) std::printf("%s: only the first %.0f s are analysed\n", name.c_str(), frames / 96000.0);

        signals::CalibrationReport report;
        try {
            // calibrate's runtime_error is rethrown as a FileError on the recording, so the
            // message names the file it failed on.
            report = signals::calibrate(capture, {args.pregain});
        } catch (const std::runtime_error& e) {
            throw files::FileError(path, e.what());
        }
        std::printf("%s: %.2f s analysed; pre-gain %d\n", name.c_str(), frames / 96000.0, args.pregain);
        printSide("left", report.sides[0]);
        printSide("right", report.sides[1]);
        for (const auto& w : report.warnings) std::printf("warning: %s\n", w.c_str());
        std::string correctionOption;
        std::optional<signals::CorrectionCalibration> corrected;
        if (!args.correctionPath.empty()) {
            // The response across the band is measured only when a correction file was asked for,
            // and it reuses the report just printed.
            corrected = signals::calibrateCorrection(report);
            const signals::CorrectionCalibration& c = *corrected;
            printCorrected("left", c.tones[0]);
            printCorrected("right", c.tones[1]);
            files::CorrectionFile file;
            file.correction = c.correction;
            file.separation = c.separation;
            // Records the recording's file name and the pre-gain in the file, for example
            // "quadmira-cli calibrate rec.wav --pregain 3".
            file.source = "quadmira-cli calibrate " + path.filename().string() + " --pregain " +
                          std::to_string(args.pregain);
            try {
                files::writeCorrectionFile(correctionPath, file, args.force);
            } catch (...) {
                return reportCurrentError(correctionPath);
            }
            std::printf("correction written to %s\n", files::printableName(correctionPath).c_str());
            // The option as a shell word would have it, so that the line can be pasted.
            std::string quoted = args.correctionPath;
            // Any shell-special character wraps the whole path in single quotes, and each quote
            // inside is written as '\''. For example, it's.corr becomes 'it'\''s.corr'; a plain
            // path is left bare.
            if (quoted.find_first_of(" \t'\"\\$`;&|<>()*?[]#~!{}") != std::string::npos) {
                std::string q = "'";
                for (char ch : quoted) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
                quoted = q + "'";
            }
            correctionOption = " --correction " + quoted;
        }
        // The separations are per side, but the threshold is the single value from the report that
        // serves both sides.
        std::printf("decode with: --separation-left %d --separation-right %d --threshold %d --pregain %d%s\n",
                    report.sides[0].bestSetting, report.sides[1].bestSetting, report.threshold, args.pregain,
                    correctionOption.c_str());
        if (!args.plot.empty()) {
            // The plot is written after the correction file, so a failed plot leaves a correction
            // that was already written in place.
            writePlot(args, report, corrected ? &*corrected : nullptr);
            std::printf("plot: %s\n", args.plot.c_str());
        }
        return 0;
    } catch (...) {
        return reportCurrentError(path);
    }
}

}  // namespace

void addCalibrateCommand(CLI::App& app) {
    // The arguments are shared with the callback, which runs after this function returns; CLI11
    // stores each option's value in *args during parsing.
    auto args = std::make_shared<CalibrateArgs>();
    CLI::App* cmd = app.add_subcommand(
        "calibrate",
        "Find, per side, the stretches of a 2-channel recording where only the front or only the rear "
        "channel "
        "is driven (a test signal or test record of any layout), and report the best separation setting, its "
        "separation at 100 Hz, 1 kHz, 5 kHz and 10 kHz, the carrier level and a safe threshold.\n"
        "  quadmira-cli calibrate RECORDING [--seconds N] [--pregain G] [--write-correction FILE] "
        "[--plot FILE.svg] [--force]");
    cmd->add_option("recording", args->recording, "2-channel recording of the test signal")
        ->required()
        ->type_name("FILE");
    // The value is still range-checked, so an out-of-range --seconds is rejected even though the
    // stretches are found without it.
    cmd->add_option("--seconds", args->seconds, "accepted for older scripts; the stretches are found by themselves")
        ->check(CLI::Range(signals::kMinToneSeconds, signals::kMaxToneSeconds));
    // Only pre-gains 0 to 8 are accepted, and the default of 0 is shown in --help.
    cmd->add_option("--pregain", args->pregain, "pre-gain G to calibrate with, 0-8")
        ->check(CLI::Range(0, 8))
        ->capture_default_str();
    cmd->add_option("--write-correction", args->correctionPath,
                    "also measure each side's response across the band and write the correction that "
                    "makes front and rear cancel across it to FILE, for decode --correction")
        ->type_name("FILE");
    cmd->add_option("--plot", args->plot,
                    "draw each side's separation against frequency (with the correction too, when one is "
                    "written) into this SVG file")
        ->type_name("FILE.svg");
    cmd->add_flag("--force", args->force, "replace an existing correction file or plot");
    // The subcommand's result becomes the program's exit code instead of being returned from the
    // callback.
    cmd->callback([args] { setExitCode(runCalibrate(*args)); });
}

}  // namespace quadmira::cli
