#pragma once
// The device lists as a program without a window sees them, and the choice of a device from text a user
// typed (an index, a part of a name, or a device's identifier in hex).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/device_id.h"
#include "audio/device_lists.h"
#include "audio/sound_layer.h"

namespace quadmira::audio {

struct ListedDevice {
    std::string name;  // the description the window's list shows
    DeviceId id{};
};

struct ListedDevices {
    std::vector<ListedDevice> playback;  // in the window's order: index n is item n of its list
    std::vector<ListedDevice> capture;
};

// The lists exactly as the window builds them (same enumeration, same order, same limit of ten).
ListedDevices listDevices(SoundLayer& layer);
// The same, read from lists already enumerated.
ListedDevices listedDevicesOf(const DeviceLists& lists);

// The 16 bytes as 32 lower-case hex digits, first byte first.
std::string deviceIdHex(const DeviceId& id);

struct DeviceChoice {
    enum class Outcome { Chosen, Unknown, Ambiguous, Empty };
    Outcome outcome = Outcome::Unknown;
    std::int32_t index = -1;            // when Chosen
    std::vector<std::int32_t> matches;  // when Ambiguous: every device the text fits, in list order
};

// Chooses from `devices` by `text`:
// - a whole number (digits only) is an index into the list: Chosen if it is one, Unknown otherwise;
// - 32 hex digits equal to a device's identifier choose that device;
// - otherwise the text is compared with the names without regard to ASCII case: a name equal to it is
//   chosen; failing that, the one name that contains it; several such names are Ambiguous, none Unknown.
// Blank text is Empty.
DeviceChoice chooseDevice(const std::vector<ListedDevice>& devices, std::string_view text);

}  // namespace quadmira::audio
