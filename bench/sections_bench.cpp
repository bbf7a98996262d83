// Speed of the peaking sections alone: one channel's two cascades, with and without the high-pass sections
// in front, over a half (24000 frames) in chunks, for each kernel variant this processor runs. Reports CPU
// nanoseconds per frame and the fewest time-stamp ticks per frame that a full chunk took: the machine is
// shared, and the least a full chunk took is the steadiest figure of the kernel's own cost.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/channel_decode.h"
#include "decoder/channel_kernels.h"
#include "decoder/decoder.h"
#include "dsp/wrapping.h"

namespace {

using namespace quadmira::decoder;
using namespace quadmira::decoder::detail;

// The Decoder's coefficients (and its fresh, zero state) for channel 0.
SectionLanes lanesOf(const Decoder& dec) {
    return sectionLanesOf(*dec.diffAnrs[0], *dec.sumRiaa[0]);
}

void BM_Sections(benchmark::State& state) {
    const auto variants = supportedKernels();
    const ChannelKernels& kernels = *variants[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(kernels.name);
    const Decoder dec;
    SectionLanes lanes = lanesOf(dec);
    HighPassStates highPass{dec.highPassQ16[0], dec.highPassQ16[1], 0, 0, 0, 0};
    // Signals small enough that every band signal stays within 32 bits (the narrow products throughout).
    constexpr int kFrames = 24000;
    std::vector<std::int32_t> diff(kFrames), sum(kFrames), diffOut(kChunkFrames), sumOut(kChunkFrames);
    for (int n = 0; n < kFrames; ++n) {
        diff[n] = static_cast<std::int32_t>(3e6 * std::sin(n * 0.021) + 1e6 * std::sin(n * 0.3));
        sum[n] = static_cast<std::int32_t>(4e6 * std::sin(n * 0.013));
    }
    std::uint64_t fewestTicks = ~std::uint64_t{0};
    for (auto _ : state) {
        for (int n = 0; n < kFrames; n += kChunkFrames) {
            const int count = std::min(kChunkFrames, kFrames - n);
            const auto start = static_cast<std::uint64_t>(__rdtsc());
            kernels.sections(lanes, state.range(1) != 0 ? &highPass : nullptr, diff.data() + n,
                             sum.data() + n, diffOut.data(), sumOut.data(), count);
            benchmark::DoNotOptimize(diffOut.data());
            const auto ticks = static_cast<std::uint64_t>(__rdtsc()) - start;
            if (count == kChunkFrames) fewestTicks = std::min(fewestTicks, ticks);
        }
    }
    state.counters["min_ticks_per_frame"] = static_cast<double>(fewestTicks) / kChunkFrames;
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Sections)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(supportedKernels().size()) - 1, 1),
                   {0, 1}})
    ->ArgNames({"variant", "highPass"});

}  // namespace

BENCHMARK_MAIN();
