// quadmira-cli testsignal: writes the two-channel CD-4-style test signal (see signals/test_signal.h for
// its layout) that `decode` and `calibrate` take.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/stop_signal.h"
#include "files/audio_writer.h"
#include "files/file_error.h"
#include "signals/encoder.h"
#include "signals/pcm24.h"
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
    const auto type = files::audioFileTypeFor(output);
    if (!type) {
        std::fprintf(stderr, "quadmira-cli: %s\n", files::unknownExtensionProblem(output).c_str());
        return 2;
    }
    std::error_code ec;
    if (!args.force && fs::exists(output, ec)) {
        std::fprintf(stderr, "quadmira-cli: %s: already exists; add --force to replace it\n", output.c_str());
        return 1;
    }
    try {
        const signals::TestSignalLayout layout(args.seconds);
        signals::TestSignalGenerator generator(layout);
        signals::Encoder encoder;
        files::AtomicAudioWriter writer(output, *type, 2, 96000);
        constexpr std::size_t kBlock = 24000;
        std::vector<double> quad(kBlock * 4), stereo(kBlock * 2);
        std::vector<std::int32_t> samples(kBlock * 2);
        while (!generator.done()) {
            if (stopRequested()) {
                std::fprintf(stderr, "quadmira-cli: stopped; no output was written\n");
                return 128 + stopSignal();
            }
            const std::size_t n = generator.next(quad);
            encoder.process(std::span(quad).first(4 * n), std::span(stereo).first(2 * n));
            for (std::size_t i = 0; i < 2 * n; ++i) samples[i] = signals::toSample24(stereo[i]);
            writer.write24(std::span(samples).first(2 * n));
        }
        writer.commit(args.force);
        const signals::EncoderLevels& levels = encoder.levels();
        std::printf(
            "%s: test signal, 2 channels, 96000 Hz, 24-bit, %.2f s\n"
            "  0.25 s of carrier, then front-left, front-right, rear-left, rear-right in turn, each with\n"
            "  100 Hz, 1 kHz and 5 kHz for %.2f s (-6 dBFS, 0.1 s of carrier between tones)\n"
            "  carrier %.0f dBFS, deviation %.0f Hz per unit of (front - rear) / 2; matches separation %d\n",
            output.c_str(), static_cast<double>(layout.totalFrames()) / 96000.0, args.seconds,
            20.0 * std::log10(levels.carrierAmplitude), levels.deviationHz,
            static_cast<int>(std::lround(levels.matchingSeparation())));
        return 0;
    } catch (const files::FileError& e) {
        std::fprintf(stderr, "quadmira-cli: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadmira-cli: %s: %s\n", output.c_str(), e.what());
    }
    return 1;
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
