#include "monitor/carrier_spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/monitor/carrier_signal.h"

namespace quadmira::monitor {
namespace {

// A sine on a bin reads its level in dBFS (within 0.1 dB) at its frequency, and the bins away from it
// lie far below; the other side's spectrum is its own.
TEST(CarrierSpectrum, SineReadsItsLevelAtItsFrequency) {
    CarrierSpectrum spectrum;
    const double leftHz = 30000.0, rightHz = 37500.0;  // both on bins (23.4375 Hz apart)
    const auto capture = testing::carrierCapture(10000, {0.1, leftHz}, {0.01, rightHz});
    spectrum.process(capture);
    std::array<float, CarrierSpectrum::kBins> db{};
    for (int side = 0; side < 2; ++side) {
        spectrum.compute(side, db.data());
        const auto peak = std::max_element(db.begin(), db.end()) - db.begin();
        EXPECT_DOUBLE_EQ(CarrierSpectrum::binHz(static_cast<int>(peak)), side == 0 ? leftHz : rightHz);
        EXPECT_NEAR(db[peak], side == 0 ? -20.0 : -40.0, 0.1);
        EXPECT_LT(db[0], -100.0F);  // 15 kHz
    }
    EXPECT_DOUBLE_EQ(CarrierSpectrum::binHz(0), 15000.0);
    EXPECT_DOUBLE_EQ(CarrierSpectrum::binHz(CarrierSpectrum::kBins - 1), 48000.0);
}

}  // namespace
}  // namespace quadmira::monitor
