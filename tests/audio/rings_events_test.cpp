#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/auto_reset_event.h"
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
