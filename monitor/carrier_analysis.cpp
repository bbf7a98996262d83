/*
 * Measures the carrier on the first two channels of capture frames, one Side each. Every frame
 * goes through the side's front end and adds to its current interval: frames, frames with carrier
 * present, lowest and summed level, phase steps and dropouts. Both sides close their interval
 * together when side 0 reaches kIntervalFrames, into a ring of kTracePoints intervals; figures()
 * and trace() read that ring.
 */
#include "monitor/carrier_analysis.h"

#include <algorithm>
#include <limits>

#include "decoder/block_decode.h"
#include "decoder/sample_math.h"
#include "dsp/wrapping.h"

namespace quadmira::monitor {

CarrierAnalysis::CarrierAnalysis(const CarrierSettings& settings)
    : settings_(settings), tables_(std::make_unique<const decoder::Decoder>()) {
    // Every side is built over the same shared tables.
    for (auto& side : sides_) side = std::make_unique<Side>(*tables_);
    // Starting at the largest float lets the first frame's level become the minimum.
    for (auto& side : sides_) side->current.lowestLevel = std::numeric_limits<float>::max();
}

void CarrierAnalysis::process(std::span<const std::uint8_t> capture) {
    const std::size_t count = capture.size() / decoder::kCaptureFrameBytes;
    // The mask keeps the shift count in 0..31.
    const int gain = settings_.pregain & 31;
    const std::int32_t thresholdSquared = dsp::wrapMul(settings_.threshold, settings_.threshold);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* frame = capture.data() + i * decoder::kCaptureFrameBytes;
        for (int c = 0; c < 2; ++c) {
            // The sample is shifted left by the pregain with wrapping, then its upper 16 bits are
            // kept by the arithmetic shift.
            const std::int32_t x = dsp::wrapShl(decoder::readSample24(frame + 3 * c), gain) >> 16;
            processFrame(*sides_[c], x, thresholdSquared);
        }
        ++frames_;
        // Both sides see every frame, so side 0's count stands for both.
        if (sides_[0]->current.frames == kIntervalFrames) closeInterval();
    }
}

void CarrierAnalysis::processFrame(Side& s, std::int32_t x, std::int32_t thresholdSquared) {
    const decoder::CarrierFrontEnd::Output out = s.frontEnd.process(x);
    const double level = decoder::carrierLevel(out.fI, out.fQ);
    CarrierInterval& iv = s.current;
    ++iv.frames;
    s.levelSum += level;
    iv.lowestLevel = std::min(iv.lowestLevel, static_cast<float>(level));

    // The decoder's own test, on its wrapping 32-bit sum.
    const bool present = decoder::carrierPresent(out.fI, out.fQ, thresholdSquared);
    // A dropout counts once, when an absence reaches kDropoutMinFrames frames after carrier was
    // present; the side is then disarmed until carrier returns, so a long absence counts only
    // once.
    if (present) {
        ++iv.presentFrames;
        s.absentRun = 0;
        s.armed = true;
        if (settings_.measureOffset) {
            const std::int32_t phase = decoder::carrierPhase(out.fI, out.fQ);
            // Phase steps are taken only between two consecutive present frames.
            if (s.previousPresent) {
                iv.phaseStepSum += decoder::foldPhaseStep(phase, s.previousPhase);
                ++iv.phaseSteps;
            }
            s.previousPhase = phase;
        }
    } else if (s.armed && ++s.absentRun == kDropoutMinFrames) {
        ++s.dropouts;
        ++iv.dropoutsBegun;
        s.armed = false;
    }
    s.previousPresent = present;
}

void CarrierAnalysis::closeInterval() {
    for (auto& side : sides_) {
        CarrierInterval& iv = side->current;
        // The interval has at least one frame here: it is closed at kIntervalFrames or by
        // finishInterval only when non-empty.
        iv.meanLevel = static_cast<float>(side->levelSum / iv.frames);
        // The slot of interval n is n % kTracePoints, so the oldest kept interval is overwritten.
        side->kept[static_cast<std::size_t>(intervals_ % kTracePoints)] = iv;
        iv = CarrierInterval{};
        iv.lowestLevel = std::numeric_limits<float>::max();
        side->levelSum = 0.0;
    }
    ++intervals_;
}

void CarrierAnalysis::finishInterval() {
    if (sides_[0]->current.frames > 0) closeInterval();
}

const CarrierInterval& CarrierAnalysis::interval(int side, std::int64_t n) const {
    // Only the last kTracePoints intervals are valid; an older n reads the newer interval in its
    // slot.
    return sides_[side]->kept[static_cast<std::size_t>(n % kTracePoints)];
}

SideFigures CarrierAnalysis::figures(int side) const {
    SideFigures f;
    const Side& s = *sides_[side];
    f.dropouts = s.dropouts;
    // Before any interval is closed, only the dropout count is filled in.
    if (intervals_ == 0) return f;
    const CarrierInterval& last = interval(side, intervals_ - 1);
    f.level = last.meanLevel;
    f.lowestLevel = last.lowestLevel;
    f.levelDbfs = decoder::carrierLevelDbfs(f.level, settings_.pregain);

    // The window covers at least one interval and no more than the intervals closed or kept: 3
    // intervals closed with a setting of 10 gives 3.
    const std::int64_t window =
        std::min<std::int64_t>({intervals_, std::max(1, settings_.windowIntervals), kTracePoints});
    std::int64_t present = 0, total = 0, stepSum = 0, steps = 0;
    for (std::int64_t n = intervals_ - window; n < intervals_; ++n) {
        const CarrierInterval& iv = interval(side, n);
        present += iv.presentFrames;
        total += iv.frames;
        stepSum += iv.phaseStepSum;
        steps += iv.phaseSteps;
    }
    // The share of present frames over the window, 0 when it holds no frames.
    f.presentShare = total > 0 ? static_cast<double>(present) / static_cast<double>(total) : 0.0;
    f.offsetKnown = steps > 0;
    // A phase step of 65536 units per frame is one turn per frame: 96000 Hz.
    if (f.offsetKnown)
        f.offsetHz =
            static_cast<double>(stepSum) / static_cast<double>(steps) * decoder::kSampleRate / 65536.0;
    return f;
}

int CarrierAnalysis::trace(int side, float* meanLevels) const {
    const std::int64_t kept = std::min<std::int64_t>(intervals_, kTracePoints);
    // Oldest first; meanLevels must hold at least min(intervals closed, kTracePoints) floats.
    for (std::int64_t k = 0; k < kept; ++k) meanLevels[k] = interval(side, intervals_ - kept + k).meanLevel;
    return static_cast<int>(kept);
}

}  // namespace quadmira::monitor
