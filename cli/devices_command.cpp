// quadmira-cli devices: the capture and playback devices that live decoding can use, exactly as the
// window lists them (JACK ports and ALSA hardware devices that run at 96000 Hz).
#include <cstdio>
#include <memory>

#include "audio/device_selection.h"
#include "audio/rtaudio_sound_layer.h"
#include "cli/commands.h"
#include "cli/device_listing.h"

namespace quadmira::cli {

void addDevicesCommand(CLI::App& app) {
    auto json = std::make_shared<bool>(false);
    auto verbose = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand(kDevicesCommand, kDevicesSummary);
    cmd->add_flag("--json", *json, "one JSON object: {\"capture\":[{index,name,id}],\"playback\":[...]}");
    cmd->add_flag("--verbose", *verbose,
                  "also show the sound libraries' own messages (ALSA, JACK) on stderr");
    cmd->callback([json, verbose] {
        routeLibraryMessages(*verbose);
        audio::RtAudioSoundLayer layer;
        const audio::ListedDevices lists = audio::listDevices(layer);
        if (*json) {
            std::fputs(listsJson(lists).c_str(), stdout);
        } else {
            std::fputs(listText("capture", lists.capture).c_str(), stdout);
            std::fputs(listText("playback", lists.playback).c_str(), stdout);
            if (lists.capture.empty() || lists.playback.empty())
                std::fputs("(no device runs at 96000 Hz? see \"Choosing 96 kHz devices\" in the README)\n",
                           stdout);
        }
        setExitCode(0);
    });
}

}  // namespace quadmira::cli
