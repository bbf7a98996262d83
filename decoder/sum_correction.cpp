/*
 * Checks correction taps and turns any fault into a message for the user, then runs one side's FIR
 * over its input in pieces of at most kPiece samples. The constructor checks the taps, lays them
 * out zero-padded for the chosen kernel and sizes a window. apply copies each piece in after the
 * last length() - 1 inputs, runs the kernel, then slides those inputs down, so the history carries
 * from one call to the next.
 */
#include "decoder/sum_correction.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "decoder/sum_correction_kernels.h"

namespace quadmira::decoder {

std::string SumCorrection::problem() const {
    for (int side = 0; side < 2; ++side) {
        const std::string name = side == 0 ? "left side" : "right side";
        const auto& t = taps[side];
        if (t.empty()) return name + ": no taps";
        if (t.size() > static_cast<std::size_t>(kCorrectionMaxTaps))
            return name + ": " + std::to_string(t.size()) + " taps, at most " +
                   std::to_string(kCorrectionMaxTaps);
        for (std::size_t j = 0; j < t.size(); ++j)
            if (t[j] <= -kCorrectionTapLimit || t[j] >= kCorrectionTapLimit)
                return name + ": tap " + std::to_string(j) + " (" + std::to_string(t[j]) +
                       ") is out of range (its magnitude must be below 2^30)";
    }
    return {};
}

namespace {

// The taps, once they are known to be usable (the filter's arithmetic relies on the limits).
std::vector<std::int32_t> usableTaps(std::span<const std::int32_t> taps) {
    SumCorrection check;
    // The right side gets one unity tap, which always passes, so any problem found concerns these
    // taps and is reported as the left side's.
    check.taps = {std::vector<std::int32_t>(taps.begin(), taps.end()),
                  std::vector<std::int32_t>{kCorrectionUnity}};
    if (const std::string problem = check.problem(); !problem.empty()) throw std::invalid_argument(problem);
    return std::move(check.taps[0]);
}

}  // namespace

SumCorrectionFilter::SumCorrectionFilter(std::span<const std::int32_t> taps)
    : SumCorrectionFilter(taps, detail::bestCorrectionKernel()) {}

SumCorrectionFilter::SumCorrectionFilter(std::span<const std::int32_t> taps,
                                         const detail::CorrectionKernel& kernel)
    : taps_(usableTaps(taps)),
      kernelTaps_(std::make_unique<std::int64_t[]>(taps_.size() + detail::kCorrectionTapPadding)),
      window_(std::make_unique<std::int32_t[]>(detail::kCorrectionReadBehind + taps_.size() - 1 + kPiece +
                                               detail::kCorrectionReadAhead)),
      kernel_(&kernel) {
    // Slot 0 and the last two slots keep the zeros from make_unique, giving the kernel layout 0,
    // taps, 0, 0.
    std::copy(taps_.begin(), taps_.end(), kernelTaps_.get() + 1);
}

void SumCorrectionFilter::apply(const std::int32_t* in, std::int32_t* out, int count) {
    const int history = length() - 1;
    // The offset leaves kCorrectionReadBehind slots before the oldest input, so a kernel reading
    // before it stays inside the buffer.
    std::int32_t* window = window_.get() + detail::kCorrectionReadBehind;
    while (count > 0) {
        const int n = std::min(count, kPiece);
        // The piece is copied in before the kernel writes out, which is why in and out may be the
        // same buffer.
        std::memcpy(window + history, in, sizeof(std::int32_t) * static_cast<std::size_t>(n));
        kernel_->run(kernelTaps_.get(), length(), window + history, out, n);
        // Keeps the newest `history` inputs at the front. With length 3 and n = 256, window[0..1]
        // becomes window[256..257].
        std::memmove(window, window + n, sizeof(std::int32_t) * static_cast<std::size_t>(history));
        in += n;
        out += n;
        count -= n;
    }
}

}  // namespace quadmira::decoder
