// Speed of the FIR stages alone (the band-pass, sum, I and Q low-passes of filterInput and the phase-step
// low-pass of filterPhaseSteps) on one channel's chunks, for each kernel variant this processor runs, with
// inputs within 16 bits (the pair multiply-adds, as on any real signal). Reports CPU nanoseconds per frame
// and the fewest time-stamp ticks per frame that a full chunk took (the steadiest figure on a shared
// machine).
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "decoder/channel_decode.h"
#include "decoder/channel_kernels.h"
#include "decoder/decoder.h"

namespace {

using namespace quadmira::decoder;
using namespace quadmira::decoder::detail;

void BM_Fir(benchmark::State& state) {
    const auto variants = supportedKernels();
    const ChannelKernels& kernels = *variants[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(kernels.name);
    const Decoder dec;
    const ChannelTables tables = channelTablesOf(dec);
    auto signals = std::make_unique<ChunkSignals>();
    std::mt19937 random(3);
    std::uniform_int_distribution<std::int32_t> word(INT16_MIN, INT16_MAX);
    for (std::int32_t& x : signals->input) x = word(random);
    for (std::int32_t& d : signals->phaseStep) d = word(random);
    std::uint64_t fewestTicks = ~std::uint64_t{0};
    for (auto _ : state) {
        const auto start = static_cast<std::uint64_t>(__rdtsc());
        kernels.filterInput(*signals, tables, kChunkFrames);
        kernels.filterPhaseSteps(*signals, tables, kChunkFrames);
        benchmark::DoNotOptimize(signals->filteredI);
        fewestTicks = std::min(fewestTicks, static_cast<std::uint64_t>(__rdtsc()) - start);
    }
    state.counters["min_ticks_per_frame"] = static_cast<double>(fewestTicks) / kChunkFrames;
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kChunkFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Fir)->DenseRange(0, static_cast<int>(supportedKernels().size()) - 1, 1)->ArgName("variant");

}  // namespace

BENCHMARK_MAIN();
