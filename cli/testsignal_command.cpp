// quadmira-cli testsignal: writes a two-channel CD-4-style test signal (see signals/test_signal.h for the
// layouts) that `decode` and `calibrate` take.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/encoded_output.h"
#include "cli/report_error.h"
#include "cli/stop_signal.h"
#include "files/printable.h"
#include "signals/encoder.h"
#include "signals/test_signal.h"

namespace quadmira::cli {
namespace {

namespace fs = std::filesystem;

// A seconds value of 0 lets the layout pick the kind's own tone length.
struct TestSignalArgs {
    std::string output;
    signals::TestSignalKind kind = signals::TestSignalKind::steps;
    double seconds = 0.0;  // 0: the kind's default
    bool force = false;
    signals::ModulatorOptions modulator;
};

// Checks that the output may be written before anything is generated, then streams the generator's
// four-channel frames through the encoder into the file and prints a summary of the levels used.
int runTestSignal(const TestSignalArgs& args) {
    const fs::path output(args.output);
    int refused = 0;
    // When the output is refused, its exit code is left in refused and the command returns it
    // without creating a file.
    const auto type = writableOutputType(output, args.force, refused);
    if (!type) return refused;
    try {
        const signals::TestSignalLayout layout(args.kind, args.seconds);
        signals::TestSignalGenerator generator(layout);
        signals::Encoder encoder({}, args.modulator);
        // writeEncodedFile pulls frames through this lambda; returning 0 once the generator is
        // done marks the end of the signal.
        const int written = writeEncodedFile(output, *type, args.force, encoder, [&](std::span<double> quad) {
            return generator.done() ? std::size_t{0} : generator.next(quad);
        });
        // A nonzero result from the write is passed on as the exit code, and the summary is
        // skipped.
        if (written != 0) return written;
        const signals::EncoderLevels& levels = encoder.levels();
        std::printf("%s: test signal '%s', 2 channels, 96000 Hz, 24-bit, %.2f s\n",
                    files::printableName(output).c_str(),
                    signals::testSignalKindName(args.kind), static_cast<double>(layout.totalFrames()) / 96000.0);
        if (args.kind == signals::TestSignalKind::steps)
            std::printf(
                "  0.25 s of carrier, then front-left, front-right, rear-left, rear-right in turn, each with 16\n"
                "  tones from 50 Hz to 14 kHz one after another, %.2f s each (0.25 s of carrier between channels)\n",
                layout.toneSeconds());
        else
            std::printf(
                "  0.25 s of carrier, then front-left, front-right, rear-left, rear-right in turn, each with\n"
                "  100 Hz, 1 kHz, 5 kHz and 10 kHz for %.2f s (0.1 s of carrier after each tone)\n",
                layout.toneSeconds());
        std::printf("  tones -6 dBFS below 2 kHz, -12 dBFS above; %s\n", describeModulator(args.modulator).c_str());
        // Linear gains are printed in dBFS as 20·log10; for example, a sumGain of 0.5 prints as -6
        // dBFS.
        std::printf("  sum at %.0f dBFS, carrier %.0f dBFS, deviation %.0f Hz per unit of (front - rear) / 2",
                    20.0 * std::log10(levels.sumGain), 20.0 * std::log10(levels.carrierAmplitude), levels.deviationHz);
        // The matching separation is printed only for the matched modulator, rounded to the
        // nearest whole number.
        if (args.modulator.kind == signals::Modulator::matched)
            std::printf("; matches separation %d", static_cast<int>(std::lround(levels.matchingSeparation())));
        std::printf("\n");
        return 0;
    } catch (...) {
        return reportCurrentError(output);
    }
}

}  // namespace

void addTestSignalCommand(CLI::App& app) {
    auto args = std::make_shared<TestSignalArgs>();
    CLI::App* cmd = app.add_subcommand(
        "testsignal",
        "Write a 2-channel 96 kHz CD-4-style test signal that drives the four channels one at a time: 'steps' "
        "(16 tones from 50 Hz to 14 kHz per channel, for calibrate) or 'tones' (100 Hz, 1 kHz, 5 kHz, 10 kHz "
        "per channel, for measuring separation).\n"
        "  quadmira-cli testsignal OUTPUT [--kind steps|tones] [--seconds N] [--modulator matched|independent]\n"
        "                         [--pre-emphasis shelf|none] [--carrier-offset HZ]\n"
        "  (OUTPUT's extension: .wav .w64 .flac .caf)");
    cmd->add_option("output", args->output, "the file to write")->required()->type_name("FILE");
    // With ignore_case, CheckedTransformer accepts "Tones" or "STEPS" as well and rejects any
    // other name as a usage error.
    const std::map<std::string, signals::TestSignalKind> kinds = {{"steps", signals::TestSignalKind::steps},
                                                                 {"tones", signals::TestSignalKind::tones}};
    cmd->add_option("--kind", args->kind, "layout: steps (default) or tones")
        ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case))
        ->type_name("steps|tones");
    cmd->add_option("--seconds", args->seconds,
                    "length of each tone in seconds (default 0.5 for steps, 2 for tones)")
        ->check(CLI::Range(signals::kMinToneSeconds, signals::kMaxToneSeconds));
    cmd->add_flag("--force", args->force, "replace an existing output file");
    addModulatorOptions(*cmd, args->modulator);
    // The handlers are installed only when this subcommand runs, before writing starts, so that
    // Ctrl-C during the write sets the stop flag.
    cmd->callback([args] {
        installStopHandlers();
        setExitCode(runTestSignal(*args));
    });
}

}  // namespace quadmira::cli
