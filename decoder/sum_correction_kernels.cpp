#include "decoder/sum_correction_kernels.h"

#include <immintrin.h>

#include <cstring>

#include "decoder/sum_correction.h"

// The vector helpers below are always inlined into the entry points of their own target, so no vector ever
// crosses a call boundary and the ABI notes about passing them do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// The vector variants compute 2 * W outputs per vector, W the number of 64-bit lanes, in two sums of W:
// "even" for outputs i, i + 2, .. and "odd" for i + 1, i + 3, ... The signed 32x32 -> 64 multiply
// (vpmuldq) reads the even 32-bit lanes of its input only, so the 2W inputs loaded from in[i - k] give
// x[i + 2m - k] in 64-bit lane m: tap k's term of even output i + 2m and tap k + 1's of odd output
// i + 2m + 1. The windows run from in[i + 1] (k = -1) to in[i - length + 1], in pairs: the odd 32-bit
// lanes of the inputs loaded for tap k + 1, moved down, are those for tap k; so one load (most of them
// across two cache lines) and a shuffle serve four multiplies. The zeros around the taps stand for the
// terms that do not exist (tap -1, taps `length` and `length + 1`).
//
// Each output keeps bits 24..55 of its sum, so a logical shift does what the arithmetic one does, and
// the odd outputs' bits land in the high half of their lanes by a shift left of 8.
static_assert(kCorrectionShift == 24);

struct Avx2 {
    using Vector = __m256i;
    static constexpr int kInputs = 8;  // 32-bit lanes
    [[gnu::target("avx2")]] static Vector load(const std::int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    [[gnu::target("avx2")]] static Vector broadcast(std::int64_t v) { return _mm256_set1_epi64x(v); }
    [[gnu::target("avx2")]] static Vector oddDown(Vector x) { return _mm256_shuffle_epi32(x, 0xF5); }
    [[gnu::target("avx2")]] static Vector addProducts(Vector sum, Vector x, Vector tap) {
        return _mm256_add_epi64(sum, _mm256_mul_epi32(x, tap));
    }
    [[gnu::target("avx2")]] static void storeOutputs(std::int32_t* out, Vector even, Vector odd) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_blend_epi32(_mm256_srli_epi64(even, kCorrectionShift),
                                               _mm256_slli_epi64(odd, 32 - kCorrectionShift), 0xAA));
    }
};

// The zero-masked forms with every lane selected: the plain ones start from an undefined vector, which the
// compiler reports as uninitialised once they are inlined.
struct Avx512 {
    using Vector = __m512i;
    static constexpr int kInputs = 16;
    static constexpr __mmask8 kAll = 0xFF;
    [[gnu::target("avx512f")]] static Vector load(const std::int32_t* p) { return _mm512_loadu_si512(p); }
    [[gnu::target("avx512f")]] static Vector broadcast(std::int64_t v) { return _mm512_set1_epi64(v); }
    [[gnu::target("avx512f")]] static Vector oddDown(Vector x) {
        return _mm512_maskz_shuffle_epi32(0xFFFF, x, static_cast<_MM_PERM_ENUM>(0xF5));
    }
    [[gnu::target("avx512f")]] static Vector addProducts(Vector sum, Vector x, Vector tap) {
        return _mm512_add_epi64(sum, _mm512_maskz_mul_epi32(kAll, x, tap));
    }
    [[gnu::target("avx512f")]] static void storeOutputs(std::int32_t* out, Vector even, Vector odd) {
        _mm512_storeu_si512(
            out, _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srli_epi64(kAll, even, kCorrectionShift),
                                         _mm512_maskz_slli_epi64(kAll, odd, 32 - kCorrectionShift)));
    }
};

// kGroups vectors of outputs, out[0 ..], from in[-length] .. in[kGroups * Isa::kInputs - 1].
template <class Isa, int kGroups>
[[gnu::always_inline]] inline void vectorPass(const std::int64_t* taps, int length, const std::int32_t* in,
                                              std::int32_t* out) {
    using Vector = typename Isa::Vector;
    Vector even[kGroups], odd[kGroups];
    for (int g = 0; g < kGroups; ++g)
        even[g] = odd[g] = Isa::broadcast(std::int64_t{1} << (kCorrectionShift - 1));
    for (int k = -1; k < length; k += 2) {
        const Vector tapK = Isa::broadcast(taps[k + 1]);
        const Vector tapK1 = Isa::broadcast(taps[k + 2]);
        const Vector tapK2 = Isa::broadcast(taps[k + 3]);
        for (int g = 0; g < kGroups; ++g) {
            Vector x = Isa::load(in + g * Isa::kInputs - k - 1);
            // Kept in a register: folded into each multiply, the load would be made twice.
            __asm__("" : "+v"(x));
            const Vector y = Isa::oddDown(x);
            even[g] = Isa::addProducts(even[g], y, tapK);
            odd[g] = Isa::addProducts(odd[g], y, tapK1);
            even[g] = Isa::addProducts(even[g], x, tapK1);
            odd[g] = Isa::addProducts(odd[g], x, tapK2);
        }
    }
    for (int g = 0; g < kGroups; ++g) Isa::storeOutputs(out + g * Isa::kInputs, even[g], odd[g]);
}

// kGroups vectors of outputs at a time where there are so many (they share the tap broadcasts; four measured
// fastest with 64 taps), then one, then the last few.
template <class Isa, int kGroups>
[[gnu::always_inline]] inline void vectorRun(const std::int64_t* taps, int length, const std::int32_t* in,
                                             std::int32_t* out, int count) {
    static_assert(kCorrectionReadAhead >= Isa::kInputs - 1);
    constexpr int kBlock = kGroups * Isa::kInputs;
    int i = 0;
    for (; i + kBlock <= count; i += kBlock) vectorPass<Isa, kGroups>(taps, length, in + i, out + i);
    for (; i + Isa::kInputs <= count; i += Isa::kInputs) vectorPass<Isa, 1>(taps, length, in + i, out + i);
    if (i < count) {
        std::int32_t rest[Isa::kInputs];
        vectorPass<Isa, 1>(taps, length, in + i, rest);
        std::memcpy(out + i, rest, sizeof(std::int32_t) * static_cast<std::size_t>(count - i));
    }
}

[[gnu::target("avx2")]] void runAvx2(const std::int64_t* taps, int length, const std::int32_t* in,
                                     std::int32_t* out, int count) {
    vectorRun<Avx2, 4>(taps, length, in, out, count);
}

[[gnu::target("avx512f")]] void runAvx512(const std::int64_t* taps, int length, const std::int32_t* in,
                                          std::int32_t* out, int count) {
    vectorRun<Avx512, 4>(taps, length, in, out, count);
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
