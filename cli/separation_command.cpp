// quadmira-cli separation: front/rear separation per frequency, measured on the decoded output of the
// 'tones' test signal (see signals/tone_separation.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/report_error.h"
#include "files/audio_reader.h"
#include "files/file_error.h"
#include "signals/tone_separation.h"

namespace quadmira::cli {
namespace {

namespace fs = std::filesystem;

struct SeparationArgs {
    std::string decoded;
    double seconds = 0.0;
};

// Reads the decoded file only up to the length of the 'tones' layout, measures it, and prints one
// table with three rows per side.
int runSeparation(const SeparationArgs& args) {
    const fs::path path(args.decoded);
    try {
        const signals::TestSignalLayout layout(signals::TestSignalKind::tones, args.seconds);
        files::AudioReader reader(path);
        // The measurement indexes four words per frame, so any other channel count is refused
        // before any reading.
        if (reader.channels() != 4)
            throw files::FileError(path, "has " + files::channelCount(reader.channels()) +
                                             "; separation needs the 4-channel output of decode");
        // The buffer holds the whole test signal at four words per frame; each read fills the
        // slice that starts just after the frames read so far.
        std::vector<std::int32_t> samples(static_cast<std::size_t>(layout.totalFrames()) * 4);
        std::size_t frames = 0;
        while (frames < static_cast<std::size_t>(layout.totalFrames())) {
            const std::size_t n = reader.read24(std::span(samples).subspan(4 * frames));
            // A read of 0 frames means the file has ended, which stops the loop instead of
            // spinning on it.
            if (n == 0) break;
            frames += n;
        }
        // A short file usually means the tone length differs from the one testsignal used, so the
        // message names the length expected here.
        if (frames < static_cast<std::size_t>(layout.totalFrames()))
            throw files::FileError(path, "ends before the 'tones' test signal does (made with --seconds " +
                                             std::to_string(layout.toneSeconds()) + "?)");
        const auto sides = signals::measureToneSeparation(samples, layout);
        std::printf("%s: separation of the 'tones' test signal (tones of %.2f s)\n",
                    files::printableName(path).c_str(),
                    layout.toneSeconds());
        std::printf("side    direction         ");
        for (double hz : signals::kMeasureTonesHz) std::printf(" %8.0f Hz", hz);
        std::printf("\n");
        for (int s = 0; s < 2; ++s) {
            const char* name = s == 0 ? "left " : "right";
            std::printf("%s   front over rear   ", name);
            for (double db : sides[s].frontDb) std::printf(" %8.1f dB", db);
            std::printf("\n%s   rear over front   ", name);
            for (double db : sides[s].rearDb) std::printf(" %8.1f dB", db);
            // The worse of the two is the smaller dB figure at each frequency, taken column by
            // column from the two rows above.
            std::printf("\n%s   worse of the two  ", name);
            for (std::size_t t = 0; t < sides[s].frontDb.size(); ++t)
                std::printf(" %8.1f dB", std::min(sides[s].frontDb[t], sides[s].rearDb[t]));
            std::printf("\n");
        }
        return 0;
    } catch (...) {
        return reportCurrentError(path);
    }
}

}  // namespace

void addSeparationCommand(CLI::App& app) {
    auto args = std::make_shared<SeparationArgs>();
    CLI::App* cmd = app.add_subcommand(
        "separation",
        "Measure front/rear separation at 100 Hz, 1 kHz, 5 kHz and 10 kHz on the decoded output of "
        "`testsignal --kind tones`.\n"
        "  quadmira-cli separation DECODED4 [--seconds N]   (N as given to testsignal)");
    cmd->add_option("decoded", args->decoded, "4-channel output of decode")->required()->type_name("FILE");
    // The range check applies only to a value actually given; without --seconds, 0 goes to the
    // layout.
    cmd->add_option("--seconds", args->seconds, "tone length the test signal was made with (default 2)")
        ->check(CLI::Range(signals::kMinToneSeconds, signals::kMaxToneSeconds));
    // The callback only records the exit code; main returns it after parsing ends.
    cmd->callback([args] { setExitCode(runSeparation(*args)); });
}

}  // namespace quadmira::cli
