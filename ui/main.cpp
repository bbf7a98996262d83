// The program quadmira: the window on the system's sound devices. It takes no options; its only
// configuration is the settings file beside it.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

#include "audio/rtaudio_sound_layer.h"
#include "ui/program.h"
#include "settings/settings_file.h"
#include "ui/sound_audio_link.h"

int main(int argc, char** argv) {
    using namespace quadmira;
    if (!ui::displayAvailable()) {
        std::fprintf(
            stderr,
            "quadmira: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 0;
    }
    try {
        QApplication app(argc, argv);
        ui::WindowOptions options;
        options.settingsPath = settings::settingsPathFor(settings::runningProgramPath());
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
