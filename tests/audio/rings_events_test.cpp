#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/auto_reset_event.h"
#include "audio/half_gate.h"
#include "audio/ring_memory.h"

namespace quadmira::audio {
namespace {

using std::chrono::milliseconds;

TEST(AutoResetEvent, WaitReportsTheFirstWhenBothAreSetAndConsumes) {
    AutoResetEvent e0, e1;
    e1.set();
    e0.set();
    e0.set();  // a second set before the wait still wakes once
    EXPECT_EQ(waitForEither(e0, e1), 0);
    EXPECT_EQ(waitForEither(e0, e1), 1);
    EXPECT_EQ(waitForEitherFor(e0, e1, milliseconds(30)), -1);
}

TEST(AutoResetEvent, SetFromAnotherThreadWakesTheWaiter) {
    AutoResetEvent e0, e1, unrelated;
    for (int round = 0; round < 50; ++round) {
        std::thread setter([&] {
            unrelated.set();  // wakes the waiter for nothing; it must go back to sleep
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            (round % 2 ? e1 : e0).set();
        });
        EXPECT_EQ(waitForEither(e0, e1), round % 2);
        setter.join();
    }
}

struct WrapCase {
    std::uint32_t offset, bytes;
    std::uint32_t firstBytes, secondBytes;
};

class RingLock : public ::testing::TestWithParam<WrapCase> {};

TEST_P(RingLock, WholeOrWrapped) {
    RingMemory ring(1000);
    LockedRegion r;
    const WrapCase c = GetParam();
    ASSERT_EQ(ring.lock(c.offset, c.bytes, r), kOk);
    EXPECT_EQ(r.first, ring.data() + c.offset);
    EXPECT_EQ(r.firstBytes, c.firstBytes);
    EXPECT_EQ(r.secondBytes, c.secondBytes);
    EXPECT_EQ(r.second, c.secondBytes ? ring.data() : nullptr);
    EXPECT_EQ(ring.unlock(r), kOk);
}

INSTANTIATE_TEST_SUITE_P(Ranges, RingLock,
                         ::testing::Values(WrapCase{0, 500, 500, 0}, WrapCase{500, 500, 500, 0},
                                           WrapCase{0, 1000, 1000, 0}, WrapCase{900, 300, 100, 200},
                                           WrapCase{999, 1000, 1, 999}));

TEST(RingLock, RejectsRangesOutsideTheRing) {
    RingMemory ring(1000), other(1000);
    LockedRegion r;
    EXPECT_NE(ring.lock(1000, 1, r), kOk);
    EXPECT_NE(ring.lock(0, 0, r), kOk);
    EXPECT_NE(ring.lock(0, 1001, r), kOk);
    ASSERT_EQ(other.lock(0, 10, r), kOk);
    EXPECT_NE(ring.unlock(r), kOk);  // regions of another ring
}

// The capture position passing notification offsets sets their events, also across the ring's end.
TEST(CaptureCursor, SetsTheEventsOfThePositionsPassed) {
    AutoResetEvent e0, e1;
    CaptureCursor cursor(288000);
    const NotifyPosition p[2] = {{143999, &e0}, {287999, &e1}};
    ASSERT_EQ(cursor.setPositions(p), kOk);

    cursor.advance(6000);  // not started: nothing moves
    EXPECT_EQ(cursor.position(), 0u);
    cursor.start();
    EXPECT_NE(cursor.setPositions(p), kOk);  // not while capturing

    cursor.advance(143994);
    EXPECT_FALSE(e0.isSet());
    cursor.advance(6);  // covers byte 143999
    EXPECT_TRUE(e0.isSet());
    EXPECT_FALSE(e1.isSet());
    EXPECT_EQ(waitForEither(e0, e1), 0);
    cursor.advance(143994);
    EXPECT_FALSE(e1.isSet());
    cursor.advance(12);  // wraps: covers 287999 and goes on from 0
    EXPECT_TRUE(e1.isSet());
    EXPECT_EQ(cursor.position(), 6u);
    EXPECT_EQ(waitForEither(e0, e1), 1);
    cursor.advance(288000);  // a whole turn passes both
    EXPECT_TRUE(e0.isSet() && e1.isSet());

    waitForEither(e0, e1);
    waitForEither(e0, e1);
    cursor.stop();
    cursor.advance(288000);
    EXPECT_FALSE(e0.isSet() || e1.isSet());
}

// The filler and the emptier of a half never hold it at once; the emptier takes only the block it asks for.
TEST(HalfGate, FillerAndEmptierExcludeEachOther) {
    HalfGate g;
    EXPECT_EQ(g.block(), 0u);
    ASSERT_TRUE(g.beginFill());
    EXPECT_FALSE(g.beginEmpty(0)) << "not while it is being filled";
    g.endFill(1);
    EXPECT_EQ(g.block(), 1u);
    EXPECT_FALSE(g.beginEmpty(2)) << "not a block it does not hold";
    ASSERT_TRUE(g.beginEmpty(1));
    EXPECT_FALSE(g.beginFill()) << "not while it is being emptied";
    g.endEmpty();
    ASSERT_TRUE(g.beginFill());
    g.cancelFill();  // gives up without publishing: still block 1
    EXPECT_EQ(g.block(), 1u);
    EXPECT_TRUE(g.beginEmpty(1));
}

// The capture does not write a half its reader still holds: that block is dropped (its number is used, so
// the reader sees the gap) and the half keeps the block the reader is reading.
TEST(CaptureCursor, DropsABlockWhoseHalfTheReaderHolds) {
    CaptureCursor cursor(12);  // halves of 6 bytes
    std::vector<std::uint8_t> ring(12, 0);
    auto writing = [&ring](std::uint8_t value) {
        return [&ring, value](std::uint32_t at, std::uint32_t, std::uint32_t n) {
            ASSERT_LE(at + n, ring.size());
            std::fill_n(ring.begin() + at, n, value);
        };
    };
    cursor.start();
    cursor.advance(6, writing(1));
    EXPECT_EQ(cursor.gate(0).block(), 1u);
    ASSERT_TRUE(cursor.gate(0).beginEmpty(1));
    cursor.advance(12, writing(2));  // half 1 (block 2), then half 0 again (block 3, dropped)
    EXPECT_EQ(cursor.gate(1).block(), 2u);
    EXPECT_EQ(cursor.gate(0).block(), 1u);
    EXPECT_EQ(ring, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
    cursor.gate(0).endEmpty();
    cursor.advance(9, writing(4));  // half 1 (block 4), and half 0 is written again
    EXPECT_TRUE(cursor.gate(0).filling());
    EXPECT_EQ(ring, (std::vector<std::uint8_t>{4, 4, 4, 1, 1, 1, 4, 4, 4, 4, 4, 4}));
    cursor.advance(3, writing(5));
    EXPECT_EQ(cursor.gate(0).block(), 5u);
    EXPECT_FALSE(cursor.gate(0).filling());
}

// A producer and a reader on two threads: every half the reader takes holds one whole block, never bytes
// of two (and, under ThreadSanitizer, without a data race).
TEST(CaptureCursor, ReaderNeverSeesAHalfBeingWritten) {
    constexpr std::uint32_t kRing = 2 * 3000;
    CaptureCursor cursor(kRing);
    std::vector<std::uint8_t> ring(kRing, 0);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> takenSoFar{0};
    cursor.start();
    std::thread producer([&] {
        // At least 4000 chunks, and on until the reader has taken a few halves (a loaded machine may not
        // schedule it at all during the first 4000), within a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::uint8_t value = 0;
        for (int chunk = 0; chunk < 4000 || (takenSoFar.load(std::memory_order_relaxed) < 20 &&
                                             std::chrono::steady_clock::now() < deadline);
             ++chunk) {
            // Chunks of 1000 bytes: three per half; every half gets the value of its block.
            cursor.advance(1000, [&](std::uint32_t at, std::uint32_t, std::uint32_t n) {
                if (at % 3000 == 0) ++value;
                std::fill_n(ring.begin() + at, n, value);
            });
            if (chunk % 7 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    std::uint64_t last = 0, taken = 0, torn = 0;
    while (!done.load(std::memory_order_acquire)) {
        for (int h = 0; h < 2; ++h) {
            const std::uint64_t b = cursor.gate(h).block();
            if (b <= last || !cursor.gate(h).beginEmpty(b)) continue;
            last = b;
            const auto first = ring.begin() + h * 3000;
            if (!std::all_of(first, first + 3000, [&](std::uint8_t v) { return v == first[0]; })) ++torn;
            cursor.gate(h).endEmpty();
            ++taken;
            takenSoFar.store(taken, std::memory_order_relaxed);
        }
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(torn, 0u);
}

TEST(CaptureCursor, RejectsOffsetsOutsideTheRing) {
    AutoResetEvent e;
    CaptureCursor cursor(288000);
    const NotifyPosition outside[1] = {{288000, &e}};
    EXPECT_NE(cursor.setPositions(outside), kOk);
    // What a ring of unknown size (0) would give: 0 / 2 - 1 wraps to the largest offset.
    const NotifyPosition wrapped[1] = {{0xFFFFFFFFu, &e}};
    EXPECT_NE(cursor.setPositions(wrapped), kOk);
}

}  // namespace
}  // namespace quadmira::audio
