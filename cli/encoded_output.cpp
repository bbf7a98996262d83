/*
 * Checks an output path before encoding, registers the modulator options shared by the encoding
 * commands, and streams four-channel audio through an encoder into a 24-bit, 96000 Hz two-channel
 * file. writableOutputType is meant to run first, so that no encoding starts for a target that
 * cannot be written. writeEncodedFile then pulls blocks from the source, encodes them, converts
 * them to 24-bit samples and writes them through an atomic writer. That writer is committed only
 * after the source returns zero frames; a stop request or any exception returns before the commit.
 */
#include "cli/encoded_output.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "cli/commands.h"
#include "cli/report_error.h"
#include "cli/stop_signal.h"
#include "files/atomic_file.h"
#include "files/file_error.h"
#include "files/printable.h"
#include "signals/pcm24.h"

namespace quadmira::cli {

namespace fs = std::filesystem;

// exitCode is set on every path, so a caller can pass in an uninitialised int.
std::optional<files::AudioFileType> writableOutputType(const fs::path& output, bool force, int& exitCode) {
    const auto type = files::audioFileTypeFor(output);
    if (!type) {
        std::fprintf(stderr, "quadmira-cli: %s\n",
                     files::printable(files::unknownExtensionProblem(output)).c_str());
        exitCode = kUsageExit;
        return std::nullopt;
    }
    // The target check reports through a FileError exception; here it becomes a message and exit
    // code 1.
    try {
        files::checkReplaceableTarget(output, force);
    } catch (const files::FileError& e) {
        std::fprintf(stderr, "quadmira-cli: %s\n", e.what());
        exitCode = 1;
        return std::nullopt;
    }
    // A success resets exitCode to 0 so a value left over from an earlier call does not survive.
    exitCode = 0;
    return type;
}

void addModulatorOptions(CLI::App& cmd, signals::ModulatorOptions& options) {
    // CheckedTransformer maps these keys to enum values ignoring case, so "Matched" is accepted;
    // any other word is a parse error.
    const std::map<std::string, signals::Modulator> kinds = {{"matched", signals::Modulator::matched},
                                                            {"independent", signals::Modulator::independent}};
    const std::map<std::string, signals::PreEmphasis> emphases = {{"shelf", signals::PreEmphasis::shelf},
                                                                 {"none", signals::PreEmphasis::none}};
    cmd.add_option("--modulator", options.kind,
                   "matched: matched to this decoder, the exact inverse of its chain (default); independent: "
                   "a record cut without knowledge of this decoder (flat sum, difference as FM of the carrier "
                   "after --pre-emphasis)")
        ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case))
        ->type_name("matched|independent");
    cmd.add_option("--pre-emphasis", options.preEmphasis,
                   "independent modulator only: shelf (75 us / 25 us first-order shelf on the difference, "
                   "default) or none")
        ->transform(CLI::CheckedTransformer(emphases, CLI::ignore_case))
        ->type_name("shelf|none");
    cmd.add_option("--carrier-offset", options.carrierOffsetHz,
                   "put the carrier this many Hz off 30 kHz, as a turntable's speed error does (-300 to 300)")
        ->check(CLI::Range(-300.0, 300.0))
        ->type_name("HZ");
}

std::string describeModulator(const signals::ModulatorOptions& options) {
    std::string text = options.kind == signals::Modulator::matched
                           ? "modulator matched to this decoder"
                           : std::string("independent modulator, difference pre-emphasis: ") +
                                 (options.preEmphasis == signals::PreEmphasis::shelf ? "75/25 us shelf" : "none");
    char offset[64];
    // The offset is added to kCarrierHz and printed with one decimal; the 64-byte buffer holds the
    // whole clause.
    std::snprintf(offset, sizeof offset, "; carrier at %.1f Hz", signals::kCarrierHz + options.carrierOffsetHz);
    return text + offset;
}

int writeEncodedFile(const fs::path& output, files::AudioFileType type, bool force, signals::Encoder& encoder,
                     const QuadSource& source) {
    try {
        files::AtomicAudioWriter writer(output, type, 2, 96000);
        // At 96000 frames per second, 24000 frames is a quarter second, so a stop request waits at
        // most one block.
        constexpr std::size_t kBlock = 24000;  // frames per pass, 0.25 s
        // quad holds four interleaved channels per frame and stereo two; samples matches stereo
        // one for one.
        std::vector<double> quad(kBlock * 4), stereo(kBlock * 2);
        std::vector<std::int32_t> samples(kBlock * 2);
        for (;;) {
            if (stopRequested()) {
                std::fprintf(stderr, "quadmira-cli: stopped; no output was written\n");
                // The shell's convention for a death by signal, e.g. SIGINT (2) gives 130; the
                // writer is not committed.
                return 128 + stopSignal();
            }
            // The source may give fewer than kBlock frames, so only the first n frames of each
            // buffer are used.
            const std::size_t n = source(quad);
            if (n == 0) break;
            encoder.process(std::span(quad).first(4 * n), std::span(stereo).first(2 * n));
            for (std::size_t i = 0; i < 2 * n; ++i) samples[i] = signals::toSample24(stereo[i]);
            writer.write24(std::span(samples).first(2 * n));
        }
        // Reached only after the source has ended, so a partial signal is never committed.
        writer.commit(force);
        return 0;
    } catch (...) {
        // Any exception from the writer, encoder or source becomes a printed message and that
        // function's exit code.
        return reportCurrentError(output);
    }
}

}  // namespace quadmira::cli
