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
#include "signals/encoder.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

constexpr double kFullScale = 2147483648.0;       // a 32-bit output word
constexpr std::int64_t kCarrierFilterDelay = 35;  // carrier band-pass 15 + I/Q low-pass 20

std::int32_t readWord(const std::uint8_t* p) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[2]) << 24) |
                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[0]) << 8));
}

// The carrier level the decoder compares with the threshold, per frame, for one channel.
std::vector<float> carrierLevels(std::span<const std::uint8_t> capture, int channel, int pregain) {
    const decoder::Decoder dec;  // for its tables only
    dsp::fir bandPass(31, dec.carrierBandPassQ16.data());
    dsp::fir lowPassI(41, dec.iqLowPassQ16.data());
    dsp::fir lowPassQ(41, dec.iqLowPassQ16.data());
    const std::size_t frames = capture.size() / decoder::kCaptureFrameBytes;
    std::vector<float> levels(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t k = i % static_cast<std::size_t>(dec.carrierPeriod);
        const std::int32_t w = readWord(capture.data() + i * decoder::kCaptureFrameBytes + 3 * channel);
        const std::int32_t x = dsp::wrapShl(w, pregain) >> 16;
        const std::int32_t a = bandPass.process(x) >> 16;
        const double fi = lowPassI.process(dsp::wrapMul(a, dec.carrierCos[k]) >> 16) >> 16;
        const double fq = lowPassQ.process(dsp::wrapMul(a, dec.carrierSin[k]) >> 16) >> 16;
        levels[i] = static_cast<float>(std::sqrt(fi * fi + fq * fq));
    }
    return levels;
}

double quantile(std::vector<float> v, double q) {
    if (v.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

struct Window {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    double hz = 0.0;
};

// What one decode yields for one analysis window.
struct WindowMeasure {
    std::array<Complex, 4> amplitude{};  // per output slot, amplitude at the tone (32-bit word units)
    std::array<double, 2> peakFront{};   // per side: max |front|
    std::array<double, 2> peakSum{};     // per side: max |front + rear| / 2 (S times the sum signal)
};

std::vector<WindowMeasure> decodeAndMeasure(std::span<const std::uint8_t> capture,
                                            const decoder::ControlValues& controls,
                                            const std::vector<Window>& windows) {
    std::vector<WindowMeasure> result(windows.size());
    std::vector<double> weightSum(windows.size(), 0.0);
    decoder::Decoder dec;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(decoder::kFramesPerHalf) *
                                  decoder::kOutputFrameBytes);
    const auto frames = static_cast<std::int64_t>(capture.size() / decoder::kCaptureFrameBytes);
    const std::int64_t last = windows.empty() ? 0 : windows.back().end;
    std::size_t w = 0;
    for (std::int64_t block = 0; block < std::min(frames, last); block += decoder::kFramesPerHalf) {
        const std::int64_t n = std::min<std::int64_t>(decoder::kFramesPerHalf, frames - block);
        decoder::decodeFrames(dec,
                              capture.subspan(static_cast<std::size_t>(block) * decoder::kCaptureFrameBytes,
                                              static_cast<std::size_t>(n) * decoder::kCaptureFrameBytes),
                              out, controls);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t frame = block + i;
            while (w < windows.size() && frame >= windows[w].end) ++w;
            if (w == windows.size()) break;
            const Window& win = windows[w];
            if (frame < win.begin) continue;
            const double t = static_cast<double>(frame - win.begin);
            const double length = static_cast<double>(win.end - win.begin);
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / length);
            const Complex rot = std::polar(hann, -2.0 * std::numbers::pi * win.hz * t / kRate);
            weightSum[w] += hann;
            const std::uint8_t* o = out.data() + i * decoder::kOutputFrameBytes;
            std::array<double, 4> v{};
            for (int slot = 0; slot < 4; ++slot) {
                v[slot] = readWord(o + 3 * slot);
                result[w].amplitude[slot] += rot * v[slot];
            }
            for (int side = 0; side < 2; ++side) {
                result[w].peakFront[side] = std::max(result[w].peakFront[side], std::abs(v[side]));
                result[w].peakSum[side] =
                    std::max(result[w].peakSum[side], std::abs(v[side] + v[side + 2]) / 2.0);
            }
        }
    }
    for (std::size_t k = 0; k < windows.size(); ++k)
        for (auto& a : result[k].amplitude) a *= weightSum[k] > 0.0 ? 2.0 / weightSum[k] : 0.0;
    return result;
}

double ratioDb(double a, double b) {
    return 20.0 * std::log10((a + 1e-9) / (b + 1e-9));
}

int toneCount() {
    return static_cast<int>(kTestTonesHz.size());
}
int frontSegment(int side, int tone) {
    return side * toneCount() + tone;
}
int rearSegment(int side, int tone) {
    return (side + 2) * toneCount() + tone;
}

}  // namespace

std::int64_t calibrationFramesNeeded(const TestSignalLayout& layout) {
    return layout.segmentStart(kTestSegments - 1) + layout.toneFrames() * 9 / 10;
}

CalibrationReport calibrate(std::span<const std::uint8_t> capture, const CalibrationOptions& options) {
    if (options.pregain < 0 || options.pregain > 8) throw std::runtime_error("pre-gain must be 0 to 8");
    const TestSignalLayout layout(options.toneSeconds);
    capture = capture.first(capture.size() - capture.size() % decoder::kCaptureFrameBytes);
    const auto frames = static_cast<std::int64_t>(capture.size() / decoder::kCaptureFrameBytes);
    CalibrationReport report;

    // Carrier levels of both channels, one thread each.
    std::array<std::vector<float>, 2> levels;
    {
        std::thread right([&] { levels[1] = carrierLevels(capture, 1, options.pregain); });
        levels[0] = carrierLevels(capture, 0, options.pregain);
        right.join();
    }

    // The test signal starts with carrier alone: its start is where the carrier first comes up.
    const double typical = quantile(levels[0], 0.9);
    if (typical < 1.0)
        throw std::runtime_error("no 30 kHz carrier found in the left channel of the recording");
    const auto onset =
        std::find_if(levels[0].begin(), levels[0].end(), [&](float v) { return v >= 0.5 * typical; });
    report.startFrame = std::max<std::int64_t>(0, (onset - levels[0].begin()) - kCarrierFilterDelay);
    const std::int64_t start = report.startFrame;
    if (start + calibrationFramesNeeded(layout) > frames) {
        throw std::runtime_error(
            "the recording ends before the test signal does (a test signal with " +
            std::to_string(options.toneSeconds) +
            " s tones was expected; give calibrate the --seconds that testsignal was given)");
    }

    // Carrier statistics over the test signal, after the filters have settled.
    report.threshold = kMaxSetting;
    for (int side = 0; side < 2; ++side) {
        SideCalibration& s = report.sides[side];
        const auto from = levels[side].begin() + start + 2 * kCarrierFilterDelay;
        const auto to = levels[side].begin() + std::min(frames, start + layout.totalFrames());
        std::vector<float> span(from, to);
        levels[side].clear();
        levels[side].shrink_to_fit();
        s.carrierLevel = quantile(span, 0.5);
        s.carrierLevelLowest = quantile(span, 0.001);
        // The mixed, low-passed carrier carries a quarter of the input amplitude on the decoder's 16-bit
        // scale (x = sample >> 8), raised by the pre-gain.
        s.carrierDbfs = 20.0 * std::log10(std::max(s.carrierLevel, 1e-3) * 4.0 / 32768.0 /
                                          static_cast<double>(1 << options.pregain));
        s.threshold = std::min(kMaxSetting, static_cast<int>(s.carrierLevelLowest / 2.0));
        if (s.threshold < 1)
            report.warnings.push_back(std::string(side == 0 ? "left" : "right") +
                                      ": the carrier is too weak for a safe threshold; raise the pre-gain");
        report.threshold = std::min(report.threshold, s.threshold);
    }

    // Analysis windows in the middle of each tone.
    std::vector<Window> windows;
    for (int seg = 0; seg < kTestSegments; ++seg) {
        const std::int64_t s = start + layout.segmentStart(seg);
        windows.push_back({s + layout.toneFrames() / 4, s + layout.toneFrames() * 9 / 10,
                           TestSignalLayout::segmentToneHz(seg)});
    }

    // Sum and difference signals: decodes at S = 0 and S = 1, one thread each.
    decoder::ControlValues controls;
    controls.threshold = report.threshold;
    controls.pregain = options.pregain;
    std::vector<WindowMeasure> atZero;
    std::vector<WindowMeasure> atOne;
    {
        decoder::ControlValues one = controls;
        one.separation = {1, 1};
        std::thread second([&] { atOne = decodeAndMeasure(capture, one, windows); });
        atZero = decodeAndMeasure(capture, controls, windows);
        second.join();
    }

    for (int side = 0; side < 2; ++side) {
        SideCalibration& s = report.sides[side];
        double peakSum = 0.0;
        double peakDiff = 0.0;
        for (int tone = 0; tone < toneCount(); ++tone) {
            for (int seg : {frontSegment(side, tone), rearSegment(side, tone)}) {
                peakSum = std::max(peakSum, atOne[seg].peakSum[side]);
                peakDiff = std::max(peakDiff, atZero[seg].peakFront[side]);
            }
        }
        auto parts = [&](int seg) {
            const Complex d = (atZero[seg].amplitude[side] - atZero[seg].amplitude[side + 2]) / 2.0;
            const Complex k = (atOne[seg].amplitude[side] + atOne[seg].amplitude[side + 2]) / 2.0;
            return std::pair{k, d};
        };
        double bestScore = -std::numeric_limits<double>::infinity();
        for (int setting = 0; setting <= kMaxSetting; ++setting) {
            if (setting * peakSum + peakDiff >= kFullScale) {
                s.score[setting] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            const double sv = setting;
            double total = 0.0;
            for (int tone = 0; tone < toneCount(); ++tone) {
                const auto [kf, df] = parts(frontSegment(side, tone));
                const auto [kr, dr] = parts(rearSegment(side, tone));
                const double frontDb = ratioDb(std::abs(sv * kf + df), std::abs(sv * kf - df));
                const double rearDb = ratioDb(std::abs(sv * kr - dr), std::abs(sv * kr + dr));
                total += std::min(kSeparationCapDb, std::min(frontDb, rearDb));
            }
            s.score[setting] = total / toneCount();
            if (s.score[setting] > bestScore) {
                bestScore = s.score[setting];
                s.bestSetting = setting;
            }
        }
        if (!std::isfinite(bestScore))
            throw std::runtime_error(
                "the sum signal is too loud for any separation setting; lower the pre-gain");
    }

    // The figures reported come from an ordinary decode at the chosen settings.
    controls.separation = {report.sides[0].bestSetting, report.sides[1].bestSetting};
    const std::vector<WindowMeasure> measured = decodeAndMeasure(capture, controls, windows);
    for (int side = 0; side < 2; ++side) {
        SideCalibration& s = report.sides[side];
        for (int tone = 0; tone < toneCount(); ++tone) {
            const WindowMeasure& f = measured[frontSegment(side, tone)];
            const WindowMeasure& r = measured[rearSegment(side, tone)];
            s.tones[tone].hz = kTestTonesHz[tone];
            s.tones[tone].frontDb = ratioDb(std::abs(f.amplitude[side]), std::abs(f.amplitude[side + 2]));
            s.tones[tone].rearDb = ratioDb(std::abs(r.amplitude[side + 2]), std::abs(r.amplitude[side]));
            if (std::abs(f.amplitude[side]) < 1e-4 * kFullScale ||
                std::abs(r.amplitude[side + 2]) < 1e-4 * kFullScale)
                report.warnings.push_back(std::string(side == 0 ? "left" : "right") + ": no " +
                                          std::to_string(static_cast<int>(kTestTonesHz[tone])) +
                                          " Hz test tone where one was expected");
        }
        if (s.tones[1].combinedDb() < 0.0)
            report.warnings.push_back(std::string(side == 0 ? "left" : "right") +
                                      ": front and rear come out swapped (is this the test signal?)");
    }
    return report;
}

}  // namespace quadmira::signals
