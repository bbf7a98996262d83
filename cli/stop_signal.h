#pragma once
// Ctrl-C (SIGINT) and SIGTERM ask the work to stop: the handler only sets a flag, which the decode loops
// check between blocks; they then remove their temporary files and the command exits with 128 + signal.
#include <atomic>

namespace quadmira::cli {

void installStopHandlers();
const std::atomic<bool>& stopRequested();
int stopSignal();  // the signal that asked to stop, 0 if none

}  // namespace quadmira::cli
