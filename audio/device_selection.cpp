/*
 * Builds the window's device lists without a window, by running the same DeviceLists enumeration
 * against a view that discards every item, and turns typed text into an index into such a list.
 * listedDevicesOf copies each list's descriptions and ids in index order, so an index chooseDevice
 * returns is the same item number the window would show.
 */
#include "audio/device_selection.h"

#include <algorithm>
#include <cctype>

namespace quadmira::audio {
namespace {

// Ignores every call, so DeviceLists can enumerate and store ids and descriptions where no window
// exists.
class NamesOnly : public DeviceListView {
  public:
    void appendDeviceItem(DeviceKind, const std::string&) override {}
    void showDeviceText(DeviceKind, const std::string&) override {}
};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only spaces, tabs and line ends count as blank, so "  2\n" is read as the index 2 and "   " as
// Empty.
std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ListedDevices listedDevicesOf(const DeviceLists& lists) {
    ListedDevices out;
    for (std::int32_t n = 0; n < lists.playDeviceCount(); ++n)
        out.playback.push_back({lists.playDescription(n), lists.playDevice(n)});
    for (std::int32_t n = 0; n < lists.recDeviceCount(); ++n)
        out.capture.push_back({lists.recDescription(n), lists.recDevice(n)});
    return out;
}

ListedDevices listDevices(SoundLayer& layer) {
    NamesOnly view;
    DeviceLists lists(view);
    lists.enumerate(layer);
    return listedDevicesOf(lists);
}

// Each byte gives two digits, high half first: a first byte of 0xA3 starts the string with "a3".
std::string deviceIdHex(const DeviceId& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : id) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

DeviceChoice chooseDevice(const std::vector<ListedDevice>& devices, std::string_view text) {
    DeviceChoice choice;
    text = trimmed(text);
    if (text.empty()) {
        choice.outcome = DeviceChoice::Outcome::Empty;
        return choice;
    }
    const auto count = static_cast<std::int32_t>(devices.size());
    if (allDigits(text)) {
        // An index; a number too long for an index is no device either.
        std::int32_t n = -1;
        // Nine digits at most always fit an int32 (999999999), so std::stoi cannot overflow; a
        // longer number keeps n at -1 and ends Unknown, as does 5 with only three devices.
        if (text.size() <= 9) n = std::stoi(std::string(text));
        if (n >= 0 && n < count) {
            choice.outcome = DeviceChoice::Outcome::Chosen;
            choice.index = n;
        }
        return choice;
    }
    // The whole list is searched for an exact hex or name match before any substring, so a name
    // equal to the text wins even when other names contain it.
    const std::string wanted = lowerAscii(text);
    for (std::int32_t n = 0; n < count; ++n) {
        const ListedDevice& d = devices[static_cast<std::size_t>(n)];
        if (deviceIdHex(d.id) == wanted || lowerAscii(d.name) == wanted) {
            choice.outcome = DeviceChoice::Outcome::Chosen;
            choice.index = n;
            return choice;
        }
    }
    // With names "USB Mic" and "USB Headset", text "usb" collects {0, 1} and is Ambiguous, while
    // "mic" collects only 0 and is Chosen.
    for (std::int32_t n = 0; n < count; ++n)
        if (lowerAscii(devices[static_cast<std::size_t>(n)].name).find(wanted) != std::string::npos)
            choice.matches.push_back(n);
    if (choice.matches.size() == 1) {
        choice.outcome = DeviceChoice::Outcome::Chosen;
        choice.index = choice.matches.front();
        choice.matches.clear();
    } else if (choice.matches.size() > 1) {
        choice.outcome = DeviceChoice::Outcome::Ambiguous;
    }
    return choice;
}

}  // namespace quadmira::audio
