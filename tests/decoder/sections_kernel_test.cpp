// The high-pass sections that the kernels run inside the sections' loop give what dsp::biir gives in front
// of them, for every kernel variant, and leave the same state behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/channel_kernels.h"
#include "decoder/decoder.h"
#include "dsp/biir.h"
#include "dsp/wrapping.h"

namespace quadmira::decoder::detail {
namespace {

SectionLanes lanesOf(const Decoder& dec) {
    SectionLanes lanes{};
    for (int k = 0; k < kDiffSections; ++k) {
        const int lane = diffSectionLane(k);
        lanes.alpha[lane] = dec.diffAnrs[0]->alpha(k);
        lanes.beta[lane] = dec.diffAnrs[0]->beta(k);
        lanes.gamma[lane] = dec.diffAnrs[0]->gamma(k);
        lanes.muMinusOne[lane] = dsp::wrapSub(dec.diffAnrs[0]->mu(k), 65536);
    }
    for (int k = 0; k < kSumSections; ++k) {
        const int lane = sumSectionLane(k);
        lanes.alpha[lane] = dec.sumRiaa[0]->alpha(k);
        lanes.beta[lane] = dec.sumRiaa[0]->beta(k);
        lanes.gamma[lane] = dec.sumRiaa[0]->gamma(k);
        lanes.muMinusOne[lane] = dsp::wrapSub(dec.sumRiaa[0]->mu(k), 65536);
    }
    return lanes;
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

}  // namespace
}  // namespace quadmira::decoder::detail
