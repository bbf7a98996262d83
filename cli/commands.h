#pragma once
// Each subcommand of quadmira-cli lives in its own file and registers itself on the application here.
// A registration adds the subcommand, its options and a callback; the callback sets the process's exit
// code through setExitCode (CLI11 callbacks return nothing).
#include <CLI/CLI.hpp>

namespace quadmira::cli {

void addDecodeCommand(CLI::App& app);
void addTestSignalCommand(CLI::App& app);
void addEncodeCommand(CLI::App& app);
void addCalibrateCommand(CLI::App& app);
void addSeparationCommand(CLI::App& app);
void addDevicesCommand(CLI::App& app);
void addLiveCommand(CLI::App& app);

// Exit codes: 0 done; 1 a file could not be read, written or decoded (or, in a batch, any file); 2 a usage
// error (an unknown or missing option or argument, a value out of range, an unknown output extension);
// 128 + the signal when stopped by SIGINT (130) or SIGTERM (143).
inline constexpr int kUsageExit = 2;

// Exit code that main returns after a subcommand ran (0 unless a subcommand set it).
void setExitCode(int code);
int exitCode();

}  // namespace quadmira::cli
