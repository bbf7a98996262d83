#pragma once
// Analysis of a two-channel 96 kHz recording that drives one channel at a time (our test signal, or a test
// record of any layout): per side, where only the front or only the rear channel is driven, the measured
// ratio of the decoder's difference output to its sum output across the band, which separation setting
// suits the side, how well the side separates with it, and how strong the carrier is.
//
// The decoder's outputs are front = S * K + D and rear = S * K - D, with the fixed chain's sum K and
// difference D independent of S. The recording is decoded twice per channel (S = 0 gives D, S = 1 gives
// K + D; two threads), and everything else is computed from K and D.
//
// Carrier: sqrt(I^2 + Q^2) of the decoder's filtered, mixed carrier, in the units of the threshold
// control, looked at in hops of kFrameHop samples. A hop's carrier is usable when it is steady (standard
// deviation below kMaxCarrierVariation of its mean: noise without a carrier gives about 0.5) and within
// kWeakCarrier of the recording's typical carrier level (the median over steady hops); a frame is usable
// when its hops and one on either side are (the difference path rings for a while after a gap). Only
// usable frames are ever measured. The suggested threshold is half the lowest level in usable hops (the
// 1 % quantile of their minimums: a 6 dB margin), at most 100.
//
// Stretches and their measurement: see segment_finder.h. The carrier's offset from 30 kHz is measured
// from the mixed carrier's mean rotation, and each stretch is measured over whole periods of it.
//
// Separation at frequency f for one side, at setting S, from the cross-spectral sums over the bins within
// a twelfth of an octave of f (at least 1.5 bins) (see separationAt):
//   front figure: on the front-only stretches, the power of S K + D over that of S K - D;
//   rear figure:  on the rear-only stretches, the power of S K - D over that of S K + D;
//   combined:     the worse of the two (a figure is NaN where the stretches carry nothing near f).
// The best setting of a side is the one with the highest mean combined separation over 100 Hz, 1 kHz and
// 5 kHz (those measured), each capped at 60 dB so that a deep null at one frequency cannot outweigh the
// others; settings at which the scaled sum would pass the 32-bit range (and wrap) are never chosen.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signals/segment_finder.h"
#include "signals/side_response.h"

namespace quadmira::signals {

inline constexpr int kMaxSetting = 100;
inline constexpr double kSeparationCapDb = 60.0;
inline constexpr double kMaxCarrierVariation = 0.3;
inline constexpr double kWeakCarrier = 0.4;  // -8 dB
inline constexpr std::array<double, 4> kReportHz = {100.0, 1000.0, 5000.0, 10000.0};
inline constexpr int kScoredFrequencies = 3;  // the first three of kReportHz choose the setting

struct CalibrationOptions {
    int pregain = 0;  // decoder pre-gain to calibrate with, 0..8
};

struct ToneSeparation {
    double hz = 0.0;
    double frontDb = 0.0;  // NaN: no front-only content near hz
    double rearDb = 0.0;   // NaN: no rear-only content near hz
    // The worse of the two measured; NaN when neither is.
    double combinedDb() const;
};

struct SideCalibration {
    int bestSetting = 0;
    std::array<ToneSeparation, kReportHz.size()> tones{};  // at bestSetting
    std::array<double, kMaxSetting + 1> score{};           // mean capped separation; NaN: wraps
    std::vector<Stretch> stretches;                         // where only front or only rear is driven
    std::vector<SpectralSums> stretchSums;                  // their cross-spectral sums, one per stretch
    SideResponse response;                                  // difference / sum, measured on them
    double carrierLevel = 0.0;                              // median over usable hops
    double carrierLevelLowest = 0.0;
    double carrierDbfs = 0.0;       // carrier amplitude in the recording
    double carrierOffsetHz = 0.0;   // carrier frequency - 30 kHz (magnitude; the sign is not resolved)
    int threshold = 0;              // suggested for this side alone
};

struct CalibrationReport {
    std::array<SideCalibration, 2> sides{};  // 0 = left, 1 = right
    int threshold = 0;                       // suits both sides (the control is shared)
    std::vector<std::string> warnings;
};

// Separation of a calibrated side at `hz` when decoding at `setting`, with a sum correction of Q24 taps
// `correctionTaps` (null: none), from the cross-spectral sums of its stretches: the matrix is linear, so
// front = S * C(f) K + D and rear = S * C(f) K - D bin for bin.
ToneSeparation separationAt(const SideCalibration& side, double hz, double setting,
                            const std::vector<std::int32_t>* correctionTaps = nullptr);

// `capture` holds whole CaptureFrames (left, right Sample24, 6 bytes) at 96000 Hz. Throws
// std::runtime_error with a message for the user when the recording cannot be analysed (naming the side
// and what it lacks).
CalibrationReport calibrate(std::span<const std::uint8_t> capture, const CalibrationOptions& options);

}  // namespace quadmira::signals
