/*
 * Measures the separation of the decoded 'tones' programme. For each tone it takes the amplitude
 * at the tone's frequency on the driven channel and on the same side's other channel, over the
 * middle of the segment, and stores their ratio in dB by side, by front or rear, and by tone.
 */
#include "signals/tone_separation.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "signals/encoder.h"

namespace quadmira::signals {
namespace {

// A single-bin Hann-windowed DFT of one slot of interleaved four-channel samples. A sine of peak A
// sums to about A/2 times the window total, so doubling and dividing by that total returns A.
double amplitudeAt(std::span<const std::int32_t> decoded, int slot, std::int64_t begin, std::int64_t end, double hz) {
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    const auto length = static_cast<double>(end - begin);
    for (std::int64_t n = begin; n < end; ++n) {
        const double t = static_cast<double>(n - begin);
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / length);
        sum += w * static_cast<double>(decoded[static_cast<std::size_t>(4 * n + slot)]) *
               std::polar(1.0, -2.0 * std::numbers::pi * hz * t / kRate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

}  // namespace

std::array<SideToneSeparation, 2> measureToneSeparation(std::span<const std::int32_t> decoded,
                                                        const TestSignalLayout& layout) {
    if (layout.kind() != TestSignalKind::tones)
        throw std::invalid_argument("separation is measured on the 'tones' test signal");
    if (static_cast<std::int64_t>(decoded.size() / 4) < layout.totalFrames())
        throw std::runtime_error("the decoded file ends before the test signal does");
    std::array<SideToneSeparation, 2> result{};
    for (const TestSegment& seg : layout.segments()) {
        // Uses only a quarter to nine tenths of the segment, which leaves out the fades; 1000
        // frames give 250 to 900.
        const std::int64_t begin = seg.start + seg.frames / 4, end = seg.start + seg.frames * 9 / 10;
        // Pairs 0 with 2 and 1 with 3.
        const int other = (seg.channel + 2) % 4;  // the same side's other channel
        const double wanted = amplitudeAt(decoded, seg.channel, begin, end, seg.hz);
        const double leaked = amplitudeAt(decoded, other, begin, end, seg.hz);
        // The 1e-9 terms keep the logarithm finite when either amplitude is zero.
        const double db = 20.0 * std::log10((wanted + 1e-9) / (leaked + 1e-9));
        std::size_t tone = 0;
        while (kMeasureTonesHz[tone] != seg.hz) ++tone;
        SideToneSeparation& side = result[static_cast<std::size_t>(seg.channel % 2)];
        (seg.channel < 2 ? side.frontDb : side.rearDb)[tone] = db;
    }
    return result;
}

}  // namespace quadmira::signals
