#pragma once
// The four-channel test programme that `testsignal` encodes and `calibrate` analyses.
//
// Layout (frames at 96000 Hz):
//   lead-in   0.25 s carrier only (lets the decoder settle and marks the start)
//   then for each channel in output order (front-left, front-right, rear-left, rear-right),
//   for each tone (100 Hz, 1 kHz, 5 kHz):
//     tone    N s    sine at -6 dBFS on that channel alone, 10 ms raised-cosine fades
//     gap     0.1 s  carrier only
// Segment i = channel * 3 + tone index; N is the tone length (default 2 s).
#include <array>
#include <cstdint>
#include <span>

namespace quadmira::signals {

inline constexpr std::array<double, 3> kTestTonesHz = {100.0, 1000.0, 5000.0};
inline constexpr int kTestChannels = 4;  // front-left, front-right, rear-left, rear-right
inline constexpr int kTestSegments = kTestChannels * static_cast<int>(kTestTonesHz.size());
inline constexpr double kTestToneAmplitude = 0.5;  // -6 dBFS
inline constexpr double kDefaultToneSeconds = 2.0;
inline constexpr double kMinToneSeconds = 0.25;  // shorter tones leave too little to measure
inline constexpr double kMaxToneSeconds = 10.0;

struct TestSignalLayout {
    explicit TestSignalLayout(double toneSeconds = kDefaultToneSeconds);

    std::int64_t leadInFrames() const { return 24000; }
    std::int64_t gapFrames() const { return 9600; }
    std::int64_t toneFrames() const { return toneFrames_; }
    std::int64_t segmentStart(int segment) const {
        return leadInFrames() + segment * (toneFrames_ + gapFrames());
    }
    std::int64_t totalFrames() const { return segmentStart(kTestSegments); }

    static int segmentChannel(int segment) { return segment / static_cast<int>(kTestTonesHz.size()); }
    static double segmentToneHz(int segment) { return kTestTonesHz[segment % kTestTonesHz.size()]; }

  private:
    std::int64_t toneFrames_;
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
};

}  // namespace quadmira::signals
