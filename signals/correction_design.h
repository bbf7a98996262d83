#pragma once
// The design of the sum correction (decoder/sum_correction.h) from what calibration measured on a side.
//
// The matrix takes the fixed chain's sum K and difference D as front = S * C(K) + D, rear = S * C(K) - D.
// A SideResponse holds ratio(f) = D / K, both at the matrix's inputs (the difference already shifted
// left by 2, as the matrix adds it), with the sign of a front-only stretch. On such a stretch the rear
// output cancels when S * C(f) = ratio(f), so the target response is
//     target(f) = ratio(f) / S
// (with the S that decoding will use). The sum reaches the matrix about 4.5 samples before the difference
// does, so the target holds that much delay; a causal FIR carries it without any added bulk delay.
//
// Fit: real taps h[0..N-1] minimising
//     sum over the points of  w * |H(f) - target(f)|^2
//   + sum over a dense grid of  g * |H(f) - interpolated target(f)|^2
//   + lambda * sum of h[n]^2,
// where H(f) = sum of h[n] e^(-2 pi i f n / 96000). The grid fills the gaps between the measured
// frequencies: log-spaced from 20 Hz to 20 kHz, the target there is the measured points' magnitude and
// phase interpolated over log frequency, after taking out a fitted bulk delay (and putting it back), and
// held at the nearest measured value outside their range -- or, given a shape, the same done to the
// points divided by the shape, multiplied back by it (so the chain's own curve carries the target where
// nothing was measured); it weighs 1/100 of the points in all. From
// 30 kHz to 48 kHz, where the sum path's low-pass leaves little, the target is 0 at 1/1000 of the points'
// weight (a real FIR cannot hold a fractional delay up to 48 kHz anyway). lambda keeps the taps from
// growing on what no point or grid value pins down. The normal equations are solved in double precision
// (Cholesky), and the taps are rounded to Q24.
#include <complex>
#include <cstdint>
#include <vector>

#include "signals/side_response.h"

namespace quadmira::signals {

struct CorrectionDesignOptions {
    int taps = 48;                 // 1..64
    double regularisation = 1e-9;  // lambda, relative to the mean diagonal of the normal equations
    // What the response looks like apart from a smooth factor (e.g. plainChainShape()); null: a delay.
    const SideResponse* shape = nullptr;
};

// Q24 taps for one side. Throws std::runtime_error (message for the user) when the response has no
// usable point, the separation is not positive, or the taps would pass the filter's range.
std::vector<std::int32_t> designSumCorrection(const SideResponse& response, int separation,
                                              const CorrectionDesignOptions& options = {});

// The frequency response of Q24 taps at `hz` (96000 Hz sampling).
std::complex<double> correctionResponse(const std::vector<std::int32_t>& taps, double hz);

}  // namespace quadmira::signals
