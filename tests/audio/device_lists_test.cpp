/*
 * Checks DeviceLists for both playback and capture. A test sound layer supplies the devices,
 * enumerate() passes them through the per-kind callbacks, and a recording view keeps every item
 * appended and the last text shown for each kind. Each test gets a fresh Fixture, enumerates, then
 * selects by stored index or by picked item and reads back counts, ids and view text. Only entries
 * with both an id and a description are stored, at most ten, and an out-of-range selection leaves
 * the default device and the initial text in place.
 */
#include "audio/device_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/testing/fake_sound_layer.h"

namespace quadmira::audio {
namespace {

using testing::FakeDevice;
using testing::FakeSoundLayer;

// Keeps what DeviceLists sends to the view, one slot per kind, so a test can also check that the
// other kind stayed untouched; the texts start as placeholders that an unchanged selection must
// leave.
class RecordingView : public DeviceListView {
  public:
    void appendDeviceItem(DeviceKind kind, const std::string& d) override { items[index(kind)].push_back(d); }
    void showDeviceText(DeviceKind kind, const std::string& t) override { text[index(kind)] = t; }
    static int index(DeviceKind k) { return k == DeviceKind::Playback ? 0 : 1; }
    std::vector<std::string> items[2];
    std::string text[2] = {"PlayDevList", "RecDevList"};
};

// Byte 0 tells devices apart and byte 15 is never zero, so no id built here, idOf(0) included,
// equals a value-initialized DeviceId.
DeviceId idOf(int n) {
    DeviceId id{};
    id[0] = static_cast<std::uint8_t>(n);
    id[15] = 0xEE;
    return id;
}

// Devices as the platform reports them: the default first without id, then `n` devices with ids.
std::vector<FakeDevice> devices(int n, const std::string& prefix) {
    std::vector<FakeDevice> out{{std::nullopt, "default " + prefix}};
    // Device i gets idOf(i + 1) and the name prefix + i, so a stored position n should hold idOf(n
    // + 1) and "dev" + n.
    for (int i = 0; i < n; ++i) out.push_back({idOf(i + 1), prefix + std::to_string(i)});
    return out;
}

struct Fixture {
    FakeSoundLayer layer;
    RecordingView view;
    // Declared after view because it is constructed with a reference to it.
    DeviceLists lists{view};
};

// Both kinds go through the same rules; the parameter says which kind a test looks at.
class DeviceListsTest : public ::testing::TestWithParam<DeviceKind> {
  protected:
    int k() const { return RecordingView::index(GetParam()); }
    bool playback() const { return GetParam() == DeviceKind::Playback; }
    void setDevices(std::vector<FakeDevice> d) {
        (playback() ? f.layer.playbackDevices : f.layer.captureDevices) = d;
    }
    std::int32_t count() const { return playback() ? f.lists.playDeviceCount() : f.lists.recDeviceCount(); }
    DeviceId listed(int n) const { return playback() ? f.lists.playDevice(n) : f.lists.recDevice(n); }
    DeviceId selected() const {
        return playback() ? f.lists.selectedPlayDevice() : f.lists.selectedRecDevice();
    }
    bool callback(const DeviceId* id, const char* d) {
        return playback() ? f.lists.onPlaybackDevice(id, d) : f.lists.onCaptureDevice(id, d);
    }
    void select(std::int32_t num) {
        // The other kind gets -1, an index the range test shows is rejected, so only the tested
        // kind's selection can change.
        playback() ? f.lists.applySelection(num, -1) : f.lists.applySelection(-1, num);
    }
    void pick(std::int32_t n, std::int32_t& num) {
        // Sets num to n and selects that device only when n names a stored item; otherwise num
        // keeps its value.
        playback() ? f.lists.playDevListSelect(n, num) : f.lists.recDevListSelect(n, num);
    }
    Fixture f;
};

TEST_P(DeviceListsTest, ListsTheFirstTenWithIdsAndEndsAtTheEleventh) {
    auto d = devices(12, "dev");
    // Placed after the default entry, dev0 and dev1, it takes no place: dev2 still becomes item 2
    // with idOf(3).
    d.insert(d.begin() + 3, FakeDevice{idOf(99), std::nullopt});  // no description: skipped
    setDevices(d);
    f.lists.enumerate(f.layer);
    // Twelve devices carry both an id and a name, but only dev0 to dev9 are stored; dev10 and
    // dev11 never are.
    ASSERT_EQ(count(), 10);
    ASSERT_EQ(f.view.items[k()].size(), 10u);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(listed(n), idOf(n + 1));
        EXPECT_EQ(f.view.items[k()][static_cast<std::size_t>(n)], "dev" + std::to_string(n));
    }
    EXPECT_TRUE(f.view.items[1 - k()].empty());  // the other kind saw none of these
}

TEST_P(DeviceListsTest, CallbackRules) {
    const DeviceId id = idOf(5);
    // A null id (the default entry) and a null description are both passed over while the callback
    // still asks to go on; neither is counted.
    EXPECT_TRUE(callback(nullptr, "default"));
    EXPECT_TRUE(callback(&id, nullptr));
    EXPECT_EQ(count(), 0);
    // The same id ten times is stored ten times: duplicates are not merged.
    for (int n = 0; n < 10; ++n) EXPECT_TRUE(callback(&id, "x"));
    EXPECT_EQ(count(), 10);
    // With ten stored, the next entry ends the enumeration whatever it holds.
    EXPECT_FALSE(callback(nullptr, nullptr));
    EXPECT_FALSE(callback(&id, "eleventh"));
    EXPECT_EQ(count(), 10);
}

TEST_P(DeviceListsTest, StoredIndexSelectsOnlyWithinRange) {
    setDevices(devices(3, "dev"));
    f.lists.enumerate(f.layer);
    const std::string initial = f.view.text[k()];
    // With three listed, 3 is one past the end; the loop runs before any valid index, so the
    // default is still expected.
    for (std::int32_t bad : {-1, 3, 4, 1000, INT32_MIN}) {
        select(bad);
        EXPECT_EQ(f.view.text[k()], initial) << bad;
        EXPECT_TRUE(isDefaultDevice(selected())) << bad;
    }
    for (std::int32_t good : {0, 2}) {
        // Index n selects idOf(n + 1) and shows its description, e.g. 2 gives "dev2".
        select(good);
        EXPECT_EQ(f.view.text[k()], "dev" + std::to_string(good));
        EXPECT_EQ(selected(), idOf(good + 1));
    }
}

TEST_P(DeviceListsTest, PickingAnItemSetsIndexAndDevice) {
    setDevices(devices(4, "dev"));
    f.lists.enumerate(f.layer);
    // 77 is a sentinel: it must become 2 after a valid pick and stay 2 after an invalid one.
    std::int32_t num = 77;
    pick(2, num);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(selected(), idOf(3));
    pick(4, num);  // not an item: nothing changes
    EXPECT_EQ(num, 2);
    EXPECT_EQ(selected(), idOf(3));
}

TEST_P(DeviceListsTest, FailedOrEmptyEnumerationLeavesDefault) {
    // Enumeration reports failure and only the default entry exists, so nothing is stored and
    // index 0 is out of range.
    f.layer.enumerateResult = kErrGeneric;
    setDevices({{std::nullopt, "default only"}});
    f.lists.enumerate(f.layer);
    EXPECT_EQ(count(), 0);
    select(0);
    EXPECT_TRUE(isDefaultDevice(selected()));
    EXPECT_EQ(f.view.text[k()], k() == 0 ? "PlayDevList" : "RecDevList");
}

// Names the instances Playback and Capture in the test output instead of numeric parameter
// indices.
std::string kindName(const ::testing::TestParamInfo<DeviceKind>& info) {
    return info.param == DeviceKind::Playback ? "Playback" : "Capture";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, DeviceListsTest,
                         ::testing::Values(DeviceKind::Playback, DeviceKind::Capture), kindName);

}  // namespace
}  // namespace quadmira::audio
