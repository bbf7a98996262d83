#pragma once
// libsndfile writes CAF files without a channel layout, so players cannot tell the rear outputs from the
// front ones. It does reserve a 'free' chunk ahead of the audio data; this turns the start of that chunk
// into a 'chan' chunk naming the channels by bitmap (the same bits as the WAVE mask: 0x33 = left, right,
// left surround, right surround) and leaves the rest free. The file keeps its length and its audio.
#include <cstdint>

namespace quadmira::files {

// Returns false (and changes nothing) when the file has no 'free' chunk ahead of 'data' large enough.
bool addCafChannelBitmap(int fd, std::uint32_t channelBitmap);

// The bitmap in a CAF file's 'chan' chunk, or 0 if it has none (or a layout of another kind).
std::uint32_t cafChannelBitmap(int fd);

}  // namespace quadmira::files
