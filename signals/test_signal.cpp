#include "signals/test_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "signals/encoder.h"

namespace quadmira::signals {

TestSignalLayout::TestSignalLayout(double toneSeconds) {
    if (!(toneSeconds >= kMinToneSeconds && toneSeconds <= kMaxToneSeconds))
        throw std::invalid_argument("tone length must be between 0.25 and 10 seconds");
    toneFrames_ = static_cast<std::int64_t>(std::llround(toneSeconds * kRate));
}

std::size_t TestSignalGenerator::next(std::span<double> quad) {
    constexpr double kFadeFrames = 960.0;  // 10 ms
    const std::size_t wanted = quad.size() / kTestChannels;
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, layout_.totalFrames() - position_));
    const std::size_t frames = std::min(wanted, left);
    std::fill(quad.begin(), quad.begin() + static_cast<std::ptrdiff_t>(frames * kTestChannels), 0.0);

    for (std::size_t i = 0; i < frames; ++i, ++position_) {
        const std::int64_t t = position_ - layout_.leadInFrames();
        if (t < 0) continue;
        const std::int64_t period = layout_.toneFrames() + layout_.gapFrames();
        const auto segment = static_cast<int>(t / period);
        const std::int64_t n = t % period;  // frames into the tone
        if (segment >= kTestSegments || n >= layout_.toneFrames()) continue;
        const double fromEdge = static_cast<double>(std::min(n, layout_.toneFrames() - 1 - n));
        const double fade =
            fromEdge >= kFadeFrames ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * fromEdge / kFadeFrames);
        const double phase = 2.0 * std::numbers::pi * TestSignalLayout::segmentToneHz(segment) *
                             static_cast<double>(n) / kRate;
        quad[i * kTestChannels + TestSignalLayout::segmentChannel(segment)] =
            kTestToneAmplitude * fade * std::sin(phase);
    }
    return frames;
}

}  // namespace quadmira::signals
