#pragma once
// The straightforward block decode: every frame, both channels, one filter call after another, exactly as
// the signal chain is written down. Slow, but plain to check by eye; decodeFrames must match it byte for
// byte (outputs, meter sums, carrier flag and the Decoder's state afterwards), and the tests hold it to that.
#include <cstdint>
#include <span>

#include "decoder/block_decode.h"

namespace quadmira::decoder {

BlockResult decodeFramesReference(Decoder& decoder, std::span<const std::uint8_t> capture,
                                  std::span<std::uint8_t> output, const ControlValues& controls);

}  // namespace quadmira::decoder
