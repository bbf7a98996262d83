// The monitor's analysis allocates only when it is built: feeding it blocks and reading its figures, trace
// and spectrum never reaches operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "monitor/carrier_analysis.h"
#include "monitor/carrier_spectrum.h"
#include "tests/monitor/carrier_signal.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace quadmira::monitor {
namespace {

TEST(MonitorAllocation, BlocksFiguresTraceAndSpectrumAllocateNothing) {
    const long atStart = allocations.load();
    CarrierAnalysis analysis({.threshold = 30});
    ASSERT_GT(allocations.load(), atStart) << "building allocates, so the counter sees operator new";
    CarrierSpectrum spectrum;
    const auto capture = testing::carrierCapture(4800, {0.01, 30100.0}, {0.02});
    std::array<float, kTracePoints> trace{};
    std::array<float, CarrierSpectrum::kBins> db{};

    const long before = allocations.load();
    for (int block = 0; block < 40; ++block) {  // 2 s in 50 ms halves, as the monitor's worker feeds it
        analysis.process(capture);
        spectrum.process(capture);
        for (int side = 0; side < 2; ++side) {
            const SideFigures f = analysis.figures(side);
            (void)f;
            analysis.trace(side, trace.data());
            spectrum.compute(side, db.data());
        }
    }
    const long during = allocations.load() - before;
    EXPECT_EQ(during, 0);
    EXPECT_EQ(analysis.intervals(), 20);  // the work was done
}

}  // namespace
}  // namespace quadmira::monitor
