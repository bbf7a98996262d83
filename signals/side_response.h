#pragma once
// What calibration measures on one side and what the correction is designed from.
//
// The decoder's matrix is front = S * sum + difference and rear = S * sum - difference, where sum and
// difference are the outputs of the fixed chain (independent of S). On a stretch where only the front
// channel of a side is driven, front - rear cancels only if S * C(f) * sum = difference at every f, so the
// measured quantity is the complex ratio difference / sum at each frequency the recording carries. On a
// stretch where only the rear channel is driven the ratio comes out negated; it is stored with the sign of a
// front-only stretch, so that both kinds of stretch estimate the same curve.
#include <complex>
#include <vector>

namespace quadmira::signals {

struct ResponsePoint {
    double hz = 0.0;                  // frequency of the estimate
    std::complex<double> ratio{};     // difference / sum, front-only sign convention
    double weight = 0.0;              // confidence (coherence and energy); 0 means unusable
};

struct SideResponse {
    std::vector<ResponsePoint> points;  // ascending in hz; empty when the side has no usable stretch
};

}  // namespace quadmira::signals
