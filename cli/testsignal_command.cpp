// quadmira-cli testsignal: writes the two-channel CD-4-style test signal (see signals/test_signal.h for
// its layout) that `decode` and `calibrate` take.
#include <cmath>
#include <cstdio>
#include <filesystem>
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

struct TestSignalArgs {
    std::string output;
    double seconds = signals::kDefaultToneSeconds;
    bool force = false;
};

int runTestSignal(const TestSignalArgs& args) {
    const fs::path output(args.output);
    int refused = 0;
    const auto type = writableOutputType(output, args.force, refused);
    if (!type) return refused;
    try {
        const signals::TestSignalLayout layout(args.seconds);
        signals::TestSignalGenerator generator(layout);
        signals::Encoder encoder;
        const int written = writeEncodedFile(output, *type, args.force, encoder, [&](std::span<double> quad) {
            return generator.done() ? std::size_t{0} : generator.next(quad);
        });
        if (written != 0) return written;
        const signals::EncoderLevels& levels = encoder.levels();
        std::printf(
            "%s: test signal, 2 channels, 96000 Hz, 24-bit, %.2f s\n"
            "  0.25 s of carrier, then front-left, front-right, rear-left, rear-right in turn, each with\n"
            "  100 Hz, 1 kHz and 5 kHz for %.2f s (-6 dBFS, 0.1 s of carrier between tones)\n"
            "  carrier %.0f dBFS, deviation %.0f Hz per unit of (front - rear) / 2; matches separation %d\n",
            files::printableName(output).c_str(), static_cast<double>(layout.totalFrames()) / 96000.0,
            args.seconds, 20.0 * std::log10(levels.carrierAmplitude), levels.deviationHz,
            static_cast<int>(std::lround(levels.matchingSeparation())));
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
        "Write a 2-channel 96 kHz CD-4-style test signal: each of the four channels in turn carries 100 Hz, "
        "1 kHz and 5 kHz alone.\n"
        "  quadmira-cli testsignal OUTPUT [--seconds N]   (OUTPUT's extension: .wav .w64 .flac .caf)");
    cmd->add_option("output", args->output, "the file to write")->required()->type_name("FILE");
    cmd->add_option("--seconds", args->seconds, "length of each tone in seconds")
        ->check(CLI::Range(signals::kMinToneSeconds, signals::kMaxToneSeconds))
        ->capture_default_str();
    cmd->add_flag("--force", args->force, "replace an existing output file");
    cmd->callback([args] {
        installStopHandlers();
        setExitCode(runTestSignal(*args));
    });
}

}  // namespace quadmira::cli
