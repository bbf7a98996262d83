#pragma once
// The sum correction's FIR in variants for plain x86-64, AVX2 and AVX-512, chosen once at run time. Every
// variant gives the same bits: the sum of the 64-bit products is taken modulo 2^64, where the order of the
// additions does not matter, and the output keeps bits 24..55 of it.
#include <cstdint>
#include <vector>

namespace quadmira::decoder::detail {

// Inputs a kernel may read past the last one it filters (their outputs are computed and thrown away) and
// before the oldest one it needs (their terms are multiplied by zero), so the buffer it reads from must hold
// that many more slots, of any value.
inline constexpr int kCorrectionReadAhead = 16;
inline constexpr int kCorrectionReadBehind = 1;
// The zeros around the taps in the form the kernels take them: one before, two after.
inline constexpr int kCorrectionTapPadding = 3;

struct CorrectionKernel {
    // out[i] for i < count: (2^23 + sum over j < length of taps[j + 1] * in[i - j]) >> 24, low 32 bits.
    // `taps` holds length + kCorrectionTapPadding values: 0, the taps (tap 0 first) sign-extended, 0, 0;
    // in[-(length - 1) - kCorrectionReadBehind] .. in[count - 1 + kCorrectionReadAhead] must be readable.
    // out must not overlap in.
    void (*run)(const std::int64_t* taps, int length, const std::int32_t* in, std::int32_t* out, int count);
    const char* name;
};

// The plain variant first, then every one this processor runs.
std::vector<const CorrectionKernel*> supportedCorrectionKernels();
// The fastest of those; chosen once, without allocating.
const CorrectionKernel& bestCorrectionKernel();

}  // namespace quadmira::decoder::detail
