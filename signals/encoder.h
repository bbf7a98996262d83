#pragma once
// Four-channel to two-channel modulator, in two modes.
//
// Matched (the default): built as the exact inverse of this decoder. Per side (left = front-left and
// rear-left, right = front-right and rear-right) the output carries
//   - the sum (F + R) / 2 in the audio band, pre-equalized with the inverse of the decoder's sum-path
//     equalizer, and
//   - the difference (F - R) / 2 as frequency modulation of a 30 kHz carrier, pre-emphasized with the
//     inverse of the decoder's difference-path de-emphasis.
// The low-pass that each decoder path has and the other lacks is applied here to the other path, and the
// sum is delayed by the difference in latency, so that at the matching separation setting both paths
// reach the matrix with the same gain, phase and delay. Only this decoder's own chain separates such a
// recording perfectly; it says nothing about records cut by another modulator.
//
// Independent: a record cut without any knowledge of this decoder. Per side
//   - the sum (F + R) / 2, flat, at sumGain, with no filter and no delay (the input should carry nothing
//     above the audio band);
//   - the difference (F - R) / 2 through a pre-emphasis (a first-order shelf, or none), then as frequency
//     modulation of the carrier at deviationHz per unit, clipped at maxDeviationHz like the matched mode.
// The shelf is the analog (1 + s * 75 us) / (1 + s * 25 us), taken to 96000 Hz by the bilinear transform:
// unity at low frequencies, +0.8 dB at 1 kHz, +2.6 dB at 2.1 kHz, +6.1 dB at 5 kHz, +8.3 dB at 10 kHz, towards
// +9.5 dB (phase lead up to 29 degrees near 4 kHz). With the default levels the carrier swings by 6000 Hz per
// unit of (F - R) / 2 at low frequencies (a tone of -6 dBFS on one channel alone: 1500 Hz), and by up to
// 3 times that at the top of the band.
//
// In both modes the carrier may sit off 30 kHz by carrierOffsetHz, as a real turntable's speed error
// puts it; the decoder's oscillator stays at 30 kHz.
//
// Samples are doubles in -1..1 of full scale; frames are interleaved (FL, FR, RL, RR in, L, R out).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "signals/biquad.h"

namespace quadmira::signals {

inline constexpr double kRate = 96000.0;
inline constexpr double kCarrierHz = 30000.0;

struct EncoderLevels {
    // Audio-band level of (F + R) / 2 at low frequencies.
    double sumGain = 0.05;
    // Carrier deviation in Hz per unit of (F - R) / 2 at low frequencies. The decoder turns 12000 Hz into
    // full scale, so 6000 Hz leaves 6 dB for the high-frequency pre-emphasis.
    double deviationHz = 6000.0;
    // Carrier amplitude (fraction of full scale): -40 dBFS, well below the audio band.
    double carrierAmplitude = 0.01;
    // The discriminator follows the carrier linearly up to about this deviation; beyond it the
    // modulation is clipped.
    double maxDeviationHz = 12000.0;

    // The separation setting at which the decoder's front = S * sum + difference matches this encoding:
    // S * sumGain * 2^31 = 2^31 * deviationHz / 12000.
    double matchingSeparation() const { return deviationHz / 12000.0 / sumGain; }
};

enum class Modulator { matched, independent };
enum class PreEmphasis { shelf, none };

struct ModulatorOptions {
    Modulator kind = Modulator::matched;
    PreEmphasis preEmphasis = PreEmphasis::shelf;  // independent mode only
    double carrierOffsetHz = 0.0;                  // carrier frequency = 30000 + this
};

// The first-order shelf of the independent mode (coefficients at 96000 Hz).
Biquad preEmphasisShelf();

class Encoder {
  public:
    explicit Encoder(const EncoderLevels& levels = {}, const ModulatorOptions& modulator = {});

    // `quad` holds whole FL, FR, RL, RR frames; `stereo` receives as many L, R frames.
    void process(std::span<const double> quad, std::span<double> stereo);

    // Samples of modulation that had to be clipped to maxDeviationHz so far.
    std::int64_t clippedSamples() const { return clipped_; }

    // How many frames the output lags the input at most (feed this many silent frames to flush the end).
    static constexpr int kLatency = 24;

    const EncoderLevels& levels() const { return levels_; }
    const ModulatorOptions& modulator() const { return modulator_; }

  private:
    struct Side {
        explicit Side(const std::vector<Biquad>& sumEq, const std::vector<Biquad>& diffEq);
        std::array<double, 41> sumHistory{};
        std::array<double, 41> diffHistory{};
        std::array<double, 8> sumDelay{};
        int position = 0;
        int delayPosition = 0;
        BiquadCascade sumEq;
        BiquadCascade diffEq;
        BiquadFilter shelf{preEmphasisShelf()};
        double phase = 0.0;  // carrier phase in radians, kept in [0, 2 pi)
    };

    double encodeSide(Side& side, double front, double rear);
    double encodeSideIndependent(Side& side, double front, double rear);
    double modulate(Side& side, double deviation);

    EncoderLevels levels_;
    ModulatorOptions modulator_;
    std::array<double, 41> sumBandTaps_{};
    std::array<double, 41> diffBandTaps_{};
    std::vector<Side> sides_;
    std::int64_t clipped_ = 0;
};

}  // namespace quadmira::signals
