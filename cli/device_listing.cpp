/*
 * Formats the live-decoding device lists for the devices command: listText writes one line per
 * device with its index, printable name and hex identifier, listsJson writes both lists as one
 * JSON object whose strings jsonString escapes, and routeLibraryMessages sends the sound
 * libraries' messages to stderr or drops them.
 */
#include "cli/device_listing.h"

#include <cstdio>
#include <cstring>

#include "audio/library_messages.h"
#include "files/printable.h"

namespace quadmira::cli {

std::string listText(const char* kind, const std::vector<audio::ListedDevice>& devices) {
    // Only the exact text "capture" gets 2 channels in the heading; any other kind is given 4.
    const bool capture = std::strcmp(kind, "capture") == 0;
    std::string out = std::string(kind) + " devices (" + (capture ? "2" : "4") + " channels at 96000 Hz):\n";
    if (devices.empty()) out += "  none\n";
    for (std::size_t n = 0; n < devices.size(); ++n) {
        char index[32];
        // %3zu pads the index to three columns, so device 7 prints as "    7  " after the two
        // leading spaces.
        std::snprintf(index, sizeof index, "%3zu  ", n);
        out += "  " + std::string(index) + files::printable(devices[n].name) + "  [" +
               audio::deviceIdHex(devices[n].id) + "]\n";
    }
    return out;
}

namespace {
void printLibraryMessage(const char* message) {
    std::fprintf(stderr, "%s\n", message);
}
}  // namespace

void routeLibraryMessages(bool verbose) {
    audio::routeSoundLibraryMessages(verbose ? &printLibraryMessage : nullptr);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps UTF-8 bytes of 0x80 and above out of the control-character
    // test below, so they pass unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace {

// The index is the position in the list, the same number listText prints and live accepts.
std::string arrayJson(const std::vector<audio::ListedDevice>& devices) {
    std::string out = "[";
    for (std::size_t n = 0; n < devices.size(); ++n) {
        if (n > 0) out += ",";
        out += "{\"index\":" + std::to_string(n) + ",\"name\":" + jsonString(devices[n].name) + ",\"id\":\"" +
               audio::deviceIdHex(devices[n].id) + "\"}";
    }
    return out + "]";
}

}  // namespace

std::string listsJson(const audio::ListedDevices& lists) {
    return "{\"capture\":" + arrayJson(lists.capture) + ",\"playback\":" + arrayJson(lists.playback) + "}\n";
}

}  // namespace quadmira::cli
