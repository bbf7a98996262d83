/*
 * Converts the decoder's fixed-point equalizers into double-precision second-order sections, band
 * by band, and provides each section's inverse and complex gain so that the encoder can undo them
 * and the result can be checked against a frequency response.
 */
#include "signals/biquad.h"

#include <cmath>
#include <numbers>

#include "dsp/anrseq.h"
#include "dsp/riaaeq.h"

namespace quadmira::signals {

// The old denominator (1, a1, a2) becomes the numerator and the old numerator becomes the
// denominator, both divided by b0 so that the new leading denominator term is 1.
Biquad Biquad::inverse() const {
    return {1.0 / b0, a1 / b0, a2 / b0, b1 / b0, b2 / b0};
}

std::complex<double> Biquad::response(double hz, double rate) const {
    // z1 is e^(-j 2 pi hz / rate); at hz = rate / 4, for instance, it is -j.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

BiquadCascade::BiquadCascade(const std::vector<Biquad>& sections) {
    filters_.reserve(sections.size());
    for (const auto& s : sections) filters_.emplace_back(s);
}

// Gains of sections run in series multiply; an empty list gives a gain of 1.
std::complex<double> cascadeResponse(const std::vector<Biquad>& sections, double hz, double rate) {
    std::complex<double> h = 1.0;
    for (const auto& s : sections) h *= s.response(hz, rate);
    return h;
}

Biquad peakingSectionTransfer(int alphaQ16, int betaQ16, int gammaQ16, int muQ16) {
    // band(z) = 2a (1 - z^-2) / (1 - 2g z^-1 + 2b z^-2); section = 1 + (m - 1) band.
    const double a = alphaQ16 / 65536.0;
    const double b = betaQ16 / 65536.0;
    const double g = gammaQ16 / 65536.0;
    const double m = muQ16 / 65536.0;
    // Expanding 1 + (m - 1) band over the band's denominator gives this numerator; with muQ16 =
    // 65536 (m = 1), k is 0 and the numerator equals the denominator, a flat section.
    const double k = 2.0 * a * (m - 1.0);
    return {1.0 + k, -2.0 * g, 2.0 * b - k, -2.0 * g, 2.0 * b};
}

// Band k of the decoder's equalizer becomes section k, in the same order as the decoder runs them.
std::vector<Biquad> differenceDeEmphasis() {
    const dsp::anrseq eq(30000);
    std::vector<Biquad> out;
    for (int k = 0; k < dsp::anrseq::kBands; ++k)
        out.push_back(peakingSectionTransfer(eq.alpha(k), eq.beta(k), eq.gamma(k), eq.mu(k)));
    return out;
}

std::vector<Biquad> sumEqualizer() {
    const dsp::riaaeq eq(30000);
    std::vector<Biquad> out;
    for (int k = 0; k < dsp::riaaeq::kBands; ++k)
        out.push_back(peakingSectionTransfer(eq.alpha(k), eq.beta(k), eq.gamma(k), eq.mu(k)));
    return out;
}

// Each section is inverted on its own; inverting every factor of a product inverts the cascade.
std::vector<Biquad> inverted(const std::vector<Biquad>& sections) {
    std::vector<Biquad> out;
    for (const auto& s : sections) out.push_back(s.inverse());
    return out;
}

}  // namespace quadmira::signals
