#include "audio/device_identity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quadmira::audio {
namespace {

// The same device gives the same id on every call (and run); any change of API, name or occurrence gives
// another, and none is the all-zero default.
TEST(DeviceIdentity, StableDistinctAndNeverDefault) {
    EXPECT_EQ(deviceIdFor("jack", "system", 0), deviceIdFor("jack", "system", 0));
    std::set<DeviceId> seen;
    const char* apis[] = {"jack", "alsa"};
    const char* names[] = {"system", "systen", "hw:PCH,0", "hw:PCH,1", "", "system\0x"};
    for (const char* api : apis)
        for (const char* name : names)
            for (int occurrence : {0, 1, 2}) {
                const DeviceId id = deviceIdFor(api, name, occurrence);
                EXPECT_FALSE(isDefaultDevice(id));
                seen.insert(id);
            }
    // "system\0x" reads as "system" through a C string, so it repeats that name's three ids.
    EXPECT_EQ(seen.size(), 2u * 5u * 3u);
    // The separator keeps API and name apart: ("jack", "asystem") is not ("jacka", "system").
    EXPECT_NE(deviceIdFor("jack", "asystem", 0), deviceIdFor("jacka", "system", 0));
}

}  // namespace
}  // namespace quadmira::audio
