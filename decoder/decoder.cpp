/*
 * Builds the Decoder's shared tables and per-channel filters. The FIR and high-pass coefficients
 * are quantized to Q16 first, and each channel's filters are then created over those filled
 * arrays. The carrier oscillator table gets one entry per sample of the carrier's repeat period,
 * and the phase of both channels starts at zero. resetPhase clears only that held phase.
 * setSumCorrection installs or clears the per-channel sum correction.
 */
#include "decoder/decoder.h"

#include <cmath>
#include <stdexcept>

#include "dsp/coefficient_tables.h"
#include "dsp/quantize.h"

namespace quadmira::decoder {

std::int32_t gcd(std::int32_t a, std::int32_t b) {
    // Recurses on (b, a mod b) until b divides a: (96000, 30000) goes to (30000, 6000), which
    // returns 6000.
    return (a % b == 0) ? b : gcd(b, a % b);
}

Decoder::Decoder() {
    using namespace dsp;
    quantizeCoefficients(31, 16, carrierBandPassTaps.data(), carrierBandPassQ16.data());
    quantizeCoefficients(41, 16, iqLowPassTaps.data(), iqLowPassQ16.data());
    quantizeCoefficients(41, 16, sumLowPassTaps.data(), sumLowPassQ16.data());
    quantizeCoefficients(41, 16, discLowPassTaps.data(), discLowPassQ16.data());
    quantizeCoefficients(5, 16, highPassCoefs.data(), highPassQ16.data());

    for (int c = 0; c < kChannels; ++c) {
        carrierBandPass[c] = std::make_unique<fir>(31, carrierBandPassQ16.data());
        lowPassI[c] = std::make_unique<fir>(41, iqLowPassQ16.data());
        lowPassQ[c] = std::make_unique<fir>(41, iqLowPassQ16.data());
        sumLowPass[c] = std::make_unique<fir>(41, sumLowPassQ16.data());
        discLowPass[c] = std::make_unique<fir>(41, discLowPassQ16.data());
        diffHighPass[c] = std::make_unique<biir>(16);
        sumHighPass[c] = std::make_unique<biir>(16);
        sumDelay[c] = std::make_unique<delay>(31);
    }

    // The angle is rounded to float, and so are its cosine and sine, before scaling and truncation.
    constexpr double kPi = 3.141592653589793;
    // 96000 and 30000 give g = 6000, so carrierPeriod is 16 entries, which hold exactly 5 carrier
    // turns.
    const std::int32_t g = gcd(kSampleRate, kCarrierHz);
    carrierPeriod = kSampleRate / g;
    carrierCos = std::make_unique<std::int32_t[]>(carrierPeriod);
    carrierSin = std::make_unique<std::int32_t[]>(carrierPeriod);
    for (std::int32_t k = 0; k < carrierPeriod; ++k) {
        const double angle = static_cast<double>(k) * 2.0 * kPi * kCarrierHz / kSampleRate;
        const float a = static_cast<float>(angle);
        const float cosine = static_cast<float>(std::cos(static_cast<double>(a)));
        const float sine = static_cast<float>(std::sin(static_cast<double>(a)));
        // The conversion truncates toward zero; k = 0 gives cosine 1.0 and so exactly 32768.
        carrierCos[k] = static_cast<std::int32_t>(static_cast<double>(cosine) * 32768.0);
        carrierSin[k] = static_cast<std::int32_t>(static_cast<double>(sine) * 32768.0);
    }

    // Designed against 30000, not the 96000 they run at: that places the bands where the decoder wants them.
    for (int c = 0; c < kChannels; ++c) {
        sumRiaa[c] = std::make_unique<riaaeq>(30000);
        diffAnrs[c] = std::make_unique<anrseq>(30000);
    }
    lastPhase = {0, 0};
}

void Decoder::resetPhase() {
    lastPhase = {0, 0};
}

void Decoder::setSumCorrection(const SumCorrection* correction) {
    if (correction == nullptr) {
        sumCorrection = {};
        return;
    }
    // Unusable taps are rejected before any filter is built or replaced.
    if (const std::string problem = correction->problem(); !problem.empty())
        throw std::invalid_argument(problem);
    // All filters are built first and moved in together, so a throw while building leaves the
    // previous correction in place.
    std::array<std::unique_ptr<SumCorrectionFilter>, kChannels> made;
    for (int c = 0; c < kChannels; ++c) made[c] = std::make_unique<SumCorrectionFilter>(correction->taps[c]);
    sumCorrection = std::move(made);
}

}  // namespace quadmira::decoder
