#pragma once
// Byte-level work on encoded FLAC frames, for a stream whose segments are encoded apart: each segment's
// encoder numbers its frames from 0, and the frames are given their place in the whole stream afterwards.
//
// A frame of a fixed-blocksize stream starts with a header: sync (0xFF 0xF8), block size and sample rate
// codes, channel assignment and sample size codes, the frame number coded like UTF-8 (1 to 6 bytes),
// the block size and sample rate where the codes say they follow, then a CRC-8 of the header. The frame
// ends with a CRC-16 of everything before it. Both CRCs start from 0 with no final inversion.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quadmira::files {

// FLAC's header check: polynomial x^8 + x^2 + x + 1, from 0.
std::uint8_t flacCrc8(std::span<const std::uint8_t> bytes);
// FLAC's frame check: polynomial x^16 + x^15 + x^2 + 1, from 0.
std::uint16_t flacCrc16(std::span<const std::uint8_t> bytes);
// The CRC-16 of (bytes whose CRC-16 is `crc`) followed by `zeros` zero bytes, in O(log zeros).
std::uint16_t flacCrc16AppendZeros(std::uint16_t crc, std::uint64_t zeros);

// Appends `frame` (one whole frame of a fixed-blocksize stream, CRCs included) to `out` with its frame
// number replaced by `frameNumber` (below 2^31), both CRCs made right again; the header grows or shrinks
// when the number's coded length changes. Returns the length appended. Throws std::invalid_argument for
// bytes that are not such a frame (bad sync, header CRC, or a frame too short).
std::size_t appendRenumberedFlacFrame(std::span<const std::uint8_t> frame, std::uint32_t frameNumber,
                                      std::vector<std::uint8_t>& out);

}  // namespace quadmira::files
