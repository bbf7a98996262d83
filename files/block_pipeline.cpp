#include "files/block_pipeline.h"

namespace quadmira::files {

BlockPipeline::BlockPipeline(const decoder::ControlValues& controls) : controls_(controls) {
    // A start resets the carrier phase; on a fresh Decoder it is already 0, but say what a start does.
    decoder_.resetPhase();
}

decoder::BlockResult BlockPipeline::decode(std::span<const std::uint8_t> capture,
                                           std::span<std::uint8_t> output) {
    return decoder::decodeFrames(decoder_, capture, output, controls_);
}

}  // namespace quadmira::files
