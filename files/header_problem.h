#pragma once
// Why libsndfile could not open a file, in words a user can act on, where its own message ("Internal
// error : SF_INFO struct incomplete.", "Unspecified internal error.") says nothing useful: looks at the
// WAVE header itself for an impossible sample rate, channel count or sample format.
#include <optional>
#include <string>

namespace quadmira::files {

// What is wrong with the WAVE (RIFF) header of the file open as `fd`, or nothing if it is not a WAVE
// file or nothing there is plainly impossible. Reads with pread; the file position does not move.
std::optional<std::string> waveHeaderProblem(int fd);

}  // namespace quadmira::files
