#include "audio/device_identity.h"

#include <cstdint>
#include <string>

namespace quadmira::audio {
namespace {

// 64-bit FNV-1a from a given starting value.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

DeviceId deviceIdFor(std::string_view api, std::string_view deviceName, int occurrence) {
    std::string key;
    key.append(api).push_back('\0');
    key.append(deviceName).push_back('\0');
    key.append(std::to_string(occurrence));
    // Two halves from different starting values: 128 bits in all.
    const std::uint64_t halves[2] = {fnv1a(key, 0xcbf29ce484222325ULL), fnv1a(key, 0x84222325cbf29ce4ULL)};
    DeviceId id{};
    for (int i = 0; i < 16; ++i)
        id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(halves[i / 8] >> (8 * (i % 8)));
    if (isDefaultDevice(id)) id[0] = 1;
    return id;
}

}  // namespace quadmira::audio
