#pragma once
// The one place where the file decoder decodes. It owns a freshly built Decoder and feeds it consecutive
// blocks (halves of 24000 frames, the last one partial) exactly as the live path feeds it consecutive
// halves after a start, so a 96000 Hz file decodes bit-identically to the live path.
//
// Reading, decoding and writing overlap: the caller (which reads and writes) fills a slot of a small ring
// with the capture frames of up to kHalvesPerSlot halves and submits it; each channel then decodes the
// slot's halves in order, into 32-bit words of its own (written in place, the two channels would share
// every cache line of the output). The caller writes the oldest slot out once both channels are done with
// it and releases it for the next read.
//
// Who decodes: the work is one half of one channel at a time, taken by whichever decoding thread is free
// (a channel's halves in order, never two of one channel at once). With two decoding threads these are the
// caller, between its reads and writes, and one thread of the pipeline's own. So no more threads run than
// there are cores, and a thread with nothing left of one channel takes the other's: with a thread per
// channel beside the caller, the scheduler left one core idle for milliseconds at a time while the caller
// and the slower channel took turns on the other.
//
// The ring is allocated once: memory stays the same whatever the length of the file.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "decoder/block_decode.h"
#include "decoder/decoder.h"

namespace quadmira::files {

class BlockPipeline {
  public:
    static constexpr int kHalvesPerSlot = 4;  // one second of audio: reads of 576 KiB, writes of 1.1 MiB
    static constexpr std::size_t kSlotFrames = std::size_t{kHalvesPerSlot} * decoder::kFramesPerHalf;
    static constexpr int kSlots = 4;

    // A slot once both channels have decoded it.
    struct Decoded {
        std::size_t frames = 0;
        int halves = 0;                                          // frames in 24000-frame blocks, last partial
        std::array<decoder::BlockResult, kHalvesPerSlot> blocks;  // meters and carrier of each block
        // The four outputs as 32-bit words (a value is written as its upper three bytes): front-left,
        // front-right, rear-left, rear-right, `frames` each.
        std::array<const std::int32_t*, 4> words{};
    };

    // `decodeThreads`: the threads that decode, the caller counted. 2: the caller and one thread of the
    // pipeline's own; 1 (or 0): the caller alone, for a caller that runs several files at once and would
    // otherwise oversubscribe the cores, and what happens when the thread cannot be started. With a
    // correction, the Decoder applies it to each side's sum signal (see decoder/sum_correction.h), exactly
    // as the live worker's Decoder does with the same correction set.
    // `spareThreads`: with one decoding thread, cores that other work has left idle (a batch whose other
    // files are done); the pipeline takes one for a thread of its own as soon as there is one, and gives it
    // back at its end.
    explicit BlockPipeline(const decoder::ControlValues& controls,
                           const decoder::SumCorrection* correction = nullptr, int decodeThreads = 2,
                           std::atomic<int>* spareThreads = nullptr);
    ~BlockPipeline();  // stops the pipeline's thread (whatever is still in the ring is dropped)
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Whether a slot is free for the next read (the ring holds fewer than kSlots submitted slots).
    bool canSubmit() const { return submitted_ - taken_ < kSlots; }
    // The capture bytes of the free slot (kSlotFrames CaptureFrames); only when canSubmit().
    std::span<std::uint8_t> freeSlot();
    // Hands the free slot, holding `frames` (1..kSlotFrames) CaptureFrames, to the channels.
    void submit(std::size_t frames);

    // Whether a submitted slot waits to be taken.
    bool hasSubmitted() const { return taken_ < submitted_; }
    // The oldest submitted slot if both channels have decoded it, else null; never waits. Valid until
    // release(). Only when hasSubmitted().
    const Decoded* decodedIfReady();
    // For a caller with nothing to read or write: decodes one half that waits for a thread, or, when the
    // other thread has the only work there is, waits until it has finished a half. Returns at once if the
    // oldest slot is decoded. Only when hasSubmitted().
    void decodeOrWait();
    // Frees the slot of the last decodedIfReady() for the next read.
    void release();

    const decoder::ControlValues& controls() const { return controls_; }

  private:
    // The buffers are left uninitialised: every byte is written before it is read, and zeroing them would
    // fault in and clear all of the ring's pages at the start, even for a file of a few milliseconds.
    struct Slot {
        std::unique_ptr<std::uint8_t[]> capture;
        std::array<std::unique_ptr<std::int32_t[]>, 4> words;
        std::array<std::array<decoder::ChannelResult, kHalvesPerSlot>, 2> channelResults;
        Decoded decoded;
    };
    // Where a channel's decoding stands: its next half is half `half` of slot `slot` (counted since the
    // start), unless a thread is decoding that half now.
    struct ChannelProgress {
        std::uint32_t slot = 0;
        int half = 0;
        bool busy = false;
    };

    // The channel whose next half is submitted and free, the one further behind first, on a tie
    // `preferred`; -1 if neither. Under mutex_.
    int claimableChannel(int preferred) const;
    bool oldestDecoded() const;  // under mutex_
    // Decodes channel c's next half, which the caller has claimed (`lock` held on entry and exit, released
    // meanwhile), and moves the channel on.
    void decodeClaimedHalf(int c, std::unique_lock<std::mutex>& lock);
    void helperLoop();
    bool startHelper();  // false if the thread cannot be started

    decoder::Decoder decoder_;
    const decoder::ControlValues controls_;
    std::array<Slot, kSlots> slots_;
    // Counted in slots since the start; only the caller changes these (submitted_ under mutex_, as the
    // pipeline's thread reads it).
    std::uint32_t taken_ = 0;
    std::uint32_t submitted_ = 0;
    std::array<ChannelProgress, 2> progress_{};  // under mutex_
    bool stopping_ = false;                       // under mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a half claimable, a half decoded, or stopping
    std::thread helper_;               // not started: the caller decodes alone
    std::atomic<int>* spareThreads_;   // where to take a core from (and give it back), or null
    bool tookSpare_ = false;
};

}  // namespace quadmira::files
