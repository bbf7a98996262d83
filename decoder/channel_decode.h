#pragma once
// One channel's decoding, a chunk of frames at a time, with a chosen kernel variant (so that the tests can
// hold every variant to the straightforward decoder on any machine that runs it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoder/block_decode.h"
#include "decoder/channel_kernels.h"
#include "decoder/input_unpack.h"
#include "dsp/anrseq.h"
#include "dsp/riaaeq.h"

namespace quadmira::decoder::detail {

// A channel's peaking sections (coefficients and state) in the kernels' lane layout.
SectionLanes sectionLanesOf(const dsp::anrseq& diffCascade, const dsp::riaaeq& sumCascade);
// The Decoder's FIR taps and oscillator tables as the kernels take them.
ChannelTables channelTablesOf(const Decoder& dec);

// One channel through one block: the constructor copies the channel's state out of the Decoder, each
// decodeChunk() takes the block's next frames, and finish() puts the state back exactly as the per-sample
// chain would have left it. The first chunk starts at carrier oscillator index 0; every chunk but the last
// must hold kChunkFrames frames. Allocates nothing: the run lives where its owner puts it.
class ChannelRun {
  public:
    ChannelRun(const ChannelKernels& kernels, Decoder& decoder, int channel, const ControlValues& controls);
    ChannelRun(const ChannelRun&) = delete;
    ChannelRun& operator=(const ChannelRun&) = delete;

    // Decodes `count` (1..kChunkFrames) frames; `frames` points at the first one's CaptureFrame. The
    // channel's outputs for them are then in front() and rear().
    void decodeChunk(const std::uint8_t* frames, int count);
    const std::int32_t* front() const { return signals_.front; }
    const std::int32_t* rear() const { return signals_.rear; }

    // Call once, after the last chunk.
    ChannelResult finish();

  private:
    const ChannelKernels& kernels_;
    const UnpackInputs unpackInputs_;
    Decoder& decoder_;
    const int channel_;
    const int gain_;  // shift count of the pre-gain
    const std::int32_t thresholdSquared_;
    const std::int32_t separation_;
    const ChannelTables tables_;
    const bool kernelsRunHighPass_;  // else highPassChunk runs them before the sections
    HighPassStates highPass_;
    std::size_t framesDone_ = 0;
    std::int32_t lastPhase_;
    ChannelResult result_;
    SectionLanes sections_;
    ChunkSignals signals_;
};

// The channel's outputs written into its own slots of each output frame (c and 2 + c), nothing else.
ChannelResult decodeChannelFramesWith(const ChannelKernels& kernels, Decoder& decoder, int channel,
                                      std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                                      const ControlValues& controls);

// The channel's outputs as 32-bit words, front[n] and rear[n] for frame n; with `progress`, reported as
// they are written.
ChannelResult decodeChannelSamplesWith(const ChannelKernels& kernels, Decoder& decoder, int channel,
                                       std::span<const std::uint8_t> capture, std::int32_t* front,
                                       std::int32_t* rear, const ControlValues& controls,
                                       const ProgressReport* progress = nullptr);

// Both channels a chunk at a time, each output frame written whole.
BlockResult decodeFramesWith(const ChannelKernels& kernels, Decoder& decoder,
                             std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                             const ControlValues& controls);

}  // namespace quadmira::decoder::detail
