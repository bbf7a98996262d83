#include "files/block_pipeline.h"

#include <algorithm>
#include <system_error>

namespace quadmira::files {

BlockPipeline::BlockPipeline(const decoder::ControlValues& controls, const decoder::SumCorrection* correction,
                             int decodeThreads, std::atomic<int>* spareThreads)
    : controls_(controls), spareThreads_(spareThreads) {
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
    if (decodeThreads >= 2) startHelper();  // without it the caller decodes every half itself
}

bool BlockPipeline::startHelper() {
    try {
        helper_ = std::thread([this] { helperLoop(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

BlockPipeline::~BlockPipeline() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
    if (tookSpare_) spareThreads_->fetch_add(1, std::memory_order_acq_rel);
}

std::span<std::uint8_t> BlockPipeline::freeSlot() {
    return {slots_[submitted_ % kSlots].capture.get(), kSlotFrames * decoder::kCaptureFrameBytes};
}

void BlockPipeline::submit(std::size_t frames) {
    Slot& slot = slots_[submitted_ % kSlots];
    slot.decoded.frames = frames;
    slot.decoded.halves = static_cast<int>((frames + decoder::kFramesPerHalf - 1) / decoder::kFramesPerHalf);
    {
        const std::lock_guard lock(mutex_);
        ++submitted_;
    }
    changed_.notify_all();
    // A core left idle by other work: decode on it too (looked at once a slot, a second of audio).
    if (spareThreads_ != nullptr && !helper_.joinable()) {
        int spare = spareThreads_->load(std::memory_order_acquire);
        while (spare > 0 &&
               !spareThreads_->compare_exchange_weak(spare, spare - 1, std::memory_order_acq_rel)) {
        }
        if (spare > 0) {
            if (startHelper())
                tookSpare_ = true;
            else
                spareThreads_->fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

int BlockPipeline::claimableChannel(int preferred) const {
    auto claimable = [this](int c) { return !progress_[c].busy && progress_[c].slot != submitted_; };
    const bool first = claimable(0), second = claimable(1);
    if (first && second) {
        const ChannelProgress& a = progress_[0];
        const ChannelProgress& b = progress_[1];
        // Counters since the start: compared as distances, so that they may wrap.
        const auto slotOrder = static_cast<std::int32_t>(a.slot - b.slot);
        if (slotOrder != 0) return slotOrder < 0 ? 0 : 1;
        if (a.half != b.half) return a.half < b.half ? 0 : 1;
        return preferred;
    }
    return first ? 0 : second ? 1 : -1;
}

bool BlockPipeline::oldestDecoded() const {
    return progress_[0].slot != taken_ && progress_[1].slot != taken_;
}

void BlockPipeline::decodeClaimedHalf(int c, std::unique_lock<std::mutex>& lock) {
    ChannelProgress& progress = progress_[c];
    progress.busy = true;
    Slot& slot = slots_[progress.slot % kSlots];
    const int h = progress.half;
    // The slot stays in the ring until both channels are past it, so its figures hold without the lock.
    const std::size_t frames = slot.decoded.frames;
    const int halves = slot.decoded.halves;
    lock.unlock();

    const std::size_t start = static_cast<std::size_t>(h) * decoder::kFramesPerHalf;
    const std::size_t n = std::min<std::size_t>(decoder::kFramesPerHalf, frames - start);
    const auto capture = std::span<const std::uint8_t>(slot.capture.get(), frames * decoder::kCaptureFrameBytes)
                             .subspan(start * decoder::kCaptureFrameBytes, n * decoder::kCaptureFrameBytes);
    slot.channelResults[c][h] = decoder::decodeChannelSamples(
        decoder_, c, capture, slot.words[c].get() + start, slot.words[2 + c].get() + start, controls_);

    lock.lock();
    progress.busy = false;
    if (++progress.half == halves) {
        progress.half = 0;
        ++progress.slot;
    }
    changed_.notify_all();
}

void BlockPipeline::helperLoop() {
    std::unique_lock lock(mutex_);
    int last = 0;  // on a tie it stays with the channel whose state its core holds
    for (;;) {
        if (stopping_) return;
        const int c = claimableChannel(last);
        if (c < 0) {
            changed_.wait(lock);
            continue;
        }
        last = c;
        decodeClaimedHalf(c, lock);
    }
}

const BlockPipeline::Decoded* BlockPipeline::decodedIfReady() {
    {
        const std::lock_guard lock(mutex_);
        if (!oldestDecoded()) return nullptr;
    }
    Slot& slot = slots_[taken_ % kSlots];
    for (int h = 0; h < slot.decoded.halves; ++h)
        slot.decoded.blocks[h] = decoder::combineChannels(slot.channelResults[0][h], slot.channelResults[1][h]);
    return &slot.decoded;
}

void BlockPipeline::decodeOrWait() {
    std::unique_lock lock(mutex_);
    if (oldestDecoded()) return;
    const int c = claimableChannel(0);
    if (c >= 0) {
        decodeClaimedHalf(c, lock);
        return;
    }
    // The other thread decodes the only half there is to decode now (alone, the caller always finds one).
    changed_.wait(lock, [this] { return oldestDecoded() || claimableChannel(0) >= 0; });
}

void BlockPipeline::release() {
    ++taken_;
}

}  // namespace quadmira::files
