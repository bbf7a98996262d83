// awaitCounter: returns the first value that satisfies the caller, whether it comes while spinning or only
// after the waiter has blocked, and a waiter left alone blocks rather than spins on.
#include "parallel/spin_wait.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quadmira::parallel {
namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Two threads hand a value back and forth through two counters many times, each raising its counter
// only after it has read what the other wrote: every hand-over must see the data written before it.
TEST(AwaitCounter, PingPongHandsEveryValueOver) {
    for (const auto spin : {std::chrono::microseconds{0}, kDefaultSpin}) {
        constexpr std::uint32_t kRounds = 2000;
        std::atomic<std::uint32_t> ping{0}, pong{0};
        std::uint64_t message = 0;  // plain data, ordered by the counters alone
        std::uint64_t sumSeen = 0;
        std::thread other([&] {
            for (std::uint32_t r = 1; r <= kRounds; ++r) {
                awaitCounter(
                    ping, [r](std::uint32_t v) { return v == r; }, spin);
                sumSeen += message;
                pong.store(r, std::memory_order_release);
                pong.notify_one();
            }
        });
        std::uint64_t sumSent = 0;
        for (std::uint32_t r = 1; r <= kRounds; ++r) {
            message = r * 3ull;
            sumSent += message;
            ping.store(r, std::memory_order_release);
            ping.notify_one();
            EXPECT_EQ(awaitCounter(
                          pong, [r](std::uint32_t v) { return v == r; }, spin),
                      r);
        }
        other.join();
        EXPECT_EQ(sumSeen, sumSent);
    }
}

// A value that comes long after the spin has ended still wakes the waiter, and the waiter's wait costs
// next to no CPU: it blocked rather than spun for the whole 300 ms.
TEST(AwaitCounter, BlocksOnceTheSpinIsOverAndWakesForTheValue) {
    std::atomic<std::uint32_t> counter{5};
    double cpu = 0;
    std::uint32_t got = 0;
    std::thread waiter([&] {
        const double before = threadCpuSeconds();
        got = awaitCounter(counter, [](std::uint32_t v) { return v >= 7; });
        cpu = threadCpuSeconds() - before;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    counter.store(6, std::memory_order_release);  // not yet what it waits for: it must wait on
    counter.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    counter.store(7, std::memory_order_release);
    counter.notify_all();
    waiter.join();
    EXPECT_EQ(got, 7u);
    EXPECT_LT(cpu, 0.1) << "the waiter spun instead of blocking";
}

TEST(AwaitCounter, ReturnsAtOnceWhenTheValueIsThere) {
    std::atomic<std::uint32_t> counter{3};
    EXPECT_EQ(awaitCounter(counter, [](std::uint32_t v) { return v == 3; }), 3u);
}

}  // namespace
}  // namespace quadmira::parallel
