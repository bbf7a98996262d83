// The program quadmira-monitor: a live view of the 30 kHz carrier for setting up a pickup. It takes no
// options; it reads (never writes) the settings of the main program beside it (found as that program finds
// them) for the capture device, the threshold and the pre-gain.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "audio/library_messages.h"
#include "audio/rtaudio_sound_layer.h"
#include "settings/settings_location.h"
#include "ui/carrier_monitor_window.h"
#include "ui/program.h"

int main(int argc, char** argv) {
    using namespace quadmira;
    if (!ui::displayAvailable()) {
        std::fprintf(stderr,
                     "quadmira-monitor: no display to show the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set)\n");
        return 0;
    }
    try {
        // alsa-lib reports every configuration lookup that fails while devices are probed: noise here.
        audio::routeSoundLibraryMessages(nullptr);
        QApplication app(argc, argv);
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
