#pragma once
#include <filesystem>

namespace quadmira::cli {

// Prints the exception being handled, naming `path` where the error does not name its own file, and
// returns the exit code 1 (or 128 + the signal, for an error caused by a stop signal). Call it only from
// inside a catch block.
int reportCurrentError(const std::filesystem::path& path);

}  // namespace quadmira::cli
