// One channel's decoding, a chunk of frames at a time: the FIR stages, the arctangent and the peaking
// sections run vectorised over the chunk (see channel_kernels.h), the high-pass sections sample by sample
// within the sections' loop, and every filter's state goes back into the Decoder at the end, exactly as
// the per-sample chain would have left it.
#include "decoder/channel_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "decoder/input_unpack.h"
#include "decoder/sample_math.h"
#include "dsp/biir.h"
#include "dsp/iir.h"
#include "dsp/wrapping.h"

namespace quadmira::decoder::detail {
namespace {

using dsp::wrapAdd;
using dsp::wrapMul;
using dsp::wrapShl;
using dsp::wrapSub;

static_assert(kSampleRate / std::gcd(kSampleRate, kCarrierHz) == kCarrierPeriod);
static_assert(kChunkFrames % kCarrierPeriod == 0, "each chunk must start at oscillator index 0");
static_assert(std::tuple_size_v<decltype(Decoder::carrierBandPassQ16)> == kBandPassTaps);
static_assert(std::tuple_size_v<decltype(Decoder::sumLowPassQ16)> == kLowPassTaps);
static_assert(std::tuple_size_v<decltype(Decoder::iqLowPassQ16)> == kLowPassTaps);
static_assert(std::tuple_size_v<decltype(Decoder::discLowPassQ16)> == kLowPassTaps);

constexpr int kSumDelay = 31;

template <std::size_t kTaps>
bool readsSameBackwards(const std::array<std::int32_t, kTaps>& taps) {
    return std::equal(taps.begin(), taps.end(), taps.rbegin());
}

bool symmetricTaps(const Decoder& dec) {
    return readsSameBackwards(dec.carrierBandPassQ16) && readsSameBackwards(dec.sumLowPassQ16) &&
           readsSameBackwards(dec.iqLowPassQ16) && readsSameBackwards(dec.discLowPassQ16);
}

void storeSectionLanes(const SectionLanes& lanes, dsp::anrseq& diffCascade, dsp::riaaeq& sumCascade) {
    auto store = [&lanes](int lane, dsp::iir& section) {
        section.setState(lanes.x1[lane], lanes.x2[lane], lanes.y1[lane], lanes.y2[lane]);
    };
    for (int k = 0; k < kDiffSections; ++k) store(diffSectionLane(k), diffCascade.section(k));
    for (int k = 0; k < kSumSections; ++k) store(sumSectionLane(k), sumCascade.section(k));
}

// Whether the high-pass sections have the form the kernels run themselves (see HighPassStates).
bool secondDifferenceHighPass(const Decoder& dec, int c) {
    const std::int32_t* h = dec.highPassQ16.data();
    return h[2] == 65536 && h[3] == -131072 && h[4] == 65536 && dec.diffHighPass[c]->shift() == 16 &&
           dec.sumHighPass[c]->shift() == 16;
}

// Any other form: both paths' high-pass over a chunk, in place, v = high-pass(v >> 16) << 16.
void highPassChunk(dsp::biir& diffHighPass, std::int32_t* diff, dsp::biir& sumHighPass, std::int32_t* sum,
                   const std::int32_t* h, int count) {
    for (int n = 0; n < count; ++n) {
        diff[n] = wrapShl(diffHighPass.process(diff[n] >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
        sum[n] = wrapShl(sumHighPass.process(sum[n] >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
    }
}

// Where the phases start to matter: the first frame of the first 16-frame block of the chunk in which the
// carrier is present somewhere, or `count` if it is present nowhere (the discriminator reads a phase only
// where the carrier is present). Frames past `count` may count as present; that only costs phases.
int firstBlockWithCarrier(const ChunkSignals& s, std::int32_t thresholdSquared, int count) {
    constexpr int kBlock = 16;
    static_assert(kChunkFrames % kBlock == 0);
    for (int start = 0; start < count; start += kBlock) {
        bool present = false;
        for (int n = start; n < start + kBlock; ++n)
            present |= carrierPresent(s.filteredI[n], s.filteredQ[n], thresholdSquared);
        if (present) return start;
    }
    return count;
}

}  // namespace

SectionLanes sectionLanesOf(const dsp::anrseq& diffCascade, const dsp::riaaeq& sumCascade) {
    SectionLanes lanes{};  // unused lanes: zero coefficients and state, so they stay zero
    auto load = [&lanes](int lane, const dsp::iir& section, std::int32_t alpha, std::int32_t beta,
                         std::int32_t gamma, std::int32_t mu) {
        lanes.x1[lane] = section.x1();
        lanes.x2[lane] = section.x2();
        lanes.y1[lane] = section.y1();
        lanes.y2[lane] = section.y2();
        lanes.alpha[lane] = alpha;
        lanes.beta[lane] = beta;
        lanes.gamma[lane] = gamma;
        lanes.muMinusOne[lane] = wrapSub(mu, 65536);
    };
    for (int k = 0; k < kDiffSections; ++k)
        load(diffSectionLane(k), diffCascade.section(k), diffCascade.alpha(k), diffCascade.beta(k),
             diffCascade.gamma(k), diffCascade.mu(k));
    for (int k = 0; k < kSumSections; ++k)
        load(sumSectionLane(k), sumCascade.section(k), sumCascade.alpha(k), sumCascade.beta(k),
             sumCascade.gamma(k), sumCascade.mu(k));
    return lanes;
}

ChannelTables channelTablesOf(const Decoder& dec) {
    return {dec.carrierBandPassQ16.data(),
            dec.sumLowPassQ16.data(),
            dec.iqLowPassQ16.data(),
            dec.discLowPassQ16.data(),
            dec.carrierCos.get(),
            dec.carrierSin.get(),
            symmetricTaps(dec)};
}

ChannelRun::ChannelRun(const ChannelKernels& kernels, Decoder& dec, int c, const ControlValues& controls)
    : kernels_(kernels),
      unpackInputs_(bestInputUnpacker()),
      decoder_(dec),
      channel_(c),
      // A pre-gain is a shift count; masking keeps an out-of-range value defined (the controls never send
      // one).
      gain_(controls.pregain & 31),
      thresholdSquared_(wrapMul(controls.threshold, controls.threshold)),
      separation_(controls.separation[c]),
      tables_(channelTablesOf(dec)),
      kernelsRunHighPass_(secondDifferenceHighPass(dec, c)),
      lastPhase_(dec.lastPhase[c]),
      signals_{} {
    static_assert(dsp::anrseq::kBands == kDiffSections && dsp::riaaeq::kBands == kSumSections);
    sections_ = sectionLanesOf(*dec.diffAnrs[c], *dec.sumRiaa[c]);
    highPass_ = {dec.highPassQ16[0],        dec.highPassQ16[1],       dec.diffHighPass[c]->w1(),
                 dec.diffHighPass[c]->w2(), dec.sumHighPass[c]->w1(), dec.sumHighPass[c]->w2()};
    // Earlier inputs of each FIR go right before the chunk. carrierBandPass and sumLowPass have seen the
    // same inputs since the Decoder was built, so the longer history serves both.
    ChunkSignals& s = signals_;
    dec.sumLowPass[c]->copyHistoryOldestFirst(s.input + kHistorySlots - kLowPassTaps);
    dec.lowPassI[c]->copyHistoryOldestFirst(s.inPhase + kHistorySlots - kLowPassTaps);
    dec.lowPassQ[c]->copyHistoryOldestFirst(s.quadrature + kHistorySlots - kLowPassTaps);
    dec.discLowPass[c]->copyHistoryOldestFirst(s.phaseStep + kHistorySlots - kLowPassTaps);
    dec.sumDelay[c]->copyBufferOldestFirst(s.equalizedSum + kHistorySlots - kSumDelay);
}

void ChannelRun::decodeChunk(const std::uint8_t* frames, int count) {
    ChunkSignals& s = signals_;
    // The next chunk's capture bytes, which a file decode read into memory a while ago: asked for now,
    // they arrive while this chunk is filtered instead of stalling its unpacking (a prefetch past the end
    // of the capture is harmless: it never faults).
    const std::uint8_t* next = frames + static_cast<std::size_t>(count) * kCaptureFrameBytes;
    for (std::size_t offset = 0; offset < std::size_t{kChunkFrames} * kCaptureFrameBytes; offset += 64)
        __builtin_prefetch(next + offset);
    // The chunk's FIR inputs.
    unpackInputs_(frames, channel_, gain_, s.input + kHistorySlots, count);

    kernels_.filterInput(s, tables_, count);

    // Carrier detection and discriminator. Without a carrier the phase is held, so d is 0, and no phase
    // is needed before the carrier's first block (the whole chunk, on a record without it).
    const int from = firstBlockWithCarrier(s, thresholdSquared_, count);
    if (from < count)
        kernels_.carrierPhases(s.filteredI + from, s.filteredQ + from, s.phase + from, count - from);
    if (kernels_.discriminate(s, thresholdSquared_, lastPhase_, s.phaseStep + kHistorySlots, count))
        result_.carrierSeen = true;

    kernels_.filterPhaseSteps(s, tables_, count);

    // The recursive stages, then the delay, the matrix and the meters.
    std::int32_t* equalized = s.equalizedSum + kHistorySlots;
    if (!kernelsRunHighPass_)
        highPassChunk(*decoder_.diffHighPass[channel_], s.phaseStepLowPassed, *decoder_.sumHighPass[channel_],
                      s.sumBand, decoder_.highPassQ16.data(), count);
    kernels_.sections(sections_, kernelsRunHighPass_ ? &highPass_ : nullptr, s.phaseStepLowPassed, s.sumBand,
                      s.difference, equalized, count);
    const std::int32_t* delayed = s.equalizedSum + kHistorySlots - kSumDelay;
    if (SumCorrectionFilter* correction = decoder_.sumCorrection[channel_].get()) {
        correction->apply(delayed, s.correctedSum, count);
        delayed = s.correctedSum;
    }
    kernels_.matrix(s, s.difference, delayed, separation_, count, result_.meterSums.data());

    // The chunk's last inputs become the next chunk's history. A full chunk's lie apart from the history
    // slots, so a copy of known size does (inlined, where five calls to memmove cost more than the copying).
    static_assert(kChunkFrames >= kHistorySlots);
    if (count >= kHistorySlots) {
        for (std::int32_t* buffer : {s.input, s.inPhase, s.quadrature, s.phaseStep, s.equalizedSum})
            std::memcpy(buffer, buffer + count, sizeof(std::int32_t) * kHistorySlots);
    } else {
        for (std::int32_t* buffer : {s.input, s.inPhase, s.quadrature, s.phaseStep, s.equalizedSum})
            std::memmove(buffer, buffer + count, sizeof(std::int32_t) * kHistorySlots);
    }
    framesDone_ += static_cast<std::size_t>(count);
}

ChannelResult ChannelRun::finish() {
    // The history slots hold each filter's last inputs of the block (or older ones it already held).
    const ChunkSignals& s = signals_;
    const int c = channel_;
    const std::size_t done = framesDone_;
    auto last = [done](const std::int32_t* history, int length) {
        return history + kHistorySlots - std::min(done, static_cast<std::size_t>(length));
    };
    decoder_.carrierBandPass[c]->recordInputs(last(s.input, kBandPassTaps), framesDone_);
    decoder_.sumLowPass[c]->recordInputs(last(s.input, kLowPassTaps), framesDone_);
    decoder_.lowPassI[c]->recordInputs(last(s.inPhase, kLowPassTaps), framesDone_);
    decoder_.lowPassQ[c]->recordInputs(last(s.quadrature, kLowPassTaps), framesDone_);
    decoder_.discLowPass[c]->recordInputs(last(s.phaseStep, kLowPassTaps), framesDone_);
    decoder_.sumDelay[c]->recordPushes(last(s.equalizedSum, kSumDelay), framesDone_);
    storeSectionLanes(sections_, *decoder_.diffAnrs[c], *decoder_.sumRiaa[c]);
    if (kernelsRunHighPass_) {
        decoder_.diffHighPass[c]->setState(highPass_.diffW1, highPass_.diffW2);
        decoder_.sumHighPass[c]->setState(highPass_.sumW1, highPass_.sumW2);
    }
    decoder_.lastPhase[c] = lastPhase_;
    return result_;
}

namespace {

// One channel through the whole capture a chunk at a time; `take(run, start, count)` copies each chunk's
// outputs (frames start .. start + count - 1) to where the caller wants them.
template <class TakeChunk>
ChannelResult decodeChannelWith(const ChannelKernels& kernels, Decoder& dec, int c,
                                std::span<const std::uint8_t> capture, const ControlValues& controls,
                                TakeChunk take) {
    const std::size_t frames = capture.size() / kCaptureFrameBytes;
    if (frames == 0) return {};
    ChannelRun run(kernels, dec, c, controls);
    for (std::size_t start = 0; start < frames; start += kChunkFrames) {
        const int count = static_cast<int>(std::min<std::size_t>(kChunkFrames, frames - start));
        run.decodeChunk(capture.data() + start * kCaptureFrameBytes, count);
        take(run, start, count);
    }
    return run.finish();
}

}  // namespace

ChannelResult decodeChannelFramesWith(const ChannelKernels& kernels, Decoder& dec, int c,
                                      std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                                      const ControlValues& controls) {
    return decodeChannelWith(kernels, dec, c, capture, controls,
                             [&](const ChannelRun& run, std::size_t start, int count) {
                                 std::uint8_t* out = output.data() + start * kOutputFrameBytes + 3 * c;
                                 for (int n = 0; n < count; ++n) {
                                     writeSample24(out + n * kOutputFrameBytes, run.front()[n]);
                                     writeSample24(out + n * kOutputFrameBytes + 6, run.rear()[n]);
                                 }
                             });
}

ChannelResult decodeChannelSamplesWith(const ChannelKernels& kernels, Decoder& dec, int c,
                                       std::span<const std::uint8_t> capture, std::int32_t* front,
                                       std::int32_t* rear, const ControlValues& controls,
                                       const ProgressReport* progress) {
    const std::size_t frames = capture.size() / kCaptureFrameBytes;
    const std::size_t every = progress != nullptr ? std::max<std::size_t>(progress->everyFrames, 1) : 0;
    std::size_t nextReport = every;
    return decodeChannelWith(kernels, dec, c, capture, controls,
                             [&](const ChannelRun& run, std::size_t start, int count) {
                                 std::memcpy(front + start, run.front(), sizeof(std::int32_t) * count);
                                 std::memcpy(rear + start, run.rear(), sizeof(std::int32_t) * count);
                                 if (progress == nullptr) return;
                                 const std::size_t done = start + static_cast<std::size_t>(count);
                                 if (done >= nextReport || done == frames) {
                                     progress->call(progress->context, done);
                                     nextReport = (done / every + 1) * every;
                                 }
                             });
}

BlockResult decodeFramesWith(const ChannelKernels& kernels, Decoder& dec,
                             std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                             const ControlValues& controls) {
    const std::size_t frames = capture.size() / kCaptureFrameBytes;
    if (frames == 0) return {};
    ChannelRun left(kernels, dec, 0, controls);
    ChannelRun right(kernels, dec, 1, controls);
    for (std::size_t start = 0; start < frames; start += kChunkFrames) {
        const int count = static_cast<int>(std::min<std::size_t>(kChunkFrames, frames - start));
        const std::uint8_t* in = capture.data() + start * kCaptureFrameBytes;
        left.decodeChunk(in, count);
        right.decodeChunk(in, count);
        packOutputFrames(output.data() + start * kOutputFrameBytes, left.front(), right.front(), left.rear(),
                         right.rear(), static_cast<std::size_t>(count));
    }
    const ChannelResult l = left.finish();
    return combineChannels(l, right.finish());
}

}  // namespace quadmira::decoder::detail
