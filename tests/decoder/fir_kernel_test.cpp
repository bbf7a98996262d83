// The FIR stages of every kernel variant give the same sums whether they fold taps that read the same
// backwards or multiply every tap, on full-range inputs where any slip in the wrapping would show, and the
// straightforward sums whether their windows and taps fit 16 bits (multiply-adds of pairs) or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/channel_decode.h"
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
    ChannelTables tables = channelTablesOf(dec);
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

// The straightforward FIR sum of `taps` over in[n - kTaps + 1 .. n], modulo 2^32.
std::int32_t firSum(const std::int32_t* taps, int kTaps, const std::int32_t* in, int n) {
    std::uint32_t sum = 0;
    for (int j = 0; j < kTaps; ++j)
        sum += static_cast<std::uint32_t>(taps[j]) * static_cast<std::uint32_t>(in[n - j]);
    return static_cast<std::int32_t>(sum);
}

// Every output of filterInput and filterPhaseSteps against the per-sample sums, the mixing included.
void expectStraightforwardSums(const ChunkSignals& before, const ChunkSignals& after, const ChannelTables& t,
                               int count) {
    const std::int32_t* x = before.input + kHistorySlots;
    const std::int32_t* d = before.phaseStep + kHistorySlots;
    std::int32_t mixedI[kHistorySlots + kChunkFrames];
    std::int32_t mixedQ[kHistorySlots + kChunkFrames];
    std::memcpy(mixedI, before.inPhase, sizeof(std::int32_t) * kHistorySlots);
    std::memcpy(mixedQ, before.quadrature, sizeof(std::int32_t) * kHistorySlots);
    for (int n = 0; n < count; ++n) {
        const std::int32_t band = firSum(t.carrierBandPass, kBandPassTaps, x, n);
        ASSERT_EQ(after.carrierBand[n], band) << "band-pass, sample " << n;
        ASSERT_EQ(after.sumBand[n], firSum(t.sumLowPass, kLowPassTaps, x, n)) << "sum low-pass, sample " << n;
        const auto a = static_cast<std::uint32_t>(band >> 16);
        mixedI[kHistorySlots + n] =
            static_cast<std::int32_t>(a * static_cast<std::uint32_t>(t.carrierCos[n % kCarrierPeriod])) >> 16;
        mixedQ[kHistorySlots + n] =
            static_cast<std::int32_t>(a * static_cast<std::uint32_t>(t.carrierSin[n % kCarrierPeriod])) >> 16;
        ASSERT_EQ(after.filteredI[n], firSum(t.iqLowPass, kLowPassTaps, mixedI + kHistorySlots, n))
            << "I low-pass, sample " << n;
        ASSERT_EQ(after.filteredQ[n], firSum(t.iqLowPass, kLowPassTaps, mixedQ + kHistorySlots, n))
            << "Q low-pass, sample " << n;
        ASSERT_EQ(after.phaseStepLowPassed[n], firSum(t.discLowPass, kLowPassTaps, d, n))
            << "phase-step low-pass, sample " << n;
    }
}

void fillWithin16Bits(std::int32_t* values, int count, std::mt19937& random) {
    std::uniform_int_distribution<std::int32_t> any(INT16_MIN, INT16_MAX);
    for (int k = 0; k < count; ++k) values[k] = any(random);
    // The extremes, where a 16-bit multiply-add's pair sum wraps.
    values[count / 2] = INT16_MIN;
    values[count / 2 + 1] = INT16_MIN;
    values[count / 3] = INT16_MAX;
}

// Windows of 16-bit values take the pairs; one value wider (the oldest one a filter reads, or the newest)
// or one wider tap sends that stage through the 32-bit sums, which must still be exact.
TEST(FirKernels, SixteenBitPairsAndWiderWindowsGiveTheStraightforwardSums) {
    struct Case {
        std::string name;
        std::function<void(ChunkSignals&, int count)> widenSignal;  // may be empty
        std::function<void(Decoder&)> widenTaps;                    // may be empty
    };
    constexpr int kOldest = kHistorySlots - (kLowPassTaps - 1);
    const std::vector<Case> cases{
        {"16-bit", {}, {}},
        {"input history", [](ChunkSignals& s, int) { s.input[kOldest] = 40000; }, {}},
        {"newest input", [](ChunkSignals& s, int count) { s.input[kHistorySlots + count - 1] = -32769; }, {}},
        {"I history", [](ChunkSignals& s, int) { s.inPhase[kOldest] = -32769; }, {}},
        {"Q history", [](ChunkSignals& s, int) { s.quadrature[kHistorySlots - 1] = 1 << 20; }, {}},
        // A step of a half turn is +32768, one past the 16-bit range.
        {"half-turn step in history", [](ChunkSignals& s, int) { s.phaseStep[kOldest] = 32768; }, {}},
        {"half-turn step in chunk",
         [](ChunkSignals& s, int count) { s.phaseStep[kHistorySlots + count - 1] = 32768; },
         {}},
        // Taps widened in mirror pairs, so that they still read the same backwards.
        {"band-pass tap", {}, [](Decoder& d) { d.carrierBandPassQ16[1] = d.carrierBandPassQ16[29] = 32768; }},
        {"sum low-pass tap", {}, [](Decoder& d) { d.sumLowPassQ16[0] = d.sumLowPassQ16[40] = -40001; }},
        {"I/Q low-pass tap", {}, [](Decoder& d) { d.iqLowPassQ16[20] = 65537; }},
        {"phase-step low-pass tap",
         {},
         [](Decoder& d) { d.discLowPassQ16[3] = d.discLowPassQ16[37] = -32769; }},
        // The most negative 16-bit tap with the most negative inputs: pair sums of 2^31.
        {"most negative taps",
         {},
         [](Decoder& d) {
             d.carrierBandPassQ16.fill(INT16_MIN);
             d.sumLowPassQ16.fill(INT16_MIN);
             d.iqLowPassQ16.fill(INT16_MIN);
             d.discLowPassQ16.fill(INT16_MIN);
         }},
    };
    auto before = std::make_unique<ChunkSignals>();
    auto after = std::make_unique<ChunkSignals>();
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        if (c.widenTaps) c.widenTaps(dec);
        for (const ChannelKernels* kernels : supportedKernels()) {
            SCOPED_TRACE(kernels->name);
            for (int count : {kChunkFrames, 37, 1}) {
                SCOPED_TRACE(count);
                for (bool symmetric : {true, false}) {
                    ChannelTables tables = channelTablesOf(dec);
                    tables.symmetric = symmetric;
                    fillWithin16Bits(before->input, kHistorySlots + kChunkFrames, random);
                    fillWithin16Bits(before->phaseStep, kHistorySlots + kChunkFrames, random);
                    fillWithin16Bits(before->inPhase, kHistorySlots, random);
                    fillWithin16Bits(before->quadrature, kHistorySlots, random);
                    if (c.widenSignal) c.widenSignal(*before, count);
                    std::memcpy(after.get(), before.get(), sizeof(ChunkSignals));
                    kernels->filterInput(*after, tables, count);
                    kernels->filterPhaseSteps(*after, tables, count);
                    expectStraightforwardSums(*before, *after, tables, count);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder::detail
