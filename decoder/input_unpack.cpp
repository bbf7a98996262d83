#include "decoder/input_unpack.h"

#include <array>
#include <cstring>

#include "decoder/block_decode.h"
#include "decoder/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quadmira::decoder::detail {
namespace {

// One 32-bit word per frame that stays inside the frame: the left sample's bytes and the next one (shifted
// out by the first shift), or the byte before the right sample's and its bytes (the low byte masked off).
// Four frames at a time in one vector; both shifts count below 32.
void unpackPlain(const std::uint8_t* frames, int channel, int gain, std::int32_t* x, int count) {
    typedef std::uint32_t Words __attribute__((vector_size(16)));
    typedef std::int32_t Ints __attribute__((vector_size(16)));
    const std::uint8_t* words = frames + (channel == 0 ? 0 : 2);
    const std::uint32_t mask = channel == 0 ? 0xFFFFFFFFu : 0xFFFFFF00u;
    const int toTop = channel == 0 ? 8 : 0;
    auto word = [words](int n) {
        std::uint32_t w;
        std::memcpy(&w, words + n * kCaptureFrameBytes, sizeof w);
        return w;
    };
    int n = 0;
    for (; n + 4 <= count; n += 4) {
        Words w = {word(n), word(n + 1), word(n + 2), word(n + 3)};
        w = ((w & mask) << toTop) << gain;
        const Ints v = (Ints)w >> 16;
        std::memcpy(x + n, &v, sizeof v);
    }
    for (; n < count; ++n) x[n] = static_cast<std::int32_t>(((word(n) & mask) << toTop) << gain) >> 16;
}

#if defined(__x86_64__)

// For 16 frames (96 bytes, in two registers): where each byte of the 16 words comes from. Word k of channel
// c is byte 0 (left zero by the mask) and the sample's three bytes 6k + 3c .. 6k + 3c + 2 above it.
struct VbmiIndex {
    std::array<std::array<std::uint8_t, 64>, 2> byChannel{};
};

constexpr VbmiIndex makeVbmiIndex() {
    VbmiIndex t;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 16; ++k)
            for (int b = 0; b < 3; ++b)
                t.byChannel[c][4 * k + 1 + b] = static_cast<std::uint8_t>(kCaptureFrameBytes * k + 3 * c + b);
    return t;
}

constexpr VbmiIndex kVbmiIndex = makeVbmiIndex();

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void unpackVbmi(const std::uint8_t* frames, int channel,
                                                               int gain, std::int32_t* x, int count) {
    // Shifted as GCC vectors: the intrinsics' shifts draw a false "may be used uninitialized" from GCC 12.
    typedef std::uint32_t Words __attribute__((vector_size(64)));
    typedef std::int32_t Ints __attribute__((vector_size(64)));
    const __m512i index = _mm512_loadu_si512(kVbmiIndex.byChannel[channel == 0 ? 0 : 1].data());
    constexpr __mmask64 kSampleBytes = 0xEEEEEEEEEEEEEEEEull;  // bytes 1..3 of each word
    int n = 0;
    for (; n + 16 <= count; n += 16) {
        const std::uint8_t* bytes = frames + n * kCaptureFrameBytes;
        // Bytes 0..63 and 64..95 of the 16 frames; the permute reads nothing of the second register's
        // upper half, which is left undefined.
        const __m512i low = _mm512_loadu_si512(bytes);
        const __m512i high =
            _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 64)));
        const Words words = (Words)_mm512_maskz_permutex2var_epi8(kSampleBytes, low, index, high) << gain;
        _mm512_storeu_si512(x + n, (__m512i)((Ints)words >> 16));
    }
    // The plain code after this must not find the upper halves of the vector registers in use.
    _mm256_zeroupper();
    unpackPlain(frames + n * kCaptureFrameBytes, channel, gain, x + n, count - n);
}

#endif

}  // namespace

std::vector<InputUnpacker> supportedInputUnpackers() {
    std::vector<InputUnpacker> unpackers{{unpackPlain, "plain"}};
#if defined(__x86_64__)
    if (cpuHasAvx512Vbmi()) unpackers.push_back({unpackVbmi, "AVX-512 VBMI"});
#endif
    return unpackers;
}

UnpackInputs bestInputUnpacker() {
#if defined(__x86_64__)
    static const UnpackInputs best = cpuHasAvx512Vbmi() ? unpackVbmi : unpackPlain;
    return best;
#else
    return unpackPlain;
#endif
}

}  // namespace quadmira::decoder::detail
