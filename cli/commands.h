#pragma once
// Each subcommand of quadmira-cli lives in its own file and registers itself on the application here.
// A registration adds the subcommand, its options and a callback; the callback sets the process's exit
// code through setExitCode (CLI11 callbacks return nothing).
#include <CLI/CLI.hpp>

#include <filesystem>

namespace quadmira::cli {

void addDecodeCommand(CLI::App& app);
void addTestSignalCommand(CLI::App& app);
void addEncodeCommand(CLI::App& app);
void addCalibrateCommand(CLI::App& app);
void addSeparationCommand(CLI::App& app);
void addDevicesCommand(CLI::App& app);
void addLiveCommand(CLI::App& app);

// The two subcommands that use the sound devices run in a program of their own, quadmira-cli-audio, so that
// the others start without loading the sound libraries (RtAudio, JACK, ALSA, PulseAudio and the two dozen
// libraries they bring: a few milliseconds at every start, 5 % of a one-minute decode). quadmira-cli lists
// them with these summaries and hands a command line that starts with one of them over to that program
// (audio_handover.cpp); quadmira-cli-audio registers them for real and hands nothing over (audio_here.cpp).
inline constexpr const char* kDevicesCommand = "devices";
inline constexpr const char* kDevicesSummary =
    "List the devices live decoding can use: capture (2 channels) and playback (4 channels) at exactly "
    "96000 Hz, as JACK ports or ALSA hardware devices, in the window's order. `live` takes a device's "
    "index, a unique part of its name or its identifier (the hex digits in brackets).";
inline constexpr const char* kLiveCommand = "live";
inline constexpr const char* kLiveSummary =
    "Decode live, as the window does, without it: from a capture device (2 channels at 96000 Hz) to a "
    "playback device (4 channels).\n"
    "  quadmira-cli live --capture DEV --playback DEV [options]\n"
    "DEV is an index, a unique part of a name or an identifier from `quadmira-cli devices`. Ctrl-C or "
    "SIGTERM stops. Exit codes: 0 stopped as asked, 1 a device failed or went away, 2 a usage error.";
// Called first thing in main: replaces the process with quadmira-cli-audio (same arguments, same process)
// when argv[1] is one of those commands and this program does not run them itself. Does not return then;
// if the program cannot be started, says why and exits with 1.
void handOverAudioCommands(int argc, char** argv);
// Where quadmira-cli lies, also when quadmira-cli-audio runs the command for it: the folder that the
// window's own settings are looked for from.
std::filesystem::path commandLineProgramPath();

// Exit codes: 0 done; 1 a file could not be read, written or decoded (or, in a batch, any file); 2 a usage
// error (an unknown or missing option or argument, a value out of range, an unknown output extension);
// 128 + the signal when stopped by SIGINT (130) or SIGTERM (143).
inline constexpr int kUsageExit = 2;

// Exit code that main returns after a subcommand ran (0 unless a subcommand set it).
void setExitCode(int code);
int exitCode();

}  // namespace quadmira::cli
