// quadmira-cli without the sound libraries: it lists `devices` and `live` and hands them over to
// quadmira-cli-audio, found beside it (a build tree) or where the installation puts it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "files/printable.h"

namespace quadmira::cli {
namespace {

constexpr const char* kAudioProgram = "quadmira-cli-audio";

// Where to look, relative to this program's own folder (never the PATH or the environment: the program run
// is the one installed with this one).
std::vector<std::filesystem::path> audioProgramCandidates() {
    const std::filesystem::path self = commandLineProgramPath();
    if (self.empty()) return {};
    const std::filesystem::path folder = self.parent_path();
    return {folder / kAudioProgram,
            (folder / QUADMIRA_AUDIO_PROGRAM_DIR_FROM_BINDIR / kAudioProgram).lexically_normal()};
}

}  // namespace

void addDevicesCommand(CLI::App& app) {
    app.add_subcommand(kDevicesCommand, kDevicesSummary);
}

void addLiveCommand(CLI::App& app) {
    app.add_subcommand(kLiveCommand, kLiveSummary);
}

std::filesystem::path commandLineProgramPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

void handOverAudioCommands(int argc, char** argv) {
    if (argc < 2) return;
    const std::string_view command = argv[1];
    if (command != kDevicesCommand && command != kLiveCommand) return;
    const std::vector<std::filesystem::path> candidates = audioProgramCandidates();
    int lastError = ENOENT;
    for (const std::filesystem::path& program : candidates) {
        // argv stays as it is, argv[0] included: messages and --help name quadmira-cli as before.
        ::execv(program.c_str(), argv);
        lastError = errno;
    }
    std::string looked;
    for (const std::filesystem::path& program : candidates)
        looked += (looked.empty() ? "" : ", ") + files::printable(program.string());
    std::fprintf(stderr,
                 "quadmira-cli: cannot start %s, the part of the program that runs `%s` (looked for %s): %s. "
                 "Reinstall the program.\n",
                 kAudioProgram, argv[1], looked.empty() ? "nothing: /proc/self/exe unreadable" : looked.c_str(),
                 std::strerror(lastError));
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace quadmira::cli
