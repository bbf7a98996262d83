#include "decoder/sum_correction_kernels.h"

#include <immintrin.h>

#include "decoder/sum_correction.h"

namespace quadmira::decoder::detail {
namespace {

// The formula as written: one output at a time, one 64-bit product per tap.
void runGeneric(const std::int64_t* taps, int length, const std::int32_t* in, std::int32_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        std::uint64_t acc = std::uint64_t{1} << (kCorrectionShift - 1);
        for (int j = 0; j < length; ++j)
            acc += static_cast<std::uint64_t>(taps[j + 1] * static_cast<std::int64_t>(in[i - j]));
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(acc) >> kCorrectionShift)));
    }
}

// The vector variants compute 2 * W outputs per pass, W the number of 64-bit lanes, in two sums of W:
// "even" for outputs i, i + 2, .. and "odd" for i + 1, i + 3, ... The signed 32x32 -> 64 multiply
// (vpmuldq) reads the even 32-bit lanes of its input only, so the 2W inputs loaded from in[i - k] give
// x[i + 2m - k] in 64-bit lane m: tap k's term of even output i + 2m and tap k + 1's of odd output
// i + 2m + 1. One load thus serves two multiplies; k runs from -1 to length - 1, and the zeros around the
// taps stand for the terms that do not exist (tap -1, tap `length`).
//
// Each output keeps bits 24..55 of its sum, so a logical shift does what the arithmetic one does, and
// the odd outputs' bits land in the high half of their lanes by a shift left of 8.
static_assert(kCorrectionShift == 24);

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i addProducts256(__m256i sum, __m256i x,
                                                                          __m256i tap) {
    return _mm256_add_epi64(sum, _mm256_mul_epi32(x, tap));
}

// The 8 outputs of an even and an odd sum, in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i outputs256(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(_mm256_srli_epi64(even, kCorrectionShift),
                              _mm256_slli_epi64(odd, 32 - kCorrectionShift), 0xAA);
}

[[gnu::target("avx2")]] void runAvx2(const std::int64_t* taps, int length, const std::int32_t* in,
                                     std::int32_t* out, int count) {
    const __m256i half = _mm256_set1_epi64x(std::int64_t{1} << (kCorrectionShift - 1));
    int i = 0;
    // 16 outputs per pass where there are so many: each tap is fetched once for four sums.
    for (; i + 16 <= count; i += 16) {
        __m256i even0 = half, odd0 = half, even1 = half, odd1 = half;
        for (int k = -1; k < length; ++k) {
            const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - k));
            const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 8 - k));
            const __m256i tapK = _mm256_set1_epi64x(taps[k + 1]);
            const __m256i tapNext = _mm256_set1_epi64x(taps[k + 2]);
            even0 = addProducts256(even0, x0, tapK);
            odd0 = addProducts256(odd0, x0, tapNext);
            even1 = addProducts256(even1, x1, tapK);
            odd1 = addProducts256(odd1, x1, tapNext);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), outputs256(even0, odd0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), outputs256(even1, odd1));
    }
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; i < count; i += 8) {
        __m256i even = half;
        __m256i odd = half;
        for (int k = -1; k < length; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - k));
            even = addProducts256(even, x, _mm256_set1_epi64x(taps[k + 1]));
            odd = addProducts256(odd, x, _mm256_set1_epi64x(taps[k + 2]));
        }
        const __m256i y = outputs256(even, odd);
        if (count - i >= 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), y);
        else
            _mm256_maskstore_epi32(out + i, _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), laneIndex), y);
    }
}

// The zero-masked forms with every lane selected: the plain ones start from an undefined vector, which the
// compiler reports as uninitialised once they are inlined.
constexpr __mmask8 kAllLanes = 0xFF;

[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i addProducts512(__m512i sum, __m512i x,
                                                                             __m512i tap) {
    return _mm512_add_epi64(sum, _mm512_maskz_mul_epi32(kAllLanes, x, tap));
}

// The 16 outputs of an even and an odd sum, in order.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i outputs512(__m512i even, __m512i odd) {
    return _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srli_epi64(kAllLanes, even, kCorrectionShift),
                                   _mm512_maskz_slli_epi64(kAllLanes, odd, 32 - kCorrectionShift));
}

[[gnu::target("avx512f")]] void runAvx512(const std::int64_t* taps, int length, const std::int32_t* in,
                                          std::int32_t* out, int count) {
    static_assert(kCorrectionReadAhead >= 16);
    const __m512i half = _mm512_set1_epi64(std::int64_t{1} << (kCorrectionShift - 1));
    int i = 0;
    // 32 outputs per pass where there are so many: each tap is fetched once for four sums.
    for (; i + 32 <= count; i += 32) {
        __m512i even0 = half, odd0 = half, even1 = half, odd1 = half;
        for (int k = -1; k < length; ++k) {
            const __m512i x0 = _mm512_loadu_si512(in + i - k);
            const __m512i x1 = _mm512_loadu_si512(in + i + 16 - k);
            const __m512i tapK = _mm512_set1_epi64(taps[k + 1]);
            const __m512i tapNext = _mm512_set1_epi64(taps[k + 2]);
            even0 = addProducts512(even0, x0, tapK);
            odd0 = addProducts512(odd0, x0, tapNext);
            even1 = addProducts512(even1, x1, tapK);
            odd1 = addProducts512(odd1, x1, tapNext);
        }
        _mm512_storeu_si512(out + i, outputs512(even0, odd0));
        _mm512_storeu_si512(out + i + 16, outputs512(even1, odd1));
    }
    for (; i < count; i += 16) {
        __m512i even = half;
        __m512i odd = half;
        for (int k = -1; k < length; ++k) {
            const __m512i x = _mm512_loadu_si512(in + i - k);
            even = addProducts512(even, x, _mm512_set1_epi64(taps[k + 1]));
            odd = addProducts512(odd, x, _mm512_set1_epi64(taps[k + 2]));
        }
        const __m512i y = outputs512(even, odd);
        if (count - i >= 16)
            _mm512_storeu_si512(out + i, y);
        else
            _mm512_mask_storeu_epi32(out + i, static_cast<__mmask16>((1u << (count - i)) - 1), y);
    }
}

constexpr CorrectionKernel kGeneric{runGeneric, "x86-64"};
constexpr CorrectionKernel kAvx2{runAvx2, "AVX2"};
constexpr CorrectionKernel kAvx512{runAvx512, "AVX-512"};

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool avx512Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

}  // namespace

std::vector<const CorrectionKernel*> supportedCorrectionKernels() {
    std::vector<const CorrectionKernel*> variants{&kGeneric};
    if (avx2Supported()) variants.push_back(&kAvx2);
    if (avx512Supported()) variants.push_back(&kAvx512);
    return variants;
}

const CorrectionKernel& bestCorrectionKernel() {
    static const CorrectionKernel& best = avx512Supported() ? kAvx512 : avx2Supported() ? kAvx2 : kGeneric;
    return best;
}

}  // namespace quadmira::decoder::detail
