#include "cli/encoded_output.h"

#include <cstdint>
#include <cstdio>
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

std::optional<files::AudioFileType> writableOutputType(const fs::path& output, bool force, int& exitCode) {
    const auto type = files::audioFileTypeFor(output);
    if (!type) {
        std::fprintf(stderr, "quadmira-cli: %s\n",
                     files::printable(files::unknownExtensionProblem(output)).c_str());
        exitCode = kUsageExit;
        return std::nullopt;
    }
    try {
        files::checkReplaceableTarget(output, force);
    } catch (const files::FileError& e) {
        std::fprintf(stderr, "quadmira-cli: %s\n", e.what());
        exitCode = 1;
        return std::nullopt;
    }
    exitCode = 0;
    return type;
}

int writeEncodedFile(const fs::path& output, files::AudioFileType type, bool force, signals::Encoder& encoder,
                     const QuadSource& source) {
    try {
        files::AtomicAudioWriter writer(output, type, 2, 96000);
        constexpr std::size_t kBlock = 24000;  // frames per pass, 0.25 s
        std::vector<double> quad(kBlock * 4), stereo(kBlock * 2);
        std::vector<std::int32_t> samples(kBlock * 2);
        for (;;) {
            if (stopRequested()) {
                std::fprintf(stderr, "quadmira-cli: stopped; no output was written\n");
                return 128 + stopSignal();
            }
            const std::size_t n = source(quad);
            if (n == 0) break;
            encoder.process(std::span(quad).first(4 * n), std::span(stereo).first(2 * n));
            for (std::size_t i = 0; i < 2 * n; ++i) samples[i] = signals::toSample24(stereo[i]);
            writer.write24(std::span(samples).first(2 * n));
        }
        writer.commit(force);
        return 0;
    } catch (...) {
        return reportCurrentError(output);
    }
}

}  // namespace quadmira::cli
