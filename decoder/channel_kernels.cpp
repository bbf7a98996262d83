#include "decoder/channel_kernels.h"

#include <immintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "decoder/sample_math.h"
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

// firChunk for taps that read the same backwards (taps[j] == taps[kTaps - 1 - j], kTaps odd): the two
// inputs that share a tap are added first, t*a + t*b == t*(a + b) modulo 2^32, which halves the products.
template <int kBytes, int kTaps>
[[gnu::always_inline]] inline void firChunkFolded(const std::int32_t* taps, const std::int32_t* in,
                                                  std::int32_t* out, int count) {
    QUADMIRA_LANES
    static_assert(kTaps % 2 == 1);
    constexpr int kMiddle = kTaps / 2;
    for (int n = 0; n < count; n += kStep) {
        Lanes acc0, acc1;
        {
            const auto t = static_cast<std::uint32_t>(taps[kMiddle]);
            std::memcpy(&acc0, in + n - kMiddle, sizeof acc0);
            std::memcpy(&acc1, in + n - kMiddle + kLanes, sizeof acc1);
            acc0 *= t;
            acc1 *= t;
        }
        for (int j = 0; j < kMiddle; ++j) {
            const auto t = static_cast<std::uint32_t>(taps[j]);
            Lanes a0, a1, b0, b1;
            std::memcpy(&a0, in + n - j, sizeof a0);
            std::memcpy(&a1, in + n - j + kLanes, sizeof a1);
            std::memcpy(&b0, in + n - (kTaps - 1 - j), sizeof b0);
            std::memcpy(&b1, in + n - (kTaps - 1 - j) + kLanes, sizeof b1);
            acc0 += (a0 + b0) * t;
            acc1 += (a1 + b1) * t;
        }
        std::memcpy(out + n, &acc0, sizeof acc0);
        std::memcpy(out + n + kLanes, &acc1, sizeof acc1);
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

// The FIR inputs are nearly always 16-bit values (x is a 32-bit word shifted right 16, I and Q are 32-bit
// products shifted right 16, phase steps lie within -32768 .. 32767 but for +32768), and so are the Q16
// taps. Then a signed 16x16 multiply-add of two neighbouring inputs with two neighbouring taps
// (pmaddwd) gives t[j]*x[n-j] + t[j+1]*x[n-j-1] in one 32-bit lane: each product is exact and the pair's
// sum wraps modulo 2^32 like every other sum here, so the result keeps every bit while taking half the
// multiplies, each cheaper than a 32-bit one. Folding symmetric taps does not mix with this (x[a] + x[b]
// needs 17 bits), and multiplying every pair is the faster of the two. Windows or taps that do not fit
// 16 bits take the 32-bit way.
typedef std::uint32_t PairLanes32 __attribute__((vector_size(32)));
typedef std::uint32_t PairLanes64 __attribute__((vector_size(64)));

// madd(a, b): each 32-bit lane's two 16-bit halves of a times those of b, summed; maddAdd(acc, a, b) adds
// that to acc.
struct MaddGeneric {
    using Lanes = PairLanes32;
    static constexpr bool kByWindow = true;  // see firPairsPasses
    [[gnu::always_inline]] static Lanes maddAdd(Lanes acc, Lanes a, Lanes b) { return acc + madd(a, b); }
    [[gnu::always_inline]] static Lanes madd(Lanes a, Lanes b) {
        __m128i x[2], y[2];
        std::memcpy(x, &a, sizeof x);
        std::memcpy(y, &b, sizeof y);
        x[0] = _mm_madd_epi16(x[0], y[0]);
        x[1] = _mm_madd_epi16(x[1], y[1]);
        Lanes sum;
        std::memcpy(&sum, x, sizeof sum);
        return sum;
    }
};

struct MaddAvx2 {
    using Lanes = PairLanes32;
    static constexpr bool kByWindow = false;
    [[gnu::target("avx2")]] static Lanes madd(Lanes a, Lanes b) {
        return (Lanes)_mm256_madd_epi16((__m256i)a, (__m256i)b);
    }
    [[gnu::target("avx2")]] static Lanes maddAdd(Lanes acc, Lanes a, Lanes b) { return acc + madd(a, b); }
};

struct MaddAvx512 {
    using Lanes = PairLanes64;
    static constexpr bool kByWindow = false;
    [[gnu::target("avx512f,avx512bw")]] static Lanes madd(Lanes a, Lanes b) {
        return (Lanes)_mm512_madd_epi16((__m512i)a, (__m512i)b);
    }
    [[gnu::target("avx512f,avx512bw")]] static Lanes maddAdd(Lanes acc, Lanes a, Lanes b) {
        return acc + madd(a, b);
    }
};

// With VNNI the multiply-add and the addition to the sum are one instruction (the sum wraps the same way).
struct MaddAvx512Vnni {
    using Lanes = PairLanes64;
    static constexpr bool kByWindow = true;
    [[gnu::target("avx512f,avx512bw,avx512vnni")]] static Lanes maddAdd(Lanes acc, Lanes a, Lanes b) {
        return (Lanes)_mm512_dpwssd_epi32((__m512i)acc, (__m512i)a, (__m512i)b);
    }
};

inline constexpr int kPairHistory = kLowPassTaps - 1;  // earlier inputs any of the filters reads
inline constexpr int kMaxTapPairs = (kLowPassTaps + 1) / 2;

// A chunk's inputs as pairs: pairs[kHistorySlots + n] holds x[n] in its low 16 bits and x[n - 1] in its
// high 16 bits, for n = -kPairHistory .. count rounded up to the vectors of a FIR pass.
struct PairBuffer {
    alignas(64) std::uint32_t words[kHistorySlots + kChunkFrames];
    std::uint32_t* chunk() { return words + kHistorySlots; }
};

// Tap pairs (t[j] low, t[j + 1] high) for j = 0, 2, 4, ..., a missing last tap taken as 0.
struct TapPairs {
    std::uint32_t words[kMaxTapPairs];
};

// Whether every value of values[0 .. count-1] fits 16 bits.
template <typename Lanes>
[[gnu::always_inline]] inline bool allFitInt16(const std::int32_t* values, int count) {
    constexpr int kLanes = sizeof(Lanes) / 4;
    Lanes outside = {};
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        Lanes v;
        std::memcpy(&v, values + k, sizeof v);
        outside |= (v + 0x8000u) & 0xFFFF0000u;
    }
    std::uint32_t rest = 0;
    for (; k < count; ++k) rest |= (static_cast<std::uint32_t>(values[k]) + 0x8000u) & 0xFFFF0000u;
    for (int lane = 0; lane < kLanes; ++lane) rest |= outside[lane];
    return rest == 0;
}

// The tap pairs of `taps`, or false if some tap does not fit 16 bits. Taps go through a zero-padded copy
// read as 64-bit words (t[j] low, t[j + 1] high), a form the compiler vectorises.
template <int kTaps>
[[gnu::always_inline]] inline bool makeTapPairs(const std::int32_t* taps, TapPairs& pairs) {
    constexpr int kPairs = (kTaps + 1) / 2;
    std::uint64_t twoTaps[kPairs] = {};
    std::memcpy(twoTaps, taps, sizeof(std::int32_t) * kTaps);
    std::uint32_t outside = 0;
    for (int k = 0; k < kPairs; ++k) {
        const auto low = static_cast<std::uint32_t>(twoTaps[k]);
        const auto high = static_cast<std::uint32_t>(twoTaps[k] >> 32);
        outside |= ((low + 0x8000u) | (high + 0x8000u)) & 0xFFFF0000u;
        pairs.words[k] = (low & 0xFFFFu) | (high << 16);
    }
    return outside == 0;
}

// Outputs per FIR pass: four vectors per filter, so that one tap broadcast feeds several multiply-adds.
template <typename Madd>
constexpr int kPairPassFrames = 4 * static_cast<int>(sizeof(typename Madd::Lanes) / 4);

constexpr int roundUpTo(int count, int step) {
    return (count + step - 1) / step * step;
}

// Fills `pairs` from in[-kPairHistory - 1 .. count rounded up - 1] (`in` at the chunk's first sample).
template <typename Madd>
[[gnu::always_inline]] inline void makeInputPairs(const std::int32_t* in, PairBuffer& pairs, int count) {
    using Lanes = typename Madd::Lanes;
    constexpr int kLanes = sizeof(Lanes) / 4;
    static_assert(kChunkFrames % kPairPassFrames<Madd> == 0 && kPairHistory + 1 <= kHistorySlots);
    std::uint32_t* out = pairs.chunk();
    auto block = [in, out](int n) {
        Lanes now, before;
        std::memcpy(&now, in + n, sizeof now);
        std::memcpy(&before, in + n - 1, sizeof before);
        const Lanes p = (now & 0xFFFFu) | (before << 16);
        std::memcpy(out + n, &p, sizeof p);
    };
    // From the end down, then one block that starts exactly at the oldest pair needed, overlapping.
    for (int n = roundUpTo(count, kPairPassFrames<Madd>) - kLanes; n > -kPairHistory; n -= kLanes) block(n);
    block(-kPairHistory);
}

// The FIRs over pairs in window order visit a pass's input vectors by the residue r of the pair index p
// modulo kPeriod (pairs per vector width): the window of output vector v for pair p = r + kPeriod * m starts
// at n + kLanes * (v - m) - 2r, so each unaligned vector loaded serves every (v, m) with the same v - m, up
// to three multiply-adds per load instead of one. With VNNI's one-instruction multiply-add, loads that
// straddle two cache lines are what holds the tap-by-tap order back; with a separate addition it stays the
// faster one (firPairsPassByTap). The sums wrap modulo 2^32, so their order does not change a bit.
template <typename Madd>
constexpr int kPairPeriod = static_cast<int>(sizeof(typename Madd::Lanes) / 4) / 2;

// acc[v] += the products of pairs p = r + kPeriod * m (p < kPairs) with the input vector loaded at
// n + kLanes * k - 2r, for every v with v - m = k.
template <typename Madd, int kPairs, int kResidue, int kShift, int kV>
[[gnu::always_inline]] inline void addWindowTo(typename Madd::Lanes* acc, typename Madd::Lanes x,
                                               const typename Madd::Lanes* taps) {
    constexpr int m = kV - kShift;
    if constexpr (m >= 0 && kResidue + kPairPeriod<Madd> * m < kPairs)
        acc[kV] = Madd::maddAdd(acc[kV], x, taps[m]);
}

template <typename Madd, int kPairs, int kResidue, int kShift, int... kV>
[[gnu::always_inline]] inline void addWindowEach(std::integer_sequence<int, kV...>, typename Madd::Lanes* acc,
                                                 typename Madd::Lanes x, const typename Madd::Lanes* taps) {
    (addWindowTo<Madd, kPairs, kResidue, kShift, kV>(acc, x, taps), ...);
}

template <typename Madd, int kPairs, int kVectors, int kResidue, int kShift>
[[gnu::always_inline]] inline void addWindow(typename Madd::Lanes* acc, typename Madd::Lanes x,
                                             const typename Madd::Lanes* taps) {
    addWindowEach<Madd, kPairs, kResidue, kShift>(std::make_integer_sequence<int, kVectors>{}, acc, x, taps);
}

// Tap pairs r, r + kPeriod, ... of one residue, broadcast (0 past the filter's last pair). Built lane
// by lane from constant indices, not in a loop: GCC 12 at -O2 vectorised that loop wrongly (the taps of a
// filter shorter than the other came out wrong), which -O3 and -fno-tree-vectorize did not.
template <typename Madd, int kPairs, int kResidue, int kRepeats>
struct ResidueTaps {
    using Lanes = typename Madd::Lanes;
    Lanes lanes[kRepeats];

    template <int kM>
    [[gnu::always_inline]] static Lanes tap(const TapPairs& taps) {
        constexpr int p = kResidue + kPairPeriod<Madd> * kM;
        if constexpr (p < kPairs)
            return Lanes{} + taps.words[p];
        else
            return Lanes{};
    }
    template <int... kM>
    [[gnu::always_inline]] ResidueTaps(std::integer_sequence<int, kM...>, const TapPairs& taps)
        : lanes{tap<kM>(taps)...} {}
    [[gnu::always_inline]] explicit ResidueTaps(const TapPairs& taps)
        : ResidueTaps(std::make_integer_sequence<int, kRepeats>{}, taps) {}
};

// Input vector k of a residue's window (see addWindow) into both filters' sums; with kOneInput both read
// the same vector, loaded once.
template <typename Madd, int kPairsA, int kPairsB, int kVectors, int kResidue, int kRepeats, bool kTwo,
          bool kOneInput, int kK>
[[gnu::always_inline]] inline void windowVector(const ResidueTaps<Madd, kPairsA, kResidue, kRepeats>& ta,
                                                const ResidueTaps<Madd, kPairsB, kResidue, kRepeats>& tb,
                                                const std::uint32_t* inA, const std::uint32_t* inB,
                                                typename Madd::Lanes* a, typename Madd::Lanes* b) {
    using Lanes = typename Madd::Lanes;
    constexpr int kLanes = sizeof(Lanes) / 4;
    constexpr int k = kK - (kRepeats - 1);
    Lanes x;
    std::memcpy(&x, inA + kLanes * k - 2 * kResidue, sizeof x);
    addWindow<Madd, kPairsA, kVectors, kResidue, k>(a, x, ta.lanes);
    if constexpr (kTwo) {
        Lanes y = x;
        if constexpr (!kOneInput) std::memcpy(&y, inB + kLanes * k - 2 * kResidue, sizeof y);
        addWindow<Madd, kPairsB, kVectors, kResidue, k>(b, y, tb.lanes);
    }
}

template <typename Madd, int kPairsA, int kPairsB, int kVectors, int kResidue, int kRepeats, bool kTwo,
          bool kOneInput, int... kK>
[[gnu::always_inline]] inline void windowVectors(std::integer_sequence<int, kK...>,
                                                 const ResidueTaps<Madd, kPairsA, kResidue, kRepeats>& ta,
                                                 const ResidueTaps<Madd, kPairsB, kResidue, kRepeats>& tb,
                                                 const std::uint32_t* inA, const std::uint32_t* inB,
                                                 typename Madd::Lanes* a, typename Madd::Lanes* b) {
    (windowVector<Madd, kPairsA, kPairsB, kVectors, kResidue, kRepeats, kTwo, kOneInput, kK>(ta, tb, inA, inB,
                                                                                             a, b),
     ...);
}

// One residue r of a pass: its tap pairs broadcast once, then every input vector they read, once each
// (vector k = v - m runs from -(repeats - 1) to kVectors - 1).
template <typename Madd, int kPairsA, int kPairsB, int kVectors, bool kTwo, bool kOneInput, int kResidue>
[[gnu::always_inline]] inline void firPairsResidue(const TapPairs& tapsA, const TapPairs& tapsB,
                                                   const std::uint32_t* inA, const std::uint32_t* inB,
                                                   typename Madd::Lanes* a, typename Madd::Lanes* b) {
    constexpr int kPeriod = kPairPeriod<Madd>;
    constexpr int kPairsMost = kTwo && kPairsB > kPairsA ? kPairsB : kPairsA;
    constexpr int kRepeats = kResidue < kPairsMost ? (kPairsMost - 1 - kResidue) / kPeriod + 1 : 0;
    if constexpr (kRepeats > 0) {
        const ResidueTaps<Madd, kPairsA, kResidue, kRepeats> ta(tapsA);
        const ResidueTaps<Madd, kPairsB, kResidue, kRepeats> tb(tapsB);
        windowVectors<Madd, kPairsA, kPairsB, kVectors, kResidue, kRepeats, kTwo, kOneInput>(
            std::make_integer_sequence<int, kVectors + kRepeats - 1>{}, ta, tb, inA, inB, a, b);
    }
}

template <typename Madd, int kPairsA, int kPairsB, int kVectors, bool kTwo, bool kOneInput, int... kR>
[[gnu::always_inline]] inline void firPairsPass(std::integer_sequence<int, kR...>, const TapPairs& tapsA,
                                                const TapPairs& tapsB, const std::uint32_t* inA,
                                                const std::uint32_t* inB, typename Madd::Lanes* a,
                                                typename Madd::Lanes* b) {
    (firPairsResidue<Madd, kPairsA, kPairsB, kVectors, kTwo, kOneInput, kR>(tapsA, tapsB, inA, inB, a, b),
     ...);
}

// One pass tap by tap: each tap pair's products over the pass's vectors, a load for each (kTwo: filter B
// as well, kPairsB >= kPairsA).
template <typename Madd, int kPairsA, int kPairsB, int kVectors, bool kTwo>
[[gnu::always_inline]] inline void firPairsPassByTap(const TapPairs& tapsA, const TapPairs& tapsB,
                                                     const std::uint32_t* inA, const std::uint32_t* inB,
                                                     typename Madd::Lanes* a, typename Madd::Lanes* b) {
    using Lanes = typename Madd::Lanes;
    constexpr int kLanes = sizeof(Lanes) / 4;
    for (int p = 0; p < kPairsA; ++p) {
        const Lanes ta = Lanes{} + tapsA.words[p];
        [[maybe_unused]] const Lanes tb = Lanes{} + tapsB.words[p];
        for (int v = 0; v < kVectors; ++v) {
            Lanes x;
            std::memcpy(&x, inA + v * kLanes - 2 * p, sizeof x);
            a[v] = Madd::maddAdd(a[v], x, ta);
            if constexpr (kTwo) {
                Lanes y;
                std::memcpy(&y, inB + v * kLanes - 2 * p, sizeof y);
                b[v] = Madd::maddAdd(b[v], y, tb);
            }
        }
    }
    if constexpr (kTwo) {
        for (int p = kPairsA; p < kPairsB; ++p) {
            const Lanes tb = Lanes{} + tapsB.words[p];
            for (int v = 0; v < kVectors; ++v) {
                Lanes y;
                std::memcpy(&y, inB + v * kLanes - 2 * p, sizeof y);
                b[v] = Madd::maddAdd(b[v], y, tb);
            }
        }
    }
}

// The passes of one FIR over pairs (outA from inA with tapsA, kPairsA tap pairs) or, with kTwo, of two
// (outB likewise, kPairsB >= kPairsA; kOneInput when inB is inA), for n = 0 .. count rounded up to a pass.
// Each pass in the order that is faster for the target's multiply-add (Madd::kByWindow, as measured by
// bench/fir_bench).
template <typename Madd, int kPairsA, int kPairsB, bool kTwo, bool kOneInput>
[[gnu::always_inline]] inline void firPairsPasses(const TapPairs& tapsA, const TapPairs& tapsB,
                                                  const std::uint32_t* inA, const std::uint32_t* inB,
                                                  std::int32_t* outA, std::int32_t* outB, int count) {
    using Lanes = typename Madd::Lanes;
    constexpr int kLanes = sizeof(Lanes) / 4;
    constexpr int kVectors = kPairPassFrames<Madd> / kLanes;
    static_assert(!kTwo || kPairsA <= kPairsB);
    for (int n = 0; n < count; n += kPairPassFrames<Madd>) {
        Lanes a[kVectors] = {}, b[kVectors] = {};
        if constexpr (Madd::kByWindow)
            firPairsPass<Madd, kPairsA, kPairsB, kVectors, kTwo, kOneInput>(
                std::make_integer_sequence<int, kPairPeriod<Madd>>{}, tapsA, tapsB, inA + n, inB + n, a, b);
        else
            firPairsPassByTap<Madd, kPairsA, kPairsB, kVectors, kTwo>(tapsA, tapsB, inA + n, inB + n, a, b);
        for (int v = 0; v < kVectors; ++v) {
            std::memcpy(outA + n + v * kLanes, &a[v], sizeof a[v]);
            if constexpr (kTwo) std::memcpy(outB + n + v * kLanes, &b[v], sizeof b[v]);
        }
    }
}

// Two FIRs over pairs (see firPairsPasses).
template <typename Madd, int kPairsA, int kPairsB, bool kOneInput>
[[gnu::always_inline]] inline void firPairsTwo(const TapPairs& tapsA, const TapPairs& tapsB,
                                               const std::uint32_t* inA, const std::uint32_t* inB,
                                               std::int32_t* outA, std::int32_t* outB, int count) {
    firPairsPasses<Madd, kPairsA, kPairsB, true, kOneInput>(tapsA, tapsB, inA, inB, outA, outB, count);
}

// One FIR over pairs.
template <typename Madd, int kPairs>
[[gnu::always_inline]] inline void firPairs(const TapPairs& taps, const std::uint32_t* in, std::int32_t* out,
                                            int count) {
    firPairsPasses<Madd, kPairs, kPairs, false, true>(taps, taps, in, in, out, out, count);
}

// The carrier phase of carrierPhase() in decoder/sample_math.h, a vector at a time. The arctangent a of the
// float-rounded components is approximated in double far closer than float resolution, so rounding it to
// float gives the float of the library arctangent unless a lies within a margin of a float rounding
// boundary; those few are marked kPhaseUnsure. Then the float is scaled to phase units and truncated.
//
// Error bound, relative to the angle theta (every step below is in double):
// - Octant reduction: |t| <= tan(pi/8) with t = num / den; num and den are exact (the components are floats;
//   ay - ax and ay + ax are only formed between pi/8 and 3pi/8, where their exponents differ by at most 2).
// - The quotient: exact division (plain x86-64), or a reciprocal estimate refined by Newton steps with fused
//   multiply-adds: AVX-512's rcp14 (relative error e < 2^-14) times 1 + e + e^2 leaves e^3 < 2^-42; AVX2's
//   float reciprocal (e < 1.5 * 2^-12, plus 2^-24 for rounding den to float) after two steps leaves
//   e^4 < 2^-45. With the roundings of the steps and of num * r: |dt / t| < 2^-42 + 2^-51.
//   atan(t (1 + d)) - atan(t) <= |t d| / (1 + t^2) <= |d| atan(t), as atan(t) >= t / (1 + t^2).
// - The polynomial: |t + t^3 P(t^2) - atan(t)| < 2^-43 atan(t) on |t| <= tan(pi/8) (1 + 2^-40) (checked
//   on a fine grid at 40 digits; the worst is at the end of the interval), plus below 2^-51 for evaluating
//   it (t^3 P is under 6 % of t, and a fused or unfused Horner loses a few units of 2^-53 on it).
// - Putting the octant and quadrant back adds pi/4, pi/2 or pi (each within 2^-53 relative) and rounds
//   at most twice, and never makes |a| smaller than atan(|t|): at most 4 * 2^-53 |theta| more.
// - The library arctangent itself is within one unit in the last place (2^-52 |theta|).
// Total: |a - library| < (2^-42 + 2^-43 + 2^-49) |theta| < 1.6 * 2^-42 |a|. In units in the last place of a
// (2^(e - 52) for 2^e <= |a| < 2^(e + 1)) that is below 1.6 * 2^11 < 2^12. A double rounds to float by its
// low 29 mantissa bits, with the boundary (a tie) where they are 2^28, so a is unsure when those bits lie
// within kUnsureUlps = 2^13 of 2^28 (twice the bound): about one sample in 2^15, each costing the caller one
// library atan2. Both components 0 give t = 0 and a = +0, as the library has it.
//
// The scaling: carrierPhase() truncates 32768 * r / pi; here r * (32768 / pi) is truncated, one
// multiplication for the division. The two differ by at most two units in the last place (2^-51
// relative), so they could only truncate differently where 32768 r / pi lay that close to a nonzero
// integer; over every float r in (0, pi] it comes no closer than 2^-38 relative (at r = 0x1.774f54p+1),
// and the signs mirror.

// atan(t) / t - 1 as t^2 times a polynomial in t^2 for |t| <= tan(pi/8) (Chebyshev fit of atan(t) / t,
// relative error of the arctangent below 2^-43), highest power first.
constexpr double kAtanOverT[] = {
    0x1.0dfb68d0231a4p-5, -0x1.edc1cc88dd692p-5, 0x1.377e1bae7bed4p-4, -0x1.7415b658a5a9fp-4,
    0x1.c71963926d8dep-4, -0x1.249240dabc69ep-3, 0x1.999999885ec7fp-3, -0x1.5555555552617p-2,
};
constexpr std::int64_t kUnsureUlps = std::int64_t{1} << 13;

// Vector types of one width for the phase body; declared in each entry point with a literal width, as
// __builtin_convertvector does not take types that depend on a template parameter.
#define QUADMIRA_PHASE_VECTORS(kBytes)                               \
    typedef double Doubles __attribute__((vector_size(kBytes)));     \
    typedef std::int64_t Masks __attribute__((vector_size(kBytes))); \
    typedef float Floats __attribute__((vector_size(kBytes / 2)));   \
    typedef std::int32_t Ints __attribute__((vector_size(kBytes / 2)));

typedef double PhaseDoubles32 __attribute__((vector_size(32)));
typedef double PhaseDoubles64 __attribute__((vector_size(64)));
typedef float PhaseFloats16 __attribute__((vector_size(16)));
typedef float PhaseFloats32 __attribute__((vector_size(32)));

// The multiply-add, the quotient num / den and float to double of carrierPhasesBody, per target (see the
// error bound).
struct PhaseArithGeneric {
    [[gnu::always_inline]] static PhaseDoubles32 widen(PhaseFloats16 v) {
        return __builtin_convertvector(v, PhaseDoubles32);
    }
    [[gnu::always_inline]] static PhaseDoubles32 fma(PhaseDoubles32 a, PhaseDoubles32 b, PhaseDoubles32 c) {
        return a * b + c;  // two roundings: no fused multiply-add on plain x86-64
    }
    [[gnu::always_inline]] static PhaseDoubles32 quotient(PhaseDoubles32 num, PhaseDoubles32 den) {
        return num / den;
    }
};

struct PhaseArithAvx2 {
    [[gnu::target("avx2,fma")]] static PhaseDoubles32 widen(PhaseFloats16 v) {
        return (PhaseDoubles32)_mm256_cvtps_pd((__m128)v);
    }
    [[gnu::target("avx2,fma")]] static PhaseDoubles32 fma(PhaseDoubles32 a, PhaseDoubles32 b,
                                                          PhaseDoubles32 c) {
        return (PhaseDoubles32)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
    }
    [[gnu::target("avx2,fma")]] static PhaseDoubles32 quotient(PhaseDoubles32 num, PhaseDoubles32 den) {
        const __m256d d = (__m256d)den;
        const __m256d one = _mm256_set1_pd(1.0);
        __m256d r = _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(d)));
        r = _mm256_fmadd_pd(r, _mm256_fnmadd_pd(d, r, one), r);
        r = _mm256_fmadd_pd(r, _mm256_fnmadd_pd(d, r, one), r);
        return (PhaseDoubles32)_mm256_mul_pd((__m256d)num, r);
    }
};

struct PhaseArithAvx512 {
    // One conversion of all eight lanes (the generic conversion takes two halves and joins them). The
    // zero-masked forms with every lane selected here: the plain ones start from an undefined vector.
    [[gnu::target("avx512f")]] static PhaseDoubles64 widen(PhaseFloats32 v) {
        return (PhaseDoubles64)_mm512_maskz_cvtps_pd(static_cast<__mmask8>(0xFF), (__m256)v);
    }
    [[gnu::target("avx512f")]] static PhaseDoubles64 fma(PhaseDoubles64 a, PhaseDoubles64 b,
                                                         PhaseDoubles64 c) {
        return (PhaseDoubles64)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
    }
    [[gnu::target("avx512f")]] static PhaseDoubles64 quotient(PhaseDoubles64 num, PhaseDoubles64 den) {
        const __m512d d = (__m512d)den;
        const __m512d r0 = _mm512_maskz_rcp14_pd(static_cast<__mmask8>(0xFF), d);
        const __m512d e = _mm512_fnmadd_pd(d, r0, _mm512_set1_pd(1.0));  // 1 - den * r0
        const __m512d r = _mm512_fmadd_pd(r0, _mm512_fmadd_pd(e, e, e), r0);
        return (PhaseDoubles64)_mm512_mul_pd((__m512d)num, r);
    }
};

template <typename Doubles, typename Masks, typename Floats, typename Ints, typename Arith, typename Convert>
[[gnu::always_inline]] inline void carrierPhasesBody(const std::int32_t* fI, const std::int32_t* fQ,
                                                     std::int32_t* phase, int count, Convert convert) {
    constexpr int kLanes = sizeof(Doubles) / sizeof(double);
    static_assert(kChunkFrames % kLanes == 0);
    constexpr double kPi = 3.141592653589793;  // as the straightforward decoder has it
    constexpr double kTanEighthPi = 0.41421356237309503;
    constexpr double kPhaseUnitsPerRadian = 32768.0 / kPi;
    typedef std::uint64_t Bits __attribute__((vector_size(sizeof(Doubles))));
    constexpr std::uint64_t kLowBits = (std::uint64_t{1} << 29) - 1;  // what rounding a double to float drops
    constexpr std::int64_t kTie = std::int64_t{1} << 28;
    constexpr std::int64_t kMagnitude = INT64_MAX;  // all but the sign bit
    constexpr std::int64_t kSign = INT64_MIN;
    for (int n = 0; n < count; n += kLanes) {
        Ints yi, xi;
        std::memcpy(&yi, fI + n, sizeof yi);
        std::memcpy(&xi, fQ + n, sizeof xi);
        const Doubles y = (Doubles)Arith::widen(convert.toFloats(yi));
        const Doubles x = (Doubles)Arith::widen(convert.toFloats(xi));
        const Doubles ay = (Doubles)((Masks)y & kMagnitude);
        const Doubles ax = (Doubles)((Masks)x & kMagnitude);
        // Octant reduction to |t| <= tan(pi/8), atan(ay / ax) = base + atan(t):
        const Masks low = ay <= ax * kTanEighthPi;   // below pi/8: t = ay / ax
        const Masks high = ay * kTanEighthPi >= ax;  // above 3pi/8: pi/2 - atan(ax / ay)
        const Doubles num = low ? ay : (high ? -ax : ay - ax);
        Doubles den = low ? ax : (high ? ay : ay + ax);
        den = den == 0 ? Doubles{} + 1 : den;  // both components 0: t = 0, no 0 / 0
        const Doubles base = low ? Doubles{} : (high ? Doubles{} + kPi / 2 : Doubles{} + kPi / 4);
        const Doubles t = (Doubles)Arith::quotient(num, den);
        const Doubles s = t * t;
        Doubles p = Doubles{} + kAtanOverT[0];
        for (std::size_t k = 1; k < std::size(kAtanOverT); ++k)
            p = (Doubles)Arith::fma(p, s, Doubles{} + kAtanOverT[k]);
        Doubles a = base + (Doubles)Arith::fma(t * s, p, t);
        a = x < 0 ? kPi - a : a;
        a = (Doubles)((Masks)a | ((Masks)y & kSign));  // a >= +0 here: it takes the sign of y

        // Unsure: the low bits within kUnsureUlps of the tie, as one range test on (low - tie + margin)
        // modulo 2^29 (unsigned lanes, which wrap).
        const Bits fromTie = ((Bits)a - static_cast<std::uint64_t>(kTie - kUnsureUlps)) & kLowBits;
        const Masks unsure = fromTie <= 2 * kUnsureUlps;
        Doubles scaled = (Doubles)Arith::widen(convert.toFloats(a)) * kPhaseUnitsPerRadian;
        // kPhaseUnsure is INT32_MIN, which this double truncates to exactly.
        scaled = unsure ? Doubles{} + kPhaseUnsure : scaled;
        const Ints result = convert.toInts(scaled);
        std::memcpy(phase + n, &result, sizeof result);
    }
}

// The conversions for carrierPhasesBody, written where the vector types are not dependent: an integer
// goes to float (as carrierPhase() converts it), a double rounds to float or truncates to integer.
#define QUADMIRA_PHASE_CONVERSIONS                                                                          \
    struct {                                                                                                \
        [[gnu::always_inline]] Floats toFloats(Ints v) const { return __builtin_convertvector(v, Floats); } \
        [[gnu::always_inline]] Floats toFloats(Doubles v) const {                                           \
            return __builtin_convertvector(v, Floats);                                                      \
        }                                                                                                   \
        [[gnu::always_inline]] Ints toInts(Doubles v) const { return __builtin_convertvector(v, Ints); }    \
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

// The wavefront over SectionLanes (see channel_kernels.h): eight 64-bit lanes per vector, whatever the
// target's registers hold. Products and sums wrap modulo 2^64 as the sections' do; shifts are arithmetic.
typedef std::uint64_t Wave __attribute__((vector_size(64)));
typedef std::int64_t SignedWave __attribute__((vector_size(64)));

constexpr int kSectionVectors = kSectionLanes / kSectionVectorLanes;
constexpr int kDiffLag = kDiffSections - 1;  // steps from the cascade's input to its output
constexpr int kSumLag = kSumSections - 1;
constexpr std::uint64_t kNoSection = std::uint64_t{1} << 40;  // position of an unused lane: never active

// Position of each lane's section in its cascade (see the lane map), for the steps whose lanes do not all
// hold a sample of this chunk: the first kDiffLag steps, filling the wavefront, and the last, draining it.
constexpr Wave kCascadePosition[kSectionVectors] = {
    {7, 6, 5, 4, 3, 2, 1, 0},
    {14, 13, 12, 11, 10, 9, 8, kNoSection},
    {3, 2, 1, 0, kNoSection, kNoSection, kNoSection, kNoSection},
};

struct WaveState {
    Wave x1[kSectionVectors], x2[kSectionVectors], y1[kSectionVectors], y2[kSectionVectors];
    Wave alpha[kSectionVectors], beta[kSectionVectors], gamma[kSectionVectors], muMinusOne[kSectionVectors];
    Wave in[kSectionVectors];  // each lane's input for the next step
    // The high-pass sections, when the kernel runs them (see HighPassStates).
    std::uint64_t a1, a2, diffW1, diffW2, sumW1, sumW2;
};

// One sample through a high-pass section; the scalar work overlaps the vector steps of the wavefront.
[[gnu::always_inline]] inline std::int32_t highPassStep(std::int32_t in, std::uint64_t a1, std::uint64_t a2,
                                                        std::uint64_t& w1, std::uint64_t& w2) {
    const auto v = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(in >> 16) << 16)));
    const auto w = static_cast<std::uint64_t>(static_cast<std::int64_t>(v + a1 * w1 + a2 * w2) >> 16);
    const auto out = static_cast<std::uint32_t>(w - 2 * w1 + w2);
    w2 = w1;
    w1 = w;
    return static_cast<std::int32_t>(out << 16);
}

[[gnu::always_inline]] inline Wave loadWave(const std::int64_t* p) {
    Wave v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void storeWave(std::int64_t* p, Wave v) {
    std::memcpy(p, &v, sizeof v);
}

// The products of a step. Wide ones multiply whole 64-bit lanes. Narrow ones multiply the sign-extended low
// 32 bits of each lane (one instruction on AVX2 and AVX-512 instead of three), which is exact while every
// band signal y fits 32 bits: the inputs always do, and the coefficients are 32-bit values.
struct WideProducts {
    static constexpr bool kNarrow = false;
    static constexpr bool kWaveInOneRegister = false;
    [[gnu::always_inline]] static Wave mul(Wave a, Wave b) { return a * b; }
};

template <typename Mul32>
struct NarrowProducts {
    static constexpr bool kNarrow = true;
    static constexpr bool kWaveInOneRegister = Mul32::kWaveInOneRegister;
    using Target = Mul32;
    [[gnu::always_inline]] static Wave mul(Wave a, Wave b) { return Mul32::mul(a, b); }
};

// Signed 32 x 32 -> 64-bit products of the low halves of each lane, per target.
struct Mul32Generic {
    static constexpr bool kWaveInOneRegister = false;
    [[gnu::always_inline]] static Wave mul(Wave a, Wave b) {
        return (Wave)((SignedWave)(a << 32) >> 32) * (Wave)((SignedWave)(b << 32) >> 32);
    }
};

// AVX2 runs the sections on vectors of four lanes instead (runQuadWave below); this only names it.
struct Mul32Avx2 {};

struct Mul32Avx512 {
    static constexpr bool kWaveInOneRegister = true;
    [[gnu::target("avx512f")]] static Wave mul(Wave a, Wave b) {
        // The zero-masked form with every lane selected: the plain one starts from an undefined vector, which
        // the compiler reports as uninitialised once this is inlined.
        return (Wave)_mm512_maskz_mul_epi32(static_cast<__mmask8>(0xFF), (__m512i)a, (__m512i)b);
    }
    // A fill or drain step's state update (see waveStep): the active lanes take the step's x and y and OR
    // y + 2^31 into `spill`, the others keep theirs, by merge-masked moves under one comparison's mask
    // instead of a mask vector and a blend per state.
    [[gnu::target("avx512f")]] static void updateActive(Wave sample, int count, Wave x, Wave y, Wave& x1,
                                                        Wave& x2, Wave& y1, Wave& y2, Wave& spill) {
        const __mmask8 active = _mm512_cmplt_epu64_mask((__m512i)sample, _mm512_set1_epi64(count));
        x2 = (Wave)_mm512_mask_mov_epi64((__m512i)x2, active, (__m512i)x1);
        x1 = (Wave)_mm512_mask_mov_epi64((__m512i)x1, active, (__m512i)x);
        y2 = (Wave)_mm512_mask_mov_epi64((__m512i)y2, active, (__m512i)y1);
        y1 = (Wave)_mm512_mask_mov_epi64((__m512i)y1, active, (__m512i)y);
        const Wave biased = y + 0x80000000u;
        spill = (Wave)_mm512_mask_or_epi64((__m512i)spill, active, (__m512i)spill, (__m512i)biased);
    }
};

// Each lane's low 32 bits, sign-extended.
[[gnu::always_inline]] inline Wave signExtendLow(Wave v) {
    return (Wave)((SignedWave)(v << 32) >> 32);
}

// One step of every section: y = (alpha*(x - x2) + gamma*y1 - beta*y2) >> 15, out = low32(x + ((mu-1)*y >>
// 16)) sign-extended, exactly dsp::iir::process (all modulo 2^64, so alpha*(x - x2) = alpha*x - alpha*x2).
// With kMasked, lanes whose sample lies outside the chunk keep their state (sample = t - position must be
// in 0 .. count-1). Narrow steps OR y + 2^31 of every active lane into `spill`, whose upper halves stay
// zero while each y fits 32 bits.
// kVectors: the vectors that take part in the step (bit v for vector v); those left out have no active
// lane in it.
template <bool kMasked, typename Products, unsigned kVectors = 0b111>
[[gnu::always_inline]] inline void waveStep(WaveState& w, int t, int count, std::int32_t diffIn,
                                            std::int32_t sumIn, std::int32_t* diffOut, std::int32_t* sumOut,
                                            Wave* spill) {
    using P = Products;
    Wave out[kSectionVectors];
    [[maybe_unused]] Wave biased[kSectionVectors];  // y + 2^31 of the steps with every lane active
#pragma GCC unroll 3
    for (int v = 0; v < kSectionVectors; ++v) {
        if (((kVectors >> v) & 1) == 0) {
            out[v] = Wave{};
            continue;
        }
        const Wave x = w.in[v];
        Wave acc;
        if constexpr (P::kNarrow) {
            // x, the previous section's output, comes last in each step: everything else is summed first,
            // so that one product and one addition lie between x and y (the sum is the same modulo 2^64).
            Wave rest = P::mul(w.gamma[v], w.y1[v]) - P::mul(w.beta[v], w.y2[v]) - P::mul(w.alpha[v], w.x2[v]);
            // Keeps the compiler from folding x's product back into the middle (where a Wave is one register).
            if constexpr (P::kWaveInOneRegister) __asm__("" : "+v"(rest));
            acc = P::mul(w.alpha[v], x) + rest;
        } else
            acc = w.alpha[v] * (x - w.x2[v]) + w.gamma[v] * w.y1[v] - w.beta[v] * w.y2[v];
        const Wave y = (Wave)((SignedWave)acc >> 15);
        const Wave r = (Wave)((SignedWave)P::mul(w.muMinusOne[v], y) >> 16);
        // Narrow products read only the low halves, so the outputs need not be sign-extended until the
        // state goes back (sectionsBody does that); wide ones read whole lanes.
        if constexpr (P::kNarrow)
            out[v] = x + r;
        else
            out[v] = signExtendLow(x + r);
        if constexpr (kMasked && P::kNarrow && P::kWaveInOneRegister) {
            const Wave sample = static_cast<std::uint64_t>(t) - kCascadePosition[v];
            P::Target::updateActive(sample, count, x, y, w.x1[v], w.x2[v], w.y1[v], w.y2[v], spill[v]);
        } else if constexpr (kMasked) {
            // Active: 0 <= t - position < count, as one unsigned comparison.
            const Wave sample = static_cast<std::uint64_t>(t) - kCascadePosition[v];
            const Wave active = (Wave)(sample < static_cast<std::uint64_t>(count));
            w.x2[v] = (w.x1[v] & active) | (w.x2[v] & ~active);
            w.x1[v] = (x & active) | (w.x1[v] & ~active);
            w.y2[v] = (w.y1[v] & active) | (w.y2[v] & ~active);
            w.y1[v] = (y & active) | (w.y1[v] & ~active);
            if constexpr (P::kNarrow) spill[v] |= (y + 0x80000000u) & active;
        } else {
            w.x2[v] = w.x1[v];
            w.x1[v] = x;
            w.y2[v] = w.y1[v];
            w.y1[v] = y;
            biased[v] = y + 0x80000000u;
        }
    }
    // One OR into a single vector per step: the check needs only some lane's upper half to show.
    if constexpr (!kMasked && P::kNarrow) {
        static_assert(kVectors == 0b111);
        spill[0] |= biased[0] | biased[1] | biased[2];
    }
    // Each lane passes its output one lane down; the top lane of a cascade takes the cascade's next input.
    const Wave diffNext = Wave{} + static_cast<std::uint64_t>(static_cast<std::int64_t>(diffIn));
    const Wave sumNext = Wave{} + static_cast<std::uint64_t>(static_cast<std::int64_t>(sumIn));
    // Vector 1's top lane takes vector 0's output even while vector 1 sits out the step.
    if constexpr ((kVectors & 0b001) != 0)
        w.in[0] = __builtin_shuffle(out[0], diffNext, Wave{1, 2, 3, 4, 5, 6, 7, 8});
    if constexpr ((kVectors & 0b011) != 0)
        w.in[1] = __builtin_shuffle(out[1], out[0], Wave{1, 2, 3, 4, 5, 6, 8, 7});
    if constexpr ((kVectors & 0b100) != 0)
        w.in[2] = __builtin_shuffle(out[2], sumNext, Wave{1, 2, 3, 8, 4, 5, 6, 7});
    if constexpr ((kVectors & 0b010) != 0)
        if (!kMasked || t >= kDiffLag) diffOut[t - kDiffLag] = static_cast<std::int32_t>(out[1][0]);
    if constexpr ((kVectors & 0b100) != 0)
        if (!kMasked || (t >= kSumLag && t - kSumLag < count))
            sumOut[t - kSumLag] = static_cast<std::int32_t>(out[2][0]);
}

// Runs the chunk through the wavefront, with kHighPass through the high-pass sections first. Narrow
// products return false when some band signal did not fit 32 bits: the outputs and `w` are then of no use.
template <typename Products, bool kHighPass>
[[gnu::always_inline]] inline bool runWave(WaveState& w, const std::int32_t* diffIn,
                                           const std::int32_t* sumIn, std::int32_t* diffOut,
                                           std::int32_t* sumOut, int count) {
    // The cascades' input for sample n.
    auto diffInput = [&w, diffIn](int n) {
        if constexpr (kHighPass) return highPassStep(diffIn[n], w.a1, w.a2, w.diffW1, w.diffW2);
        return diffIn[n];
    };
    auto sumInput = [&w, sumIn](int n) {
        if constexpr (kHighPass) return highPassStep(sumIn[n], w.a1, w.a2, w.sumW1, w.sumW2);
        return sumIn[n];
    };
    Wave spill[kSectionVectors];
    for (int v = 0; v < kSectionVectors; ++v) {
        spill[v] = (w.y1[v] + 0x80000000u) | (w.y2[v] + 0x80000000u);
        w.in[v] = Wave{};
    }
    // The first inputs enter the top lanes directly; every other lane is inactive at step 0.
    w.in[0][kSectionVectorLanes - 1] = static_cast<std::uint64_t>(static_cast<std::int64_t>(diffInput(0)));
    w.in[2][kSumSections - 1] = static_cast<std::uint64_t>(static_cast<std::int64_t>(sumInput(0)));

    // Step t feeds sample t + 1 into the cascades; steps kDiffLag .. count - 2 have every lane active.
    const int steps = count + kDiffLag;
    if constexpr (Products::kNarrow && Products::kWaveInOneRegister) {
        // Section k takes sample n at step n + k, so each vector's sections start and finish at known
        // steps: the steps that fill and drain the wavefront leave out the vectors with no section at work.
        // (Not where a Wave takes several registers: the plain x86-64 variant came out slower so.)
        auto maskedStep = [&]<unsigned kVectors>(int t) {
            std::int32_t d = 0;
            std::int32_t s = 0;
            if (t + 1 < count) {
                d = diffInput(t + 1);
                s = sumInput(t + 1);
            }
            waveStep<true, Products, kVectors>(w, t, count, d, s, diffOut, sumOut, spill);
        };
        constexpr int kLastOfVector0 = kSectionVectorLanes - 1;  // difference section 7
        int t = 0;
        for (; t <= kLastOfVector0; ++t) maskedStep.template operator()<0b101>(t);  // no section 8..14 yet
        for (; t < kDiffLag; ++t) maskedStep.template operator()<0b111>(t);
        for (; t + 1 < count; ++t) {
            const std::int32_t d = diffInput(t + 1);
            const std::int32_t s = sumInput(t + 1);
            waveStep<false, Products>(w, t, count, d, s, diffOut, sumOut, spill);
        }
        for (; t < count + kSumLag; ++t) maskedStep.template operator()<0b111>(t);
        for (; t < count + kLastOfVector0; ++t) maskedStep.template operator()<0b011>(t);  // sums done
        for (; t < steps; ++t) maskedStep.template operator()<0b010>(t);  // only sections 8..14 left
    } else {
        for (int t = 0; t < steps;) {
            if (t >= kDiffLag && t + 1 < count) {
                for (; t + 1 < count; ++t) {
                    const std::int32_t d = diffInput(t + 1);
                    const std::int32_t s = sumInput(t + 1);
                    waveStep<false, Products>(w, t, count, d, s, diffOut, sumOut, spill);
                }
            } else {
                std::int32_t d = 0;
                std::int32_t s = 0;
                if (t + 1 < count) {
                    d = diffInput(t + 1);
                    s = sumInput(t + 1);
                }
                waveStep<true, Products>(w, t, count, d, s, diffOut, sumOut, spill);
                ++t;
            }
        }
    }
    if constexpr (!Products::kNarrow) return true;
    const Wave upper = (spill[0] | spill[1] | spill[2]) >> 32;
    for (int lane = 0; lane < kSectionVectorLanes; ++lane)
        if (upper[lane] != 0) return false;
    return true;
}

// The AVX2 form of the wavefront. A Wave of eight 64-bit lanes is two ymm registers there, and the
// lane shift between steps would cross both halves of each; instead the 19 sections sit in five vectors of
// four lanes, a cascade running from one vector to the same lane of the next, so that four of the five
// pass their outputs on without a shuffle:
//   difference section s: vector s % 5, lane s / 5      sum section k: vector k, lane 3
// Vector 4's lane 3 is unused (zero coefficients, so its output is its input: the sum cascade's output
// one step later). Each step needs one permutation, vector 4's lanes moving one up into vector 0, whose
// lanes 0 and 3 take the cascades' next inputs.
typedef std::uint64_t Quad __attribute__((vector_size(32)));
typedef std::int64_t SignedQuad __attribute__((vector_size(32)));
constexpr int kQuads = 5;
constexpr int kQuadLanes = 4;
constexpr int kQuadUnused = -1;

// The SectionLanes lane of each quad lane (kQuadUnused for vector 4's lane 3).
constexpr int quadSourceLane(int quad, int lane) {
    if (lane == 3) return quad < kSumSections ? sumSectionLane(quad) : kQuadUnused;
    return diffSectionLane(lane * kQuads + quad);
}

// Each quad lane's position in its cascade, for the steps that fill and drain the wavefront.
constexpr std::int64_t kQuadNoSection = std::int64_t{1} << 40;
constexpr std::int64_t quadPosition(int quad, int lane) {
    if (lane == 3) return quad < kSumSections ? quad : kQuadNoSection;
    return lane * kQuads + quad;
}

struct QuadState {
    Quad x1[kQuads], x2[kQuads], y1[kQuads], y2[kQuads];
    Quad alpha[kQuads], beta[kQuads], gamma[kQuads], muMinusOne[kQuads];
    SignedQuad position[kQuads];
    Quad in[kQuads];
};

[[gnu::always_inline, gnu::target("avx2")]] inline Quad mulQuad(Quad a, Quad b) {
    return (Quad)_mm256_mul_epi32((__m256i)a, (__m256i)b);
}

// Each vector's outputs go on to the next one's lanes; vector 4's move one lane up into vector 0, whose
// lanes 0 and 3 take the cascades' next inputs. The cascades' outputs go out.
template <bool kMasked>
[[gnu::always_inline, gnu::target("avx2")]] inline void passQuadOutputs(QuadState& q, const Quad* out, int t,
                                                                        int count, std::int32_t diffIn,
                                                                        std::int32_t sumIn,
                                                                        std::int32_t* diffOut,
                                                                        std::int32_t* sumOut) {
    for (int v = 0; v + 1 < kQuads; ++v) q.in[v + 1] = out[v];
    const __m256i next = _mm256_set_epi64x(sumIn, 0, 0, diffIn);
    const __m256i moved = _mm256_permute4x64_epi64((__m256i)out[kQuads - 1], 0x10);  // lanes 0, 0, 1, 0
    q.in[0] = (Quad)_mm256_blend_epi32(moved, next, 0xC3);
    // Difference section 14 is vector 4's lane 2, sum section 3 vector 3's lane 3.
    if (!kMasked || t >= kDiffLag) diffOut[t - kDiffLag] = static_cast<std::int32_t>(out[4][2]);
    if (!kMasked || (t >= kSumLag && t - kSumLag < count))
        sumOut[t - kSumLag] = static_cast<std::int32_t>(out[3][3]);
}

// One narrow step of every section, as waveStep's, but with the lanes' upper halves left as they fall: the
// products read only the low 32 bits of x and y, so y is acc shifted logically (its low 32 bits are
// those of the arithmetic shift) and r needs no sign either. Instead of y + 2^31, `fits` collects
// acc + 2^46, whose bits from 47 up are zero exactly when y = acc >> 15 lies within 32 bits.
template <bool kMasked>
[[gnu::always_inline, gnu::target("avx2")]] inline void quadStep(QuadState& q, int t, int count,
                                                                 std::int32_t diffIn, std::int32_t sumIn,
                                                                 std::int32_t* diffOut, std::int32_t* sumOut,
                                                                 Quad& fits) {
    Quad out[kQuads];
    Quad wide = {};
#pragma GCC unroll 5
    for (int v = 0; v < kQuads; ++v) {
        const Quad x = q.in[v];
        const Quad rest =
            mulQuad(q.gamma[v], q.y1[v]) - mulQuad(q.beta[v], q.y2[v]) - mulQuad(q.alpha[v], q.x2[v]);
        const Quad acc = mulQuad(q.alpha[v], x) + rest;
        const Quad y = acc >> 15;
        out[v] = x + (mulQuad(q.muMinusOne[v], y) >> 16);
        if constexpr (kMasked) {
            const SignedQuad sample = static_cast<std::int64_t>(t) - q.position[v];
            const Quad active = (Quad)((sample >= 0) & (sample < static_cast<std::int64_t>(count)));
            q.x2[v] = (q.x1[v] & active) | (q.x2[v] & ~active);
            q.x1[v] = (x & active) | (q.x1[v] & ~active);
            q.y2[v] = (q.y1[v] & active) | (q.y2[v] & ~active);
            q.y1[v] = (y & active) | (q.y1[v] & ~active);
            wide |= (acc + (std::uint64_t{1} << 46)) & active;
        } else {
            q.x2[v] = q.x1[v];
            q.x1[v] = x;
            q.y2[v] = q.y1[v];
            q.y1[v] = y;
            wide |= acc + (std::uint64_t{1} << 46);
        }
    }
    fits |= wide;
    passQuadOutputs<kMasked>(q, out, t, count, diffIn, sumIn, diffOut, sumOut);
}

// The steps between filling and draining the wavefront, where every lane is active, in a form with one
// product fewer per section and fewer vectors to keep: the part of acc that does not depend on x,
// f = gamma*y1 - beta*y2 - alpha*x2, is summed ahead, beta*y + alpha*x as soon as y is made and gamma*y
// one step later. The states x1, x2, y1 and y2 are not kept, but with kTrack; two such steps at the end
// give them back.
struct QuadSums {
    Quad f[kQuads];  // gamma*y1 - beta*y2 - alpha*x2 of the next step
    Quad h[kQuads];  // beta*y + alpha*x of the last step: beta*y2 + alpha*x2 of the step after the next
};

[[gnu::always_inline, gnu::target("avx2")]] inline QuadSums quadSumsOf(const QuadState& q) {
    QuadSums sums;
    for (int v = 0; v < kQuads; ++v) {
        sums.f[v] = mulQuad(q.gamma[v], q.y1[v]) - mulQuad(q.beta[v], q.y2[v]) - mulQuad(q.alpha[v], q.x2[v]);
        sums.h[v] = mulQuad(q.beta[v], q.y1[v]) + mulQuad(q.alpha[v], q.x1[v]);
    }
    return sums;
}

template <bool kTrack>
[[gnu::always_inline, gnu::target("avx2")]] inline void quadSumStep(QuadState& q, QuadSums& sums, int t,
                                                                    int count, std::int32_t diffIn,
                                                                    std::int32_t sumIn, std::int32_t* diffOut,
                                                                    std::int32_t* sumOut, Quad& fits) {
    Quad out[kQuads];
    Quad wide = {};
#pragma GCC unroll 5
    for (int v = 0; v < kQuads; ++v) {
        const Quad x = q.in[v];
        const Quad ax = mulQuad(q.alpha[v], x);
        const Quad acc = ax + sums.f[v];
        const Quad y = acc >> 15;
        out[v] = x + (mulQuad(q.muMinusOne[v], y) >> 16);
        sums.f[v] = mulQuad(q.gamma[v], y) - sums.h[v];
        sums.h[v] = mulQuad(q.beta[v], y) + ax;
        if constexpr (kTrack) {
            q.x2[v] = q.x1[v];
            q.x1[v] = x;
            q.y2[v] = q.y1[v];
            q.y1[v] = y;
        }
        wide |= acc + (std::uint64_t{1} << 46);
    }
    fits |= wide;
    passQuadOutputs<false>(q, out, t, count, diffIn, sumIn, diffOut, sumOut);
}

// Arithmetic right shift of 64-bit lanes by a constant (AVX2 has none): logical, then the sign bit that
// landed at bit 63 - kShift spread upwards.
template <int kShift>
[[gnu::always_inline, gnu::target("avx2")]] inline Quad shiftArithmetic(Quad v) {
    constexpr std::uint64_t kSign = std::uint64_t{1} << (63 - kShift);
    return ((v >> kShift) ^ kSign) - kSign;
}

// Each lane's low 32 bits, sign-extended.
[[gnu::always_inline, gnu::target("avx2")]] inline Quad signExtendLowQuad(Quad v) {
    return ((v & 0xFFFFFFFFu) ^ 0x80000000u) - 0x80000000u;
}

// One step of every section on whole 64-bit lanes, for the chunks whose band signals leave 32 bits: as
// waveStep's wide one.
template <bool kMasked>
[[gnu::always_inline, gnu::target("avx2")]] inline void quadWideStep(QuadState& q, int t, int count,
                                                                     std::int32_t diffIn, std::int32_t sumIn,
                                                                     std::int32_t* diffOut,
                                                                     std::int32_t* sumOut) {
    Quad out[kQuads];
#pragma GCC unroll 5
    for (int v = 0; v < kQuads; ++v) {
        const Quad x = q.in[v];
        const Quad acc = q.alpha[v] * (x - q.x2[v]) + q.gamma[v] * q.y1[v] - q.beta[v] * q.y2[v];
        const Quad y = shiftArithmetic<15>(acc);
        out[v] = signExtendLowQuad(x + shiftArithmetic<16>(q.muMinusOne[v] * y));
        if constexpr (kMasked) {
            const SignedQuad sample = static_cast<std::int64_t>(t) - q.position[v];
            const Quad active = (Quad)((sample >= 0) & (sample < static_cast<std::int64_t>(count)));
            q.x2[v] = (q.x1[v] & active) | (q.x2[v] & ~active);
            q.x1[v] = (x & active) | (q.x1[v] & ~active);
            q.y2[v] = (q.y1[v] & active) | (q.y2[v] & ~active);
            q.y1[v] = (y & active) | (q.y1[v] & ~active);
        } else {
            q.x2[v] = q.x1[v];
            q.x1[v] = x;
            q.y2[v] = q.y1[v];
            q.y1[v] = y;
        }
    }
    passQuadOutputs<kMasked>(q, out, t, count, diffIn, sumIn, diffOut, sumOut);
}

// runWave in the quad layout: moves w's state into it and back (x1, x2 sign-extended, as sectionsBody
// stores them). On narrow products (not kWide) it returns false, leaving w as it was, when some band signal
// did not fit 32 bits; the y states then go back sign-extended from their low halves too.
// Not always_inline: runSections has no target of its own; sectionsAvx2's flatten inlines it.
template <bool kHighPass, bool kWide>
[[gnu::target("avx2")]] inline bool runQuadWave(WaveState& w, const std::int32_t* diffIn,
                                                const std::int32_t* sumIn, std::int32_t* diffOut,
                                                std::int32_t* sumOut, int count) {
    std::uint64_t diffW1 = w.diffW1, diffW2 = w.diffW2, sumW1 = w.sumW1, sumW2 = w.sumW2;
    auto diffInput = [&](int n) {
        if constexpr (kHighPass) return highPassStep(diffIn[n], w.a1, w.a2, diffW1, diffW2);
        return diffIn[n];
    };
    auto sumInput = [&](int n) {
        if constexpr (kHighPass) return highPassStep(sumIn[n], w.a1, w.a2, sumW1, sumW2);
        return sumIn[n];
    };
    // The whole state as lanes, to gather the quads from and scatter them back.
    struct Flat {
        std::uint64_t x1[kSectionLanes], x2[kSectionLanes], y1[kSectionLanes], y2[kSectionLanes];
    } flat;
    std::memcpy(flat.x1, w.x1, sizeof flat.x1);
    std::memcpy(flat.x2, w.x2, sizeof flat.x2);
    std::memcpy(flat.y1, w.y1, sizeof flat.y1);
    std::memcpy(flat.y2, w.y2, sizeof flat.y2);
    std::uint64_t alpha[kSectionLanes], beta[kSectionLanes], gamma[kSectionLanes], mu[kSectionLanes];
    std::memcpy(alpha, w.alpha, sizeof alpha);
    std::memcpy(beta, w.beta, sizeof beta);
    std::memcpy(gamma, w.gamma, sizeof gamma);
    std::memcpy(mu, w.muMinusOne, sizeof mu);
    QuadState q;
    Quad start = {};  // y1 + 2^31 | y2 + 2^31 of the state the chunk starts from
    for (int v = 0; v < kQuads; ++v) {
        for (int lane = 0; lane < kQuadLanes; ++lane) {
            const int from = quadSourceLane(v, lane);
            const bool used = from != kQuadUnused;
            q.x1[v][lane] = used ? flat.x1[from] : 0;
            q.x2[v][lane] = used ? flat.x2[from] : 0;
            q.y1[v][lane] = used ? flat.y1[from] : 0;
            q.y2[v][lane] = used ? flat.y2[from] : 0;
            q.alpha[v][lane] = used ? alpha[from] : 0;
            q.beta[v][lane] = used ? beta[from] : 0;
            q.gamma[v][lane] = used ? gamma[from] : 0;
            q.muMinusOne[v][lane] = used ? mu[from] : 0;
            q.position[v][lane] = quadPosition(v, lane);
        }
        start |= (q.y1[v] + 0x80000000u) | (q.y2[v] + 0x80000000u);
        q.in[v] = Quad{};
    }
    if constexpr (!kWide)
        for (int lane = 0; lane < kQuadLanes; ++lane)
            if ((start[lane] >> 32) != 0) return false;
    q.in[0][0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(diffInput(0)));
    q.in[0][3] = static_cast<std::uint64_t>(static_cast<std::int64_t>(sumInput(0)));

    Quad fits = {};
    const int steps = count + kDiffLag;
    for (int t = 0; t < steps;) {
        if (kWide && t >= kDiffLag && t + 1 < count) {
            for (; t + 1 < count; ++t) {
                const std::int32_t d = diffInput(t + 1);
                const std::int32_t s = sumInput(t + 1);
                quadWideStep<false>(q, t, count, d, s, diffOut, sumOut);
            }
        } else if (kWide) {
            std::int32_t d = 0;
            std::int32_t s = 0;
            if (t + 1 < count) {
                d = diffInput(t + 1);
                s = sumInput(t + 1);
            }
            quadWideStep<true>(q, t, count, d, s, diffOut, sumOut);
            ++t;
        } else if (t >= kDiffLag && t + 1 < count) {
            if (count - 1 - t >= 2) {
                QuadSums sums = quadSumsOf(q);
                for (; t + 3 < count; ++t) {
                    const std::int32_t d = diffInput(t + 1);
                    const std::int32_t s = sumInput(t + 1);
                    quadSumStep<false>(q, sums, t, count, d, s, diffOut, sumOut, fits);
                }
                for (; t + 1 < count; ++t) {
                    const std::int32_t d = diffInput(t + 1);
                    const std::int32_t s = sumInput(t + 1);
                    quadSumStep<true>(q, sums, t, count, d, s, diffOut, sumOut, fits);
                }
            }
            for (; t + 1 < count; ++t) {
                const std::int32_t d = diffInput(t + 1);
                const std::int32_t s = sumInput(t + 1);
                quadStep<false>(q, t, count, d, s, diffOut, sumOut, fits);
            }
        } else {
            std::int32_t d = 0;
            std::int32_t s = 0;
            if (t + 1 < count) {
                d = diffInput(t + 1);
                s = sumInput(t + 1);
            }
            quadStep<true>(q, t, count, d, s, diffOut, sumOut, fits);
            ++t;
        }
    }
    if constexpr (!kWide)
        for (int lane = 0; lane < kQuadLanes; ++lane)
            if ((fits[lane] >> 47) != 0) return false;
    for (int v = 0; v < kQuads; ++v) {
        for (int lane = 0; lane < kQuadLanes; ++lane) {
            const int to = quadSourceLane(v, lane);
            if (to == kQuadUnused) continue;
            auto low = [](std::uint64_t value) {
                return static_cast<std::uint64_t>(
                    static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
            };
            flat.x1[to] = low(q.x1[v][lane]);
            flat.x2[to] = low(q.x2[v][lane]);
            flat.y1[to] = kWide ? q.y1[v][lane] : low(q.y1[v][lane]);
            flat.y2[to] = kWide ? q.y2[v][lane] : low(q.y2[v][lane]);
        }
    }
    std::memcpy(w.x1, flat.x1, sizeof flat.x1);
    std::memcpy(w.x2, flat.x2, sizeof flat.x2);
    std::memcpy(w.y1, flat.y1, sizeof flat.y1);
    std::memcpy(w.y2, flat.y2, sizeof flat.y2);
    w.diffW1 = diffW1;
    w.diffW2 = diffW2;
    w.sumW1 = sumW1;
    w.sumW2 = sumW2;
    return true;
}

// The sections' and high-pass states, between a WaveState and a copy of them (either way).
template <typename From, typename To>
[[gnu::always_inline]] inline void copyChunkState(const From& from, To& to) {
    for (int v = 0; v < kSectionVectors; ++v) {
        to.x1[v] = from.x1[v];
        to.x2[v] = from.x2[v];
        to.y1[v] = from.y1[v];
        to.y2[v] = from.y2[v];
    }
    to.diffW1 = from.diffW1;
    to.diffW2 = from.diffW2;
    to.sumW1 = from.sumW1;
    to.sumW2 = from.sumW2;
}

template <typename Mul32, bool kHighPass>
[[gnu::always_inline]] inline void runSections(WaveState& w, const std::int32_t* diffIn,
                                               const std::int32_t* sumIn, std::int32_t* diffOut,
                                               std::int32_t* sumOut, int count) {
    // What a chunk changes, kept to run it again (the coefficients stay).
    struct Start {
        Wave x1[kSectionVectors], x2[kSectionVectors], y1[kSectionVectors], y2[kSectionVectors];
        std::uint64_t diffW1, diffW2, sumW1, sumW2;
    } start;
    copyChunkState(w, start);
    bool narrow;
    if constexpr (std::is_same_v<Mul32, Mul32Avx2>)
        narrow = runQuadWave<kHighPass, false>(w, diffIn, sumIn, diffOut, sumOut, count);
    else
        narrow = runWave<NarrowProducts<Mul32>, kHighPass>(w, diffIn, sumIn, diffOut, sumOut, count);
    if (!narrow) {
        copyChunkState(start, w);
        if constexpr (std::is_same_v<Mul32, Mul32Avx2>)
            runQuadWave<kHighPass, true>(w, diffIn, sumIn, diffOut, sumOut, count);
        else
            runWave<WideProducts, kHighPass>(w, diffIn, sumIn, diffOut, sumOut, count);
    }
}

// Band signals rarely leave 32 bits (a full-scale input can push them out), so a chunk runs on narrow
// products and, if one did not fit, again from the same state on wide ones.
template <typename Mul32>
[[gnu::always_inline]] inline void sectionsBody(SectionLanes& lanes, HighPassStates* highPass,
                                                const std::int32_t* diffIn, const std::int32_t* sumIn,
                                                std::int32_t* diffOut, std::int32_t* sumOut, int count) {
    WaveState w;
    for (int v = 0; v < kSectionVectors; ++v) {
        const int lane = v * kSectionVectorLanes;
        w.x1[v] = loadWave(lanes.x1 + lane);
        w.x2[v] = loadWave(lanes.x2 + lane);
        w.y1[v] = loadWave(lanes.y1 + lane);
        w.y2[v] = loadWave(lanes.y2 + lane);
        w.alpha[v] = loadWave(lanes.alpha + lane);
        w.beta[v] = loadWave(lanes.beta + lane);
        w.gamma[v] = loadWave(lanes.gamma + lane);
        w.muMinusOne[v] = loadWave(lanes.muMinusOne + lane);
    }
    if (highPass != nullptr) {
        w.a1 = static_cast<std::uint64_t>(highPass->a1);
        w.a2 = static_cast<std::uint64_t>(highPass->a2);
        w.diffW1 = static_cast<std::uint64_t>(highPass->diffW1);
        w.diffW2 = static_cast<std::uint64_t>(highPass->diffW2);
        w.sumW1 = static_cast<std::uint64_t>(highPass->sumW1);
        w.sumW2 = static_cast<std::uint64_t>(highPass->sumW2);
        runSections<Mul32, true>(w, diffIn, sumIn, diffOut, sumOut, count);
        highPass->diffW1 = static_cast<std::int64_t>(w.diffW1);
        highPass->diffW2 = static_cast<std::int64_t>(w.diffW2);
        highPass->sumW1 = static_cast<std::int64_t>(w.sumW1);
        highPass->sumW2 = static_cast<std::int64_t>(w.sumW2);
    } else {
        runSections<Mul32, false>(w, diffIn, sumIn, diffOut, sumOut, count);
    }
    for (int v = 0; v < kSectionVectors; ++v) {
        const int lane = v * kSectionVectorLanes;
        storeWave(lanes.x1 + lane, signExtendLow(w.x1[v]));
        storeWave(lanes.x2 + lane, signExtendLow(w.x2[v]));
        storeWave(lanes.y1 + lane, w.y1[v]);
        storeWave(lanes.y2 + lane, w.y2[v]);
    }
}

// One sample of the discriminator, as the straightforward decoder has it.
[[gnu::always_inline]] inline bool discriminateSample(const ChunkSignals& s, int n,
                                                      std::int32_t thresholdSquared, std::int32_t& lastPhase,
                                                      std::int32_t* phaseStep) {
    const std::int32_t fI = s.filteredI[n];
    const std::int32_t fQ = s.filteredQ[n];
    std::int32_t phase = lastPhase;
    const bool present = carrierPresent(fI, fQ, thresholdSquared);
    if (present) phase = s.phase[n] != kPhaseUnsure ? s.phase[n] : carrierPhase(fI, fQ);
    phaseStep[n] = foldPhaseStep(phase, lastPhase);
    lastPhase = phase;
    return present;
}

// A vector of samples at a time where the carrier is present in all of them with every phase vouched for
// (each step is then the fold of phase[n] - phase[n - 1]) or in none (every step is 0); sample by sample
// otherwise.
typedef std::int32_t IntVector32 __attribute__((vector_size(32)));
typedef std::uint32_t WordVector32 __attribute__((vector_size(32)));
typedef std::int32_t IntVector64 __attribute__((vector_size(64)));
typedef std::uint32_t WordVector64 __attribute__((vector_size(64)));

// Bit k set where lane k of a lane mask (all ones or zeros) is set, per target.
struct LaneBitsGeneric {
    [[gnu::always_inline]] static unsigned of(IntVector32 mask) {
        __m128i half[2];
        std::memcpy(half, &mask, sizeof half);
        const int low = _mm_movemask_ps((__m128)half[0]);
        const int high = _mm_movemask_ps((__m128)half[1]);
        return static_cast<unsigned>(low | high << 4);
    }
};

struct LaneBitsAvx2 {
    [[gnu::target("avx2")]] static unsigned of(IntVector32 mask) {
        return static_cast<unsigned>(_mm256_movemask_ps((__m256)mask));
    }
};

struct LaneBitsAvx512 {
    [[gnu::target("avx512f,avx512dq")]] static unsigned of(IntVector64 mask) {
        return _mm512_movepi32_mask((__m512i)mask);
    }
};

template <typename Ints, typename Words, typename LaneBits>
[[gnu::always_inline]] inline bool discriminateBody(const ChunkSignals& s, std::int32_t thresholdSquared,
                                                    std::int32_t& lastPhase, std::int32_t* phaseStep,
                                                    int count) {
    constexpr int kLanes = sizeof(Ints) / 4;
    constexpr unsigned kAllLanes = (1u << kLanes) - 1;
    Ints previousLanes;  // lane k takes lane k - 1 of the phases, lane 0 the phase held before
    for (int k = 0; k < kLanes; ++k) previousLanes[k] = k == 0 ? kLanes : k - 1;
    bool seen = false;
    int n = 0;
    for (; n + kLanes <= count; n += kLanes) {
        Ints fI, fQ, phase;
        std::memcpy(&fI, s.filteredI + n, sizeof fI);
        std::memcpy(&fQ, s.filteredQ + n, sizeof fQ);
        std::memcpy(&phase, s.phase + n, sizeof phase);
        const Words hi = (Words)(fI >> 16);
        const Words hq = (Words)(fQ >> 16);
        const Ints energy = (Ints)(hi * hi + hq * hq);
        const Ints present = energy > thresholdSquared;
        const Ints usable = present & (phase != kPhaseUnsure);
        if (LaneBits::of(usable) == kAllLanes) {
            const Ints previous = __builtin_shuffle(phase, Ints{} + lastPhase, previousLanes);
            Ints d = (Ints)((Words)phase - (Words)previous);
            d = d > 32768 ? d - 65536 : d;
            d = d < -32768 ? d + 65536 : d;
            std::memcpy(phaseStep + n, &d, sizeof d);
            lastPhase = phase[kLanes - 1];
            seen = true;
        } else if (LaneBits::of(present) == 0) {
            std::memset(phaseStep + n, 0, sizeof(Ints));
        } else {
            for (int k = n; k < n + kLanes; ++k)
                seen |= discriminateSample(s, k, thresholdSquared, lastPhase, phaseStep);
        }
    }
    for (; n < count; ++n) seen |= discriminateSample(s, n, thresholdSquared, lastPhase, phaseStep);
    return seen;
}

// The band-pass and sum low-pass share one pass over the input pairs, I and Q another; a window whose
// values or taps do not all fit 16 bits goes through the 32-bit FIRs instead.
template <int kBytes, typename Madd>
[[gnu::always_inline]] inline void filterInputBody(ChunkSignals& s, const ChannelTables& t, int count) {
    using Lanes = typename Madd::Lanes;
    const std::int32_t* input = s.input + kHistorySlots;
    std::int32_t* inPhase = s.inPhase + kHistorySlots;
    std::int32_t* quadrature = s.quadrature + kHistorySlots;
    TapPairs bandTaps, sumTaps;
    const bool inputTapsFit = makeTapPairs<kBandPassTaps>(t.carrierBandPass, bandTaps) &
                              makeTapPairs<kLowPassTaps>(t.sumLowPass, sumTaps);
    if (inputTapsFit && allFitInt16<Lanes>(input - kPairHistory, kPairHistory + count)) {
        PairBuffer pairs;
        makeInputPairs<Madd>(input, pairs, count);
        firPairsTwo<Madd, (kBandPassTaps + 1) / 2, (kLowPassTaps + 1) / 2, true>(
            bandTaps, sumTaps, pairs.chunk(), pairs.chunk(), s.carrierBand, s.sumBand, count);
    } else if (t.symmetric) {
        firChunkFolded<kBytes, kBandPassTaps>(t.carrierBandPass, input, s.carrierBand, count);
        firChunkFolded<kBytes, kLowPassTaps>(t.sumLowPass, input, s.sumBand, count);
    } else {
        firChunkShared<kBytes, kBandPassTaps, kLowPassTaps>(t.carrierBandPass, t.sumLowPass, input,
                                                            s.carrierBand, s.sumBand, count);
    }
    mixChunk(s, t, count);
    // The chunk's own I and Q are 32-bit words shifted right 16; only their histories can be wider.
    TapPairs iqTaps;
    if (makeTapPairs<kLowPassTaps>(t.iqLowPass, iqTaps) &&
        allFitInt16<Lanes>(inPhase - kPairHistory, kPairHistory) &&
        allFitInt16<Lanes>(quadrature - kPairHistory, kPairHistory)) {
        PairBuffer pairsI, pairsQ;
        makeInputPairs<Madd>(inPhase, pairsI, count);
        makeInputPairs<Madd>(quadrature, pairsQ, count);
        firPairsTwo<Madd, (kLowPassTaps + 1) / 2, (kLowPassTaps + 1) / 2, false>(
            iqTaps, iqTaps, pairsI.chunk(), pairsQ.chunk(), s.filteredI, s.filteredQ, count);
    } else if (t.symmetric) {
        firChunkFolded<kBytes, kLowPassTaps>(t.iqLowPass, inPhase, s.filteredI, count);
        firChunkFolded<kBytes, kLowPassTaps>(t.iqLowPass, quadrature, s.filteredQ, count);
    } else {
        firChunkPair<kBytes, kLowPassTaps>(t.iqLowPass, inPhase, quadrature, s.filteredI, s.filteredQ, count);
    }
}

// A phase step of exactly +32768 (a half turn) does not fit 16 bits: a chunk whose window holds one goes
// through the 32-bit FIR.
template <int kBytes, typename Madd>
[[gnu::always_inline]] inline void filterPhaseStepsBody(ChunkSignals& s, const ChannelTables& t, int count) {
    using Lanes = typename Madd::Lanes;
    const std::int32_t* steps = s.phaseStep + kHistorySlots;
    TapPairs taps;
    if (makeTapPairs<kLowPassTaps>(t.discLowPass, taps) &&
        allFitInt16<Lanes>(steps - kPairHistory, kPairHistory + count)) {
        PairBuffer pairs;
        makeInputPairs<Madd>(steps, pairs, count);
        firPairs<Madd, (kLowPassTaps + 1) / 2>(taps, pairs.chunk(), s.phaseStepLowPassed, count);
    } else if (t.symmetric) {
        firChunkFolded<kBytes, kLowPassTaps>(t.discLowPass, steps, s.phaseStepLowPassed, count);
    } else {
        firChunk<kBytes, kLowPassTaps>(t.discLowPass, steps, s.phaseStepLowPassed, count);
    }
}

// One set of entry points per target; each only instantiates the bodies above for its vector width.
#define QUADMIRA_KERNELS(Suffix, kBytes, Target, Mul32)                                                     \
    Target void filterInput##Suffix(ChunkSignals& s, const ChannelTables& t, int count) {                   \
        filterInputBody<kBytes, Madd##Suffix>(s, t, count);                                                 \
    }                                                                                                       \
    Target void filterPhaseSteps##Suffix(ChunkSignals& s, const ChannelTables& t, int count) {              \
        filterPhaseStepsBody<kBytes, Madd##Suffix>(s, t, count);                                            \
    }                                                                                                       \
    Target void carrierPhases##Suffix(const std::int32_t* fI, const std::int32_t* fQ, std::int32_t* phase,  \
                                      int count) {                                                          \
        QUADMIRA_PHASE_VECTORS(kBytes)                                                                      \
        QUADMIRA_PHASE_CONVERSIONS convert;                                                                 \
        carrierPhasesBody<Doubles, Masks, Floats, Ints, PhaseArith##Suffix>(fI, fQ, phase, count, convert); \
    }                                                                                                       \
    Target bool discriminate##Suffix(const ChunkSignals& s, std::int32_t thresholdSquared,                  \
                                     std::int32_t& lastPhase, std::int32_t* phaseStep, int count) {         \
        return discriminateBody<IntVector##kBytes, WordVector##kBytes, LaneBits##Suffix>(                   \
            s, thresholdSquared, lastPhase, phaseStep, count);                                              \
    }                                                                                                       \
    Target [[gnu::flatten]] void sections##Suffix(SectionLanes& lanes, HighPassStates* highPass,            \
                                                  const std::int32_t* diffIn, const std::int32_t* sumIn,    \
                                                  std::int32_t* diffOut, std::int32_t* sumOut, int count) { \
        sectionsBody<Mul32>(lanes, highPass, diffIn, sumIn, diffOut, sumOut, count);                        \
    }                                                                                                       \
    Target void matrix##Suffix(ChunkSignals& s, const std::int32_t* diff, const std::int32_t* delayed,      \
                               std::int32_t separation, int count, std::int32_t* meterSums) {               \
        matrixBody(s, diff, delayed, separation, count, meterSums);                                         \
    }

QUADMIRA_KERNELS(Generic, 32, , Mul32Generic)
QUADMIRA_KERNELS(Avx2, 32, [[gnu::target("avx2,fma")]], Mul32Avx2)
QUADMIRA_KERNELS(Avx512, 64, [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw")]], Mul32Avx512)

// Processors with AVX-512 VNNI: the AVX-512 kernels but for the FIR stages.
#define QUADMIRA_VNNI_TARGET [[gnu::target("avx512f,avx512dq,avx512vl,avx512bw,avx512vnni")]]
QUADMIRA_VNNI_TARGET void filterInputAvx512Vnni(ChunkSignals& s, const ChannelTables& t, int count) {
    filterInputBody<64, MaddAvx512Vnni>(s, t, count);
}
QUADMIRA_VNNI_TARGET void filterPhaseStepsAvx512Vnni(ChunkSignals& s, const ChannelTables& t, int count) {
    filterPhaseStepsBody<64, MaddAvx512Vnni>(s, t, count);
}
#undef QUADMIRA_VNNI_TARGET

constexpr ChannelKernels kGeneric{filterInputGeneric,
                                  filterPhaseStepsGeneric,
                                  carrierPhasesGeneric,
                                  discriminateGeneric,
                                  sectionsGeneric,
                                  matrixGeneric,
                                  "x86-64"};
constexpr ChannelKernels kAvx2{
    filterInputAvx2, filterPhaseStepsAvx2, carrierPhasesAvx2, discriminateAvx2, sectionsAvx2, matrixAvx2,
    "AVX2"};
constexpr ChannelKernels kAvx512{filterInputAvx512,  filterPhaseStepsAvx512, carrierPhasesAvx512,
                                 discriminateAvx512, sectionsAvx512,         matrixAvx512,
                                 "AVX-512"};

bool avx512Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

constexpr ChannelKernels kAvx512Vnni{filterInputAvx512Vnni, filterPhaseStepsAvx512Vnni,
                                     carrierPhasesAvx512,   discriminateAvx512,
                                     sectionsAvx512,        matrixAvx512,
                                     "AVX-512 VNNI"};

bool avx512VnniSupported() {
    return avx512Supported() && __builtin_cpu_supports("avx512vnni");
}

bool avx2Supported() {
    __builtin_cpu_init();
    // Every processor with AVX2 has FMA as well; the phase kernel relies on it.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

std::vector<const ChannelKernels*> supportedKernels() {
    std::vector<const ChannelKernels*> variants{&kGeneric};
    if (avx2Supported()) variants.push_back(&kAvx2);
    if (avx512Supported()) variants.push_back(&kAvx512);
    if (avx512VnniSupported()) variants.push_back(&kAvx512Vnni);
    return variants;
}

// Chosen once, without allocating: the first call may come from the live worker.
const ChannelKernels& bestKernels() {
    static const ChannelKernels& best = avx512VnniSupported() ? kAvx512Vnni
                                        : avx512Supported()   ? kAvx512
                                        : avx2Supported()     ? kAvx2
                                                              : kGeneric;
    return best;
}

}  // namespace quadmira::decoder::detail
