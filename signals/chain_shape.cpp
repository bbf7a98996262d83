/*
 * Measures, once, the ratio of difference to sum through the decoder's fixed chain by simulation.
 * It synthesises a left channel of 48 tones with sum and difference equal, frequency-modulates a
 * 30 kHz carrier with the difference, and decodes at separation 0 and at separation 1. A
 * single-bin DFT per tone then gives D and K. plainChainShape keeps the result in a function-local
 * static built on the first call.
 */
#include "signals/chain_shape.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "decoder/block_decode.h"
#include "signals/pcm24.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

constexpr int kRate = 96000;
constexpr int kSettleFrames = 24000;    // the filters' start-up, left out
constexpr int kAnalysisFrames = 48000;  // 0.5 s: every tone makes whole cycles (frequencies are even)
constexpr int kTones = 48;

std::int32_t readWord(const std::uint8_t* p) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[2]) << 24) |
                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[0]) << 8));
}

SideResponse measure() {
    // Tones on the left front channel alone: sum = difference = F / 2. Even frequencies in Hz make whole
    // cycles in 0.5 s, so the rectangular-window DFT at one tone sees none of the others.
    std::vector<double> hz(kTones);
    std::vector<double> phase0(kTones);
    // A fixed seed gives the same phases, and so the same measurement, on every run.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> anyPhase(0.0, 2.0 * std::numbers::pi);
    for (int k = 0; k < kTones; ++k) {
        // k = 0 gives 2 * round(25) = 50 Hz, and k = 47 gives 2 * round(25 * 400) = 20000 Hz.
        // Doubling a rounded value makes every frequency even.
        hz[k] = 2.0 * std::round(25.0 * std::pow(20000.0 / 50.0, k / (kTones - 1.0)));
        phase0[k] = anyPhase(random);
    }
    const int frames = kSettleFrames + kAnalysisFrames;
    constexpr double kToneAmplitude = 0.02;  // the sum of all stays within +-1
    constexpr double kSumGain = 0.05;
    constexpr double kDeviationHz = 6000.0;
    constexpr double kCarrierAmplitude = 0.01;
    std::vector<double> stereo(2 * static_cast<std::size_t>(frames), 0.0);
    double carrier = 0.0;
    for (int i = 0; i < frames; ++i) {
        double front = 0.0;
        for (int k = 0; k < kTones; ++k)
            front += kToneAmplitude * std::sin(2.0 * std::numbers::pi * hz[k] * i / kRate + phase0[k]);
        const double sum = front / 2.0;
        const double difference = front / 2.0;
        // The phase advances at an instantaneous frequency of 30000 + 6000 * difference Hz. fmod
        // keeps it small so that precision does not degrade over the run.
        carrier += 2.0 * std::numbers::pi * (30000.0 + kDeviationHz * difference) / kRate;
        carrier = std::fmod(carrier, 2.0 * std::numbers::pi);
        // Only the even (left) entries are written; the right channel stays 0.
        stereo[2 * static_cast<std::size_t>(i)] = kSumGain * sum + kCarrierAmplitude * std::cos(carrier);
    }
    std::vector<std::uint8_t> capture(stereo.size() * 3);
    toPcm24Bytes(stereo, capture);

    // Difference from a decode at S = 0 (front = D), sum from one at S = 1 (front - D = K).
    std::vector<Complex> d(kTones), s(kTones);
    std::vector<std::uint8_t> atZero(static_cast<std::size_t>(frames) * decoder::kOutputFrameBytes);
    std::vector<std::uint8_t> atOne(atZero.size());
    for (int separation : {0, 1}) {
        decoder::Decoder dec;
        decoder::ControlValues controls{5, 0, {separation, separation}};
        std::vector<std::uint8_t>& out = separation == 0 ? atZero : atOne;
        // The decoder runs block by block with the same object, so its state carries across blocks
        // as in a live stream.
        for (int b = 0; b < frames; b += decoder::kFramesPerHalf) {
            const int n = std::min(decoder::kFramesPerHalf, frames - b);
            decoder::decodeFrames(dec,
                                  std::span<const std::uint8_t>(capture).subspan(
                                      static_cast<std::size_t>(b) * 6, static_cast<std::size_t>(n) * 6),
                                  std::span(out).subspan(static_cast<std::size_t>(b) * 12), controls);
        }
    }
    // Frames before kSettleFrames are skipped. The remaining 48000 frames make whole cycles of
    // every even-Hz tone, so each sum picks out one tone.
    for (int i = kSettleFrames; i < frames; ++i) {
        const double dv = readWord(atZero.data() + static_cast<std::size_t>(i) * 12);
        // The output at S = 1 is K + D, so subtracting D leaves K.
        const double kv = readWord(atOne.data() + static_cast<std::size_t>(i) * 12) - dv;
        for (int k = 0; k < kTones; ++k) {
            const Complex rot = std::polar(1.0, -2.0 * std::numbers::pi * hz[k] * i / kRate);
            d[k] += dv * rot;
            s[k] += kv * rot;
        }
    }
    SideResponse shape;
    for (int k = 0; k < kTones; ++k) shape.points.push_back({hz[k], d[k] / s[k], 1.0});
    return shape;
}

}  // namespace

const SideResponse& plainChainShape() {
    // A function-local static is initialised once, even when first called from several threads, so
    // the simulation runs only once per process.
    static const SideResponse shape = measure();
    return shape;
}

}  // namespace quadmira::signals
