#include "decoder/channel_kernels.h"

#include <cstring>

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

[[gnu::target("avx2")]] void filterInputAvx2(ChunkSignals& s, const ChannelTables& t, int count) {
    filterInputBody(s, t, count);
}
[[gnu::target("avx2")]] void filterPhaseStepsAvx2(ChunkSignals& s, const ChannelTables& t, int count) {
    filterPhaseStepsBody(s, t, count);
}

constexpr ChannelKernels kGeneric{filterInputGeneric, filterPhaseStepsGeneric, "x86-64"};
constexpr ChannelKernels kAvx2{filterInputAvx2, filterPhaseStepsAvx2, "AVX2"};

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
