/*
 * Builds the schedule of test tones once and then renders it into interleaved four-channel blocks.
 * TestSignalLayout lays the segments out per channel, in channel order, after a lead-in, and
 * records the total length. TestSignalGenerator walks that list with a position and a segment
 * index that only move forward, so blocks must be asked for in order and the segments must ascend
 * by start.
 */
#include "signals/test_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "signals/encoder.h"

namespace quadmira::signals {

double defaultToneSeconds(TestSignalKind kind) {
    return kind == TestSignalKind::steps ? 0.5 : 2.0;
}

const char* testSignalKindName(TestSignalKind kind) {
    return kind == TestSignalKind::steps ? "steps" : "tones";
}

TestSignalLayout::TestSignalLayout(TestSignalKind kind, double toneSeconds)
    : kind_(kind), toneSeconds_(toneSeconds <= 0.0 ? defaultToneSeconds(kind) : toneSeconds) {
    // Written as a negated range test so that a NaN length is rejected as well.
    if (!(toneSeconds_ >= kMinToneSeconds && toneSeconds_ <= kMaxToneSeconds))
        throw std::invalid_argument("tone length must be between 0.25 and 10 seconds");
    const auto toneFrames = static_cast<std::int64_t>(std::llround(toneSeconds_ * kRate));
    std::int64_t at = leadInFrames();
    for (int channel = 0; channel < kTestChannels; ++channel) {
        if (kind_ == TestSignalKind::steps) {
            for (double hz : kStepTonesHz) {
                segments_.push_back({channel, hz, testToneAmplitude(hz), at, toneFrames});
                at += toneFrames;
            }
            // After each channel's run of steps comes a 24000-frame gap with no tone.
            at += 24000;
        } else {
            for (double hz : kMeasureTonesHz) {
                segments_.push_back({channel, hz, testToneAmplitude(hz), at, toneFrames});
                // In tones, every tone is followed by a 9600-frame gap.
                at += toneFrames + 9600;
            }
        }
    }
    totalFrames_ = at;
}

std::size_t TestSignalGenerator::next(std::span<double> quad) {
    const auto fadeFrames = static_cast<double>(layout_.fadeFrames());
    const auto& segments = layout_.segments();
    const std::size_t wanted = quad.size() / kTestChannels;
    // Clamped at zero, so once the end is passed each call writes and returns 0.
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, layout_.totalFrames() - position_));
    const std::size_t frames = std::min(wanted, left);
    // Frames outside any tone stay zero, and each frame has at most one channel written.
    std::fill(quad.begin(), quad.begin() + static_cast<std::ptrdiff_t>(frames * kTestChannels), 0.0);

    for (std::size_t i = 0; i < frames; ++i, ++position_) {
        // Skips segments that have already ended; because they ascend, the current frame's tone
        // can only be the one at segment_.
        while (segment_ < segments.size() &&
               position_ >= segments[segment_].start + segments[segment_].frames)
            ++segment_;
        if (segment_ == segments.size()) continue;
        const TestSegment& seg = segments[segment_];
        const std::int64_t n = position_ - seg.start;  // frames into the tone
        if (n < 0) continue;
        // Fade example with 480 fade frames: n = 0 gives 0, n = 240 gives 0.5, and n = 480 or more
        // gives 1. The end mirrors this through seg.frames - 1 - n.
        const double fromEdge = static_cast<double>(std::min(n, seg.frames - 1 - n));
        const double fade =
            fromEdge >= fadeFrames ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * fromEdge / fadeFrames);
        // The phase starts at zero at each segment's first frame.
        const double phase = 2.0 * std::numbers::pi * seg.hz * static_cast<double>(n) / kRate;
        quad[i * kTestChannels + static_cast<std::size_t>(seg.channel)] = seg.amplitude * fade * std::sin(phase);
    }
    return frames;
}

}  // namespace quadmira::signals
