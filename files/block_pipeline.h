#pragma once
// The one place where the file decoder decodes a block. It owns a freshly built Decoder and feeds it
// consecutive blocks exactly as the live path feeds it consecutive halves after a start, so a 96000 Hz
// file decodes bit-identically to the live path. A faster decoder replaces the call here and nowhere else.
#include <cstdint>
#include <memory>
#include <span>

#include "decoder/block_decode.h"
#include "decoder/decoder.h"
#include "parallel/parallel_block_decoder.h"

namespace quadmira::files {

class BlockPipeline {
  public:
    // With a correction, the Decoder applies it to each side's sum signal (see decoder/sum_correction.h),
    // exactly as the live worker's Decoder does with the same correction set.
    explicit BlockPipeline(const decoder::ControlValues& controls,
                           const decoder::SumCorrection* correction = nullptr);

    // Decodes capture.size() / 6 CaptureFrames (at most one half, 24000) into as many OutputFrames.
    decoder::BlockResult decode(std::span<const std::uint8_t> capture, std::span<std::uint8_t> output);

    const decoder::ControlValues& controls() const { return controls_; }

  private:
    decoder::Decoder decoder_;
    decoder::ControlValues controls_;
    // Left and right channel on two threads; null when no second thread could be started, and then the
    // one-thread decode does the same work.
    std::unique_ptr<parallel::ParallelBlockDecoder> twoThreads_;
};

}  // namespace quadmira::files
