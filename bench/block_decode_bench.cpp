// Speed of the block decode on a CD-4-like half (24000 frames = 250 ms at 96 kHz, carrier present):
// the straightforward per-sample decoder, the fast decoder on one thread (what the live worker runs) and on
// two threads, one per channel, that meet at the start and the end of each half, and on one thread with a
// 64-tap correction on each side. After the usual table, prints them side by side: milliseconds per half,
// multiple of real time, and the speed-up over the straightforward one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "decoder/block_decode.h"
#include "decoder/block_decode_reference.h"
#include "parallel/parallel_block_decoder.h"

namespace {

using namespace quadmira::decoder;

constexpr double kHalfSeconds = 0.25;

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

template <typename Decode>
void runHalves(benchmark::State& state, Decode decode) {
    const auto in = cd4LikeHalf();
    std::vector<std::uint8_t> out(kFramesPerHalf * kOutputFrameBytes);
    const ControlValues controls{10, 0, {50, 50}};
    bool carrier = false;
    for (auto _ : state) {
        const BlockResult r = decode(in, out, controls);
        carrier = r.carrierSeen;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (!carrier) state.SkipWithError("carrier was not detected: the arctangent path did not run");
    state.counters["x_realtime"] =
        benchmark::Counter(kHalfSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Reference(benchmark::State& state) {
    Decoder dec;
    runHalves(state, [&](const auto& in, auto& out, const ControlValues& c) {
        return decodeFramesReference(dec, in, out, c);
    });
}
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastOneThread(benchmark::State& state) {
    Decoder dec;
    runHalves(state,
              [&](const auto& in, auto& out, const ControlValues& c) { return decodeFrames(dec, in, out, c); });
}
BENCHMARK(BM_FastOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastTwoThreads(benchmark::State& state) {
    Decoder dec;
    quadmira::parallel::ParallelBlockDecoder parallel(dec);
    runHalves(state, [&](const auto& in, auto& out, const ControlValues& c) { return parallel.decode(in, out, c); });
}
BENCHMARK(BM_FastTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the live worker runs with a measured correction of the longest kind (64 taps on each side).
void BM_FastOneThreadCorrected(benchmark::State& state) {
    Decoder dec;
    SumCorrection correction;
    for (int side = 0; side < 2; ++side)
        for (int j = 0; j < kCorrectionMaxTaps; ++j)
            correction.taps[side].push_back(j == 4 ? kCorrectionUnity : (j % 2 == 0 ? 40000 : -40000));
    dec.setSumCorrection(&correction);
    runHalves(state,
              [&](const auto& in, auto& out, const ControlValues& c) { return decodeFrames(dec, in, out, c); });
}
BENCHMARK(BM_FastOneThreadCorrected)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the console table and remembers each benchmark's median wall and CPU time per half. The CPU time is
// the calling thread's: for the two-thread decode that is the left channel alone, which shows what the
// two threads would take on two free cores when the machine is busy with other work.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single)
                seconds_[run.run_name.function_name] = {run.GetAdjustedRealTime() / 1000.0,
                                                        run.GetAdjustedCPUTime() / 1000.0};
        }
    }
    void printSummary() const {
        const auto ref = seconds_.find("BM_Reference");
        if (ref == seconds_.end()) return;
        std::printf("\n%-22s %12s %12s %12s %16s %14s\n", "decoder", "ms per half", "x real time",
                    "vs reference", "CPU ms (caller)", "CPU vs ref");
        for (const char* name :
             {"BM_Reference", "BM_FastOneThread", "BM_FastTwoThreads", "BM_FastOneThreadCorrected"}) {
            const auto it = seconds_.find(name);
            if (it == seconds_.end()) continue;
            const Times& t = it->second;
            std::printf("%-22s %12.3f %12.1f %11.2fx %16.3f %13.2fx\n", name + 3, t.wall * 1000.0,
                        kHalfSeconds / t.wall, ref->second.wall / t.wall, t.cpu * 1000.0,
                        ref->second.cpu / t.cpu);
        }
    }

  private:
    struct Times {
        double wall;
        double cpu;
    };
    std::map<std::string, Times> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // The machines this runs on change speed from minute to minute as their neighbours come and go, so by
    // default the three decoders take turns (repetitions in random order) and the summary compares their
    // medians, each taken over the same stretch of time. Flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleaving, aggregatesOnly});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
