#include "files/block_pipeline.h"

#include <algorithm>
#include <system_error>

namespace quadmira::files {

BlockPipeline::BlockPipeline(const decoder::ControlValues& controls, const decoder::SumCorrection* correction,
                             int decodeThreads)
    : controls_(controls) {
    decoder_.setSumCorrection(correction);
    // A start resets the carrier phase; on a fresh Decoder it is already 0, but say what a start does.
    decoder_.resetPhase();
    for (Slot& slot : slots_) {
        slot.capture =
            std::make_unique_for_overwrite<std::uint8_t[]>(kSlotFrames * decoder::kCaptureFrameBytes);
        for (int k = 0; k < 4; ++k) {
            slot.words[k] = std::make_unique_for_overwrite<std::int32_t[]>(kSlotFrames);
            slot.decoded.words[k] = slot.words[k].get();
        }
    }
    if (decodeThreads <= 0) return;  // the caller decodes
    try {
        if (decodeThreads >= 2) {
            for (int c = 0; c < 2; ++c) threads_[c] = std::thread([this, c] { decodeLoop(c, c); });
        } else {
            threads_[0] = std::thread([this] { decodeLoop(0, 1); });
        }
        threaded_ = true;
    } catch (const std::system_error&) {
        // Without the threads the caller decodes each slot when it takes it.
        work_.store(kStop, std::memory_order_release);
        work_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
}

BlockPipeline::~BlockPipeline() {
    work_.fetch_or(kStop, std::memory_order_release);
    work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

std::span<std::uint8_t> BlockPipeline::freeSlot() {
    return {slots_[submitted_ % kSlots].capture.get(), kSlotFrames * decoder::kCaptureFrameBytes};
}

void BlockPipeline::submit(std::size_t frames) {
    Slot& slot = slots_[submitted_ % kSlots];
    slot.decoded.frames = frames;
    slot.decoded.halves = static_cast<int>((frames + decoder::kFramesPerHalf - 1) / decoder::kFramesPerHalf);
    ++submitted_;
    if (threaded_) {
        work_.fetch_add(1, std::memory_order_release);
        work_.notify_all();
    }
}

void BlockPipeline::decodeSlot(int c, Slot& slot) {
    const std::size_t frames = slot.decoded.frames;
    for (int h = 0; h < slot.decoded.halves; ++h) {
        const std::size_t start = static_cast<std::size_t>(h) * decoder::kFramesPerHalf;
        const std::size_t n = std::min<std::size_t>(decoder::kFramesPerHalf, frames - start);
        const auto capture =
            std::span<const std::uint8_t>(slot.capture.get(), frames * decoder::kCaptureFrameBytes)
                .subspan(start * decoder::kCaptureFrameBytes, n * decoder::kCaptureFrameBytes);
        slot.channelResults[c][h] = decoder::decodeChannelSamples(
            decoder_, c, capture, slot.words[c].get() + start, slot.words[2 + c].get() + start, controls_);
    }
}

void BlockPipeline::decodeLoop(int first, int last) {
    std::uint32_t done = 0;
    for (;;) {
        const std::uint32_t work = work_.load(std::memory_order_acquire);
        if ((work & kStop) != 0) return;
        if (done == work) {
            work_.wait(work, std::memory_order_acquire);
            continue;
        }
        ++done;
        for (int c = first; c <= last; ++c) {
            decodeSlot(c, slots_[(done - 1) % kSlots]);
            decodedBy_[c].store(done, std::memory_order_release);
            decodedBy_[c].notify_one();
        }
    }
}

const BlockPipeline::Decoded& BlockPipeline::takeDecoded() {
    Slot& slot = slots_[taken_ % kSlots];
    const std::uint32_t wanted = taken_ + 1;
    if (threaded_) {
        for (std::atomic<std::uint32_t>& decoded : decodedBy_) {
            for (std::uint32_t d = decoded.load(std::memory_order_acquire);
                 static_cast<std::int32_t>(d - wanted) < 0; d = decoded.load(std::memory_order_acquire))
                decoded.wait(d, std::memory_order_acquire);
        }
    } else {
        decodeSlot(0, slot);
        decodeSlot(1, slot);
    }
    for (int h = 0; h < slot.decoded.halves; ++h)
        slot.decoded.blocks[h] = decoder::combineChannels(slot.channelResults[0][h], slot.channelResults[1][h]);
    return slot.decoded;
}

void BlockPipeline::release() {
    ++taken_;
}

}  // namespace quadmira::files
