// The program quadmira-monitor: a live view of the 30 kHz carrier for setting up a pickup. Its only options
// are --help, --version and --verbose; it reads (never writes) the settings of the main program beside it
// (found as that program finds them) for the capture device, the threshold and the pre-gain.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

#include "audio/library_messages.h"
#include "audio/rtaudio_sound_layer.h"
#include "settings/settings_location.h"
#include "ui/carrier_monitor_window.h"
#include "ui/program.h"
#include "ui/program_options.h"

namespace {

void printSoundLibraryMessage(const char* message) {
    std::fprintf(stderr, "%s\n", message);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quadmira;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const ui::MonitorCommandLine commandLine = ui::parseMonitorCommandLine(arguments);
    if (commandLine.end.exitCode) {
        std::fputs(commandLine.end.output.c_str(), commandLine.end.outputIsError ? stderr : stdout);
        return *commandLine.end.exitCode;
    }
    if (!ui::displayAvailable()) {
        std::fprintf(stderr,
                     "quadmira-monitor: no display to show the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set)\n");
        return ui::kNoDisplayExitCode;
    }
    try {
        // alsa-lib reports every configuration lookup that fails while devices are probed: noise here
        // unless asked for.
        audio::routeSoundLibraryMessages(commandLine.verbose ? &printSoundLibraryMessage : nullptr);
        const std::unique_ptr<QApplication> app =
            ui::openApplication(argc, argv, commandLine.verbose, "quadmira-monitor");
        audio::RtAudioSoundLayer layer;
        ui::MonitorOptions options;
        options.layer = &layer;
        options.settings = settings::locateSettings(settings::runningProgramPath().parent_path() / "quadmira",
                                                    settings::SettingsEnvironment::ofThisProcess());
        return ui::runMonitorWindow(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadmira-monitor: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quadmira-monitor: unexpected error\n");
    }
    return 1;
}
