#pragma once
// The vectorisable stages of decoding one channel, run on a chunk of frames at a time, in variants for
// plain x86-64, AVX2 and AVX-512 chosen at run time (a shipped binary must run on any x86-64 machine).
//
// Each FIR stage filters a whole chunk from a buffer that holds the filter's earlier inputs right before
// the chunk's, so the window of every output is contiguous and no index wraps per tap. The sums are
// modulo 2^32, so the order of the products does not change a bit of the result.
#include <climits>
#include <cstdint>
#include <vector>

namespace quadmira::decoder::detail {

inline constexpr int kChunkFrames = 512;   // frames per pass; a multiple of the 16-frame carrier period
inline constexpr int kHistorySlots = 48;   // earlier inputs kept before a chunk: >= the longest filter (41)
inline constexpr int kCarrierPeriod = 16;  // 30 kHz at 96 kHz: 5 turns in 16 frames
inline constexpr int kBandPassTaps = 31;
inline constexpr int kLowPassTaps = 41;
inline constexpr std::int32_t kPhaseUnsure = INT32_MIN;  // never a phase: those lie within +-32768

// One channel's signals for one chunk. A buffer that feeds a FIR starts with kHistorySlots earlier inputs;
// sample n of the chunk is at [kHistorySlots + n] there and at [n] in the others. All values are raw
// filter outputs or inputs, exactly as the per-sample chain has them.
struct ChunkSignals {
    alignas(64) std::int32_t input[kHistorySlots + kChunkFrames];       // x, after the pre-gain
    alignas(64) std::int32_t carrierBand[kChunkFrames];                 // carrierBandPass(x), unshifted
    alignas(64) std::int32_t sumBand[kChunkFrames];                     // sumLowPass(x), unshifted
    alignas(64) std::int32_t inPhase[kHistorySlots + kChunkFrames];     // I after mixing
    alignas(64) std::int32_t quadrature[kHistorySlots + kChunkFrames];  // Q after mixing
    alignas(64) std::int32_t filteredI[kChunkFrames];
    alignas(64) std::int32_t filteredQ[kChunkFrames];
    alignas(64) std::int32_t phase[kChunkFrames];  // carrier phase where present, else of no meaning
    alignas(64) std::int32_t phaseStep[kHistorySlots + kChunkFrames];     // discriminator output d
    alignas(64) std::int32_t phaseStepLowPassed[kChunkFrames];            // discLowPass(d), unshifted
    alignas(64) std::int32_t difference[kChunkFrames];                    // difference path, equalized
    alignas(64) std::int32_t equalizedSum[kHistorySlots + kChunkFrames];  // sum path before the delay
    alignas(64) std::int32_t correctedSum[kChunkFrames];  // the delayed sum through the correction, if set
    alignas(64) std::int32_t front[kChunkFrames];         // the channel's two outputs
    alignas(64) std::int32_t rear[kChunkFrames];
};

// The peaking sections of one channel's two cascades (15 of the difference path, 4 of the sum path), one
// section per 64-bit lane in three vectors of eight, for a wavefront: at each step every section takes
// the output its predecessor made one step earlier, so all of them work at once, section k on the sample
// k steps behind the cascade's input. A cascade flows from the highest lane of its vector down to lane 0:
//   vector 0, lanes 7..0: difference sections 0..7      vector 1, lanes 6..0: difference sections 8..14
//   vector 2, lanes 3..0: sum sections 0..3             lanes 7 of vector 1 and 4..7 of vector 2: unused
// Unused lanes have zero coefficients and zero state, and stay so. States are the sections' own values
// (x1, x2 are 32-bit inputs sign-extended; y1, y2 the full 64-bit band signal); the coefficients are the
// Q16 alpha, beta, gamma and mu - 65536 (the 32-bit difference, wrapped), sign-extended.
inline constexpr int kSectionVectorLanes = 8;
inline constexpr int kSectionLanes = 3 * kSectionVectorLanes;
inline constexpr int kDiffSections = 15;
inline constexpr int kSumSections = 4;

constexpr int diffSectionLane(int k) {
    return k < 8 ? 7 - k : kSectionVectorLanes + 14 - k;
}
constexpr int sumSectionLane(int k) {
    return 2 * kSectionVectorLanes + 3 - k;
}

struct SectionLanes {
    alignas(64) std::int64_t x1[kSectionLanes];
    alignas(64) std::int64_t x2[kSectionLanes];
    alignas(64) std::int64_t y1[kSectionLanes];
    alignas(64) std::int64_t y2[kSectionLanes];
    alignas(64) std::int64_t alpha[kSectionLanes];
    alignas(64) std::int64_t beta[kSectionLanes];
    alignas(64) std::int64_t gamma[kSectionLanes];
    alignas(64) std::int64_t muMinusOne[kSectionLanes];
};

// The high-pass section in front of each cascade, in the form the Decoder's has (numerator taps 65536,
// -131072, 65536 at shift 16): w = (v + a1*w1 + a2*w2) >> 16 with v = (in >> 16) << 16, and the output
// (65536*w - 131072*w1 + 65536*w2) >> 16 cut to 32 bits, which is the low 32 bits of w - 2*w1 + w2; that
// shifted left by 16 goes on. 64-bit state and products, wrapping, as dsp::biir keeps them.
struct HighPassStates {
    std::int64_t a1, a2;  // feedback taps
    std::int64_t diffW1, diffW2, sumW1, sumW2;
};

// The Decoder's shared, read-only tables that the stages need.
struct ChannelTables {
    const std::int32_t* carrierBandPass;  // kBandPassTaps Q16 taps
    const std::int32_t* sumLowPass;       // kLowPassTaps
    const std::int32_t* iqLowPass;        // kLowPassTaps
    const std::int32_t* discLowPass;      // kLowPassTaps
    const std::int32_t* carrierCos;       // kCarrierPeriod entries
    const std::int32_t* carrierSin;
    bool symmetric;  // every FIR's taps read the same backwards (linear phase), so the kernels may fold them
};

struct ChannelKernels {
    // From `input`: carrierBand, sumBand, then inPhase/quadrature (the chunk starts at oscillator index 0),
    // then filteredI/filteredQ. `count` is 1..kChunkFrames; entries past it hold values of no meaning.
    void (*filterInput)(ChunkSignals& signals, const ChannelTables& tables, int count);
    // From `phaseStep`: phaseStepLowPassed.
    void (*filterPhaseSteps)(ChunkSignals& signals, const ChannelTables& tables, int count);
    // phase[n] = carrierPhase(fI[n], fQ[n]) for n < count rounded up to 8, or kPhaseUnsure where the fast
    // arctangent cannot vouch for the float rounding of the exact one (then the caller computes it).
    void (*carrierPhases)(const std::int32_t* fI, const std::int32_t* fQ, std::int32_t* phase, int count);
    // The discriminator: phaseStep[n] for n < count is the phase step of the held carrier phase, which is
    // phase[n] (or, where that is kPhaseUnsure, carrierPhase()) where the carrier is present and the phase
    // held before otherwise; `lastPhase` is the held phase before the chunk and after it. Returns whether
    // the carrier was present anywhere in the chunk.
    bool (*discriminate)(const ChunkSignals& signals, std::int32_t thresholdSquared, std::int32_t& lastPhase,
                         std::int32_t* phaseStep, int count);
    // Both cascades over a chunk: diffOut[n] = the difference cascade of diffIn[n], sumOut[n] = the sum
    // cascade of sumIn[n], for exactly `count` samples, leaving `lanes` as the per-sample chain would.
    // With `highPass`, each input first goes through its path's high-pass section. Outputs and inputs must
    // not overlap.
    void (*sections)(SectionLanes& lanes, HighPassStates* highPass, const std::int32_t* diffIn,
                     const std::int32_t* sumIn, std::int32_t* diffOut, std::int32_t* sumOut, int count);
    // The matrix: front = separation * delayed + (diff << 2), rear = separation * delayed - (diff << 2),
    // for exactly `count` samples, and their meter terms added to meterSums (front, rear).
    void (*matrix)(ChunkSignals& signals, const std::int32_t* diff, const std::int32_t* delayed,
                   std::int32_t separation, int count, std::int32_t* meterSums);
    const char* name;
};

// The variants this processor runs, plain x86-64 first and the fastest last.
std::vector<const ChannelKernels*> supportedKernels();
// The fastest of them, chosen once.
const ChannelKernels& bestKernels();

}  // namespace quadmira::decoder::detail
