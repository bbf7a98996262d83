#include "decoder/output_pack.h"

#include <array>
#include <bit>
#include <cstring>

#include "decoder/block_decode.h"
#include "decoder/cpu_features.h"
#include "decoder/sample_math.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quadmira::decoder::detail {
namespace {

void packPlain(std::uint8_t* output, const std::int32_t* frontLeft, const std::int32_t* frontRight,
               const std::int32_t* rearLeft, const std::int32_t* rearRight, std::size_t frames) {
    if constexpr (std::endian::native == std::endian::little) {
        // A frame as one 8-byte and one 4-byte store: bytes 0..7 = FL, FR and the low two bytes of RL,
        // bytes 8..11 = the top byte of RL and RR.
        for (std::size_t n = 0; n < frames; ++n, output += kOutputFrameBytes) {
            const auto fl = static_cast<std::uint32_t>(frontLeft[n]) >> 8;
            const auto fr = static_cast<std::uint32_t>(frontRight[n]) >> 8;
            const auto rl = static_cast<std::uint32_t>(rearLeft[n]) >> 8;
            const auto rr = static_cast<std::uint32_t>(rearRight[n]) >> 8;
            const std::uint64_t low = fl | (std::uint64_t{fr} << 24) | (std::uint64_t{rl} << 48);
            const std::uint32_t high = (rl >> 16) | (rr << 8);
            std::memcpy(output, &low, sizeof low);
            std::memcpy(output + 8, &high, sizeof high);
        }
    } else {
        for (std::size_t n = 0; n < frames; ++n, output += kOutputFrameBytes) {
            writeSample24(output, frontLeft[n]);
            writeSample24(output + 3, frontRight[n]);
            writeSample24(output + 6, rearLeft[n]);
            writeSample24(output + 9, rearRight[n]);
        }
    }
}

#if defined(__x86_64__)

// Four frames: the 4x4 words transposed into one frame per register, each frame's upper three bytes of
// its words gathered into its first 12 bytes, and the four 12-byte frames joined into three registers.
[[gnu::target("ssse3")]] void packSsse3(std::uint8_t* output, const std::int32_t* frontLeft,
                                        const std::int32_t* frontRight, const std::int32_t* rearLeft,
                                        const std::int32_t* rearRight, std::size_t frames) {
    const __m128i upperBytes = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    std::size_t n = 0;
    for (; n + 4 <= frames; n += 4, output += 4 * kOutputFrameBytes) {
        const __m128i fl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frontLeft + n));
        const __m128i fr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frontRight + n));
        const __m128i rl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rearLeft + n));
        const __m128i rr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rearRight + n));
        const __m128i front01 = _mm_unpacklo_epi32(fl, fr);  // FL0 FR0 FL1 FR1
        const __m128i rear01 = _mm_unpacklo_epi32(rl, rr);
        const __m128i front23 = _mm_unpackhi_epi32(fl, fr);
        const __m128i rear23 = _mm_unpackhi_epi32(rl, rr);
        const __m128i f0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(front01, rear01), upperBytes);
        const __m128i f1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(front01, rear01), upperBytes);
        const __m128i f2 = _mm_shuffle_epi8(_mm_unpacklo_epi64(front23, rear23), upperBytes);
        const __m128i f3 = _mm_shuffle_epi8(_mm_unpackhi_epi64(front23, rear23), upperBytes);
        auto* out = reinterpret_cast<__m128i*>(output);
        _mm_storeu_si128(out, _mm_or_si128(f0, _mm_slli_si128(f1, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(f1, 4), _mm_slli_si128(f2, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(f2, 8), _mm_slli_si128(f3, 4)));
    }
    packPlain(output, frontLeft + n, frontRight + n, rearLeft + n, rearRight + n, frames - n);
}

// For 16 frames (192 bytes, three 64-byte registers): where each output byte comes from. Byte j of
// register k is byte 64k + j of the output: frame f = (64k + j) / 12, position r = (64k + j) % 12 in it,
// channel r / 3 (FL, FR, RL, RR), byte 1 + r % 3 of that channel's word 4f..4f + 3. A two-table byte
// permute picks FL/FR bytes (index + 64 for FR) and another RL/RR bytes; the mask chooses between them.
struct VbmiTables {
    std::array<std::array<std::uint8_t, 64>, 3> index{};
    std::array<std::uint64_t, 3> rearMask{};
};

constexpr VbmiTables makeVbmiTables() {
    VbmiTables t;
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 64; ++j) {
            const int pos = 64 * k + j;
            const int frame = pos / 12;
            const int channel = pos % 12 / 3;
            const int byte = 4 * frame + 1 + pos % 3;
            t.index[k][j] = static_cast<std::uint8_t>(byte + (channel % 2 == 1 ? 64 : 0));
            if (channel >= 2) t.rearMask[k] |= std::uint64_t{1} << j;
        }
    }
    return t;
}

constexpr VbmiTables kVbmiTables = makeVbmiTables();

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void packVbmi(
    std::uint8_t* output, const std::int32_t* frontLeft, const std::int32_t* frontRight,
    const std::int32_t* rearLeft, const std::int32_t* rearRight, std::size_t frames) {
    const __m512i index0 = _mm512_loadu_si512(kVbmiTables.index[0].data());
    const __m512i index1 = _mm512_loadu_si512(kVbmiTables.index[1].data());
    const __m512i index2 = _mm512_loadu_si512(kVbmiTables.index[2].data());
    std::size_t n = 0;
    for (; n + 16 <= frames; n += 16, output += 16 * kOutputFrameBytes) {
        const __m512i fl = _mm512_loadu_si512(frontLeft + n);
        const __m512i fr = _mm512_loadu_si512(frontRight + n);
        const __m512i rl = _mm512_loadu_si512(rearLeft + n);
        const __m512i rr = _mm512_loadu_si512(rearRight + n);
        const __m512i out0 =
            _mm512_mask_blend_epi8(kVbmiTables.rearMask[0], _mm512_permutex2var_epi8(fl, index0, fr),
                                   _mm512_permutex2var_epi8(rl, index0, rr));
        const __m512i out1 =
            _mm512_mask_blend_epi8(kVbmiTables.rearMask[1], _mm512_permutex2var_epi8(fl, index1, fr),
                                   _mm512_permutex2var_epi8(rl, index1, rr));
        const __m512i out2 =
            _mm512_mask_blend_epi8(kVbmiTables.rearMask[2], _mm512_permutex2var_epi8(fl, index2, fr),
                                   _mm512_permutex2var_epi8(rl, index2, rr));
        _mm512_storeu_si512(output, out0);
        _mm512_storeu_si512(output + 64, out1);
        _mm512_storeu_si512(output + 128, out2);
    }
    // The SSE code after this (the tail here, and whatever the caller runs next) must not find the upper
    // halves of the vector registers in use: on Intel cores every SSE instruction would then wait on them.
    _mm256_zeroupper();
    packSsse3(output, frontLeft + n, frontRight + n, rearLeft + n, rearRight + n, frames - n);
}

bool ssse3Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#endif

}  // namespace

std::vector<OutputPacker> supportedOutputPackers() {
    std::vector<OutputPacker> packers{{packPlain, "plain"}};
#if defined(__x86_64__)
    if (ssse3Supported()) packers.push_back({packSsse3, "SSSE3"});
    if (ssse3Supported() && cpuHasAvx512Vbmi()) packers.push_back({packVbmi, "AVX-512 VBMI"});
#endif
    return packers;
}

PackOutputFrames bestOutputPacker() {
#if defined(__x86_64__)
    static const PackOutputFrames best =
        !ssse3Supported() ? packPlain : (cpuHasAvx512Vbmi() ? packVbmi : packSsse3);
    return best;
#else
    return packPlain;
#endif
}

}  // namespace quadmira::decoder::detail
