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
#include "dsp/iir.h"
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

// One section at a time doubles its input's changes (alpha = 1 in Q15 terms) and adds a sixteenth of that
// band signal to its output; every other one passes its input through. A level beyond 2^30 then drives the
// band signal out of 32 bits on its own sign's side only, in whichever lane the section sits; a small one
// keeps it within. Outputs and the state left behind must be those of the plain sections.
TEST(SectionsKernel, EachSectionsBandSignalBeyond32BitsOnEitherSide) {
    constexpr std::int32_t kPassAlpha = 0, kLoudAlpha = 65536, kPassMu = 65536, kLoudMu = 65536 + 4096;
    for (const ChannelKernels* kernels : supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        for (int loud = 0; loud < kDiffSections + kSumSections; ++loud) {
            for (const std::int32_t level : {(1 << 30) + 3, -(1 << 30) - 3, 1000}) {
                for (const int count : {1, 3, 40}) {
                    SCOPED_TRACE(testing::Message() << "section " << loud << ", " << level << " x " << count);
                    SectionLanes lanes{};
                    std::vector<dsp::iir> diffSections(kDiffSections), sumSections(kSumSections);
                    auto mu = [loud](int k) { return k == loud ? kLoudMu : kPassMu; };
                    auto alpha = [loud](int k) { return k == loud ? kLoudAlpha : kPassAlpha; };
                    for (int k = 0; k < kDiffSections + kSumSections; ++k) {
                        const int lane =
                            k < kDiffSections ? diffSectionLane(k) : sumSectionLane(k - kDiffSections);
                        lanes.alpha[lane] = alpha(k);
                        lanes.muMinusOne[lane] = mu(k) - 65536;
                    }
                    const std::vector<std::int32_t> in(count, level);
                    std::vector<std::int32_t> diffOut(count), sumOut(count), diffWanted(count),
                        sumWanted(count);
                    for (int n = 0; n < count; ++n) {
                        diffWanted[n] = level;
                        for (int k = 0; k < kDiffSections; ++k)
                            diffWanted[n] = diffSections[k].process(diffWanted[n], alpha(k), 0, 0, mu(k));
                        sumWanted[n] = level;
                        for (int k = 0; k < kSumSections; ++k)
                            sumWanted[n] = sumSections[k].process(sumWanted[n], alpha(kDiffSections + k), 0,
                                                                  0, mu(kDiffSections + k));
                    }
                    kernels->sections(lanes, nullptr, in.data(), in.data(), diffOut.data(), sumOut.data(),
                                      count);
                    ASSERT_EQ(diffOut, diffWanted);
                    ASSERT_EQ(sumOut, sumWanted);
                    for (int k = 0; k < kDiffSections + kSumSections; ++k) {
                        const bool diff = k < kDiffSections;
                        const dsp::iir& section = diff ? diffSections[k] : sumSections[k - kDiffSections];
                        const int lane = diff ? diffSectionLane(k) : sumSectionLane(k - kDiffSections);
                        EXPECT_EQ(lanes.x1[lane], section.x1()) << k;
                        EXPECT_EQ(lanes.x2[lane], section.x2()) << k;
                        EXPECT_EQ(lanes.y1[lane], section.y1()) << k;
                        EXPECT_EQ(lanes.y2[lane], section.y2()) << k;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace quadmira::decoder::detail
