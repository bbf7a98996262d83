// quadmira-cli-audio runs the sound-device commands itself, for the quadmira-cli that handed them over.
#include <filesystem>
#include <system_error>

#include "cli/commands.h"
#include "settings/settings_file.h"

namespace quadmira::cli {

void handOverAudioCommands(int, char**) {}

std::filesystem::path commandLineProgramPath() {
    const std::filesystem::path self = settings::runningProgramPath();
    // A build tree, or a copy of both programs in one folder.
    const std::filesystem::path beside = self.parent_path() / "quadmira-cli";
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside;
    // Installed: quadmira-cli is in the folder for programs.
    return (self.parent_path() / QUADMIRA_BINDIR_FROM_AUDIO_PROGRAM_DIR / "quadmira-cli").lexically_normal();
}

}  // namespace quadmira::cli
