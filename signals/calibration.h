#pragma once
// Analysis of a two-channel 96 kHz recording of the test signal (see test_signal.h): which separation
// setting suits each side, how well the sides separate with it, and how strong the carrier is.
//
// Separation at a tone frequency f, in dB, for one side:
//   front figure: in the segment where only that side's front channel carries f, the decoded front
//                 output's level at f over the decoded rear output's level at f;
//   rear figure:  in the segment where only the rear channel carries f, rear level over front level;
//   combined:     the worse (smaller) of the two.
// Levels are single-frequency amplitudes (Hann-windowed DFT at f) over the middle of the segment, from
// a quarter into the tone to nine tenths of it.
//
// The best setting of a side is the one with the highest mean combined separation over the three
// tones, each capped at 60 dB so that a deep null at one frequency cannot outweigh the others; settings
// at which the scaled sum would pass the 32-bit range (and wrap) are never chosen.
//
// The decoder's outputs are front = S * sum + difference and rear = S * sum - difference, with sum and
// difference independent of S. So each recording is decoded twice (S = 0 and S = 1, on two threads),
// every setting 0..100 is evaluated from the two, and the figures reported for the best setting come from
// a third, ordinary decode at that setting.
//
// Carrier level: sqrt(I^2 + Q^2) of the decoder's filtered, mixed carrier, in the units of the
// threshold control (the carrier counts as present while the level exceeds the threshold). The
// suggested threshold is half the lowest level seen (a 6 dB margin), at most 100.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signals/test_signal.h"

namespace quadmira::signals {

inline constexpr int kMaxSetting = 100;
inline constexpr double kSeparationCapDb = 60.0;

struct CalibrationOptions {
    double toneSeconds = kDefaultToneSeconds;  // as given to testsignal --seconds
    int pregain = 0;                           // decoder pre-gain to calibrate with, 0..8
};

struct ToneSeparation {
    double hz = 0.0;
    double frontDb = 0.0;
    double rearDb = 0.0;
    double combinedDb() const { return frontDb < rearDb ? frontDb : rearDb; }
};

struct SideCalibration {
    int bestSetting = 0;
    std::array<ToneSeparation, 3> tones{};        // measured by decoding at bestSetting
    std::array<double, kMaxSetting + 1> score{};  // predicted mean capped separation; NaN: wraps
    double carrierLevel = 0.0;                    // median over the test signal
    double carrierLevelLowest = 0.0;              // lowest (0.1 % quantile, ignores single glitches)
    double carrierDbfs = 0.0;                     // carrier amplitude in the recording
    int threshold = 0;                            // suggested for this side alone
};

struct CalibrationReport {
    std::array<SideCalibration, 2> sides{};  // 0 = left, 1 = right
    int threshold = 0;                       // suits both sides (the control is shared)
    std::int64_t startFrame = 0;             // where the test signal begins in the recording
    std::vector<std::string> warnings;
};

// `capture` holds whole CaptureFrames (left, right Sample24, 6 bytes) at 96000 Hz. Throws
// std::runtime_error with a message for the user when the recording cannot be analysed.
CalibrationReport calibrate(std::span<const std::uint8_t> capture, const CalibrationOptions& options);

// Frames of the recording needed after the start of the test signal (its last tone window).
std::int64_t calibrationFramesNeeded(const TestSignalLayout& layout);

}  // namespace quadmira::signals
