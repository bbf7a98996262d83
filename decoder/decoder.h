#pragma once
// The one Decoder: per-channel filter chains of the difference and the sum path, the carrier phase of
// the previous sample, and the tables both channels share (Q16 coefficients, 30 kHz oscillator).
//
// Built once; its state carries over from block to block and across Stop/Start. Only resetPhase()
// touches it outside the block decoding.
#include <array>
#include <cstdint>
#include <memory>

#include "decoder/sum_correction.h"
#include "dsp/anrseq.h"
#include "dsp/biir.h"
#include "dsp/delay.h"
#include "dsp/fir.h"
#include "dsp/riaaeq.h"

namespace quadmira::decoder {

inline constexpr std::int32_t kSampleRate = 96000;
inline constexpr std::int32_t kCarrierHz = 30000;

class Decoder {
  public:
    static constexpr int kChannels = 2;  // 0 = left, 1 = right

    Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Zeroes lastPhase of both channels; every other state is kept.
    void resetPhase();

    // Sets the measured correction of both sides' sum signals (null: none, the fixed chain alone), with
    // its histories at zero. Allocates; call it only while no block is being decoded. Throws
    // std::invalid_argument with SumCorrection::problem() for unusable taps.
    void setSumCorrection(const SumCorrection* correction);
    bool hasSumCorrection() const { return sumCorrection[0] != nullptr; }

    // Shared, read-only after construction. Q16 = value * 65536, truncated toward zero.
    std::array<std::int32_t, 31> carrierBandPassQ16{};
    std::array<std::int32_t, 41> sumLowPassQ16{};
    std::array<std::int32_t, 41> discLowPassQ16{};
    std::array<std::int32_t, 41> iqLowPassQ16{};
    std::array<std::int32_t, 5> highPassQ16{};  // h0..h4 = a1, a2, b0, b1, b2

    // 30 kHz oscillator at 96 kHz, scaled by 32768 (peaks are exactly +-32768); 16 entries = 5 turns.
    std::int32_t carrierPeriod = 0;
    std::unique_ptr<std::int32_t[]> carrierSin;
    std::unique_ptr<std::int32_t[]> carrierCos;

    // Per channel.
    std::array<std::unique_ptr<dsp::fir>, kChannels> carrierBandPass;
    std::array<std::unique_ptr<dsp::fir>, kChannels> lowPassI;
    std::array<std::unique_ptr<dsp::fir>, kChannels> lowPassQ;
    std::array<std::unique_ptr<dsp::fir>, kChannels> sumLowPass;
    std::array<std::unique_ptr<dsp::fir>, kChannels> discLowPass;
    std::array<std::unique_ptr<dsp::biir>, kChannels> diffHighPass;
    std::array<std::unique_ptr<dsp::biir>, kChannels> sumHighPass;
    std::array<std::unique_ptr<dsp::delay>, kChannels> sumDelay;
    std::array<std::unique_ptr<dsp::riaaeq>, kChannels> sumRiaa;
    std::array<std::unique_ptr<dsp::anrseq>, kChannels> diffAnrs;
    std::array<std::int32_t, kChannels> lastPhase{};  // phase units: 65536 per turn, pi = 32768
    // The optional correction, applied to sumDelay's output before the matrix; null unless set.
    std::array<std::unique_ptr<SumCorrectionFilter>, kChannels> sumCorrection;
};

// Euclid's algorithm on positive integers.
std::int32_t gcd(std::int32_t a, std::int32_t b);

}  // namespace quadmira::decoder
