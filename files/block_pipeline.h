#pragma once
// The one place where the file decoder decodes. It owns a freshly built Decoder and feeds it consecutive
// blocks (halves of 24000 frames, the last one partial) exactly as the live path feeds it consecutive
// halves after a start, so a 96000 Hz file decodes bit-identically to the live path.
//
// Reading, decoding and writing overlap: the caller (which reads and writes) fills a slot of a small ring
// with the capture frames of up to kHalvesPerSlot halves and submits it; two threads, one per channel, each
// decode every submitted slot on their own, each into 32-bit words of its own (written in place, the two
// channels would share every cache line of the output); the caller takes the oldest slot once both are
// done with it, writes it out and releases it for the next read. The channels thus never wait for each
// other, only for input, and the caller waits only when the ring is full or the oldest slot is not yet
// decoded. The ring is allocated once: memory stays the same whatever the length of the file.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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

    // Starts `decodeThreads` threads: 2, one per channel, or 1 that decodes both channels of each slot in
    // turn (for a caller that runs several files at once and would otherwise oversubscribe the cores), or
    // none: the caller then decodes each slot itself when it takes it, as it does when they cannot be
    // started. With a correction, the Decoder
    // applies it to each side's sum signal (see decoder/sum_correction.h), exactly as the live worker's
    // Decoder does with the same correction set.
    explicit BlockPipeline(const decoder::ControlValues& controls,
                           const decoder::SumCorrection* correction = nullptr, int decodeThreads = 2);
    ~BlockPipeline();  // stops the channel threads (whatever is still in the ring is dropped)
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
    // The oldest submitted slot, once both channels have decoded it (waits for that). Valid until release().
    const Decoded& takeDecoded();
    // Frees the slot of the last takeDecoded() for the next read.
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

    void decodeSlot(int channel, Slot& slot);
    // Decodes channels first .. last of every submitted slot until told to stop.
    void decodeLoop(int first, int last);

    decoder::Decoder decoder_;
    const decoder::ControlValues controls_;
    std::array<Slot, kSlots> slots_;
    // Counted in slots since the start; only the caller changes these.
    std::uint32_t taken_ = 0;
    std::uint32_t submitted_ = 0;
    // What the channels are to do: the count of submitted slots, with kStop added once they are to end.
    static constexpr std::uint32_t kStop = std::uint32_t{1} << 31;
    std::atomic<std::uint32_t> work_{0};
    std::array<std::atomic<std::uint32_t>, 2> decodedBy_{};  // slots each channel has finished
    std::array<std::thread, 2> threads_;                     // none started: the caller decodes
    bool threaded_ = false;
};

}  // namespace quadmira::files
