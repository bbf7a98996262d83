#include "parallel/parallel_block_decoder.h"

#include "parallel/spin_wait.h"

namespace quadmira::parallel {

ParallelBlockDecoder::ParallelBlockDecoder(decoder::Decoder& decoder)
    : decoder_(decoder), helper_([this] { helperLoop(); }) {
    for (std::vector<std::int32_t>& samples : samples_) samples.resize(decoder::kFramesPerHalf);
}

ParallelBlockDecoder::~ParallelBlockDecoder() {
    stopping_ = true;
    requested_.fetch_add(1, std::memory_order_release);
    requested_.notify_one();
    helper_.join();
}

decoder::BlockResult ParallelBlockDecoder::decode(std::span<const std::uint8_t> capture,
                                                  std::span<std::uint8_t> output,
                                                  const decoder::ControlValues& controls) {
    if (capture.size() / decoder::kCaptureFrameBytes < kMinFramesToSplit)
        return decoder::decodeFrames(decoder_, capture, output, controls);

    const std::size_t frames = capture.size() / decoder::kCaptureFrameBytes;
    if (samples_[0].size() < frames)
        for (std::vector<std::int32_t>& samples : samples_) samples.resize(frames);
    capture_ = capture;
    controls_ = controls;
    const std::uint32_t job = requested_.fetch_add(1, std::memory_order_release) + 1;
    requested_.notify_one();

    const decoder::ChannelResult left =
        decoder::decodeChannelSamples(decoder_, 0, capture, samples_[0].data(), samples_[2].data(), controls);

    awaitCounter(finished_, [job](std::uint32_t done) { return done == job; });
    decoder::packOutputFrames(output.data(), samples_[0].data(), samples_[1].data(), samples_[2].data(),
                              samples_[3].data(), frames);
    return decoder::combineChannels(left, rightResult_);
}

void ParallelBlockDecoder::helperLoop() {
    std::uint32_t seen = 0;
    for (;;) {
        seen = awaitCounter(requested_, [seen](std::uint32_t requested) { return requested != seen; });
        if (stopping_) return;
        rightResult_ = decoder::decodeChannelSamples(decoder_, 1, capture_, samples_[1].data(),
                                                     samples_[3].data(), controls_);
        finished_.store(seen, std::memory_order_release);
        finished_.notify_one();
    }
}

}  // namespace quadmira::parallel
