#pragma once
// Separation measured on the decoded output of the 'tones' test signal (see test_signal.h): each of the four
// channels in turn carries 100 Hz, 1 kHz, 5 kHz and 10 kHz alone, and the decoded file is frame for frame
// aligned with the recording.
//
// For a tone on one channel: its level at the tone frequency in the output of that channel over the level in
// the output of the other channel of the same side (front-left against rear-left, and so on). Levels are
// Hann-windowed single-frequency amplitudes from a quarter to nine tenths into the tone.
#include <array>
#include <cstdint>
#include <span>

#include "signals/test_signal.h"

namespace quadmira::signals {

struct SideToneSeparation {
    std::array<double, kMeasureTonesHz.size()> frontDb{};  // front channel driven: front over rear
    std::array<double, kMeasureTonesHz.size()> rearDb{};   // rear channel driven: rear over front
};

// `decoded` holds interleaved frames of four 24-bit samples (front-left, front-right, rear-left, rear-right),
// at least layout.totalFrames() of them. Index 0 = left side, 1 = right side.
std::array<SideToneSeparation, 2> measureToneSeparation(std::span<const std::int32_t> decoded,
                                                        const TestSignalLayout& layout);

}  // namespace quadmira::signals
