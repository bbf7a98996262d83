/*
 * Gives the block decoder its public entry points, each of which forwards to a detail routine with
 * the kernels that detail::bestKernels selects. decodeFrames decodes both channels in one pass.
 * The per-channel forms let two threads decode left and right separately, after which
 * packOutputFrames interleaves the four word arrays into 12-byte output frames and combineChannels
 * merges the two channel results.
 */
#include "decoder/block_decode.h"

#include "decoder/channel_decode.h"
#include "decoder/output_pack.h"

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

ChannelResult decodeChannelSamples(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                   std::int32_t* front, std::int32_t* rear, const ControlValues& controls,
                                   const ProgressReport& progress) {
    // Identical to the overload above except for the pointer to progress, which carries the
    // reporting interval and callback.
    return detail::decodeChannelSamplesWith(detail::bestKernels(), decoder, channel, capture, front, rear,
                                            controls, &progress);
}

void packOutputFrames(std::uint8_t* output, const std::int32_t* frontLeft, const std::int32_t* frontRight,
                      const std::int32_t* rearLeft, const std::int32_t* rearRight, std::size_t frames) {
    detail::bestOutputPacker()(output, frontLeft, frontRight, rearLeft, rearRight, frames);
}

BlockResult combineChannels(const ChannelResult& left, const ChannelResult& right) {
    BlockResult result;
    // The left channel fills entries 0 and 1 and the right fills 2 and 3, matching BlockResult's
    // order of front-left, rear-left, front-right, rear-right.
    result.meterSums = {left.meterSums[0], left.meterSums[1], right.meterSums[0], right.meterSums[1]};
    // The overall flag is set if either side saw the carrier; the per-side flags keep the two
    // sides apart for the status display.
    result.carrierSeen = left.carrierSeen || right.carrierSeen;
    result.carrierBySide = {left.carrierSeen, right.carrierSeen};
    return result;
}

BlockResult decodeFrames(Decoder& decoder, std::span<const std::uint8_t> capture,
                         std::span<std::uint8_t> output, const ControlValues& controls) {
    return detail::decodeFramesWith(detail::bestKernels(), decoder, capture, output, controls);
}

}  // namespace quadmira::decoder
