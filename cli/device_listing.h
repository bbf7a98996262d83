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

// `s` as a JSON string, quotes included.
std::string jsonString(const std::string& s);

}  // namespace quadmira::cli
