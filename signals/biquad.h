#pragma once
// Double-precision second-order sections, used by the encoder to undo the decoder's fixed-point
// equalizers exactly (same coefficients, inverted transfer function).
//
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
#include <complex>
#include <vector>

namespace quadmira::signals {

struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;

    // Swaps numerator and denominator, normalised so that the new a0 is 1. Stable only when the zeros of
    // this section lie inside the unit circle (true for the decoder's peaking cuts and boosts).
    Biquad inverse() const;

    // Complex gain at `hz` for a section running at `rate` samples per second.
    std::complex<double> response(double hz, double rate) const;
};

// One section with its own state (transposed direct form II).
class BiquadFilter {
  public:
    explicit BiquadFilter(const Biquad& c) : c_(c) {}
    double process(double x) {
        const double y = c_.b0 * x + s1_;
        s1_ = c_.b1 * x - c_.a1 * y + s2_;
        s2_ = c_.b2 * x - c_.a2 * y;
        return y;
    }

  private:
    Biquad c_;
    double s1_ = 0.0;
    double s2_ = 0.0;
};

// A cascade of sections run one after another.
class BiquadCascade {
  public:
    explicit BiquadCascade(const std::vector<Biquad>& sections);
    double process(double x) {
        for (auto& s : filters_) x = s.process(x);
        return x;
    }

  private:
    std::vector<BiquadFilter> filters_;
};

std::complex<double> cascadeResponse(const std::vector<Biquad>& sections, double hz, double rate);

// The transfer function of one fixed-point peaking section (x + (mu - 1) * band) from its Q16
// coefficients, exactly as the integer section runs it (the band filter carries a factor 2).
Biquad peakingSectionTransfer(int alphaQ16, int betaQ16, int gammaQ16, int muQ16);

// The decoder's difference-path de-emphasis and sum-path RIAA-shaped equalizer, each as built by the
// decoder (designed against 30000) and therefore as they act on a 96000 Hz stream.
std::vector<Biquad> differenceDeEmphasis();
std::vector<Biquad> sumEqualizer();

std::vector<Biquad> inverted(const std::vector<Biquad>& sections);

}  // namespace quadmira::signals
