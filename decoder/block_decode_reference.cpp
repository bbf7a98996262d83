#include "decoder/block_decode_reference.h"

#include "decoder/sample_math.h"
#include "dsp/wrapping.h"

namespace quadmira::decoder {

using dsp::wrapAdd;
using dsp::wrapMul;
using dsp::wrapShl;
using dsp::wrapSub;

BlockResult decodeFramesReference(Decoder& dec, std::span<const std::uint8_t> capture,
                                  std::span<std::uint8_t> output, const ControlValues& controls) {
    BlockResult result;
    const std::size_t frames = capture.size() / kCaptureFrameBytes;
    // A pre-gain is a shift count; masking keeps an out-of-range value defined (the controls never send one).
    const int gain = controls.pregain & 31;
    const std::int32_t thresholdSquared = wrapMul(controls.threshold, controls.threshold);
    const std::int32_t* h = dec.highPassQ16.data();

    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t k = i % static_cast<std::size_t>(dec.carrierPeriod);
        const std::int32_t ck = dec.carrierCos[k];
        const std::int32_t sk = dec.carrierSin[k];
        std::uint8_t* out = output.data() + i * kOutputFrameBytes;

        for (int c = 0; c < Decoder::kChannels; ++c) {
            const std::int32_t w = readSample24(capture.data() + i * kCaptureFrameBytes + 3 * c);
            const std::int32_t x = wrapShl(w, gain) >> 16;

            // Difference path: carrier band-pass, I/Q mixing down to base band, low-pass.
            const std::int32_t a = dec.carrierBandPass[c]->process(x) >> 16;
            const std::int32_t iMix = wrapMul(a, ck) >> 16;
            const std::int32_t qMix = wrapMul(a, sk) >> 16;
            const std::int32_t fI = dec.lowPassI[c]->process(iMix);
            const std::int32_t fQ = dec.lowPassQ[c]->process(qMix);

            // Carrier detection; without a carrier the phase is held so the difference signal does not step.
            std::int32_t phase;
            if (carrierPresent(fI, fQ, thresholdSquared)) {
                phase = carrierPhase(fI, fQ);
                result.carrierSeen = true;
                result.carrierBySide[static_cast<std::size_t>(c)] = true;
            } else {
                phase = dec.lastPhase[c];
            }

            // Discriminator: phase step folded into -32768..32768 (half a turn either way).
            const std::int32_t d = foldPhaseStep(phase, dec.lastPhase[c]);
            dec.lastPhase[c] = phase;

            const std::int32_t d1 = dec.discLowPass[c]->process(d);
            const std::int32_t d2 =
                wrapShl(dec.diffHighPass[c]->process(d1 >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
            const std::int32_t d3 = dec.diffAnrs[c]->process(d2);
            const std::int32_t diff = wrapShl(d3, 2);

            // Sum path (and the correction, when one is set), then the matrix: front = S*sum + diff,
            // rear = S*sum - diff.
            const std::int32_t s1 = dec.sumLowPass[c]->process(x);
            const std::int32_t s2 =
                wrapShl(dec.sumHighPass[c]->process(s1 >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
            const std::int32_t s3 = dec.sumRiaa[c]->process(s2);
            std::int32_t sum = dec.sumDelay[c]->push(s3);
            if (dec.sumCorrection[c]) dec.sumCorrection[c]->apply(&sum, &sum, 1);
            const std::int32_t scaled = wrapMul(controls.separation[c], sum);
            const std::int32_t front = wrapAdd(scaled, diff);
            const std::int32_t rear = wrapSub(scaled, diff);

            writeSample24(out + 3 * c, front);
            writeSample24(out + 6 + 3 * c, rear);
            result.meterSums[2 * c] = wrapAdd(result.meterSums[2 * c], meterTerm(front));
            result.meterSums[2 * c + 1] = wrapAdd(result.meterSums[2 * c + 1], meterTerm(rear));
        }
    }
    return result;
}

}  // namespace quadmira::decoder
