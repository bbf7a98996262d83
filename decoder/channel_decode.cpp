// One channel's decoding, a chunk of frames per pass: the FIR stages run vectorised over the chunk (see
// channel_kernels.h), the arctangent and the recursive sections run sample by sample on local copies of
// their state, and every filter's state goes back into the Decoder at the end, exactly as the
// per-sample chain would have left it.
#include "decoder/channel_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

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

// A cascade of peaking sections copied out of the Decoder, with its coefficients beside it.
template <int kBands>
struct SectionCopies {
    std::array<dsp::iir, kBands> sections;
    std::array<std::int32_t, kBands> alpha, beta, gamma, mu;

    template <typename Cascade>
    explicit SectionCopies(const Cascade& cascade) {
        for (int k = 0; k < kBands; ++k) {
            sections[k] = cascade.section(k);
            alpha[k] = cascade.alpha(k);
            beta[k] = cascade.beta(k);
            gamma[k] = cascade.gamma(k);
            mu[k] = cascade.mu(k);
        }
    }
    template <typename Cascade>
    void storeInto(Cascade& cascade) const {
        for (int k = 0; k < kBands; ++k) cascade.section(k) = sections[k];
    }
};

// A few consecutive sections of a cascade, copied into locals for one pass over a chunk so that their
// states stay in registers.
template <int kCount>
struct SectionRun {
    std::array<dsp::iir, kCount> s;
    std::array<std::int32_t, kCount> alpha, beta, gamma, mu;

    template <int kBands>
    SectionRun(const SectionCopies<kBands>& cascade, int first) {
        for (int k = 0; k < kCount; ++k) {
            s[k] = cascade.sections[first + k];
            alpha[k] = cascade.alpha[first + k];
            beta[k] = cascade.beta[first + k];
            gamma[k] = cascade.gamma[first + k];
            mu[k] = cascade.mu[first + k];
        }
    }
    template <int kBands>
    void storeInto(SectionCopies<kBands>& cascade, int first) const {
        for (int k = 0; k < kCount; ++k) cascade.sections[first + k] = s[k];
    }
    [[gnu::always_inline]] std::int32_t process(std::int32_t x) {
        for (int k = 0; k < kCount; ++k) x = s[k].process(x, alpha[k], beta[k], gamma[k], mu[k]);
        return x;
    }
};

// One pass over a chunk: sections of the difference path's cascade from diffIn to diffOut and of the sum
// path's from sumIn to sumOut (the same buffers after the first pass). A recursive section is bound by the
// latency of its own feedback; the sections of one pass are independent chains from one sample to the
// next, so they overlap, while a whole cascade per sample would be one long chain through memory.
template <int kDiff, int kSum, int kDiffBands, int kSumBands>
void runSectionPass(SectionCopies<kDiffBands>& diffCascade, int diffFirst, const std::int32_t* diffIn,
                    std::int32_t* diffOut, SectionCopies<kSumBands>& sumCascade, int sumFirst,
                    const std::int32_t* sumIn, std::int32_t* sumOut, int count) {
    SectionRun<kDiff> d(diffCascade, diffFirst);
    SectionRun<kSum> s(sumCascade, sumFirst);
    for (int n = 0; n < count; ++n) {
        if constexpr (kDiff > 0) diffOut[n] = d.process(diffIn[n]);
        if constexpr (kSum > 0) sumOut[n] = s.process(sumIn[n]);
    }
    d.storeInto(diffCascade, diffFirst);
    s.storeInto(sumCascade, sumFirst);
}

// The first pass: each path's high-pass, out = high-pass(in >> 16) << 16, then its first section.
template <int kDiffBands, int kSumBands>
void runHighPassPass(dsp::biir& diffHighPass, SectionCopies<kDiffBands>& diffCascade,
                     const std::int32_t* diffIn, std::int32_t* diffOut, dsp::biir& sumHighPass,
                     SectionCopies<kSumBands>& sumCascade, const std::int32_t* sumIn, std::int32_t* sumOut,
                     const std::int32_t* h, int count) {
    dsp::biir dh(diffHighPass.shift());
    dh.setState(diffHighPass.w1(), diffHighPass.w2());
    dsp::biir sh(sumHighPass.shift());
    sh.setState(sumHighPass.w1(), sumHighPass.w2());
    SectionRun<1> d(diffCascade, 0);
    SectionRun<1> s(sumCascade, 0);
    for (int n = 0; n < count; ++n) {
        diffOut[n] = d.process(wrapShl(dh.process(diffIn[n] >> 16, h[0], h[1], h[2], h[3], h[4]), 16));
        sumOut[n] = s.process(wrapShl(sh.process(sumIn[n] >> 16, h[0], h[1], h[2], h[3], h[4]), 16));
    }
    diffHighPass.setState(dh.w1(), dh.w2());
    sumHighPass.setState(sh.w1(), sh.w2());
    d.storeInto(diffCascade, 0);
    s.storeInto(sumCascade, 0);
}

}  // namespace

ChannelResult decodeChannelFramesWith(const ChannelKernels& kernels, Decoder& dec, int c,
                                      std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                                      const ControlValues& controls) {
    ChannelResult result;
    const std::size_t frames = capture.size() / kCaptureFrameBytes;
    if (frames == 0) return result;

    // A pre-gain is a shift count; masking keeps an out-of-range value defined (the controls never send one).
    const int gain = controls.pregain & 31;
    const std::int32_t thresholdSquared = wrapMul(controls.threshold, controls.threshold);
    const std::int32_t separation = controls.separation[c];
    const std::int32_t* h = dec.highPassQ16.data();
    const ChannelTables tables{dec.carrierBandPassQ16.data(), dec.sumLowPassQ16.data(),
                               dec.iqLowPassQ16.data(),       dec.discLowPassQ16.data(),
                               dec.carrierCos.get(),          dec.carrierSin.get()};

    dsp::fir& carrierBandPass = *dec.carrierBandPass[c];
    dsp::fir& sumLowPass = *dec.sumLowPass[c];
    dsp::fir& lowPassI = *dec.lowPassI[c];
    dsp::fir& lowPassQ = *dec.lowPassQ[c];
    dsp::fir& discLowPass = *dec.discLowPass[c];
    dsp::delay& sumDelay = *dec.sumDelay[c];

    // Earlier inputs of each FIR go right before the chunk. carrierBandPass and sumLowPass have seen the
    // same inputs since the Decoder was built, so the longer history serves both.
    ChunkSignals s{};
    sumLowPass.copyHistoryOldestFirst(s.input + kHistorySlots - kLowPassTaps);
    lowPassI.copyHistoryOldestFirst(s.inPhase + kHistorySlots - kLowPassTaps);
    lowPassQ.copyHistoryOldestFirst(s.quadrature + kHistorySlots - kLowPassTaps);
    discLowPass.copyHistoryOldestFirst(s.phaseStep + kHistorySlots - kLowPassTaps);
    sumDelay.copyBufferOldestFirst(s.equalizedSum + kHistorySlots - kSumDelay);

    dsp::biir& diffHighPass = *dec.diffHighPass[c];
    dsp::biir& sumHighPass = *dec.sumHighPass[c];
    SectionCopies<dsp::anrseq::kBands> diffAnrs(*dec.diffAnrs[c]);
    SectionCopies<dsp::riaaeq::kBands> sumRiaa(*dec.sumRiaa[c]);
    std::int32_t lastPhase = dec.lastPhase[c];

    for (std::size_t start = 0; start < frames; start += kChunkFrames) {
        const int count = static_cast<int>(std::min<std::size_t>(kChunkFrames, frames - start));
        const std::uint8_t* in = capture.data() + start * kCaptureFrameBytes + 3 * c;
        std::uint8_t* out = output.data() + start * kOutputFrameBytes + 3 * c;

        std::int32_t* x = s.input + kHistorySlots;
        for (int n = 0; n < count; ++n) x[n] = wrapShl(readSample24(in + n * kCaptureFrameBytes), gain) >> 16;

        kernels.filterInput(s, tables, count);

        // Carrier detection and discriminator. Without a carrier the phase is held, so d is 0.
        kernels.carrierPhases(s.filteredI, s.filteredQ, s.phase, count);
        std::int32_t* phaseStep = s.phaseStep + kHistorySlots;
        for (int n = 0; n < count; ++n) {
            const std::int32_t fI = s.filteredI[n];
            const std::int32_t fQ = s.filteredQ[n];
            std::int32_t phase = lastPhase;
            if (carrierPresent(fI, fQ, thresholdSquared)) {
                phase = s.phase[n] != kPhaseUnsure ? s.phase[n] : carrierPhase(fI, fQ);
                result.carrierSeen = true;
            }
            const std::int32_t d = foldPhaseStep(phase, lastPhase);
            lastPhase = phase;
            phaseStep[n] = d;
        }

        kernels.filterPhaseSteps(s, tables, count);

        // Recursive sections, a few at a time over the chunk, then the delay, the matrix and the meters.
        std::int32_t* diff = s.phaseStepLowPassed;  // filtered in place from here on
        std::int32_t* equalized = s.equalizedSum + kHistorySlots;
        static_assert(dsp::anrseq::kBands == 15 && dsp::riaaeq::kBands == 4);
        runHighPassPass(diffHighPass, diffAnrs, s.phaseStepLowPassed, diff, sumHighPass, sumRiaa, s.sumBand,
                        equalized, h, count);
        for (int first = 1; first < 4; ++first)
            runSectionPass<1, 1>(diffAnrs, first, diff, diff, sumRiaa, first, equalized, equalized, count);
        for (int first = 4; first < 13; first += 3)
            runSectionPass<3, 0>(diffAnrs, first, diff, diff, sumRiaa, 0, nullptr, nullptr, count);
        runSectionPass<2, 0>(diffAnrs, 13, diff, diff, sumRiaa, 0, nullptr, nullptr, count);

        const std::int32_t* delayed = s.equalizedSum + kHistorySlots - kSumDelay;
        kernels.matrix(s, diff, delayed, separation, count, result.meterSums.data());
        for (int n = 0; n < count; ++n) {
            writeSample24(out + n * kOutputFrameBytes, s.front[n]);
            writeSample24(out + n * kOutputFrameBytes + 6, s.rear[n]);
        }

        // The filters' own records, then the chunk's last inputs become the next chunk's history.
        carrierBandPass.recordInputs(x, count);
        sumLowPass.recordInputs(x, count);
        lowPassI.recordInputs(s.inPhase + kHistorySlots, count);
        lowPassQ.recordInputs(s.quadrature + kHistorySlots, count);
        discLowPass.recordInputs(phaseStep, count);
        sumDelay.recordPushes(equalized, count);
        for (std::int32_t* buffer : {s.input, s.inPhase, s.quadrature, s.phaseStep, s.equalizedSum})
            std::memmove(buffer, buffer + count, sizeof(std::int32_t) * kHistorySlots);
    }

    diffAnrs.storeInto(*dec.diffAnrs[c]);
    sumRiaa.storeInto(*dec.sumRiaa[c]);
    dec.lastPhase[c] = lastPhase;
    return result;
}

}  // namespace quadmira::decoder::detail
