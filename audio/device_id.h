#pragma once
#include <array>
#include <cstdint>

namespace quadmira::audio {

// 16-byte device identifier, copied byte for byte and never interpreted. All zero = the default device.
using DeviceId = std::array<std::uint8_t, 16>;

inline bool isDefaultDevice(const DeviceId& id) {
    for (std::uint8_t b : id)
        if (b != 0) return false;
    return true;
}

}  // namespace quadmira::audio
