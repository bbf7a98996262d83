#pragma once
// The block decode on two threads: the calling thread decodes the left channel while a helper thread,
// kept for the life of this object, decodes the right one. The channels share only read-only tables, so
// the result is byte for byte that of decoder::decodeFrames.
//
// For a caller that decodes one block at a time and wants the throughput of both cores (the block benchmark
// measures it). The file decoder keeps a ring of blocks in flight instead (files/block_pipeline.h), and the
// live worker keeps decodeFrames on its one thread. The hand-over is two atomic counters, each
// waited for by a brief spin and then wait/notify (parallel/spin_wait.h).
//
// Each thread decodes its channel into 32-bit words of its own, and the caller writes the output frames
// whole once both are done: written in place, the two channels would share every cache line of the output.
// The word buffers hold a half and grow only for a longer block.
#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "decoder/block_decode.h"
#include "decoder/decoder.h"

namespace quadmira::parallel {

class ParallelBlockDecoder {
  public:
    // Blocks shorter than this are decoded on the calling thread alone: the hand-over would cost more.
    static constexpr std::size_t kMinFramesToSplit = 512;

    // Starts the helper thread (throws std::system_error when it cannot). `decoder` must outlive this.
    explicit ParallelBlockDecoder(decoder::Decoder& decoder);
    ~ParallelBlockDecoder();
    ParallelBlockDecoder(const ParallelBlockDecoder&) = delete;
    ParallelBlockDecoder& operator=(const ParallelBlockDecoder&) = delete;

    // Same contract as decoder::decodeFrames on the decoder given at construction. One call at a time.
    decoder::BlockResult decode(std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                                const decoder::ControlValues& controls);

  private:
    void helperLoop();

    decoder::Decoder& decoder_;
    // The job handed to the helper; written before `requested_` is raised, read after it is seen.
    std::span<const std::uint8_t> capture_;
    decoder::ControlValues controls_{};
    std::vector<std::int32_t> samples_[4];  // front-left, front-right, rear-left, rear-right, per frame
    decoder::ChannelResult rightResult_{};
    bool stopping_ = false;
    std::atomic<std::uint32_t> requested_{0};  // jobs handed over so far (the last one may be "stop")
    std::atomic<std::uint32_t> finished_{0};   // jobs the helper has completed
    std::thread helper_;                       // last: starts once everything above exists
};

}  // namespace quadmira::parallel
