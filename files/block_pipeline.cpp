#include "files/block_pipeline.h"

#include <system_error>

namespace quadmira::files {

BlockPipeline::BlockPipeline(const decoder::ControlValues& controls, const decoder::SumCorrection* correction)
    : controls_(controls) {
    decoder_.setSumCorrection(correction);
    // A start resets the carrier phase; on a fresh Decoder it is already 0, but say what a start does.
    decoder_.resetPhase();
    try {
        twoThreads_ = std::make_unique<parallel::ParallelBlockDecoder>(decoder_);
    } catch (const std::system_error&) {
        twoThreads_.reset();
    }
}

decoder::BlockResult BlockPipeline::decode(std::span<const std::uint8_t> capture,
                                           std::span<std::uint8_t> output) {
    if (twoThreads_) return twoThreads_->decode(capture, output, controls_);
    return decoder::decodeFrames(decoder_, capture, output, controls_);
}

}  // namespace quadmira::files
