#pragma once
// What the carrier monitor shows, per side, computed from captured frames with the decoder's own
// fixed-point front end (decoder/carrier_front_end.h): the carrier level in threshold units and dBFS, the
// share of the last seconds in which the carrier was present, its mean frequency offset from 30 kHz, a
// dropout counter and a 30 s trace of the level.
//
// Time is cut into intervals of 100 ms (9600 frames); the level trace holds one point per interval.
// Presence is the decoder's own test, level > threshold. A dropout is counted when a carrier that has been
// present stays absent for 1 ms (96 frames) in a row; it must come back before the next one counts.
// The offset is the mean folded phase step between consecutive frames that both have the carrier, turned
// into Hz (a step of 65536 phase units per frame is 96000 Hz).
//
// Pure: no I/O, no threads, allocates only when built. One thread at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "decoder/carrier_front_end.h"
#include "decoder/decoder.h"

namespace quadmira::monitor {

inline constexpr int kIntervalFrames = 9600;  // 100 ms at 96 kHz
inline constexpr double kIntervalSeconds = 0.1;
inline constexpr int kTracePoints = 300;      // 30 s of intervals
inline constexpr int kDropoutMinFrames = 96;  // 1 ms

struct CarrierSettings {
    int threshold = 0;         // T, as the decoder's threshold control (0..100)
    int pregain = 0;           // G, as the decoder's pre-gain (0..8)
    int windowIntervals = 30;  // the last seconds that the presence share and the offset cover: 3 s
    // The offset costs an arctangent per frame; a caller that does not show it can save that.
    bool measureOffset = true;
};

// One interval of one side.
struct CarrierInterval {
    float meanLevel = 0.0F;    // threshold units
    float lowestLevel = 0.0F;  // threshold units
    std::int32_t presentFrames = 0;
    std::int32_t frames = 0;         // kIntervalFrames, or fewer for the last one of a recording
    std::int64_t phaseStepSum = 0;   // phase units, over the steps counted below
    std::int32_t phaseSteps = 0;     // steps between consecutive frames that both had the carrier
    std::int32_t dropoutsBegun = 0;  // dropouts counted in this interval
};

struct SideFigures {
    double level = 0.0;         // mean over the last interval, threshold units
    double levelDbfs = 0.0;     // the same as the carrier's amplitude in the recording
    double lowestLevel = 0.0;   // lowest in the last interval
    double presentShare = 0.0;  // 0..1, over the window
    bool offsetKnown = false;   // false while no two consecutive frames had the carrier in the window
    double offsetHz = 0.0;      // mean carrier frequency minus 30000 Hz, over the window
    std::int64_t dropouts = 0;  // since the start
};

class CarrierAnalysis {
  public:
    explicit CarrierAnalysis(const CarrierSettings& settings = {});
    CarrierAnalysis(const CarrierAnalysis&) = delete;
    CarrierAnalysis& operator=(const CarrierAnalysis&) = delete;

    // Takes effect from the next frame.
    void setThreshold(int threshold) { settings_.threshold = threshold; }
    void setPregain(int pregain) { settings_.pregain = pregain; }
    const CarrierSettings& settings() const { return settings_; }

    // Whole CaptureFrames (left, right Sample24, 6 bytes each) in recording order, any number at a time.
    void process(std::span<const std::uint8_t> capture);
    // Closes a partly filled interval (the end of a recording); further input starts a new one.
    void finishInterval();

    std::int64_t frames() const { return frames_; }
    // Intervals completed since the start; number n is kept while n >= intervals() - kTracePoints.
    std::int64_t intervals() const { return intervals_; }
    const CarrierInterval& interval(int side, std::int64_t n) const;

    SideFigures figures(int side) const;
    // The mean levels of the kept intervals, oldest first, into `meanLevels` (room for kTracePoints);
    // returns how many.
    int trace(int side, float* meanLevels) const;

  private:
    struct Side {
        explicit Side(const decoder::Decoder& tables) : frontEnd(tables) {}
        decoder::CarrierFrontEnd frontEnd;
        std::array<CarrierInterval, kTracePoints> kept{};
        CarrierInterval current{};
        double levelSum = 0.0;
        bool previousPresent = false;
        std::int32_t previousPhase = 0;
        std::int32_t absentRun = 0;
        bool armed = false;  // present since the last dropout, so that the next one counts
        std::int64_t dropouts = 0;
    };

    void processFrame(Side& side, std::int32_t x, std::int32_t thresholdSquared);
    void closeInterval();

    CarrierSettings settings_;
    std::unique_ptr<const decoder::Decoder> tables_;  // the decoder's Q16 and oscillator tables
    std::array<std::unique_ptr<Side>, 2> sides_;
    std::int64_t frames_ = 0;
    std::int64_t intervals_ = 0;
};

}  // namespace quadmira::monitor
