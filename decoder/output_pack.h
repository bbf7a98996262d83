#pragma once
// The variants of packOutputFrames (decoder/block_decode.h): four channels' 32-bit words into OutputFrames,
// each word written as its upper three bytes. Plain C++, SSSE3 byte shuffles (4 frames at a time) and
// AVX-512 VBMI byte permutes (16 frames at a time), chosen at run time; all give the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quadmira::decoder::detail {

using PackOutputFrames = void (*)(std::uint8_t* output, const std::int32_t* frontLeft,
                                  const std::int32_t* frontRight, const std::int32_t* rearLeft,
                                  const std::int32_t* rearRight, std::size_t frames);

struct OutputPacker {
    PackOutputFrames pack;
    const char* name;
};

// The plain one first; then those this processor runs, fastest last (for tests and benchmarks).
std::vector<OutputPacker> supportedOutputPackers();
// The fastest this processor runs, chosen once.
PackOutputFrames bestOutputPacker();

}  // namespace quadmira::decoder::detail
