#pragma once
// The four-channel test programmes that `testsignal` encodes and `calibrate` can analyse (calibrate finds
// the stretches by itself, so it takes any record that drives one channel at a time; these are ours).
//
// Both start with 0.25 s of carrier alone and then drive one channel at a time, in output order
// (front-left, front-right, rear-left, rear-right), with sines: -6 dBFS below 2 kHz, -12 dBFS from 2 kHz
// up (a record's treble is rarely as loud as its middle; the decoder's difference path is slightly
// level-dependent up there), each with raised-cosine fades.
//
//   steps (for calibration): per channel, the 16 frequencies of kStepTonesHz one after another without a
//         pause, N s each (default 0.5), 5 ms fades; 0.25 s of carrier alone between channels.
//   tones (for measuring separation): per channel, 100 Hz, 1 kHz, 5 kHz and 10 kHz, N s each (default 2),
//         10 ms fades, each followed by 0.1 s of carrier alone.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quadmira::signals {

enum class TestSignalKind { steps, tones };

inline constexpr std::array<double, 16> kStepTonesHz = {50,   100,  200,  400,  700,  1000, 1500,  2000,
                                                        3000, 4000, 5000, 6000, 8000, 10000, 12000, 14000};
inline constexpr std::array<double, 4> kMeasureTonesHz = {100, 1000, 5000, 10000};
inline constexpr int kTestChannels = 4;  // front-left, front-right, rear-left, rear-right
inline constexpr double kMinToneSeconds = 0.25;  // shorter tones leave too little to measure
inline constexpr double kMaxToneSeconds = 10.0;

// -6 dBFS below 2 kHz, -12 dBFS from 2 kHz up.
inline double testToneAmplitude(double hz) {
    return hz < 2000.0 ? 0.5 : 0.25;
}

double defaultToneSeconds(TestSignalKind kind);
const char* testSignalKindName(TestSignalKind kind);

struct TestSegment {
    int channel = 0;  // 0..3: front-left, front-right, rear-left, rear-right
    double hz = 0.0;
    double amplitude = 0.0;
    std::int64_t start = 0;   // first frame
    std::int64_t frames = 0;  // length, fades included
};

class TestSignalLayout {
  public:
    // toneSeconds <= 0 takes the kind's default; otherwise it must lie in [kMinToneSeconds, kMaxToneSeconds].
    explicit TestSignalLayout(TestSignalKind kind = TestSignalKind::steps, double toneSeconds = 0.0);

    TestSignalKind kind() const { return kind_; }
    double toneSeconds() const { return toneSeconds_; }
    std::int64_t leadInFrames() const { return 24000; }
    std::int64_t fadeFrames() const { return kind_ == TestSignalKind::steps ? 480 : 960; }
    const std::vector<TestSegment>& segments() const { return segments_; }
    std::int64_t totalFrames() const { return totalFrames_; }

  private:
    TestSignalKind kind_;
    double toneSeconds_;
    std::vector<TestSegment> segments_;
    std::int64_t totalFrames_ = 0;
};

// Produces the four-channel programme (FL, FR, RL, RR doubles) frame by frame, in any block size.
class TestSignalGenerator {
  public:
    explicit TestSignalGenerator(const TestSignalLayout& layout) : layout_(layout) {}

    // Fills whole frames of `quad`; returns how many were written (fewer only at the end).
    std::size_t next(std::span<double> quad);
    bool done() const { return position_ >= layout_.totalFrames(); }

  private:
    TestSignalLayout layout_;
    std::int64_t position_ = 0;
    std::size_t segment_ = 0;  // first segment that has not ended before position_
};

}  // namespace quadmira::signals
