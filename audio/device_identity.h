#pragma once
// Device identifiers that stay the same from one run to the next while the devices stay the same: made
// from the sound API's name, the device's name and which of the devices of that name it is, never from a
// position in a list.
#include <string_view>

#include "audio/device_id.h"

namespace quadmira::audio {

// Never all zero (that is the default device).
DeviceId deviceIdFor(std::string_view api, std::string_view deviceName, int occurrence);

}  // namespace quadmira::audio
