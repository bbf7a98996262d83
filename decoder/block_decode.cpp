#include "decoder/block_decode.h"

#include "decoder/channel_decode.h"

namespace quadmira::decoder {

ChannelResult decodeChannelFrames(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                  std::span<std::uint8_t> output, const ControlValues& controls) {
    return detail::decodeChannelFramesWith(detail::bestKernels(), decoder, channel, capture, output,
                                           controls);
}

BlockResult combineChannels(const ChannelResult& left, const ChannelResult& right) {
    BlockResult result;
    result.meterSums = {left.meterSums[0], left.meterSums[1], right.meterSums[0], right.meterSums[1]};
    result.carrierSeen = left.carrierSeen || right.carrierSeen;
    return result;
}

BlockResult decodeFrames(Decoder& decoder, std::span<const std::uint8_t> capture,
                         std::span<std::uint8_t> output, const ControlValues& controls) {
    const ChannelResult left = decodeChannelFrames(decoder, 0, capture, output, controls);
    const ChannelResult right = decodeChannelFrames(decoder, 1, capture, output, controls);
    return combineChannels(left, right);
}

}  // namespace quadmira::decoder
