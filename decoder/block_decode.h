#pragma once
// Decoding of a run of captured frames (normally one half of the capture ring, 24000 frames) into
// four-channel output frames. Pure: needs nothing but the Decoder, the bytes and the control values.
//
// Formats: CaptureFrame = left, right Sample24 (6 bytes); OutputFrame = front-left, front-right,
// rear-left, rear-right Sample24 (12 bytes). A Sample24 is read into the upper three bytes of a 32-bit
// word (sample * 256) and a 32-bit value is written as its upper three bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoder/decoder.h"

namespace quadmira::decoder {

inline constexpr int kFramesPerHalf = 24000;  // 250 ms at 96 kHz
inline constexpr int kCaptureFrameBytes = 6;
inline constexpr int kOutputFrameBytes = 12;
inline constexpr std::int32_t kMeterDivisor = 429490;

struct ControlValues {
    std::int32_t threshold = 0;                // T, 0..100: carrier present when I^2 + Q^2 > T^2
    std::int32_t pregain = 0;                  // G, 0..8: left shift of the input word
    std::array<std::int32_t, 2> separation{};  // S[0] left, S[1] right, 0..100: scale of the sum signal
};

struct BlockResult {
    // Sums of |output| / 96000 * 500 / 1000 over the block: [0] front-left, [1] rear-left,
    // [2] front-right, [3] rear-right.
    std::array<std::int32_t, 4> meterSums{};
    bool carrierSeen = false;                   // on either side
    std::array<bool, 2> carrierBySide{};        // [0] left, [1] right

    // The value given to a meter (before the meter clamps it to 0..100).
    std::int32_t meterValue(int k) const { return meterSums[k] / kMeterDivisor; }
};

// What one channel contributes to a BlockResult.
struct ChannelResult {
    std::array<std::int32_t, 2> meterSums{};  // [0] front, [1] rear: BlockResult entries 2c and 2c + 1
    bool carrierSeen = false;
};

// Decodes capture.size() / 6 frames into the first frames of `output`, which must hold at least
// that many OutputFrames. The carrier oscillator index starts at 0 with the first frame.
// The one block decode that the live worker and the file decoder call (both channels, a chunk at a time).
BlockResult decodeFrames(Decoder& decoder, std::span<const std::uint8_t> capture,
                         std::span<std::uint8_t> output, const ControlValues& controls);

// The same for one channel (0 = left, 1 = right): writes only its front and rear slots (c and 2 + c) of
// each output frame and touches only its own state in the Decoder. The channels share nothing else (the
// oscillator tables are read-only), so the two may be decoded at the same time on two threads.
ChannelResult decodeChannelFrames(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                  std::span<std::uint8_t> output, const ControlValues& controls);

// The same, with the channel's outputs as 32-bit words: front[n] and rear[n] for frame n (each must hold
// capture.size() / 6 of them). A caller that decodes the channels on two threads then writes each output
// frame whole with packOutputFrames, rather than have two cores write into the same cache lines.
ChannelResult decodeChannelSamples(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                   std::int32_t* front, std::int32_t* rear, const ControlValues& controls);

// Told while a channel decodes how far it has got, so that another thread can use the first frames of a
// block before the channel is through with all of them. call(context, done) comes each time the count of
// frames done (front[n] and rear[n] written for n < done) reaches or passes a multiple of everyFrames, and
// once more at the end if that is not one of them; on the decoding thread, between two chunks.
struct ProgressReport {
    std::size_t everyFrames;  // > 0
    void (*call)(void* context, std::size_t done);
    void* context;
};

// decodeChannelSamples with progress reports.
ChannelResult decodeChannelSamples(Decoder& decoder, int channel, std::span<const std::uint8_t> capture,
                                   std::int32_t* front, std::int32_t* rear, const ControlValues& controls,
                                   const ProgressReport& progress);

// `frames` OutputFrames from the four channels' 32-bit words (each written as its upper three bytes).
void packOutputFrames(std::uint8_t* output, const std::int32_t* frontLeft, const std::int32_t* frontRight,
                      const std::int32_t* rearLeft, const std::int32_t* rearRight, std::size_t frames);

// The block result of the two channels' results.
BlockResult combineChannels(const ChannelResult& left, const ChannelResult& right);

}  // namespace quadmira::decoder
