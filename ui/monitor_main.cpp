// The program quadmira-monitor: a live view of the 30 kHz carrier for setting up a pickup. It takes no
// options; it reads (never writes) the main program's settings file beside it for the capture device, the
// threshold and the pre-gain.
#include <QApplication>
#include <cstdio>
#include <exception>

#include "audio/rtaudio_sound_layer.h"
#include "ui/carrier_monitor_window.h"
#include "ui/program.h"
#include "settings/settings_file.h"

int main(int argc, char** argv) {
    using namespace quadmira;
    if (!ui::displayAvailable()) {
        std::fprintf(stderr,
                     "quadmira-monitor: no display to show the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set)\n");
        return 0;
    }
    try {
        QApplication app(argc, argv);
        audio::RtAudioSoundLayer layer;
        ui::MonitorOptions options;
        options.layer = &layer;
        options.settingsPath = settings::runningProgramPath().parent_path() / "quadmira.ini";
        return ui::runMonitorWindow(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadmira-monitor: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quadmira-monitor: unexpected error\n");
    }
    return 1;
}
