#include "decoder/block_decode.h"

#include <bit>
#include <cstring>

#include "decoder/channel_decode.h"
#include "decoder/sample_math.h"

namespace quadmira::decoder {

ChannelResult decodeChannelFrames(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                  std::span<std::uint8_t> output, const ControlValues& controls) {
    return detail::decodeChannelFramesWith(detail::bestKernels(), decoder, channel, capture, output,
                                           controls);
}

ChannelResult decodeChannelSamples(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                   std::int32_t* front, std::int32_t* rear, const ControlValues& controls) {
    return detail::decodeChannelSamplesWith(detail::bestKernels(), decoder, channel, capture, front, rear,
                                            controls);
}

void packOutputFrames(std::uint8_t* output, const std::int32_t* frontLeft, const std::int32_t* frontRight,
                      const std::int32_t* rearLeft, const std::int32_t* rearRight, std::size_t frames) {
    if constexpr (std::endian::native == std::endian::little) {
        // A frame as one 8-byte and one 4-byte store: bytes 0..7 = FL, FR and the low two bytes of RL,
        // bytes 8..11 = the top byte of RL and RR.
        for (std::size_t n = 0; n < frames; ++n, output += kOutputFrameBytes) {
            const auto fl = static_cast<std::uint32_t>(frontLeft[n]) >> 8;
            const auto fr = static_cast<std::uint32_t>(frontRight[n]) >> 8;
            const auto rl = static_cast<std::uint32_t>(rearLeft[n]) >> 8;
            const auto rr = static_cast<std::uint32_t>(rearRight[n]) >> 8;
            const std::uint64_t low = fl | (std::uint64_t{fr} << 24) | (std::uint64_t{rl} << 48);
            const std::uint32_t high = (rl >> 16) | (rr << 8);
            std::memcpy(output, &low, sizeof low);
            std::memcpy(output + 8, &high, sizeof high);
        }
    } else {
        for (std::size_t n = 0; n < frames; ++n, output += kOutputFrameBytes) {
            writeSample24(output, frontLeft[n]);
            writeSample24(output + 3, frontRight[n]);
            writeSample24(output + 6, rearLeft[n]);
            writeSample24(output + 9, rearRight[n]);
        }
    }
}

BlockResult combineChannels(const ChannelResult& left, const ChannelResult& right) {
    BlockResult result;
    result.meterSums = {left.meterSums[0], left.meterSums[1], right.meterSums[0], right.meterSums[1]};
    result.carrierSeen = left.carrierSeen || right.carrierSeen;
    result.carrierBySide = {left.carrierSeen, right.carrierSeen};
    return result;
}

BlockResult decodeFrames(Decoder& decoder, std::span<const std::uint8_t> capture,
                         std::span<std::uint8_t> output, const ControlValues& controls) {
    return detail::decodeFramesWith(detail::bestKernels(), decoder, capture, output, controls);
}

}  // namespace quadmira::decoder
