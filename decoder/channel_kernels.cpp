#include "decoder/channel_kernels.h"

#include <cstring>

#include "dsp/wrapping.h"

namespace quadmira::decoder::detail {
namespace {

// Eight 32-bit lanes with wrapping arithmetic; the compiler maps them to whatever the variant's target has.
typedef std::uint32_t Lanes __attribute__((vector_size(32)));
constexpr int kLanes = 8;
constexpr int kStep = 2 * kLanes;  // outputs per pass of a FIR: two accumulators hide the multiply latency

// out[n] = sum over j of taps[j] * in[n - j], for n = 0 .. count rounded up to kStep; `in` points at the
// chunk's first sample and has kTaps - 1 earlier ones before it.
template <int kTaps>
[[gnu::always_inline]] inline void firChunk(const std::int32_t* taps, const std::int32_t* in,
                                            std::int32_t* out, int count) {
    static_assert(kTaps <= kHistorySlots + 1);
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
template <int kTaps>
[[gnu::always_inline]] inline void firChunkPair(const std::int32_t* taps, const std::int32_t* inA,
                                                const std::int32_t* inB, std::int32_t* outA,
                                                std::int32_t* outB, int count) {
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
template <int kShort, int kLong>
[[gnu::always_inline]] inline void firChunkShared(const std::int32_t* shortTaps, const std::int32_t* longTaps,
                                                  const std::int32_t* in, std::int32_t* outShort,
                                                  std::int32_t* outLong, int count) {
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

// The carrier phase of carrierPhase() in decoder/sample_math.h, four at a time: the arctangent of the
// float-rounded components is approximated in double to within a few units in the last place, far closer
// than float resolution, so rounding it to float gives the float of the exact (library) arctangent unless
// it lies within a hair (2^-42 relative) of a float rounding boundary, or both components are 0; those
// few are marked kPhaseUnsure. Then 32768 * r / pi is evaluated exactly as the straightforward decoder does.
typedef double Doubles __attribute__((vector_size(32)));
typedef float Floats __attribute__((vector_size(16)));
typedef std::int32_t Ints __attribute__((vector_size(16)));
typedef std::int64_t Masks __attribute__((vector_size(32)));

// atan(t) / t as a polynomial in t^2 for |t| <= tan(pi/8) (Chebyshev fit, error below 1e-18), highest first.
constexpr double kAtanOverT[] = {
    -0x1.23b2f43074332p-6, 0x1.370013502ce8bp-5, -0x1.9c78a5c178b3ep-5, 0x1.def9aedb3ab13p-5,
    -0x1.10ea18e041aa8p-4, 0x1.3b10f097ffd10p-4, -0x1.745cf64894f5fp-4, 0x1.c71c70cb492c4p-4,
    -0x1.24924922593d1p-3, 0x1.9999999994656p-3, -0x1.555555555552fp-2, 0x1.0000000000000p+0,
};

[[gnu::always_inline]] inline void carrierPhasesBody(const std::int32_t* fI, const std::int32_t* fQ,
                                                     std::int32_t* phase, int count) {
    constexpr double kPi = 3.141592653589793;  // as the straightforward decoder has it
    constexpr double kTanEighthPi = 0.41421356237309503;
    for (int n = 0; n < count; n += 4) {
        Ints yi, xi;
        std::memcpy(&yi, fI + n, sizeof yi);
        std::memcpy(&xi, fQ + n, sizeof xi);
        const Doubles y = __builtin_convertvector(__builtin_convertvector(yi, Floats), Doubles);
        const Doubles x = __builtin_convertvector(__builtin_convertvector(xi, Floats), Doubles);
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
        const Floats r = __builtin_convertvector(a, Floats);
        const Floats below = __builtin_convertvector(a - margin, Floats);
        const Floats above = __builtin_convertvector(a + margin, Floats);
        const Doubles scaled = static_cast<double>(32768.0f) * __builtin_convertvector(r, Doubles) / kPi;
        const Ints value = __builtin_convertvector(scaled, Ints);
        const Ints unsure = (below != above) | ((yi == 0) & (xi == 0));
        const Ints result = unsure ? Ints{} + kPhaseUnsure : value;
        std::memcpy(phase + n, &result, sizeof result);
    }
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

[[gnu::always_inline]] inline void filterInputBody(ChunkSignals& s, const ChannelTables& t, int count) {
    firChunkShared<kBandPassTaps, kLowPassTaps>(t.carrierBandPass, t.sumLowPass, s.input + kHistorySlots,
                                                s.carrierBand, s.sumBand, count);
    mixChunk(s, t, count);
    firChunkPair<kLowPassTaps>(t.iqLowPass, s.inPhase + kHistorySlots, s.quadrature + kHistorySlots,
                               s.filteredI, s.filteredQ, count);
}

[[gnu::always_inline]] inline void filterPhaseStepsBody(ChunkSignals& s, const ChannelTables& t, int count) {
    firChunk<kLowPassTaps>(t.discLowPass, s.phaseStep + kHistorySlots, s.phaseStepLowPassed, count);
}

void filterInputGeneric(ChunkSignals& s, const ChannelTables& t, int count) {
    filterInputBody(s, t, count);
}
void filterPhaseStepsGeneric(ChunkSignals& s, const ChannelTables& t, int count) {
    filterPhaseStepsBody(s, t, count);
}

void carrierPhasesGeneric(const std::int32_t* fI, const std::int32_t* fQ, std::int32_t* phase, int count) {
    carrierPhasesBody(fI, fQ, phase, count);
}

[[gnu::target("avx2")]] void carrierPhasesAvx2(const std::int32_t* fI, const std::int32_t* fQ,
                                               std::int32_t* phase, int count) {
    carrierPhasesBody(fI, fQ, phase, count);
}

void matrixGeneric(ChunkSignals& s, const std::int32_t* diff, const std::int32_t* delayed,
                   std::int32_t separation, int count, std::int32_t* meterSums) {
    matrixBody(s, diff, delayed, separation, count, meterSums);
}

[[gnu::target("avx2")]] void matrixAvx2(ChunkSignals& s, const std::int32_t* diff,
                                        const std::int32_t* delayed, std::int32_t separation, int count,
                                        std::int32_t* meterSums) {
    matrixBody(s, diff, delayed, separation, count, meterSums);
}

[[gnu::target("avx2")]] void filterInputAvx2(ChunkSignals& s, const ChannelTables& t, int count) {
    filterInputBody(s, t, count);
}
[[gnu::target("avx2")]] void filterPhaseStepsAvx2(ChunkSignals& s, const ChannelTables& t, int count) {
    filterPhaseStepsBody(s, t, count);
}

constexpr ChannelKernels kGeneric{filterInputGeneric, filterPhaseStepsGeneric, carrierPhasesGeneric,
                                  matrixGeneric, "x86-64"};
constexpr ChannelKernels kAvx2{filterInputAvx2, filterPhaseStepsAvx2, carrierPhasesAvx2, matrixAvx2, "AVX2"};

}  // namespace

const ChannelKernels& genericKernels() {
    return kGeneric;
}
const ChannelKernels& avx2Kernels() {
    return kAvx2;
}

bool avx2Supported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

const ChannelKernels& bestKernels() {
    return avx2Supported() ? kAvx2 : kGeneric;
}

}  // namespace quadmira::decoder::detail
