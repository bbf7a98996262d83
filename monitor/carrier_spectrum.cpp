/*
 * Keeps the last kSize frames of each side in a circular buffer and turns one side into a dBFS
 * spectrum on request. process() only stores samples. compute() unrolls the history oldest first
 * into the input, applies the Hann window, runs the plan made in the constructor and converts bins
 * kFirstBin..kLastBin to dBFS. The plan is bound to in_ and out_, so those buffers live as long as
 * the object.
 */
#include "monitor/carrier_spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

#include "decoder/block_decode.h"
#include "decoder/sample_math.h"

namespace quadmira::monitor {
namespace {

std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

double* allocateDoubles(std::size_t n) {
    // fftw_malloc returns memory aligned for FFTW's SIMD code; the zero fill makes history not yet
    // written count as silence.
    auto* p = static_cast<double*>(fftw_malloc(sizeof(double) * n));
    if (p == nullptr) throw std::bad_alloc();
    std::fill(p, p + n, 0.0);
    return p;
}

}  // namespace

CarrierSpectrum::CarrierSpectrum() {
    for (auto& h : history_) h = allocateDoubles(kSize);
    window_ = allocateDoubles(kSize);
    in_ = allocateDoubles(kSize);
    out_ = fftw_malloc(sizeof(fftw_complex) * (kSize / 2 + 1));
    if (out_ == nullptr) throw std::bad_alloc();
    for (int n = 0; n < kSize; ++n) {
        // Periodic Hann, divided by kSize rather than kSize - 1: n = 0 gives 0, the peak 1 is at n
        // = 2048, and windowSum_ comes to kSize / 2 = 2048.
        window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kSize);
        windowSum_ += window_[n];
    }
    std::lock_guard<std::mutex> lock(plannerLock());
    // FFTW_ESTIMATE picks a plan without trial runs, so planning is quick and leaves in_ and out_
    // untouched.
    plan_ = fftw_plan_dft_r2c_1d(kSize, in_, static_cast<fftw_complex*>(out_), FFTW_ESTIMATE);
    if (plan_ == nullptr) throw std::bad_alloc();
}

CarrierSpectrum::~CarrierSpectrum() {
    {
        std::lock_guard<std::mutex> lock(plannerLock());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    fftw_free(out_);
    fftw_free(in_);
    fftw_free(window_);
    for (auto* h : history_) fftw_free(h);
}

void CarrierSpectrum::process(std::span<const std::uint8_t> capture) {
    const std::size_t count = capture.size() / decoder::kCaptureFrameBytes;
    constexpr double kWordFullScale = 2147483648.0;  // a Sample24 read into the upper bytes of a word
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* frame = capture.data() + i * decoder::kCaptureFrameBytes;
        history_[0][position_] = decoder::readSample24(frame) / kWordFullScale;
        history_[1][position_] = decoder::readSample24(frame + 3) / kWordFullScale;
        position_ = (position_ + 1 == kSize) ? 0 : position_ + 1;
    }
}

void CarrierSpectrum::compute(int side, float* dbfs) {
    const double* h = history_[side];
    // position_ is the oldest slot, so the window runs in time order; with position_ 100, in_[0]
    // reads slot 100, in_[3995] slot 4095 and in_[3996] slot 0.
    for (int n = 0; n < kSize; ++n) in_[n] = h[(position_ + n) % kSize] * window_[n];
    fftw_execute(static_cast<fftw_plan>(plan_));
    const auto* out = static_cast<const fftw_complex*>(out_);
    // A sine of amplitude A gives |X| = A * sum(window) / 2 at its bin.
    const double scale = 2.0 / windowSum_;
    for (int k = 0; k < kBins; ++k) {
        const double re = out[kFirstBin + k][0];
        const double im = out[kFirstBin + k][1];
        // A full-scale sine centred on a bin gives |X| = 2048 / 2 = 1024, times 2 / 2048 =
        // amplitude 1, which is 0 dBFS.
        const double amplitude = std::sqrt(re * re + im * im) * scale;
        // The floor keeps log10 away from zero: an empty bin reads -200 dBFS.
        dbfs[k] = static_cast<float>(20.0 * std::log10(std::max(amplitude, 1e-10)));
    }
}

}  // namespace quadmira::monitor
