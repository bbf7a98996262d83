#include "decoder/channel_kernels.h"

#include <cstring>
#include <vector>

#include "dsp/wrapping.h"

// Vector-typed helpers here are always inlined into the entry points of their own target, so no vector
// ever crosses a call boundary and the ABI notes about passing them do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quadmira::decoder::detail {
namespace {

// The bodies below work on vectors of kBytes (32 for plain x86-64 and AVX2, 64 for AVX-512) with wrapping
// 32-bit lanes; the compiler maps them to whatever the variant's target has. A FIR computes two vectors of
// outputs per pass, so that two accumulators hide the multiply latency.
#define QUADMIRA_LANES                                                \
    typedef std::uint32_t Lanes __attribute__((vector_size(kBytes))); \
    constexpr int kLanes = kBytes / 4;                                \
    constexpr int kStep = 2 * kLanes;

// out[n] = sum over j of taps[j] * in[n - j], for n = 0 .. count rounded up to kStep; `in` points at the
// chunk's first sample and has kTaps - 1 earlier ones before it.
template <int kBytes, int kTaps>
[[gnu::always_inline]] inline void firChunk(const std::int32_t* taps, const std::int32_t* in,
                                            std::int32_t* out, int count) {
    QUADMIRA_LANES
    static_assert(kTaps <= kHistorySlots + 1 && kChunkFrames % kStep == 0);
    for (int n = 0; n < count; n += kStep) {
        Lanes acc0 = {};
        Lanes acc1 = {};
        for (int j = 0; j < kTaps; ++j) {
            const auto t = static_cast<std::uint32_t>(taps[j]);
            Lanes a;
            Lanes b;
            std::memcpy(&a, in + n - j, sizeof a);
            std::memcpy(&b, in + n - j + kLanes, sizeof b);
            acc0 += a * t;
            acc1 += b * t;
        }
        std::memcpy(out + n, &acc0, sizeof acc0);
        std::memcpy(out + n + kLanes, &acc1, sizeof acc1);
    }
}

// Two filters with the same taps on two inputs, in one pass over the taps.
template <int kBytes, int kTaps>
[[gnu::always_inline]] inline void firChunkPair(const std::int32_t* taps, const std::int32_t* inA,
                                                const std::int32_t* inB, std::int32_t* outA,
                                                std::int32_t* outB, int count) {
    QUADMIRA_LANES
    for (int n = 0; n < count; n += kStep) {
        Lanes a0 = {}, a1 = {}, b0 = {}, b1 = {};
        for (int j = 0; j < kTaps; ++j) {
            const auto t = static_cast<std::uint32_t>(taps[j]);
            Lanes x0, x1, y0, y1;
            std::memcpy(&x0, inA + n - j, sizeof x0);
            std::memcpy(&x1, inA + n - j + kLanes, sizeof x1);
            std::memcpy(&y0, inB + n - j, sizeof y0);
            std::memcpy(&y1, inB + n - j + kLanes, sizeof y1);
            a0 += x0 * t;
            a1 += x1 * t;
            b0 += y0 * t;
            b1 += y1 * t;
        }
        std::memcpy(outA + n, &a0, sizeof a0);
        std::memcpy(outA + n + kLanes, &a1, sizeof a1);
        std::memcpy(outB + n, &b0, sizeof b0);
        std::memcpy(outB + n + kLanes, &b1, sizeof b1);
    }
}

// Carrier band-pass and sum low-pass read the same input: one pass over it feeds both filters.
template <int kBytes, int kShort, int kLong>
[[gnu::always_inline]] inline void firChunkShared(const std::int32_t* shortTaps, const std::int32_t* longTaps,
                                                  const std::int32_t* in, std::int32_t* outShort,
                                                  std::int32_t* outLong, int count) {
    QUADMIRA_LANES
    static_assert(kShort <= kLong);
    for (int n = 0; n < count; n += kStep) {
        Lanes s0 = {}, s1 = {}, l0 = {}, l1 = {};
        for (int j = 0; j < kLong; ++j) {
            Lanes x0, x1;
            std::memcpy(&x0, in + n - j, sizeof x0);
            std::memcpy(&x1, in + n - j + kLanes, sizeof x1);
            const auto tl = static_cast<std::uint32_t>(longTaps[j]);
            l0 += x0 * tl;
            l1 += x1 * tl;
            if (j < kShort) {
                const auto ts = static_cast<std::uint32_t>(shortTaps[j]);
                s0 += x0 * ts;
                s1 += x1 * ts;
            }
        }
        std::memcpy(outShort + n, &s0, sizeof s0);
        std::memcpy(outShort + n + kLanes, &s1, sizeof s1);
        std::memcpy(outLong + n, &l0, sizeof l0);
        std::memcpy(outLong + n + kLanes, &l1, sizeof l1);
    }
}

// I = ((a >> 16) * cos) >> 16 and Q likewise with sin, a the band-passed input; low 32 bits of each product.
[[gnu::always_inline]] inline void mixChunk(ChunkSignals& s, const ChannelTables& t, int count) {
    std::int32_t* inPhase = s.inPhase + kHistorySlots;
    std::int32_t* quadrature = s.quadrature + kHistorySlots;
    for (int base = 0; base < count; base += kCarrierPeriod) {
        for (int k = 0; k < kCarrierPeriod; ++k) {
            const auto a = static_cast<std::uint32_t>(s.carrierBand[base + k] >> 16);
            inPhase[base + k] =
                static_cast<std::int32_t>(a * static_cast<std::uint32_t>(t.carrierCos[k])) >> 16;
            quadrature[base + k] =
                static_cast<std::int32_t>(a * static_cast<std::uint32_t>(t.carrierSin[k])) >> 16;
        }
    }
}

// The carrier phase of carrierPhase() in decoder/sample_math.h, a vector at a time: the arctangent of the
// float-rounded components is approximated in double to within a few units in the last place, far closer
// than float resolution, so rounding it to float gives the float of the exact (library) arctangent unless
// it lies within a hair (2^-42 relative) of a float rounding boundary, or both components are 0; those
// few are marked kPhaseUnsure. Then 32768 * r / pi is evaluated exactly as the straightforward decoder does.

// atan(t) / t - 1 as t^2 times a polynomial in t^2 for |t| <= tan(pi/8) (Chebyshev fit of atan(t) / t,
// error below 1e-18), highest power first.
constexpr double kAtanOverT[] = {
    -0x1.23b2f43074332p-6, 0x1.370013502ce8bp-5, -0x1.9c78a5c178b3ep-5, 0x1.def9aedb3ab13p-5,
    -0x1.10ea18e041aa8p-4, 0x1.3b10f097ffd10p-4, -0x1.745cf64894f5fp-4, 0x1.c71c70cb492c4p-4,
    -0x1.24924922593d1p-3, 0x1.9999999994656p-3, -0x1.555555555552fp-2,
};

// Vector types of one width for the phase body; declared in each entry point with a literal width, as
// __builtin_convertvector does not take types that depend on a template parameter.
#define QUADMIRA_PHASE_VECTORS(kBytes)                               \
    typedef double Doubles __attribute__((vector_size(kBytes)));     \
    typedef std::int64_t Masks __attribute__((vector_size(kBytes))); \
    typedef float Floats __attribute__((vector_size(kBytes / 2)));   \
    typedef std::int32_t Ints __attribute__((vector_size(kBytes / 2)));

template <typename Doubles, typename Masks, typename Floats, typename Ints, typename Convert>
[[gnu::always_inline]] inline void carrierPhasesBody(const std::int32_t* fI, const std::int32_t* fQ,
                                                     std::int32_t* phase, int count, Convert convert) {
    constexpr int kLanes = sizeof(Doubles) / sizeof(double);
    static_assert(kChunkFrames % kLanes == 0);
    constexpr double kPi = 3.141592653589793;  // as the straightforward decoder has it
    constexpr double kTanEighthPi = 0.41421356237309503;
    for (int n = 0; n < count; n += kLanes) {
        Ints yi, xi;
        std::memcpy(&yi, fI + n, sizeof yi);
        std::memcpy(&xi, fQ + n, sizeof xi);
        const Doubles y = convert.toDoubles(yi);
        const Doubles x = convert.toDoubles(xi);
        const Doubles ay = y < 0 ? -y : y;
        const Doubles ax = x < 0 ? -x : x;
        // Octant reduction to |t| <= tan(pi/8). Both components are floats, so ay - ax and ay + ax are exact.
        const Masks low = ay <= ax * kTanEighthPi;   // angle below pi/8: t = ay / ax
        const Masks high = ay * kTanEighthPi >= ax;  // angle above 3pi/8: pi/2 - atan(ax / ay)
        const Doubles num = low ? ay : (high ? ax : ay - ax);
        Doubles den = low ? ax : (high ? ay : ay + ax);
        den = den == 0 ? Doubles{} + 1 : den;  // both components 0: marked unsure below; no 0 / 0 here
        const Doubles t = num / den;
        const Doubles s = t * t;
        Doubles p = s * kAtanOverT[0];
        for (int k = 1; k < 11; ++k) p = (p + kAtanOverT[k]) * s;
        const Doubles atanT = t + t * p;
        Doubles a = low ? atanT : (high ? (kPi / 2) - atanT : (kPi / 4) + atanT);
        a = x < 0 ? kPi - a : a;
        a = y < 0 ? -a : a;

        const Doubles margin = (a < 0 ? -a : a) * 0x1p-42;
        const Floats r = convert.toFloats(a);
        const Floats below = convert.toFloats(a - margin);
        const Floats above = convert.toFloats(a + margin);
        const Doubles scaled = static_cast<double>(32768.0f) * convert.toDoubles(r) / kPi;
        const Ints value = convert.toInts(scaled);
        const Ints unsure = (below != above) | ((yi == 0) & (xi == 0));
        const Ints result = unsure ? Ints{} + kPhaseUnsure : value;
        std::memcpy(phase + n, &result, sizeof result);
    }
}

// The conversions for carrierPhasesBody, written where the vector types are not dependent: an integer
// goes to float first (as carrierPhase() converts it), a double rounds to float or truncates to integer.
#define QUADMIRA_PHASE_CONVERSIONS                                                                       \
    struct {                                                                                             \
        [[gnu::always_inline]] Doubles toDoubles(Ints v) const {                                         \
            return __builtin_convertvector(__builtin_convertvector(v, Floats), Doubles);                 \
        }                                                                                                \
        [[gnu::always_inline]] Doubles toDoubles(Floats v) const {                                       \
            return __builtin_convertvector(v, Doubles);                                                  \
        }                                                                                                \
        [[gnu::always_inline]] Floats toFloats(Doubles v) const {                                        \
            return __builtin_convertvector(v, Floats);                                                   \
        }                                                                                                \
        [[gnu::always_inline]] Ints toInts(Doubles v) const { return __builtin_convertvector(v, Ints); } \
    }

[[gnu::always_inline]] inline void matrixBody(ChunkSignals& s, const std::int32_t* diff,
                                              const std::int32_t* delayed, std::int32_t separation, int count,
                                              std::int32_t* meterSums) {
    std::uint32_t frontSum = 0;
    std::uint32_t rearSum = 0;
    const auto scale = static_cast<std::uint32_t>(separation);
    for (int n = 0; n < count; ++n) {
        const std::uint32_t d = static_cast<std::uint32_t>(diff[n]) << 2;
        const std::uint32_t scaled = scale * static_cast<std::uint32_t>(delayed[n]);
        const auto front = static_cast<std::int32_t>(scaled + d);
        const auto rear = static_cast<std::int32_t>(scaled - d);
        s.front[n] = front;
        s.rear[n] = rear;
        // meterTerm(v) = (|v| / 96000) * 500 / 1000: the quotient is at most 22369 in size, so the product
        // never wraps and the term is that quotient halved toward zero.
        frontSum += static_cast<std::uint32_t>(dsp::wrapAbs(front) / 96000 / 2);
        rearSum += static_cast<std::uint32_t>(dsp::wrapAbs(rear) / 96000 / 2);
    }
    meterSums[0] = dsp::wrapAdd(meterSums[0], static_cast<std::int32_t>(frontSum));
    meterSums[1] = dsp::wrapAdd(meterSums[1], static_cast<std::int32_t>(rearSum));
}

template <int kBytes>
[[gnu::always_inline]] inline void filterInputBody(ChunkSignals& s, const ChannelTables& t, int count) {
    firChunkShared<kBytes, kBandPassTaps, kLowPassTaps>(
        t.carrierBandPass, t.sumLowPass, s.input + kHistorySlots, s.carrierBand, s.sumBand, count);
    mixChunk(s, t, count);
    firChunkPair<kBytes, kLowPassTaps>(t.iqLowPass, s.inPhase + kHistorySlots, s.quadrature + kHistorySlots,
                                       s.filteredI, s.filteredQ, count);
}

template <int kBytes>
[[gnu::always_inline]] inline void filterPhaseStepsBody(ChunkSignals& s, const ChannelTables& t, int count) {
    firChunk<kBytes, kLowPassTaps>(t.discLowPass, s.phaseStep + kHistorySlots, s.phaseStepLowPassed, count);
}

// One set of entry points per target; each only instantiates the bodies above for its vector width.
#define QUADMIRA_KERNELS(Suffix, kBytes, Target)                                                           \
    Target void filterInput##Suffix(ChunkSignals& s, const ChannelTables& t, int count) {                  \
        filterInputBody<kBytes>(s, t, count);                                                              \
    }                                                                                                      \
    Target void filterPhaseSteps##Suffix(ChunkSignals& s, const ChannelTables& t, int count) {             \
        filterPhaseStepsBody<kBytes>(s, t, count);                                                         \
    }                                                                                                      \
    Target void carrierPhases##Suffix(const std::int32_t* fI, const std::int32_t* fQ, std::int32_t* phase, \
                                      int count) {                                                         \
        QUADMIRA_PHASE_VECTORS(kBytes)                                                                     \
        QUADMIRA_PHASE_CONVERSIONS convert;                                                                \
        carrierPhasesBody<Doubles, Masks, Floats, Ints>(fI, fQ, phase, count, convert);                    \
    }                                                                                                      \
    Target void matrix##Suffix(ChunkSignals& s, const std::int32_t* diff, const std::int32_t* delayed,     \
                               std::int32_t separation, int count, std::int32_t* meterSums) {              \
        matrixBody(s, diff, delayed, separation, count, meterSums);                                        \
    }

QUADMIRA_KERNELS(Generic, 32, )
QUADMIRA_KERNELS(Avx2, 32, [[gnu::target("avx2")]])
QUADMIRA_KERNELS(Avx512, 64, [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw")]])

constexpr ChannelKernels kGeneric{filterInputGeneric, filterPhaseStepsGeneric, carrierPhasesGeneric,
                                  matrixGeneric, "x86-64"};
constexpr ChannelKernels kAvx2{filterInputAvx2, filterPhaseStepsAvx2, carrierPhasesAvx2, matrixAvx2, "AVX2"};
constexpr ChannelKernels kAvx512{filterInputAvx512, filterPhaseStepsAvx512, carrierPhasesAvx512, matrixAvx512,
                                 "AVX-512"};

bool avx512Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

std::vector<const ChannelKernels*> supportedKernels() {
    std::vector<const ChannelKernels*> variants{&kGeneric};
    if (avx2Supported()) variants.push_back(&kAvx2);
    if (avx512Supported()) variants.push_back(&kAvx512);
    return variants;
}

// Chosen once, without allocating: the first call may come from the live worker.
const ChannelKernels& bestKernels() {
    static const ChannelKernels& best = avx512Supported() ? kAvx512 : (avx2Supported() ? kAvx2 : kGeneric);
    return best;
}

}  // namespace quadmira::decoder::detail
