// The program quadmira: the window on the system's sound devices. Its configuration is the settings file
// (beside the program, or per user for an installed program). The command line helps to find one's way
// (--help, --version, --settings-path, --verbose) and may name a measured correction for the live decode
// (--correction FILE).
#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "audio/library_messages.h"
#include "audio/rtaudio_sound_layer.h"
#include "files/correction_file.h"
#include "settings/settings_location.h"
#include "ui/program.h"
#include "ui/program_options.h"
#include "ui/sound_audio_link.h"

namespace {

void printSoundLibraryMessage(const char* message) {
    std::fprintf(stderr, "%s\n", message);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quadmira;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const ui::CommandLine commandLine = ui::parseCommandLine(arguments);
    if (commandLine.exitCode) {
        std::fputs(commandLine.output.c_str(), commandLine.outputIsError ? stderr : stdout);
        return *commandLine.exitCode;
    }
    const ui::ProgramOptions& programOptions = commandLine.options;

    const settings::SettingsLocation location = settings::locateSettings(
        settings::runningProgramPath(), settings::SettingsEnvironment::ofThisProcess());
    if (programOptions.printSettingsPath) {
        std::printf("%s\n", location.file.c_str());
        return 0;
    }

    // A correction that cannot be used stops here, before any window: the user asked for it.
    std::optional<files::CorrectionFile> correction;
    if (!programOptions.correctionPath.empty()) {
        try {
            correction = files::readCorrectionFile(programOptions.correctionPath);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quadmira: %s\n", e.what());
            return ui::kUsageExitCode;
        }
    }

    if (!ui::displayAvailable()) {
        std::fprintf(
            stderr,
            "quadmira: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return ui::kNoDisplayExitCode;
    }
    // The device probe makes alsa-lib report every configuration lookup that fails (a dozen lines on a
    // machine without a sound card): worth seeing only when asked for.
    audio::routeSoundLibraryMessages(programOptions.verbose ? &printSoundLibraryMessage : nullptr);
    try {
        const std::unique_ptr<QApplication> app = ui::openApplication(argc, argv, programOptions.verbose);
        ui::WindowOptions options;
        options.settingsPath = location.file;
        options.settingsStartingPoint = location.startingPoint;
        if (correction) {
            options.correction = std::move(correction->correction);
            options.correctionSeparation = correction->separation;
        }
        options.audio = [](audio::WindowPort& window) -> std::unique_ptr<ui::AudioLink> {
            // The layer lives as long as the link that uses it.
            struct OwningLink : ui::SoundAudioLink {
                explicit OwningLink(std::unique_ptr<audio::SoundLayer> layer, audio::WindowPort& w)
                    : ui::SoundAudioLink(*layer, w), layer_(std::move(layer)) {}
                ~OwningLink() override { releaseDecoder(); }
                std::unique_ptr<audio::SoundLayer> layer_;
            };
            auto layer = std::make_unique<audio::RtAudioSoundLayer>();
            return std::make_unique<OwningLink>(std::move(layer), window);
        };
        return ui::runMainWindow(std::move(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadmira: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quadmira: unexpected error\n");
    }
    return 0;
}
