#pragma once
// The optional measured correction of each side's sum signal: a FIR on the sum path's output (the delayed
// sum that enters the matrix), so that front = S * C(sum) + difference and rear = S * C(sum) - difference
// cancel across the band and not at one frequency only. Without a correction the Decoder never runs it.
//
// Fixed point, identical on every machine and kernel variant (decoder/sum_correction_kernels.h):
//   taps      signed 32-bit, Q24 (a value times 2^24), |tap| < 2^30 (so within +-64.0), 1 to 64 per side;
//             tap 0 weighs the newest sample: y[n] = sum over j of tap[j] * x[n - j]
//   products  signed 64-bit (each below 2^61 in size), summed with 2^23 in a 64-bit accumulator that
//             wraps modulo 2^64, then shifted right arithmetically by 24: rounding half up
//   output    the low 32 bits of that (wrapping, as every other stage of the decoder does)
// The output keeps only bits 24..55 of the accumulator, so it is always the low 32 bits of the exact
// floor((sum of products + 2^23) / 2^24), even for a sum past the 64-bit range.
// The history starts at zero when the correction is set.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quadmira::decoder {

namespace detail {
struct CorrectionKernel;
}

inline constexpr int kCorrectionShift = 24;
inline constexpr int kCorrectionMaxTaps = 64;
inline constexpr std::int32_t kCorrectionTapLimit = std::int32_t{1} << 30;  // exclusive, in magnitude
inline constexpr std::int32_t kCorrectionUnity = std::int32_t{1} << kCorrectionShift;

// What a correction is made of: the taps of each side (0 = left, 1 = right).
struct SumCorrection {
    std::array<std::vector<std::int32_t>, 2> taps;

    // Empty when the taps are usable; else what is wrong, for the user ("left side: 70 taps, at most 64").
    std::string problem() const;
};

// One side's correction filter and its history. Allocates only in its constructor.
class SumCorrectionFilter {
  public:
    // `taps` must satisfy SumCorrection's limits (1..64 taps, each |tap| < 2^30); else throws
    // std::invalid_argument with the problem.
    explicit SumCorrectionFilter(std::span<const std::int32_t> taps);
    // The same with a given kernel variant (one of detail::supportedCorrectionKernels()), for tests.
    SumCorrectionFilter(std::span<const std::int32_t> taps, const detail::CorrectionKernel& kernel);

    // out[n] for n < count from in[n] and the earlier inputs; in and out may be the same buffer.
    void apply(const std::int32_t* in, std::int32_t* out, int count);

    int length() const { return static_cast<int>(taps_.size()); }
    const std::vector<std::int32_t>& taps() const { return taps_; }

  private:
    static constexpr int kPiece = 256;  // inputs taken in at a time
    std::vector<std::int32_t> taps_;
    // The taps sign-extended, with zeros around them: the form the kernels take them in.
    std::unique_ptr<std::int64_t[]> kernelTaps_;
    // Slots a kernel may read before them, the last length() - 1 inputs, oldest first, then room for a piece
    // of new ones and the slots a kernel may read past them.
    std::unique_ptr<std::int32_t[]> window_;
    const detail::CorrectionKernel* kernel_;
};

}  // namespace quadmira::decoder
