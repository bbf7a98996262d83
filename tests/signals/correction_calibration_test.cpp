// The measured correction end to end on recordings made by a modulator that knows nothing of this decoder
// (tests/signals/plain_modulator.h): calibrate on one recording, decode another with the correction.
#include "signals/correction_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/signals/plain_modulator.h"
#include "tests/signals/signal_helpers.h"

namespace quadmira::signals {
namespace {

// Separation (worse of front-only and rear-only) of one side at `hz`: a tone at `amplitude` on the front
// channel alone, then on the rear alone, each decoded with the settings and the correction.
double separationAt(int side, double hz, double amplitude, const testing::PlainModulation& m,
                    const std::array<int, 2>& separation, int threshold,
                    const decoder::SumCorrection* correction) {
    const std::size_t frames = 96000;
    double worst = 1e9;
    for (int channel : {side, side + 2}) {
        std::vector<double> quad(frames * 4, 0.0);
        for (std::size_t i = 0; i < frames; ++i)
            quad[4 * i + channel] =
                amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 96000.0);
        const auto capture = testing::plainModulate(quad, m);
        decoder::Decoder dec;
        dec.setSumCorrection(correction);
        std::vector<std::uint8_t> out(frames * 12);
        decoder::ControlValues controls{threshold, 0, separation};
        for (std::size_t b = 0; b < frames; b += decoder::kFramesPerHalf)
            decoder::decodeFrames(dec, std::span(capture).subspan(b * 6, decoder::kFramesPerHalf * 6),
                                  std::span(out).subspan(b * 12), controls);
        std::vector<double> wanted(frames), other(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            auto word = [&](int slot) {
                const std::uint8_t* p = out.data() + 12 * i + 3 * slot;
                return static_cast<double>(static_cast<std::int32_t>(
                    (std::uint32_t{p[2]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[0]} << 8)));
            };
            wanted[i] = word(channel);
            other[i] = word(channel < 2 ? channel + 2 : channel - 2);
        }
        // Over whole seconds of the 3 Hz carrier offset, after the filters have settled.
        const double a = testing::amplitudeAt(wanted, 24000, 72000, hz);
        const double b = testing::amplitudeAt(other, 24000, 72000, hz);
        worst = std::min(worst, 20.0 * std::log10(a / b));
    }
    return worst;
}

// The test signal's steps reach 14 kHz (coherent up to about 12 kHz), so the taps are pinned down across the
// band. The targets: at least 35 dB at 100 Hz, 1 kHz and 5 kHz, 25 dB at 10 kHz.
TEST(CorrectionCalibration, CalibratedOnOneRecordingSeparatesAnother) {
    for (double preEmphasisHz : {0.0, 2000.0}) {
        testing::PlainModulation m;
        m.preEmphasisHz = preEmphasisHz;
        const auto recording = testing::plainTestSignal(0.5, m, 5000);
        const CalibrationReport report = calibrate(recording, {0});
        const CorrectionCalibration c = calibrateCorrection(report);
        // On the recording it was made from, as calibrate reports it (power over a twelfth of an octave, so
        // whatever the difference path adds around 10 kHz counts too).
        for (int side = 0; side < 2; ++side)
            for (const ToneSeparation& t : c.tones[side])
                EXPECT_GE(t.combinedDb(), t.hz < 6000.0 ? 38.0 : 25.0) << side << ", " << t.hz;

        testing::PlainModulation other = m;
        other.carrierHz = 29997.0;
        for (int side = 0; side < 2; ++side) {
            for (double hz : {100.0, 1000.0, 5000.0, 10000.0}) {
                const double amplitude = hz < 2000.0 ? 0.5 : 0.25;
                const double plain =
                    separationAt(side, hz, amplitude, other, c.separation, report.threshold, nullptr);
                const double corrected =
                    separationAt(side, hz, amplitude, other, c.separation, report.threshold, &c.correction);
                std::printf(
                    "pre-emphasis %4.0f Hz, side %d, S %d, %5.0f Hz: %6.1f dB plain, %6.1f dB corrected\n",
                    preEmphasisHz, side, c.separation[side], hz, plain, corrected);
                EXPECT_GE(corrected, hz < 6000.0 ? 35.0 : 25.0)
                    << preEmphasisHz << ", side " << side << ", " << hz;
                EXPECT_GE(corrected, plain + 10.0) << preEmphasisHz << ", side " << side << ", " << hz;
            }
        }
    }
}

}  // namespace
}  // namespace quadmira::signals
