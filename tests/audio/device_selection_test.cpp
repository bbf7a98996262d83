/*
 * Checks chooseDevice, which turns typed text into one listed device by index, by a
 * case-insensitive part of its name, or by its identifier in hex, and otherwise reports the text
 * as empty, unknown or ambiguous. deviceIdHex and listDevices, which builds both device lists from
 * the sound layer, are checked alongside.
 */
#include "audio/device_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/testing/fake_sound_layer.h"

namespace quadmira::audio {
namespace {

using Outcome = DeviceChoice::Outcome;

// Byte 0 makes each id unique and byte 15 is 0xAB, so idOf(3) reads in hex as "03", twenty-eight
// zeros and "ab", the text the hex cases use.
DeviceId idOf(std::uint8_t n) {
    DeviceId id{};
    id[0] = n;
    id[15] = 0xAB;
    return id;
}

// The names share parts: "system" appears in two (case aside), "codec" in two and "(JACK)" in
// three, which the ambiguous cases rely on.
const std::vector<ListedDevice> kDevices = {
    {"system (JACK)", idOf(1)},
    {"qmtest (JACK)", idOf(2)},
    {"hw:USB Audio CODEC,0 (ALSA)", idOf(3)},
    {"hw:USB Audio CODEC,1 (ALSA)", idOf(4)},
    {"System monitor (JACK)", idOf(5)},
};

// index is compared only for Chosen, but matches is compared for every outcome, so all cases other
// than Ambiguous expect it empty.
struct Case {
    const char* text;
    Outcome outcome;
    std::int32_t index;                 // when Chosen
    std::vector<std::int32_t> matches;  // when Ambiguous
};

TEST(ChooseDevice, ByIndexNameOrIdentifier) {
    // Whole numbers from 0 to 4 index the list, with leading zeros and surrounding spaces allowed.
    // Text found in exactly one name chooses it, text found in several lists their indices in list
    // order, and text equal to a whole name chooses that name even when others contain it.
    const std::vector<Case> cases = {
        {"0", Outcome::Chosen, 0, {}},
        {"4", Outcome::Chosen, 4, {}},
        {"04", Outcome::Chosen, 4, {}},
        {" 1 ", Outcome::Chosen, 1, {}},
        {"5", Outcome::Unknown, -1, {}},  // one past the end
        {"99999999999999999999", Outcome::Unknown, -1, {}},
        {"-1", Outcome::Unknown, -1, {}},    // not a whole number, and no name holds it
        {"qmtest", Outcome::Chosen, 1, {}},  // a unique part
        {"QMTEST", Outcome::Chosen, 1, {}},  // case does not matter
        {"codec,1", Outcome::Chosen, 3, {}},
        {"codec", Outcome::Ambiguous, -1, {2, 3}},
        {"(JACK)", Outcome::Ambiguous, -1, {0, 1, 4}},
        {"system", Outcome::Ambiguous, -1, {0, 4}},
        {"system (jack)", Outcome::Chosen, 0, {}},  // a whole name wins over names that contain it
        {"turntable", Outcome::Unknown, -1, {}},
        {"", Outcome::Empty, -1, {}},
        {"   ", Outcome::Empty, -1, {}},
        {"030000000000000000000000000000ab", Outcome::Chosen, 2, {}},  // the identifier in hex
        {"030000000000000000000000000000AB", Outcome::Chosen, 2, {}},
        {"090000000000000000000000000000ab", Outcome::Unknown, -1, {}},
    };
    for (const Case& c : cases) {
        const DeviceChoice got = chooseDevice(kDevices, c.text);
        EXPECT_EQ(got.outcome, c.outcome) << "'" << c.text << "'";
        if (c.outcome == Outcome::Chosen) {
            EXPECT_EQ(got.index, c.index) << "'" << c.text << "'";
        }
        EXPECT_EQ(got.matches, c.matches) << "'" << c.text << "'";
    }
}

TEST(ChooseDevice, NothingListed) {
    // With no devices neither an index nor a name can match, so both texts are Unknown rather than
    // Empty.
    EXPECT_EQ(chooseDevice({}, "0").outcome, Outcome::Unknown);
    EXPECT_EQ(chooseDevice({}, "system").outcome, Outcome::Unknown);
}

TEST(DeviceIdHex, FirstByteFirstLowerCase) {
    DeviceId id{};
    // Byte i holds i * 17, from 0x00 up to 0xff at i = 15, so each byte shows as a doubled hex
    // digit in order.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(deviceIdHex(id), "00112233445566778899aabbccddeeff");
}

// The lists are the window's: the default entry (no id) left out, order kept, at most ten.
TEST(ListDevices, SameListsAsTheWindow) {
    testing::FakeSoundLayer layer;
    layer.playbackDevices.push_back({std::nullopt, "Default playback device"});
    // Twelve ids follow the default entry, out1 to out12; only out1 to out10 fit the limit of ten.
    for (std::uint8_t i = 1; i <= 12; ++i)
        layer.playbackDevices.push_back({idOf(i), "out" + std::to_string(i)});
    // in8 has an id but no name, so capture keeps only in7 and in9, in that order.
    layer.captureDevices = {{std::nullopt, "Default capture device"},
                            {idOf(7), "in7"},
                            {idOf(8), std::nullopt},
                            {idOf(9), "in9"}};
    const ListedDevices listed = listDevices(layer);
    ASSERT_EQ(listed.playback.size(), 10u);
    EXPECT_EQ(listed.playback[0].name, "out1");
    EXPECT_EQ(listed.playback[9].name, "out10");
    EXPECT_EQ(listed.playback[9].id, idOf(10));
    ASSERT_EQ(listed.capture.size(), 2u);
    EXPECT_EQ(listed.capture[0].name, "in7");
    EXPECT_EQ(listed.capture[1].name, "in9");
    EXPECT_EQ(listed.capture[1].id, idOf(9));
}

}  // namespace
}  // namespace quadmira::audio
