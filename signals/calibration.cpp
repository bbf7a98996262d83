/*
 * Calibrates the decoder from a two-channel capture in three stages, run by calibrate in order.
 * First, each channel's carrier path is rebuilt in fixed point, hop by hop, to find where the
 * carrier is steady, how strong it is and how far its frequency is off. Next, each channel is
 * decoded twice to split the output into sum and difference, and the stretch finder is run on the
 * usable frames. Finally, every separation setting is scored from cross-spectral sums near the
 * report frequencies. The carrier stage must come first, because its threshold and usable frames
 * feed the decode and the finder. Each stage runs the two sides on two threads that write only
 * their own array slots.
 */
#include "signals/calibration.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "decoder/block_decode.h"
#include "dsp/fir.h"
#include "dsp/wrapping.h"
#include "signals/correction_design.h"
#include "signals/encoder.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

// Magnitude at which a 32-bit output word wraps: 2^31.
constexpr double kFullScale = 2147483648.0;  // a 32-bit output word
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* sideName(int side) {
    return side == 0 ? "left" : "right";
}

// The little-endian 24-bit sample goes into the top three bytes with the low byte zero, so the
// result is the signed sample times 256.
std::int32_t readWord(const std::uint8_t* p) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[2]) << 24) |
                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[0]) << 8));
}

// The carrier as the decoder sees it, summarised per hop of kFrameHop samples.
struct CarrierHops {
    std::vector<float> mean;       // mean level
    std::vector<float> variation;  // standard deviation over mean
    std::vector<float> lowest;     // lowest level
    std::vector<double> advance;    // how far the carrier's phase (of I + jQ) turned, in radians
};

// out[n] = (sum over j of taps[j] * in[n + length - 1 - j]) >> 16 for n < count, in wrapping 32-bit arithmetic
// like the decoder's fir (in holds length - 1 older samples before the first).
void firBlock(const std::int32_t* taps, int length, const std::int32_t* in, std::int32_t* out, std::size_t count,
              std::vector<std::uint32_t>& acc) {
    // Accumulating in uint32 makes overflow wrap as defined, as the decoder's wrapping arithmetic
    // does. The signed cast and arithmetic shift at the end give the Q16 result. `in` must hold
    // count + length - 1 words.
    acc.assign(count, 0u);
    for (int j = 0; j < length; ++j) {
        const auto t = static_cast<std::uint32_t>(taps[j]);
        const std::int32_t* x = in + (length - 1 - j);
        for (std::size_t n = 0; n < count; ++n) acc[n] += t * static_cast<std::uint32_t>(x[n]);
    }
    for (std::size_t n = 0; n < count; ++n) out[n] = static_cast<std::int32_t>(acc[n]) >> 16;
}

// Frames after the last whole hop are ignored. Filter history and `previous` run across hops, so
// the figures match one continuous pass of the decoder's carrier path.
CarrierHops carrierHops(std::span<const std::uint8_t> capture, int channel, int pregain) {
    const decoder::Decoder dec;  // for its tables only
    const std::size_t frames = capture.size() / decoder::kCaptureFrameBytes;
    const std::size_t hops = frames / kFrameHop;
    CarrierHops c;
    c.mean.resize(hops);
    c.variation.resize(hops);
    c.lowest.resize(hops);
    c.advance.resize(hops);
    // Each buffer keeps the older samples its filter needs in front of the hop.
    constexpr std::size_t kBand = 31, kLow = 41;
    std::vector<std::int32_t> x(kBand - 1 + kFrameHop, 0), a(kFrameHop), mixedI(kLow - 1 + kFrameHop, 0),
        mixedQ(kLow - 1 + kFrameHop, 0), fi(kFrameHop), fq(kFrameHop);
    std::vector<std::uint32_t> acc;
    Complex previous = 0.0;
    for (std::size_t h = 0; h < hops; ++h) {
        // The last kBand - 1 inputs of the previous hop become the history in front of this hop;
        // for the first hop that history is zero.
        std::copy(x.end() - (kBand - 1), x.end(), x.begin());
        std::copy(mixedI.end() - (kLow - 1), mixedI.end(), mixedI.begin());
        std::copy(mixedQ.end() - (kLow - 1), mixedQ.end(), mixedQ.begin());
        const std::size_t first = h * kFrameHop;
        for (std::size_t n = 0; n < kFrameHop; ++n) {
            const std::int32_t w =
                readWord(capture.data() + (first + n) * decoder::kCaptureFrameBytes + 3 * channel);
            // The word holds the sample times 256; after the pre-gain shift, >> 16 leaves the
            // sample >> 8 scaled by the pre-gain, as in the decoder.
            x[kBand - 1 + n] = dsp::wrapShl(w, pregain) >> 16;
        }
        firBlock(dec.carrierBandPassQ16.data(), kBand, x.data(), a.data(), kFrameHop, acc);
        for (std::size_t n = 0; n < kFrameHop; ++n) {
            // The table index comes from the absolute sample number, so the mixing phase continues
            // across hops instead of restarting at each one.
            const std::size_t k = (first + n) % static_cast<std::size_t>(dec.carrierPeriod);
            mixedI[kLow - 1 + n] = dsp::wrapMul(a[n], dec.carrierCos[k]) >> 16;
            mixedQ[kLow - 1 + n] = dsp::wrapMul(a[n], dec.carrierSin[k]) >> 16;
        }
        firBlock(dec.iqLowPassQ16.data(), kLow, mixedI.data(), fi.data(), kFrameHop, acc);
        firBlock(dec.iqLowPassQ16.data(), kLow, mixedQ.data(), fq.data(), kFrameHop, acc);
        double s = 0.0, s2 = 0.0, low = std::numeric_limits<double>::infinity();
        for (std::size_t n = 0; n < kFrameHop; ++n) {
            // The level is the magnitude of I + jQ; `s` collects levels and `s2` their squares, so
            // the variance is s2 / hops - mean^2.
            const double p = static_cast<double>(fi[n]) * fi[n] + static_cast<double>(fq[n]) * fq[n];
            const double level = std::sqrt(p);
            s += level;
            s2 += p;
            low = std::min(low, level);
        }
        // The phase every second sample: the mixed carrier turns by at most a quarter turn in that time.
        double turn = 0.0;
        for (std::size_t n = 0; n < kFrameHop; n += 2) {
            const Complex z(fi[n], fq[n]);
            // For the very first step `previous` is 0, whose angle is 0, so the first hop gains
            // nothing from it.
            turn += std::arg(z * std::conj(previous));
            previous = z;
        }
        const double m = s / kFrameHop;
        c.mean[h] = static_cast<float>(m);
        // A hop whose mean is 0 gets variation 1.0, which is above kMaxCarrierVariation, so it
        // never counts as steady. The max with 0 guards against rounding making the variance
        // negative.
        c.variation[h] = m > 0.0 ? static_cast<float>(std::sqrt(std::max(0.0, s2 / kFrameHop - m * m)) / m) : 1.0f;
        c.lowest[h] = static_cast<float>(low);
        c.advance[h] = turn;
    }
    return c;
}

// `v` is taken by value so that nth_element may reorder this copy. k = floor(q * (size - 1)): with
// 5 values and q = 0.5, k = 2, the median. An empty vector gives 0.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Which hops carry a steady carrier near the recording's typical level; fills the side's carrier figures.
std::vector<bool> usableHops(const CarrierHops& c, SideCalibration& side, int pregain) {
    // Only hops that are both steady and at least 2.0 decide the typical level, so silence and
    // noise cannot pull the median down.
    std::vector<double> steady;
    for (std::size_t h = 0; h < c.mean.size(); ++h)
        if (c.variation[h] < kMaxCarrierVariation && c.mean[h] >= 2.0) steady.push_back(c.mean[h]);
    const double typical = quantile(steady, 0.5);
    std::vector<bool> usable(c.mean.size(), false);
    std::vector<double> means, lows;
    // The modulation's phase excursion is bounded, so over many hops the phase advances by the offset alone.
    double turn = 0.0;
    double turnSamples = 0.0;
    for (std::size_t h = 0; h < c.mean.size(); ++h) {
        usable[h] = !steady.empty() && c.variation[h] < kMaxCarrierVariation && c.mean[h] >= 2.0 &&
                    c.mean[h] >= kWeakCarrier * typical;
        if (!usable[h]) continue;
        means.push_back(c.mean[h]);
        lows.push_back(c.lowest[h]);
        // Summing the advances of usable hops only, and counting their samples, gives the mean
        // rotation per sample over the stretches that carry a carrier.
        turn += c.advance[h];
        turnSamples += kFrameHop;
    }
    side.carrierLevel = quantile(means, 0.5);
    side.carrierLevelLowest = quantile(lows, 0.01);
    // The mixed, low-passed carrier carries a quarter of the input amplitude on the decoder's 16-bit scale
    // (x = sample >> 8), raised by the pre-gain.
    side.carrierDbfs = 20.0 * std::log10(std::max(side.carrierLevel, 1e-3) * 4.0 / 32768.0 /
                                         static_cast<double>(1 << pregain));
    // A total turn of 2 pi radians over kRate samples gives 1 Hz. Only the magnitude is kept.
    side.carrierOffsetHz =
        turnSamples > 0.0 ? std::abs(turn / turnSamples) * kRate / (2.0 * std::numbers::pi) : 0.0;
    // Half the 1 % low level, capped: a lowest level of 150 gives 75. A level below 2 truncates to
    // 0.
    side.threshold = std::min(kMaxSetting, static_cast<int>(side.carrierLevelLowest / 2.0));
    return usable;
}

// A frame is usable when the hops it covers and one on either side are.
std::vector<bool> usableFrames(const std::vector<bool>& hops, std::int64_t frames) {
    std::vector<bool> usable(static_cast<std::size_t>(frames), false);
    const auto n = static_cast<std::int64_t>(hops.size());
    // Frame f starts at hop f and spans hops f to f + kHopsPerFrame - 1. The loop also demands the
    // hop before and the hop after, and any index outside the list fails, so frame 0 is never
    // usable.
    constexpr std::int64_t kHopsPerFrame = kFrameLength / kFrameHop;
    for (std::int64_t f = 0; f < frames; ++f) {
        bool ok = true;
        for (std::int64_t h = f - 1; h <= f + kHopsPerFrame && ok; ++h) ok = h >= 0 && h < n && hops[h];
        usable[f] = ok;
    }
    return usable;
}

struct SideSignals {
    std::vector<float> sum;
    std::vector<float> difference;
};

// The fixed chain's sum and difference of one channel: D from a decode at S = 0, K = (output at S = 1) - D.
SideSignals decodeSide(std::span<const std::uint8_t> capture, int channel, const decoder::ControlValues& controls) {
    const std::size_t frames = capture.size() / decoder::kCaptureFrameBytes;
    SideSignals s;
    s.sum.resize(frames);
    s.difference.resize(frames);
    // Each decoder keeps its filter state across blocks, so both must see every block in order.
    // One decoder per setting keeps their states apart.
    decoder::Decoder atZero, atOne;
    decoder::ControlValues zero = controls, one = controls;
    zero.separation = {0, 0};
    one.separation = {1, 1};
    std::vector<std::int32_t> front0(decoder::kFramesPerHalf), rear0(decoder::kFramesPerHalf);
    std::vector<std::int32_t> front1(decoder::kFramesPerHalf), rear1(decoder::kFramesPerHalf);
    for (std::size_t b = 0; b < frames; b += decoder::kFramesPerHalf) {
        const std::size_t n = std::min<std::size_t>(decoder::kFramesPerHalf, frames - b);
        const auto block = capture.subspan(b * decoder::kCaptureFrameBytes, n * decoder::kCaptureFrameBytes);
        decoder::decodeChannelSamples(atZero, channel, block, front0.data(), rear0.data(), zero);
        decoder::decodeChannelSamples(atOne, channel, block, front1.data(), rear1.data(), one);
        for (std::size_t i = 0; i < n; ++i) {
            // At S = 0 the front output is D alone.
            s.difference[b + i] = static_cast<float>(front0[i]);
            // K + D wraps only if K alone is near full scale; the difference of the words undoes that.
            s.sum[b + i] = static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(front1[i]) -
                                                                         static_cast<std::uint32_t>(front0[i])));
        }
    }
    return s;
}

// Cross-spectral sums over the bins near `hz`, for the stretches of one kind, with the sum K through
// a correction C (null: none): |C|^2 |K|^2, Re(conj(C) conj(K) D) and |D|^2.
struct BandSums {
    double sumPower = 0.0;
    double cross = 0.0;
    double differencePower = 0.0;
    double share = 0.0;  // of the sum power of these stretches, over all bins
};

BandSums bandSums(const SideCalibration& side, StretchKind kind, double hz,
                  const std::vector<std::int32_t>* correctionTaps) {
    // A twelfth of an octave above hz: at 1000 Hz that is about 59.5 Hz on either side.
    const double halfWidth = std::max(hz * (std::pow(2.0, 1.0 / 12.0) - 1.0), 1.5 * binHz(1));
    BandSums b;
    double all = 0.0;
    std::vector<Complex> correction;
    for (std::size_t k = 0; k < side.stretches.size(); ++k) {
        if (side.stretches[k].kind != kind) continue;
        const SpectralSums& s = side.stretchSums[k];
        for (std::size_t i = 0; i < s.sumPower.size(); ++i) {
            // `all` counts every bin of every stretch of this kind, before the band test, so
            // `share` is the band's part of that kind's whole sum power.
            all += s.sumPower[i];
            const double f = binHz(kFirstBin + static_cast<int>(i));
            if (std::abs(f - hz) > halfWidth) continue;
            // The correction is evaluated at each bin's own frequency, so it can vary across the
            // band.
            const Complex c = correctionTaps != nullptr ? correctionResponse(*correctionTaps, f) : Complex(1.0);
            b.sumPower += std::norm(c) * s.sumPower[i];
            b.cross += (std::conj(c) * s.cross[i]).real();
            b.differencePower += s.differencePower[i];
            b.share += s.sumPower[i];
        }
    }
    b.share = all > 0.0 ? b.share / all : 0.0;
    return b;
}

// 10 log10 of the power of S K + sign D over that of S K - sign D; NaN when the band holds nothing.
double separationDb(const BandSums& b, double setting, double sign) {
    if (b.share < 1e-4) return kNaN;
    // Expanding |S K + sign D|^2 bin by bin gives S^2 |K|^2 + 2 sign S Re(conj(K) D) + |D|^2. At S
    // = 0 `wanted` equals `leaked`, giving 0 dB.
    const double wanted = setting * setting * b.sumPower + 2.0 * sign * setting * b.cross + b.differencePower;
    const double leaked = setting * setting * b.sumPower - 2.0 * sign * setting * b.cross + b.differencePower;
    // The tiny terms keep the ratio finite when either power is zero; a negative rounding result
    // is clamped to 0 first.
    return 10.0 * std::log10((std::max(wanted, 0.0) + 1e-30 * b.sumPower + 1e-300) /
                             (std::max(leaked, 0.0) + 1e-30 * b.sumPower + 1e-300));
}

}  // namespace

ToneSeparation separationAt(const SideCalibration& side, double hz, double setting,
                            const std::vector<std::int32_t>* correctionTaps) {
    return {hz, separationDb(bandSums(side, StretchKind::front, hz, correctionTaps), setting, 1.0),
            separationDb(bandSums(side, StretchKind::rear, hz, correctionTaps), setting, -1.0)};
}

double ToneSeparation::combinedDb() const {
    // With both figures NaN this returns rearDb, which is NaN.
    if (std::isnan(frontDb)) return rearDb;
    if (std::isnan(rearDb)) return frontDb;
    return std::min(frontDb, rearDb);
}

CalibrationReport calibrate(std::span<const std::uint8_t> capture, const CalibrationOptions& options) {
    if (options.pregain < 0 || options.pregain > 8) throw std::runtime_error("pre-gain must be 0 to 8");
    // A trailing partial frame is dropped, so every later division by kCaptureFrameBytes is exact.
    capture = capture.first(capture.size() - capture.size() % decoder::kCaptureFrameBytes);
    const auto frames = static_cast<std::int64_t>(capture.size() / decoder::kCaptureFrameBytes);
    if (frames < static_cast<std::int64_t>(kMinStretchSeconds * kRate))
        throw std::runtime_error("the recording is shorter than 0.5 s; nothing to measure");
    CalibrationReport report;

    // The carrier of both channels, one thread each.
    std::array<CarrierHops, 2> hops;
    {
        // The lambda captures by reference; the join before `hops` is read ensures that the right
        // side's result is complete.
        std::thread right([&] { hops[1] = carrierHops(capture, 1, options.pregain); });
        hops[0] = carrierHops(capture, 0, options.pregain);
        right.join();
    }
    std::array<std::vector<bool>, 2> usable;
    report.threshold = kMaxSetting;
    std::string noCarrier;
    for (int side = 0; side < 2; ++side) {
        SideCalibration& s = report.sides[side];
        // usableHops also fills this side's carrier level, dBFS figure, offset and threshold.
        usable[side] = usableFrames(usableHops(hops[side], s, options.pregain), frameCount(frames));
        if (std::find(usable[side].begin(), usable[side].end(), true) == usable[side].end())
            noCarrier += std::string(noCarrier.empty() ? "" : "; ") + sideName(side) +
                         " side: no steady 30 kHz carrier anywhere in the recording";
        // The threshold control is shared, so the weaker side's suggestion wins.
        report.threshold = std::min(report.threshold, s.threshold);
    }
    // The throw comes after both sides are checked, so a single message can name both.
    if (!noCarrier.empty()) throw std::runtime_error(noCarrier);
    // A side threshold below 1 means its 1 % low level was under 2.
    for (int side = 0; side < 2; ++side)
        if (report.sides[side].threshold < 1)
            report.warnings.push_back(std::string(sideName(side)) +
                                      ": the carrier is too weak for a safe threshold; raise the pre-gain");

    // Sum and difference of each side, one thread each, at the threshold suggested.
    decoder::ControlValues controls;
    controls.threshold = report.threshold;
    controls.pregain = options.pregain;
    std::array<SideStretches, 2> found;
    {
        auto analyse = [&](int side) {
            SideSignals signals = decodeSide(capture, side, controls);
            FinderSettings settings;
            const double offset = report.sides[side].carrierOffsetHz;
            // A 2 Hz offset gives a period of kRate / 2 samples. At 0.25 Hz or below, a period of
            // 0 is passed.
            settings.wobblePeriodSamples = offset > 0.25 ? kRate / offset : 0.0;
            found[side] = findStretches(signals.sum, signals.difference, usable[side], settings);
            // Largest magnitudes on the stretches, for the settings that would wrap.
            double peakSum = 0.0, peakDifference = 0.0;
            // Peaks are taken only over the stretches, since those are the only samples that get
            // measured.
            for (const Stretch& st : found[side].stretches)
                for (std::int64_t n = st.begin; n < st.end; ++n) {
                    peakSum = std::max(peakSum, std::abs(static_cast<double>(signals.sum[n])));
                    peakDifference = std::max(peakDifference, std::abs(static_cast<double>(signals.difference[n])));
                }
            // For example, peakSum 1e8 and peakDifference 1e7 leave settings up to 21 at 0, a
            // placeholder to be replaced, while 22 and above give at least 2.21e9 and are marked
            // NaN for good.
            for (int setting = 0; setting <= kMaxSetting; ++setting)
                report.sides[side].score[setting] = setting * peakSum + peakDifference >= kFullScale ? kNaN : 0.0;
        };
        // The lambda writes only found[side] and report.sides[side].score, so the two threads
        // never write the same object.
        std::thread right([&] { analyse(1); });
        analyse(0);
        right.join();
    }
    std::string missing;
    for (int side = 0; side < 2; ++side)
        if (found[side].stretches.empty())
            missing += std::string(missing.empty() ? "" : "; ") + sideName(side) + " side: " + found[side].problem;
    if (!missing.empty()) throw std::runtime_error(missing);

    for (int side = 0; side < 2; ++side) {
        SideCalibration& s = report.sides[side];
        s.stretches = found[side].stretches;
        s.stretchSums = std::move(found[side].sums);
        s.response = std::move(found[side].response);
        bool hasFront = false, hasRear = false;
        // The conditional selects which flag is set to true.
        for (const Stretch& st : s.stretches) (st.kind == StretchKind::front ? hasFront : hasRear) = true;
        if (!hasFront || !hasRear)
            report.warnings.push_back(std::string(sideName(side)) + ": no " + (hasFront ? "rear" : "front") +
                                      "-only stretch found; the figures come from the " +
                                      (hasFront ? "front" : "rear") + " channel alone");

        // The sums do not depend on the setting, so they are computed once and reused for every
        // setting.
        std::array<BandSums, kReportHz.size()> front{}, rear{};
        int scored = 0;
        for (std::size_t t = 0; t < kReportHz.size(); ++t) {
            front[t] = bandSums(s, StretchKind::front, kReportHz[t], nullptr);
            rear[t] = bandSums(s, StretchKind::rear, kReportHz[t], nullptr);
            // A frequency counts as scored when either kind of stretch carries at least 1e-4 of
            // its sum power there.
            if (t < kScoredFrequencies && (front[t].share >= 1e-4 || rear[t].share >= 1e-4)) ++scored;
        }
        // With none of the scored frequencies present, whatever the stretches carry near the others decides.
        const std::size_t scoreCount = scored > 0 ? kScoredFrequencies : kReportHz.size();
        double bestScore = -std::numeric_limits<double>::infinity();
        for (int setting = 0; setting <= kMaxSetting; ++setting) {
            // Settings that would wrap keep their NaN score and are never chosen.
            if (std::isnan(s.score[setting])) continue;
            double total = 0.0;
            int count = 0;
            for (std::size_t t = 0; t < scoreCount; ++t) {
                const ToneSeparation ts{kReportHz[t], separationDb(front[t], setting, 1.0),
                                        separationDb(rear[t], setting, -1.0)};
                const double c = ts.combinedDb();
                if (std::isnan(c)) continue;
                // The cap keeps one deep null at 60 dB, so it cannot outweigh the other
                // frequencies.
                total += std::min(kSeparationCapDb, c);
                ++count;
            }
            s.score[setting] = count > 0 ? total / count : kNaN;
            // The comparison is strict, so on a tie the lowest setting is kept.
            if (count > 0 && s.score[setting] > bestScore) {
                bestScore = s.score[setting];
                s.bestSetting = setting;
            }
        }
        // bestScore stays at minus infinity only when every setting either wraps or has no
        // measured frequency.
        if (!std::isfinite(bestScore))
            throw std::runtime_error(std::string(sideName(side)) +
                                     " side: the sum signal is too loud for any separation setting; lower the "
                                     "pre-gain");
        for (std::size_t t = 0; t < kReportHz.size(); ++t)
            s.tones[t] = {kReportHz[t], separationDb(front[t], s.bestSetting, 1.0),
                          separationDb(rear[t], s.bestSetting, -1.0)};
        // tones[1] is 1000 Hz; a negative figure means the wrong output is louder there.
        if (s.tones[1].combinedDb() < 0.0)
            report.warnings.push_back(std::string(sideName(side)) +
                                      ": front and rear come out swapped at 1 kHz");
    }
    return report;
}

}  // namespace quadmira::signals
