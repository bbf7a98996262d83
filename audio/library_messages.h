#pragma once
// What the sound libraries print to the terminal on their own: alsa-lib reports each failed configuration
// lookup while devices are probed (16 lines on a machine without a sound card), libjack each failed
// connection. They help to diagnose a setup, not to use the program: a program routes them to its log
// (or drops them) instead.
namespace quadmira::audio {

// Receives one message, without a line end.
using LibraryMessageSink = void (*)(const char* message);

// From now on, alsa-lib's and libjack's messages go to `sink`; nullptr drops them. Call at start-up,
// before the first device probe.
void routeSoundLibraryMessages(LibraryMessageSink sink);

}  // namespace quadmira::audio
