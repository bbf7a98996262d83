#include "decoder/block_decode.h"

#include <cmath>

#include "dsp/wrapping.h"

namespace quadmira::decoder {
namespace {

using dsp::wrapAbs;
using dsp::wrapAdd;
using dsp::wrapMul;
using dsp::wrapShl;
using dsp::wrapSub;

std::int32_t readSample24(const std::uint8_t* p) {
    const std::uint32_t w = (static_cast<std::uint32_t>(p[2]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                            (static_cast<std::uint32_t>(p[0]) << 8);
    return static_cast<std::int32_t>(w);
}

void writeSample24(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u >> 8);
    p[1] = static_cast<std::uint8_t>(u >> 16);
    p[2] = static_cast<std::uint8_t>(u >> 24);
}

// Carrier phase in phase units (pi = 32768) from the filtered in-phase and quadrature components.
std::int32_t carrierPhase(std::int32_t fI, std::int32_t fQ) {
    constexpr double kPi = 3.141592653589793;
    const float r = static_cast<float>(
        std::atan2(static_cast<double>(static_cast<float>(fI)), static_cast<double>(static_cast<float>(fQ))));
    return static_cast<std::int32_t>(static_cast<double>(32768.0f) * static_cast<double>(r) / kPi);
}

// |v| / 96000 * 500 / 1000, left to right in 32-bit integers.
std::int32_t meterTerm(std::int32_t v) { return wrapMul(wrapAbs(v) / 96000, 500) / 1000; }

}  // namespace

BlockResult decodeFrames(Decoder& dec, std::span<const std::uint8_t> capture, std::span<std::uint8_t> output,
                         const ControlValues& controls) {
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
            const std::int32_t hi = fI >> 16;
            const std::int32_t hq = fQ >> 16;
            const std::int32_t power = wrapAdd(wrapMul(hi, hi), wrapMul(hq, hq));
            std::int32_t phase;
            if (power > thresholdSquared) {
                phase = carrierPhase(fI, fQ);
                result.carrierSeen = true;
            } else {
                phase = dec.lastPhase[c];
            }

            // Discriminator: phase step folded into -32768..32768 (half a turn either way).
            std::int32_t d = wrapSub(phase, dec.lastPhase[c]);
            dec.lastPhase[c] = phase;
            if (d > 32768) d -= 65536;
            if (d < -32768) d += 65536;

            const std::int32_t d1 = dec.discLowPass[c]->process(d);
            const std::int32_t d2 = wrapShl(dec.diffHighPass[c]->process(d1 >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
            const std::int32_t d3 = dec.diffAnrs[c]->process(d2);
            const std::int32_t diff = wrapShl(d3, 2);

            // Sum path, then the matrix: front = S*sum + diff, rear = S*sum - diff.
            const std::int32_t s1 = dec.sumLowPass[c]->process(x);
            const std::int32_t s2 = wrapShl(dec.sumHighPass[c]->process(s1 >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
            const std::int32_t s3 = dec.sumRiaa[c]->process(s2);
            const std::int32_t sum = dec.sumDelay[c]->push(s3);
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
