/*
 * Installs one process-wide sink for alsa-lib's and libjack's messages: libjack's text is passed
 * on unchanged, while alsa-lib's printf-style report is first formatted into a stack buffer.
 */
#include "audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quadmira::audio {
namespace {

std::atomic<LibraryMessageSink> g_sink{nullptr};

// The sink is read again for each message, so a later call, even with nullptr, applies from the
// next message on.
void deliver(const char* message) {
    if (const LibraryMessageSink sink = g_sink.load(std::memory_order_acquire)) sink(message);
}

// alsa-lib's own layout: "ALSA lib FILE:LINE:(FUNCTION) TEXT[: ERROR]". A fixed buffer: this may run on a
// sound thread, where nothing is allocated.
void alsaMessage(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    int used = std::snprintf(text, sizeof text, "ALSA lib %s:%d:(%s) ", file ? file : "?", line,
                             function ? function : "?");
    if (used < 0) return;
    // snprintf returns the length it wanted, so a prefix that did not fit leaves used at or past
    // the size and the text is skipped; a cut-off message is still delivered.
    if (static_cast<std::size_t>(used) < sizeof text) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used), format, args);
        va_end(args);
        if (n > 0) used += n;
    }
    if (err != 0 && static_cast<std::size_t>(used) < sizeof text)
        std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), ": %s", snd_strerror(err));
    deliver(text);
}

}  // namespace

void routeSoundLibraryMessages(LibraryMessageSink sink) {
    g_sink.store(sink, std::memory_order_release);
    snd_lib_error_set_handler(&alsaMessage);
    jack_set_error_function(&deliver);
    jack_set_info_function(&deliver);
}

}  // namespace quadmira::audio
