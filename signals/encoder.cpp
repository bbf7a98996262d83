#include "signals/encoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/coefficient_tables.h"

namespace quadmira::signals {
namespace {

// The decoder's sum path (41-tap low-pass, then a 31-sample delay) lags its difference path (31-tap
// carrier band-pass, 41-tap I/Q low-pass, 41-tap discriminator low-pass) by 55 - 51 = 4 samples less.
constexpr int kSumDelay = 4;

}  // namespace

Encoder::Side::Side(const std::vector<Biquad>& sumEqSections, const std::vector<Biquad>& diffEqSections)
    : sumEq(sumEqSections), diffEq(diffEqSections) {}

Biquad preEmphasisShelf() {
    // (1 + s t1) / (1 + s t2) with s = k (1 - z^-1) / (1 + z^-1), k = 2 * 96000.
    constexpr double t1 = 75e-6;
    constexpr double t2 = 25e-6;
    constexpr double k = 2.0 * kRate;
    const double a0 = 1.0 + k * t2;
    return {(1.0 + k * t1) / a0, (1.0 - k * t1) / a0, 0.0, (1.0 - k * t2) / a0, 0.0};
}

Encoder::Encoder(const EncoderLevels& levels, const ModulatorOptions& modulator)
    : levels_(levels), modulator_(modulator) {
    // Each path gets the other path's low-pass, so both end up with the same magnitude response.
    for (std::size_t j = 0; j < 41; ++j) {
        sumBandTaps_[j] = static_cast<double>(dsp::discLowPassTaps[j]);
        diffBandTaps_[j] = static_cast<double>(dsp::sumLowPassTaps[j]);
    }
    const auto sumEq = inverted(sumEqualizer());
    const auto diffEq = inverted(differenceDeEmphasis());
    sides_.reserve(2);
    sides_.emplace_back(sumEq, diffEq);
    sides_.emplace_back(sumEq, diffEq);
}

double Encoder::encodeSide(Side& s, double front, double rear) {
    // A tiny constant keeps the recursive sections out of denormal numbers (very slow) in silence;
    // at 1e-20 of full scale it is far below anything a 24-bit file can hold.
    constexpr double kAntiDenormal = 1e-20;
    s.sumHistory[s.position] = 0.5 * (front + rear) + kAntiDenormal;
    s.diffHistory[s.position] = 0.5 * (front - rear) + kAntiDenormal;
    double sum = 0.0;
    double diff = 0.0;
    int h = s.position;
    for (std::size_t j = 0; j < 41; ++j) {
        sum += sumBandTaps_[j] * s.sumHistory[h];
        diff += diffBandTaps_[j] * s.diffHistory[h];
        h = (h == 0) ? 40 : h - 1;
    }
    s.position = (s.position + 1 == 41) ? 0 : s.position + 1;

    // Sum: equalize, then delay to line up with the difference path.
    const double audio = levels_.sumGain * s.sumEq.process(sum);
    s.sumDelay[s.delayPosition] = audio;
    const double delayed = s.sumDelay[(s.delayPosition + s.sumDelay.size() - kSumDelay) % s.sumDelay.size()];
    s.delayPosition = (s.delayPosition + 1) % static_cast<int>(s.sumDelay.size());

    // Difference: pre-emphasis, deviation, then a continuous-phase carrier.
    return delayed + modulate(s, levels_.deviationHz * s.diffEq.process(diff));
}

double Encoder::encodeSideIndependent(Side& s, double front, double rear) {
    constexpr double kAntiDenormal = 1e-20;
    const double diff = 0.5 * (front - rear) + kAntiDenormal;
    const double emphasized = modulator_.preEmphasis == PreEmphasis::shelf ? s.shelf.process(diff) : diff;
    return levels_.sumGain * 0.5 * (front + rear) + modulate(s, levels_.deviationHz * emphasized);
}

double Encoder::modulate(Side& s, double deviation) {
    if (std::abs(deviation) > levels_.maxDeviationHz) {
        deviation = std::clamp(deviation, -levels_.maxDeviationHz, levels_.maxDeviationHz);
        ++clipped_;
    }
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    s.phase += kTwoPi * (kCarrierHz + modulator_.carrierOffsetHz + deviation) / kRate;
    s.phase -= kTwoPi * std::floor(s.phase / kTwoPi);
    return levels_.carrierAmplitude * std::cos(s.phase);
}

void Encoder::process(std::span<const double> quad, std::span<double> stereo) {
    const std::size_t frames = quad.size() / 4;
    for (std::size_t i = 0; i < frames; ++i) {
        const double* in = quad.data() + 4 * i;
        if (modulator_.kind == Modulator::independent) {
            stereo[2 * i] = encodeSideIndependent(sides_[0], in[0], in[2]);
            stereo[2 * i + 1] = encodeSideIndependent(sides_[1], in[1], in[3]);
        } else {
            stereo[2 * i] = encodeSide(sides_[0], in[0], in[2]);
            stereo[2 * i + 1] = encodeSide(sides_[1], in[1], in[3]);
        }
    }
}

}  // namespace quadmira::signals
