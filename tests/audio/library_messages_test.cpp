/*
 * Checks that messages the ALSA and JACK libraries would print are handed to the sink given to
 * routeSoundLibraryMessages, in the libraries' own wording, and that a null sink keeps device
 * probing silent. stderrDuring points descriptor 2 at a temporary file while an action runs, then
 * reads back what landed there.
 */
#include "audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/rtaudio_sound_layer.h"

namespace quadmira::audio {
namespace {

// The sink is a plain function with no context, so the messages it receives gather in this global.
std::vector<std::string> g_collected;
void collect(const char* message) {
    g_collected.emplace_back(message);
}

// What the process writes to its standard error while `action` runs.
template <class Action>
std::string stderrDuring(Action&& action) {
    // Flushes first so that text buffered before the action is not counted in the file.
    std::fflush(stderr);
    char name[] = "/tmp/quadmira-stderr-XXXXXX";
    const int file = ::mkstemp(name);
    // Keeps a copy of the real standard error so that it can be put back after the action.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    action();
    // Flushes stdio output from the action into the file before descriptor 2 is switched back.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buffer[4096];
    ::lseek(file, 0, SEEK_SET);
    ssize_t n = 0;
    while ((n = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(name);
    return text;
}

TEST(LibraryMessagesTest, GoToTheSinkInTheLibrariesOwnWords) {
    g_collected.clear();
    routeSoundLibraryMessages(&collect);
    const std::string printed = stderrDuring([] {
        snd_lib_error("conf.c", 12, "parse_card", -ENOENT, "cannot find card '%d'", 7);
        jack_error_callback("Cannot connect to server socket");
        jack_info_callback("jack server is not running");
    });
    // Unroutes again so that later tests do not write into g_collected.
    routeSoundLibraryMessages(nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(g_collected,
              (std::vector<std::string>{
                  "ALSA lib conf.c:12:(parse_card) cannot find card '7': No such file or directory",
                  "Cannot connect to server socket", "jack server is not running"}));
}

// Listing the devices prints nothing when the messages are dropped (without a sound card, alsa-lib would
// print 16 lines of failed lookups).
TEST(LibraryMessagesTest, DroppedWhileDevicesAreProbed) {
    routeSoundLibraryMessages(nullptr);
    const std::string printed = stderrDuring([] {
        RtAudioSoundLayer layer;
        (void)layer.enumerateCaptureDevices([](const DeviceId*, const char*) { return true; });
        (void)layer.enumeratePlaybackDevices([](const DeviceId*, const char*) { return true; });
    });
    EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace quadmira::audio
