#pragma once
// De-emphasis of the difference path: 15 peaking sections a third of an octave apart (469 Hz to
// 11906 Hz when designed against 30000), gains from -1.33 dB in the lowest band to -20 dB in the highest.
#include <array>
#include <cstdint>

#include "dsp/iir.h"

namespace quadmira::dsp {

class anrseq {
public:
    static constexpr int kBands = 15;

    explicit anrseq(std::int32_t designRate);
    anrseq(const anrseq&) = delete;
    anrseq& operator=(const anrseq&) = delete;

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
    std::array<iir, kBands> sections_{};
    std::array<std::int32_t, kBands> alpha_{};
    std::array<std::int32_t, kBands> beta_{};
    std::array<std::int32_t, kBands> gamma_{};
    std::array<std::int32_t, kBands> mu_{};
};

}  // namespace quadmira::dsp
