#pragma once
// The spectrum of the captured input around the carrier, 15 kHz to 48 kHz (the carrier band 20-45 kHz
// and what lies beside it), per side, from the last 4096 frames (23.4 Hz per bin), Hann-windowed.
// Levels in dBFS: a full-scale sine reads 0 dBFS.
//
// The transform is FFTW's, planned once when built (FFTW's planner is not thread-safe, so plans are made
// and destroyed under one lock); compute() then allocates nothing.
#include <array>
#include <cstdint>
#include <span>

namespace quadmira::monitor {

class CarrierSpectrum {
  public:
    static constexpr int kSize = 4096;
    static constexpr double kLowHz = 15000.0;
    static constexpr double kHighHz = 48000.0;
    static constexpr double kBinHz = 96000.0 / kSize;
    static constexpr int kFirstBin = 640;  // 15000 Hz
    static constexpr int kLastBin = 2048;  // 48000 Hz (Nyquist)
    static constexpr int kBins = kLastBin - kFirstBin + 1;

    CarrierSpectrum();
    ~CarrierSpectrum();
    CarrierSpectrum(const CarrierSpectrum&) = delete;
    CarrierSpectrum& operator=(const CarrierSpectrum&) = delete;

    // Whole CaptureFrames in recording order; only the last kSize frames are kept.
    void process(std::span<const std::uint8_t> capture);

    // kBins levels in dBFS of one side (0 = left, 1 = right), bin k at binHz(k). Before kSize frames have
    // come, the missing older ones count as silence.
    void compute(int side, float* dbfs);
    static double binHz(int k) { return (kFirstBin + k) * kBinHz; }

  private:
    std::array<double*, 2> history_{};  // kSize samples per side, circular, full scale = 1
    int position_ = 0;                  // slot of the next frame
    double* window_ = nullptr;          // Hann window
    double* in_ = nullptr;
    void* out_ = nullptr;  // fftw_complex[kSize / 2 + 1]
    void* plan_ = nullptr;
    double windowSum_ = 0.0;
};

}  // namespace quadmira::monitor
