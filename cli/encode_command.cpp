// quadmira-cli encode: four channels (front-left, front-right, rear-left, rear-right) at 96000 Hz into the
// two-channel CD-4-style signal that this decoder takes (see signals/encoder.h).
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/encoded_output.h"
#include "cli/report_error.h"
#include "cli/stop_signal.h"
#include "files/audio_reader.h"
#include "files/file_error.h"
#include "files/printable.h"
#include "signals/encoder.h"

namespace quadmira::cli {
namespace {

namespace fs = std::filesystem;

// Filled by CLI11 through the encode options and the modulator options that addModulatorOptions
// registers.
struct EncodeArgs {
    std::string input;
    std::string output;
    bool force = false;
    signals::ModulatorOptions modulator;
};

// Refuses anything but a four-channel 96000 Hz file, before any work.
void checkInput(const fs::path& input) {
    files::checkInputKind(input);  // before sf_open, which would wait on a FIFO
    SF_INFO info{};
    // Opened only to read the header; the check closes it right away and AudioReader opens the
    // file again for the audio.
    SNDFILE* sf = sf_open(input.c_str(), SFM_READ, &info);
    if (sf == nullptr)
        throw files::FileError(input, std::string("cannot be read as audio: ") + sf_strerror(nullptr));
    sf_close(sf);
    if (info.channels != 4)
        throw files::FileError(input, "has " + files::channelCount(info.channels) +
                                          "; encode needs 4 (front-left, front-right, rear-left, "
                                          "rear-right)");
    // A file without frames is refused here so that no empty output is written.
    if (info.frames == 0)
        throw files::FileError(input, "holds no audio (0 frames); there is nothing to encode");
    if (info.samplerate != 96000)
        throw files::FileError(input, "sample rate is " + std::to_string(info.samplerate) +
                                          " Hz; encode needs 96000 Hz (resample it first)");
}

int runEncode(const EncodeArgs& args) {
    const fs::path input(args.input), output(args.output);
    // writableOutputType fills refused with the exit code when it turns the output down, and that
    // code is returned unchanged.
    int refused = 0;
    const auto type = writableOutputType(output, args.force, refused);
    if (!type) return refused;
    try {
        checkInput(input);
        files::AudioReader reader(input);
        signals::Encoder encoder({}, args.modulator);
        std::vector<std::int32_t> in;
        std::int64_t frames = 0;
        bool ended = false;
        // writeEncodedFile calls this for more input: it fills quad with interleaved front-left,
        // front-right, rear-left, rear-right frames and returns how many frames it filled, 0
        // meaning the input is over.
        const int written = writeEncodedFile(output, *type, args.force, encoder, [&](std::span<double> quad) {
            // After the padded chunk has been handed over, every later call reports the end.
            if (ended) return std::size_t{0};
            const std::size_t capacity = quad.size() / 4;
            in.resize(capacity * 4);
            std::size_t n = reader.read24(in);
            // Divides each 24-bit sample by 2^23 to scale it to -1..1, so 4194304 becomes 0.5.
            for (std::size_t i = 0; i < 4 * n; ++i) quad[i] = in[i] / 8388608.0;
            frames += static_cast<std::int64_t>(n);
            // A short read means the reader reached the end of the input.
            if (n < capacity) {
                // Flush what the encoder still holds with silence.
                const std::size_t tail = std::min<std::size_t>(capacity - n, signals::Encoder::kLatency);
                std::fill(quad.begin() + static_cast<std::ptrdiff_t>(4 * n),
                          quad.begin() + static_cast<std::ptrdiff_t>(4 * (n + tail)), 0.0);
                n += tail;
                ended = true;
            }
            return n;
        });
        // A nonzero result is the exit code writeEncodedFile chose, returned as it is.
        if (written != 0) return written;
        // frames counts only input frames, not the padding, so 4800000 frames are reported as
        // 50.00 s.
        std::printf("%s: %.2f s encoded into %s (2 channels, 96000 Hz, 24-bit; %s)\n", files::printableName(input).c_str(),
                    static_cast<double>(frames) / 96000.0, files::printableName(output).c_str(), describeModulator(args.modulator).c_str());
        // lround rounds halves away from zero, so a matching separation of 62.5 is printed as 63.
        if (args.modulator.kind == signals::Modulator::matched)
            std::printf("  decode it at separation %d\n",
                        static_cast<int>(std::lround(encoder.levels().matchingSeparation())));
        else
            std::printf("  run calibrate on a test signal made the same way to find the separation setting\n");
        if (encoder.clippedSamples() > 0)
            std::printf(
                "  note: %lld samples of front - rear needed more than %.0f Hz of deviation and were "
                "limited to it\n",
                static_cast<long long>(encoder.clippedSamples()), encoder.levels().maxDeviationHz);
        return 0;
    } catch (...) {
        // Any exception is reported against the output path, and reportCurrentError's result
        // becomes the exit code.
        return reportCurrentError(output);
    }
}

}  // namespace

void addEncodeCommand(CLI::App& app) {
    // Held by shared_ptr because the option bindings and the callback use these members after this
    // function has returned.
    auto args = std::make_shared<EncodeArgs>();
    CLI::App* cmd = app.add_subcommand(
        "encode",
        "Modulate a 4-channel 96 kHz file (front-left, front-right, rear-left, rear-right) into a 2-channel "
        "CD-4-style signal.\n"
        "  quadmira-cli encode INPUT4 OUTPUT2 [--modulator matched|independent] [--pre-emphasis shelf|none]\n"
        "                     [--carrier-offset HZ]   (OUTPUT2's extension: .wav .w64 .flac .caf)");
    cmd->add_option("input", args->input, "4-channel file at 96000 Hz")->required()->type_name("INPUT4");
    cmd->add_option("output", args->output, "2-channel file to write")->required()->type_name("OUTPUT2");
    cmd->add_flag("--force", args->force, "replace an existing output file");
    addModulatorOptions(*cmd, args->modulator);
    cmd->callback([args] {
        // Installed just before the work starts, so that a stop during encoding is handled by the
        // stop signal rather than by the default action of the signal.
        installStopHandlers();
        setExitCode(runEncode(*args));
    });
}

}  // namespace quadmira::cli
