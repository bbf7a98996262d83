#pragma once
// The device lists of live decoding as text for people and as JSON for scripts.
#include <string>
#include <vector>

#include "audio/device_selection.h"

namespace quadmira::cli {

// "capture devices (2 channels at 96000 Hz):" and one line per device: index, name, identifier.
std::string listText(const char* kind, const std::vector<audio::ListedDevice>& devices);

// {"capture":[{"index":0,"name":"...","id":"..."}],"playback":[...]} and a newline.
std::string listsJson(const audio::ListedDevices& lists);

// The sound libraries' own messages (alsa-lib's failed lookups while probing, libjack's failed
// connections) go to stderr with --verbose and are dropped otherwise. Call before the first probe.
void routeLibraryMessages(bool verbose);

// `s` as a JSON string, quotes included.
std::string jsonString(const std::string& s);

}  // namespace quadmira::cli
