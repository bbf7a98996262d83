#pragma once
// RIAA-shaped equalizer: 4 peaking sections a third of an octave apart (5953 Hz to 11906 Hz when
// designed against 30000), gains following the RIAA playback curve. Sections 4..9 exist but never run.
#include <array>
#include <cstdint>

#include "dsp/iir.h"

namespace quadmira::dsp {

class riaaeq {
public:
    static constexpr int kBands = 4;

    explicit riaaeq(std::int32_t designRate);
    riaaeq(const riaaeq&) = delete;
    riaaeq& operator=(const riaaeq&) = delete;

    std::int32_t process(std::int32_t x) {
        for (int k = 0; k < kBands; ++k) x = sections_[k].process(x, alpha_[k], beta_[k], gamma_[k], mu_[k]);
        return x;
    }

    const iir& section(int k) const { return sections_[k]; }
    iir& section(int k) { return sections_[k]; }  // a block decoder runs copies and stores them back
    std::int32_t alpha(int k) const { return alpha_[k]; }
    std::int32_t beta(int k) const { return beta_[k]; }
    std::int32_t gamma(int k) const { return gamma_[k]; }
    std::int32_t mu(int k) const { return mu_[k]; }

private:
    std::array<iir, 10> sections_{};
    std::array<std::int32_t, 10> alpha_{};
    std::array<std::int32_t, 10> beta_{};
    std::array<std::int32_t, 10> gamma_{};
    std::array<std::int32_t, 10> mu_{};
};

// Gain in dB of riaaeq band k at `centreHz` (the RIAA playback response raised by 20 dB plus a fixed offset).
double riaaBandGainDb(double centreHz);

}  // namespace quadmira::dsp
