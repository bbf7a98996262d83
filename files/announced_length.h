#pragma once
// How many frames a file's header says it holds. libsndfile quietly shortens the frame count of an
// uncompressed file whose data chunk runs past the end of the file (a copy cut short, a download that
// stopped), and reports the shortened count as if nothing were wrong; only its log keeps the length that
// the header announced. This reads it back from there.
#include <sndfile.h>

#include <cstdint>

namespace quadmira::files {

// Stands for "the header gives no length" (a stream written without one, a FLAC without a sample count).
inline constexpr std::int64_t kLengthNotAnnounced = -1;

// The frame count that the header of the open file announces: at least sfinfo.frames, more when the file
// was cut short, or kLengthNotAnnounced.
std::int64_t announcedFrames(SNDFILE* sf, const SF_INFO& sfinfo);

}  // namespace quadmira::files
