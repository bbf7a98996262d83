/*
 * Runs one block as two channel decodes, the left on the caller's thread and the right on the
 * helper, both writing into samples_ and packing output stretches as the progress counters allow.
 * decode() publishes the job fields, raises requested_, decodes the left and waits on finished_.
 * helperLoop() sees requested_ change, decodes the right and sets finished_ to the same job
 * number. The progress counters are never reset; subtracting framesBefore_ gives the frames done
 * in the current job.
 */
#include "parallel/parallel_block_decoder.h"

#include <algorithm>

#include "parallel/spin_wait.h"

namespace quadmira::parallel {

ParallelBlockDecoder::ParallelBlockDecoder(decoder::Decoder& decoder)
    : decoder_(decoder), helper_([this] { helperLoop(); }) {
    growFor(decoder::kFramesPerHalf);
}

ParallelBlockDecoder::~ParallelBlockDecoder() {
    // stopping_ is a plain bool; the release increment after it makes it visible to the helper,
    // which reads it only after seeing requested_ change.
    stopping_ = true;
    requested_.fetch_add(1, std::memory_order_release);
    requested_.notify_one();
    helper_.join();
}

// Only while the helper has no job: it reads the buffers only after a job is handed over.
void ParallelBlockDecoder::growFor(std::size_t frames) {
    if (samples_[0].size() < frames)
        for (std::vector<std::int32_t>& samples : samples_) samples.resize(frames);
}

decoder::BlockResult ParallelBlockDecoder::decode(std::span<const std::uint8_t> capture,
                                                  std::span<std::uint8_t> output,
                                                  const decoder::ControlValues& controls) {
    const std::size_t frames = capture.size() / decoder::kCaptureFrameBytes;
    // Short blocks take the single-thread path and leave framesBefore_ and the progress counters
    // as they are.
    if (frames < kMinFramesToSplit) return decoder::decodeFrames(decoder_, capture, output, controls);

    growFor(frames);
    capture_ = capture;
    output_ = output;
    controls_ = controls;
    // The job number is the new value of requested_, and the helper stores exactly that value in
    // finished_. The fields above are written before this release.
    const std::uint32_t job = requested_.fetch_add(1, std::memory_order_release) + 1;
    requested_.notify_one();

    const decoder::ChannelResult left = decodeChannel(0);

    awaitCounter(finished_, [job](std::uint32_t done) { return done == job; });
    // Updated only once the helper has finished, since both threads read framesBefore_ during a
    // job; after jobs of 4800 and 9600 frames it is 14400.
    framesBefore_ += static_cast<std::uint32_t>(frames);
    return decoder::combineChannels(left, rightResult_);
}

decoder::ChannelResult ParallelBlockDecoder::decodeChannel(int channel) {
    // nextStretch starts at the channel number, so the left thread packs stretches 0, 2, 4… and
    // the right thread 1, 3, 5….
    ChannelJob job{this, channel, capture_.size() / decoder::kCaptureFrameBytes,
                   static_cast<std::size_t>(channel)};
    const decoder::ChannelResult result = decoder::decodeChannelSamples(
        decoder_, channel, capture_, samples_[channel].data(), samples_[2 + channel].data(), controls_,
        {kPackFrames, &ParallelBlockDecoder::channelProgress, &job});
    // The channel is done; this packs the remaining stretches, waiting for the other channel where
    // needed, and returns only when all of them are written.
    packReady(job, true);
    return result;
}

// After each stretch of the channel: tells the other thread (the release makes the words visible to it),
// then packs what it can.
void ParallelBlockDecoder::channelProgress(void* context, std::size_t done) {
    ChannelJob& job = *static_cast<ChannelJob*>(context);
    ParallelBlockDecoder& self = *job.self;
    std::atomic<std::uint32_t>& mine = self.progress_[job.channel].frames;
    mine.store(self.framesBefore_ + static_cast<std::uint32_t>(done), std::memory_order_release);
    mine.notify_one();
    self.packReady(job, false);
}

void ParallelBlockDecoder::packReady(ChannelJob& job, bool wait) {
    const std::atomic<std::uint32_t>& mine = progress_[job.channel].frames;
    const std::atomic<std::uint32_t>& other = progress_[1 - job.channel].frames;
    // Frames of this job either channel has finished (the counts only ever pass framesBefore_ in a job).
    auto doneIn = [this](std::uint32_t count) { return static_cast<std::size_t>(count - framesBefore_); };
    // Relaxed suffices for this thread's own counter; the acquire on the other counter makes that
    // channel's words visible before they are packed.
    const std::size_t ownDone = doneIn(mine.load(std::memory_order_relaxed));
    std::size_t otherDone = doneIn(other.load(std::memory_order_acquire));
    // Example: 5000 frames make the stretches [0, 2048), [2048, 4096) and [4096, 5000); the left
    // thread packs the first and the last, the right thread the middle one.
    for (; job.nextStretch * kPackFrames < job.frames; job.nextStretch += 2) {
        const std::size_t start = job.nextStretch * kPackFrames;
        const std::size_t end = std::min(start + kPackFrames, job.frames);
        // nextStretch advances only after a pack, so the next progress call resumes from this
        // stretch.
        if (ownDone < end) return;
        if (otherDone < end) {
            if (!wait) return;
            otherDone = doneIn(awaitCounter(
                other, [this, end](std::uint32_t count) { return count - framesBefore_ >= end; }));
        }
        decoder::packOutputFrames(output_.data() + start * decoder::kOutputFrameBytes,
                                  samples_[0].data() + start, samples_[1].data() + start,
                                  samples_[2].data() + start, samples_[3].data() + start, end - start);
    }
}

void ParallelBlockDecoder::helperLoop() {
    std::uint32_t seen = 0;
    for (;;) {
        // seen becomes the new requested_ value, which is the job number decode() waits for; a
        // stop is the raise made with stopping_ set.
        seen = awaitCounter(requested_, [seen](std::uint32_t requested) { return requested != seen; });
        if (stopping_) return;
        rightResult_ = decodeChannel(1);
        // The release follows rightResult_ and the helper's packing, so the caller's acquire in
        // decode() sees both.
        finished_.store(seen, std::memory_order_release);
        finished_.notify_one();
    }
}

}  // namespace quadmira::parallel
