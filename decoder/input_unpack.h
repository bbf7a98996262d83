#pragma once
// The variants of a channel's input unpacking (decoder/channel_decode.cpp): one channel's Sample24 of each
// CaptureFrame into the FIR input x[n] = ((sample of frame n) * 256 << pre-gain, wrapping) >> 16. Plain
// C++ with GCC vectors (4 frames at a time) and AVX-512 VBMI byte permutes (16 frames at a time), chosen at
// run time; all give the same values.
#include <cstdint>
#include <vector>

namespace quadmira::decoder::detail {

// `frames` points at the first CaptureFrame, `channel` is 0 (left) or 1 (right), `gain` 0..31. Reads only
// the `count` frames' bytes and writes only x[0 .. count - 1].
using UnpackInputs = void (*)(const std::uint8_t* frames, int channel, int gain, std::int32_t* x, int count);

struct InputUnpacker {
    UnpackInputs unpack;
    const char* name;
};

// The plain one first; then those this processor runs, fastest last (for tests and benchmarks).
std::vector<InputUnpacker> supportedInputUnpackers();
// The fastest this processor runs, chosen once.
UnpackInputs bestInputUnpacker();

}  // namespace quadmira::decoder::detail
