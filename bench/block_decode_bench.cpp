// Time to decode one 24000-frame half on a CD-4-like input with the carrier present, and its share of the
// 250 ms that the half lasts in real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder/block_decode.h"

namespace {

using namespace quadmira::decoder;

std::vector<std::uint8_t> cd4LikeHalf() {
    std::vector<std::uint8_t> bytes(kFramesPerHalf * kCaptureFrameBytes);
    double phase[2] = {0, 0};
    for (int i = 0; i < kFramesPerHalf; ++i) {
        const double t = i / 96000.0;
        for (int c = 0; c < 2; ++c) {
            phase[c] += 2 * M_PI * (30000 + 4000 * std::sin(2 * M_PI * (500 + 300 * c) * t)) / 96000.0;
            const double v = 0.25 * std::sin(2 * M_PI * (300 + 200 * c) * t) + 0.08 * std::cos(phase[c]);
            const auto s = static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 8388607));
            for (int b = 0; b < 3; ++b) bytes[i * 6 + 3 * c + b] = static_cast<std::uint8_t>(s >> (8 * b));
        }
    }
    return bytes;
}

void BM_DecodeHalf(benchmark::State& state) {
    Decoder dec;
    const auto in = cd4LikeHalf();
    std::vector<std::uint8_t> out(kFramesPerHalf * kOutputFrameBytes);
    const ControlValues controls{10, 0, {50, 50}};
    bool carrier = false;
    for (auto _ : state) {
        const BlockResult r = decodeFrames(dec, in, out, controls);
        carrier = r.carrierSeen;
        benchmark::DoNotOptimize(out.data());
    }
    if (!carrier) state.SkipWithError("carrier was not detected: the arctangent path did not run");
    state.counters["ms_per_block"] = benchmark::Counter(state.iterations() / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["share_of_250ms"] = benchmark::Counter(0.25 * state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
