// The FIR stages of every kernel variant give the same sums whether they fold taps that read the same
// backwards or multiply every tap, on full-range inputs where any slip in the wrapping would show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "decoder/channel_kernels.h"
#include "decoder/decoder.h"

namespace quadmira::decoder::detail {
namespace {

void fillAtRandom(std::int32_t* values, int count, std::mt19937& random) {
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    for (int k = 0; k < count; ++k) values[k] = any(random);
}

TEST(FirKernels, FoldedTapsGiveThePlainSums) {
    const Decoder dec;
    ChannelTables tables{dec.carrierBandPassQ16.data(),
                         dec.sumLowPassQ16.data(),
                         dec.iqLowPassQ16.data(),
                         dec.discLowPassQ16.data(),
                         dec.carrierCos.get(),
                         dec.carrierSin.get(),
                         true};
    auto folded = std::make_unique<ChunkSignals>();
    auto plain = std::make_unique<ChunkSignals>();
    std::mt19937 random(99);
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        for (int count : {kChunkFrames, 37}) {
            fillAtRandom(folded->input, kHistorySlots + kChunkFrames, random);
            fillAtRandom(folded->phaseStep, kHistorySlots + kChunkFrames, random);
            // The I/Q histories come from earlier chunks; only the chunk's own part is mixed here.
            fillAtRandom(folded->inPhase, kHistorySlots, random);
            fillAtRandom(folded->quadrature, kHistorySlots, random);
            std::memcpy(plain.get(), folded.get(), sizeof(ChunkSignals));

            tables.symmetric = true;
            kernels->filterInput(*folded, tables, count);
            kernels->filterPhaseSteps(*folded, tables, count);
            tables.symmetric = false;
            kernels->filterInput(*plain, tables, count);
            kernels->filterPhaseSteps(*plain, tables, count);

            for (int n = 0; n < count; ++n) {
                ASSERT_EQ(folded->carrierBand[n], plain->carrierBand[n]) << "sample " << n;
                ASSERT_EQ(folded->sumBand[n], plain->sumBand[n]) << "sample " << n;
                ASSERT_EQ(folded->filteredI[n], plain->filteredI[n]) << "sample " << n;
                ASSERT_EQ(folded->filteredQ[n], plain->filteredQ[n]) << "sample " << n;
                ASSERT_EQ(folded->phaseStepLowPassed[n], plain->phaseStepLowPassed[n]) << "sample " << n;
            }
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder::detail
