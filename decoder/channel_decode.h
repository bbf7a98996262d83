#pragma once
// decodeChannelFrames with a chosen kernel variant, so that the tests can hold every variant to the
// straightforward decoder on any machine that runs it.
#include <cstdint>
#include <span>

#include "decoder/block_decode.h"
#include "decoder/channel_kernels.h"

namespace quadmira::decoder::detail {

ChannelResult decodeChannelFramesWith(const ChannelKernels& kernels, Decoder& decoder, int channel,
                                      std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                                      const ControlValues& controls);

}  // namespace quadmira::decoder::detail
