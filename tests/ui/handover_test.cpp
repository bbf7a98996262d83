// Meter values and the carrier flag handed from a worker thread to the window.
#include <QLabel>
#include <future>
#include <thread>

#include "tests/ui/window_fixture.h"
#include "ui/needle_gauge.h"

namespace quadmira::ui::testing {
namespace {

// Reads the four level meters in slot order.
std::array<int, 4> meters(const TQuadmiraform& w) {
    return {w.levCH1->value(), w.levCH2->value(), w.levCH3->value(), w.levCH4->value()};
}

// The carrier indicator counts as on only when its window colour is pure red.
bool indicatorRed(const TQuadmiraform& w) {
    return w.CD4rader->palette().color(QPalette::Window) == QColor(255, 0, 0);
}

// Counts the queued calls that reach the window.
class QueuedCallCounter : public QObject {
  public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        // A MetaCall event is a queued cross-thread call being delivered; returning false still
        // lets the window handle it.
        if (event->type() == QEvent::MetaCall) ++calls;
        return false;
    }
};

// Runs `work` on another thread while this (the UI) thread processes no events at all; fails the test
// instead of hanging if the worker waits for the UI thread.
void onWorkerWithoutUi(const std::function<void()>& work) {
    // The UI thread sits in wait_for and processes no events, so any call in work that blocks on
    // the UI would use up the 60 s limit; get() then rethrows whatever work threw.
    auto done = std::async(std::launch::async, work);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "worker waited for the UI";
    done.get();
}

TEST_F(WindowTest, BlockValuesReachMetersAndIndicator) {
    TQuadmiraform& w = open();
    struct Block {
        std::array<std::int32_t, 4> values;
        bool carrier;
        std::array<int, 4> shown;
    };
    // Shown values are clamped to 0 to 100: 150 and 101 show as 100, -5 and -1 as 0, and the int32
    // extremes hit the same limits.
    const Block blocks[] = {
        {{10, 20, 30, 40}, true, {10, 20, 30, 40}},
        {{150, -5, 100, 0}, false, {100, 0, 100, 0}},
        {{2147483647, -2147483647 - 1, 101, -1}, true, {100, 0, 100, 0}},
        {{0, 0, 0, 0}, false, {0, 0, 0, 0}},
    };
    for (const Block& b : blocks) {
        onWorkerWithoutUi([&] { w.showBlock(b.values, b.carrier); });
        ASSERT_TRUE(waitFor([&] { return meters(w) == b.shown && indicatorRed(w) == b.carrier; }))
            << "meters " << meters(w)[0] << "," << meters(w)[1] << "," << meters(w)[2] << "," << meters(w)[3];
    }
}

TEST_F(WindowTest, BurstOfBlocksQueuesOneCallAndFinalCarrierOffWins) {
    TQuadmiraform& w = open();
    // Events left pending from opening the window are handled first, so they are not counted.
    QCoreApplication::processEvents();
    QueuedCallCounter counter;
    w.installEventFilter(&counter);
    onWorkerWithoutUi([&] {
        // All 5002 updates happen before the UI thread handles a single event, so expecting
        // exactly one queued call means that later values must replace a pending update rather
        // than queue more calls.
        for (int i = 0; i < 5000; ++i) w.showBlock({i % 101, 1, 2, 3}, true);
        w.showBlock({7, 8, 9, 10}, true);
        w.showCarrier(false);
    });
    ASSERT_TRUE(waitFor([&] { return counter.calls >= 1; }));
    // A short wait so that a second queued call, if one arrived, would be counted.
    QTest::qWait(50);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(meters(w), (std::array<int, 4>{7, 8, 9, 10}));
    EXPECT_FALSE(indicatorRed(w));
    // Carrier off must restore the application's own button colour, not just some colour other
    // than red.
    EXPECT_EQ(w.CD4rader->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    w.removeEventFilter(&counter);
}

TEST_F(WindowTest, WorkerRacingTheUiEndsOnItsLastValues) {
    TQuadmiraform& w = open();
    std::atomic<bool> finished{false};
    // Unlike the tests above, the UI thread keeps handling events while the worker sends values,
    // so updates race with delivery.
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) w.showBlock({i % 100, (i + 1) % 100, 0, 0}, i % 2 == 0);
        w.showBlock({55, 66, 77, 88}, true);
        w.showCarrier(false);
        finished = true;
    });
    ASSERT_TRUE(waitFor([&] { return finished.load(); }, 60000));
    worker.join();
    ASSERT_TRUE(waitFor([&] { return meters(w) == std::array<int, 4>{55, 66, 77, 88} && !indicatorRed(w); }));
}

TEST(NeedleGaugeTest, ClampsAndPointsFromLeftToRight) {
    NeedleGauge gauge;
    // The cases show a linear sweep from 180 degrees at 0 to 0 degrees at 100, so 50 points
    // straight up at 90; values outside 0 to 100 are clamped before the angle and text are taken.
    const std::tuple<int, int, double, const char*> cases[] = {{0, 0, 180.0, "0%"},
                                                               {50, 50, 90.0, "50%"},
                                                               {100, 100, 0.0, "100%"},
                                                               {-5, 0, 180.0, "0%"},
                                                               {250, 100, 0.0, "100%"}};
    for (const auto& [set, value, angle, text] : cases) {
        gauge.setValue(set);
        EXPECT_EQ(gauge.value(), value) << set;
        EXPECT_DOUBLE_EQ(gauge.needleAngleDegrees(), angle) << set;
        EXPECT_EQ(gauge.valueText(), text) << set;
    }
}

}  // namespace
}  // namespace quadmira::ui::testing
