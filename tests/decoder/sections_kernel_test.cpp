// The sections kernels against the Decoder's own cascades, for every kernel variant: the high-pass sections
// that they run inside the sections' loop give what dsp::biir gives in front of them, and chunks whose band
// signals leave 32 bits in one cascade only (which the kernels run again on wide products) come out as the
// per-sample cascades have them, with the state carried on to the next chunk.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/channel_decode.h"
#include "decoder/channel_kernels.h"
#include "decoder/decoder.h"
#include "dsp/biir.h"
#include "dsp/wrapping.h"

namespace quadmira::decoder::detail {
namespace {

// The Decoder's coefficients (and its fresh, zero state) for channel 0.
SectionLanes lanesOf(const Decoder& dec) {
    return sectionLanesOf(*dec.diffAnrs[0], *dec.sumRiaa[0]);
}

TEST(SectionsKernel, HighPassInsideTheLoopMatchesTheSectionInFront) {
    const Decoder dec;
    const std::int32_t* h = dec.highPassQ16.data();
    std::mt19937 random(5);
    // Low-passed phase steps and sum-band values span about +-2^31; a few steps reach the extremes.
    std::uniform_int_distribution<std::int32_t> any(-(1 << 30), 1 << 30);
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        SectionLanes inFront = lanesOf(dec);
        SectionLanes inside = inFront;
        dsp::biir diffHighPass(16);
        dsp::biir sumHighPass(16);
        HighPassStates states{h[0], h[1], 0, 0, 0, 0};
        for (int count : {kChunkFrames, 1, 15, 100, kChunkFrames}) {
            std::vector<std::int32_t> diff(count), sum(count);
            for (int n = 0; n < count; ++n) {
                diff[n] = any(random);
                sum[n] = n % 50 == 7 ? INT32_MIN : any(random);
            }
            std::vector<std::int32_t> diffFiltered(count), sumFiltered(count);
            for (int n = 0; n < count; ++n) {
                diffFiltered[n] =
                    dsp::wrapShl(diffHighPass.process(diff[n] >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
                sumFiltered[n] =
                    dsp::wrapShl(sumHighPass.process(sum[n] >> 16, h[0], h[1], h[2], h[3], h[4]), 16);
            }
            std::vector<std::int32_t> diffA(count), sumA(count), diffB(count), sumB(count);
            kernels->sections(inFront, nullptr, diffFiltered.data(), sumFiltered.data(), diffA.data(),
                              sumA.data(), count);
            kernels->sections(inside, &states, diff.data(), sum.data(), diffB.data(), sumB.data(), count);
            ASSERT_EQ(diffA, diffB) << count;
            ASSERT_EQ(sumA, sumB) << count;
            ASSERT_EQ(states.diffW1, diffHighPass.w1());
            ASSERT_EQ(states.diffW2, diffHighPass.w2());
            ASSERT_EQ(states.sumW1, sumHighPass.w1());
            ASSERT_EQ(states.sumW2, sumHighPass.w2());
            ASSERT_EQ(0, std::memcmp(&inFront, &inside, sizeof inside));
        }
    }
}

// A full-scale square wave drives the band signals past 32 bits; a quiet sine keeps them within. Each step
// of the table makes one cascade loud and keeps the other quiet, at chunk lengths from 1 to kChunkFrames.
TEST(SectionsKernel, ChunksWithBandSignalsBeyond32BitsFollowTheCascades) {
    enum class Loud { None, Difference, Sum, Both };
    struct Chunk {
        int count;
        Loud loud;
    };
    const Chunk chunks[] = {{kChunkFrames, Loud::None},
                            {kChunkFrames, Loud::Difference},
                            {kChunkFrames, Loud::None},
                            {kChunkFrames, Loud::Sum},
                            {1, Loud::Sum},
                            {2, Loud::Difference},
                            {17, Loud::None},
                            {100, Loud::Sum},
                            {kChunkFrames, Loud::Both},
                            {255, Loud::Difference},
                            {kChunkFrames, Loud::None},
                            {3, Loud::None}};
    auto sample = [](bool loud, int n, int period) {
        if (loud) return (n / period) % 2 == 0 ? INT32_MAX : INT32_MIN;
        return static_cast<std::int32_t>(20000000 * std::sin(n * 0.05));
    };
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        Decoder reference;
        SectionLanes lanes = lanesOf(reference);
        int n = 0;
        for (const Chunk& chunk : chunks) {
            SCOPED_TRACE(chunk.count);
            const bool loudDiff = chunk.loud == Loud::Difference || chunk.loud == Loud::Both;
            const bool loudSum = chunk.loud == Loud::Sum || chunk.loud == Loud::Both;
            std::vector<std::int32_t> diff(chunk.count), sum(chunk.count), diffOut(chunk.count),
                sumOut(chunk.count);
            std::vector<std::int32_t> diffWanted(chunk.count), sumWanted(chunk.count);
            for (int i = 0; i < chunk.count; ++i, ++n) {
                diff[i] = sample(loudDiff, n, 23);
                sum[i] = sample(loudSum, n + 7, 211);
                diffWanted[i] = reference.diffAnrs[0]->process(diff[i]);
                sumWanted[i] = reference.sumRiaa[0]->process(sum[i]);
            }
            kernels->sections(lanes, nullptr, diff.data(), sum.data(), diffOut.data(), sumOut.data(),
                              chunk.count);
            ASSERT_EQ(diffOut, diffWanted);
            ASSERT_EQ(sumOut, sumWanted);
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder::detail
