#pragma once
// Finding, on one side of a recording, the stretches where only the front or only the rear channel is
// driven, from the fixed chain's decoded sum K and difference D of that side (32-bit word units).
//
// On such a stretch D is a linear function of K (D = +H(f) K for the front channel, -H(f) K for the rear),
// so the two are coherent at every frequency they carry. Anything else is not: both channels driven with
// different content, silence (dither and surface noise in K and D are independent), clicks (too short).
//
// Method (frames of kFrameLength samples, Hann window, every kFrameHop samples):
//   1. a frame takes part only where the carrier is usable (the caller's per-frame flags);
//   2. its own energy in K and in D (40 Hz to 16 kHz) is above a floor: kEnergyFloor times the loud
//      frames' energy (the 95th percentile over usable frames);
//   3. over the kCoherenceFrames frames centred on it, the cross-spectra conj(K) D of each frequency bin
//      add up coherently: sum over bins of |sum over frames of conj(K) D| divided by sum over bins of
//      sqrt(sum |K|^2 * sum |D|^2) is at least kMinCoherence (1 for a single channel, about 0.36 for
//      independent content, lower still where front and rear alternate inside the window);
//   4. runs of consecutive such frames spanning at least kMinStretchSeconds are the stretches.
// No single frame crossing a level decides anything: a click is one or two frames and is dropped by (4), and
// one inside a stretch only splits it.
//
// Front or rear: the sign of Re(conj(K) D) in the band below 1.5 kHz, where the chain's phase mismatch is
// far from 90 degrees on any record. A stretch with too little there (a lone high tone) takes the sign that
// matches the response measured from the stretches already signed: interpolated where they cover its
// frequencies, otherwise extrapolated with the group delay fitted to them.
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signals/side_response.h"

namespace quadmira::signals {

inline constexpr int kFrameLength = 8192;  // 85 ms: 11.7 Hz bins, so that 50 Hz and 100 Hz stay apart
inline constexpr int kFrameHop = 4096;
inline constexpr int kCoherenceFrames = 6;  // 0.3 s
inline constexpr double kMinCoherence = 0.8;
inline constexpr double kEnergyFloor = 1e-4;  // -40 dB
inline constexpr double kMinStretchSeconds = 0.5;

// Frames that fit in `samples` samples.
std::int64_t frameCount(std::int64_t samples);

enum class StretchKind { front, rear };

struct Stretch {
    std::int64_t begin = 0;  // first sample
    std::int64_t end = 0;    // one past the last sample
    StretchKind kind = StretchKind::front;
};

// Cross-spectral sums of one side over a set of frames, per bin from kFirstBin on.
struct SpectralSums {
    std::vector<std::complex<double>> cross;  // sum of conj(K) D
    std::vector<double> sumPower;             // sum of |K|^2
    std::vector<double> differencePower;      // sum of |D|^2
    int frames = 0;
};

inline constexpr int kFirstBin = 2;     // 23 Hz
inline constexpr int kLastBin = 1707;   // 20 kHz
double binHz(int bin);

struct SideStretches {
    std::vector<Stretch> stretches;        // in time order
    std::vector<SpectralSums> sums;        // per stretch, over its measured frames
    SideResponse response;                 // difference / sum over all stretches, front sign convention
    std::string problem;                   // non-empty: why no stretch could be used
};

struct FinderSettings {
    // Period, in samples, of the difference gain's wobble (the carrier's offset from 30 kHz); each stretch
    // is measured over a whole number of them where it is long enough. 0: no wobble to average out.
    double wobblePeriodSamples = 0.0;
};

// `carrierUsable` holds one flag per frame (frameCount(sum.size()) of them).
SideStretches findStretches(std::span<const float> sum, std::span<const float> difference,
                            const std::vector<bool>& carrierUsable, const FinderSettings& settings);

// difference / sum per bin of `sums` added up with the given signs (+1 front, -1 rear).
SideResponse responseFrom(const std::vector<SpectralSums>& sums, const std::vector<int>& signs);

}  // namespace quadmira::signals
