#pragma once
// The block decode on two threads: the calling thread decodes the left channel while a helper thread,
// kept for the life of this object, decodes the right one. The channels share only read-only tables, so
// the result is byte for byte that of decoder::decodeFrames.
//
// For a caller that decodes one block at a time and wants the throughput of both cores (the block benchmark
// measures it). The file decoder keeps a ring of blocks in flight instead (files/block_pipeline.h), and the
// live worker keeps decodeFrames on its one thread. The threads meet once per block: the caller hands the
// job over by raising a counter and waits at the end for the helper's counter, each wait a brief spin and
// then wait/notify (parallel/spin_wait.h).
//
// Each thread decodes its channel into 32-bit words of its own (written in place, the two channels would
// share every cache line of the output), and the output frames are written whole, a stretch of kPackFrames
// frames at a time, as soon as both channels are through with the stretch: the even stretches by the
// calling thread, the odd ones by the helper, so that each writes half of the output, always the same
// half, and reads only half of the other's words. Each thread publishes how far its channel has got
// after every stretch; a thread packs its stretches as the other's progress allows and, once its channel
// is done, waits for the other to get through its last ones. So the two threads meet only at the start
// and the end of a block, and all but the last stretch are packed while both still decode.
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
    // Frames written into output frames at a time (four 512-frame chunks of the channel decode; 24 KiB of
    // output): few enough atomic counts per block, short enough a last stretch.
    static constexpr std::size_t kPackFrames = 2048;

    // Starts the helper thread (throws std::system_error when it cannot). `decoder` must outlive this.
    explicit ParallelBlockDecoder(decoder::Decoder& decoder);
    ~ParallelBlockDecoder();
    ParallelBlockDecoder(const ParallelBlockDecoder&) = delete;
    ParallelBlockDecoder& operator=(const ParallelBlockDecoder&) = delete;

    // Same contract as decoder::decodeFrames on the decoder given at construction. One call at a time.
    decoder::BlockResult decode(std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                                const decoder::ControlValues& controls);

  private:
    // One thread's share of a job: its channel, the frames of the block and the next of its stretches to
    // pack.
    struct ChannelJob {
        ParallelBlockDecoder* self;
        int channel;
        std::size_t frames;
        std::size_t nextStretch;
    };
    // Frames a channel has decoded since construction (wrapping); one per cache line, as each is written
    // by its own thread alone.
    struct alignas(64) Progress {
        std::atomic<std::uint32_t> frames{0};
    };

    void helperLoop();
    decoder::ChannelResult decodeChannel(int channel);
    static void channelProgress(void* job, std::size_t done);
    // Packs the thread's stretches that both channels have finished; with `wait`, all of them, waiting for
    // the other channel where it is behind.
    void packReady(ChannelJob& job, bool wait);
    void growFor(std::size_t frames);

    decoder::Decoder& decoder_;
    // The job handed to the helper; written before `requested_` is raised, read after it is seen.
    std::span<const std::uint8_t> capture_;
    std::span<std::uint8_t> output_;
    decoder::ControlValues controls_{};
    std::uint32_t framesBefore_ = 0;        // frames of all earlier jobs, as counted by Progress (wrapping)
    std::vector<std::int32_t> samples_[4];  // front-left, front-right, rear-left, rear-right, per frame
    decoder::ChannelResult rightResult_{};
    bool stopping_ = false;
    Progress progress_[2];
    std::atomic<std::uint32_t> requested_{0};  // jobs handed over so far (the last one may be "stop")
    std::atomic<std::uint32_t> finished_{0};   // jobs the helper has completed
    std::thread helper_;                       // last: starts once everything above exists
};

}  // namespace quadmira::parallel
