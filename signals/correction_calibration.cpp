#include "signals/correction_calibration.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decoder/block_decode.h"
#include "signals/chain_shape.h"
#include "signals/encoder.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

struct Window {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    double hz = 0.0;
};

std::vector<Window> toneWindows(const CalibrationOptions& options, const CalibrationReport& report) {
    const TestSignalLayout layout(options.toneSeconds);
    std::vector<Window> windows;
    for (int seg = 0; seg < kTestSegments; ++seg) {
        const std::int64_t s = report.startFrame + layout.segmentStart(seg);
        windows.push_back({s + layout.toneFrames() / 4, s + layout.toneFrames() * 9 / 10,
                           TestSignalLayout::segmentToneHz(seg)});
    }
    return windows;
}

std::int32_t readWord(const std::uint8_t* p) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[2]) << 24) |
                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[0]) << 8));
}

// Per window, the complex amplitude at its tone of each output slot (Hann window, 32-bit word units).
std::vector<std::array<Complex, 4>> toneAmplitudes(std::span<const std::uint8_t> capture,
                                                   const decoder::ControlValues& controls,
                                                   const decoder::SumCorrection* correction,
                                                   const std::vector<Window>& windows) {
    std::vector<std::array<Complex, 4>> result(windows.size());
    std::vector<double> weights(windows.size(), 0.0);
    decoder::Decoder dec;
    dec.setSumCorrection(correction);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(decoder::kFramesPerHalf) *
                                  decoder::kOutputFrameBytes);
    const auto frames = static_cast<std::int64_t>(capture.size() / decoder::kCaptureFrameBytes);
    const std::int64_t last = std::min(frames, windows.empty() ? 0 : windows.back().end);
    std::size_t w = 0;
    for (std::int64_t block = 0; block < last; block += decoder::kFramesPerHalf) {
        const std::int64_t n = std::min<std::int64_t>(decoder::kFramesPerHalf, frames - block);
        decoder::decodeFrames(dec,
                              capture.subspan(static_cast<std::size_t>(block) * decoder::kCaptureFrameBytes,
                                              static_cast<std::size_t>(n) * decoder::kCaptureFrameBytes),
                              out, controls);
        for (std::int64_t i = 0; i < n && w < windows.size(); ++i) {
            const std::int64_t frame = block + i;
            while (w < windows.size() && frame >= windows[w].end) ++w;
            if (w == windows.size() || frame < windows[w].begin) continue;
            const Window& win = windows[w];
            const double t = static_cast<double>(frame - win.begin);
            const double hann =
                0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / static_cast<double>(win.end - win.begin));
            const Complex rot = std::polar(hann, -2.0 * std::numbers::pi * win.hz * t / kRate);
            weights[w] += hann;
            const std::uint8_t* o = out.data() + i * decoder::kOutputFrameBytes;
            for (int slot = 0; slot < 4; ++slot)
                result[w][slot] += rot * static_cast<double>(readWord(o + 3 * slot));
        }
    }
    for (std::size_t k = 0; k < windows.size(); ++k)
        for (Complex& a : result[k]) a *= weights[k] > 0.0 ? 2.0 / weights[k] : 0.0;
    return result;
}

int toneCount() {
    return static_cast<int>(kTestTonesHz.size());
}

double ratioDb(double a, double b) {
    return 20.0 * std::log10((a + 1e-9) / (b + 1e-9));
}

}  // namespace

std::array<SideResponse, 2> measureToneResponses(std::span<const std::uint8_t> capture,
                                                 const CalibrationOptions& options,
                                                 const CalibrationReport& report) {
    const std::vector<Window> windows = toneWindows(options, report);
    decoder::ControlValues zero;
    zero.threshold = report.threshold;
    zero.pregain = options.pregain;
    decoder::ControlValues one = zero;
    one.separation = {1, 1};
    std::vector<std::array<Complex, 4>> atZero, atOne;
    {
        std::thread second([&] { atOne = toneAmplitudes(capture, one, nullptr, windows); });
        atZero = toneAmplitudes(capture, zero, nullptr, windows);
        second.join();
    }
    std::array<SideResponse, 2> responses;
    for (int seg = 0; seg < kTestSegments; ++seg) {
        const int channel = TestSignalLayout::segmentChannel(seg);  // FL, FR, RL, RR
        const int side = channel % 2;
        const double sign = channel < 2 ? 1.0 : -1.0;
        const Complex d = (atZero[seg][side] - atZero[seg][side + 2]) / 2.0;
        const Complex k = (atOne[seg][side] + atOne[seg][side + 2]) / 2.0;
        if (std::abs(k) < 1.0) continue;  // no sum signal here: nothing to measure against
        responses[side].points.push_back({windows[seg].hz, sign * d / k, 1.0});
    }
    for (SideResponse& r : responses)
        std::sort(r.points.begin(), r.points.end(),
                  [](const ResponsePoint& a, const ResponsePoint& b) { return a.hz < b.hz; });
    return responses;
}

CorrectionCalibration calibrateCorrection(std::span<const std::uint8_t> capture,
                                          const CalibrationOptions& options, const CalibrationReport& report,
                                          const CorrectionDesignOptions& design) {
    const std::array<SideResponse, 2> responses = measureToneResponses(capture, options, report);
    CorrectionCalibration result;
    for (int side = 0; side < 2; ++side) {
        const char* name = side == 0 ? "left" : "right";
        result.separation[side] = report.sides[side].bestSetting;
        if (result.separation[side] < 1)
            throw std::runtime_error(std::string("the ") + name +
                                     " side's best separation setting is 0; no correction can be designed");
        try {
            CorrectionDesignOptions withShape = design;
            if (withShape.shape == nullptr) withShape.shape = &plainChainShape();
            result.correction.taps[side] =
                designSumCorrection(responses[side], result.separation[side], withShape);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(std::string(name) + " side: " + e.what());
        }
    }

    result.tones = measureToneSeparation(capture, options, report, result.separation, &result.correction);
    return result;
}

std::array<std::array<ToneSeparation, 3>, 2> measureToneSeparation(std::span<const std::uint8_t> capture,
                                                                   const CalibrationOptions& options,
                                                                   const CalibrationReport& report,
                                                                   const std::array<int, 2>& separation,
                                                                   const decoder::SumCorrection* correction) {
    decoder::ControlValues controls;
    controls.threshold = report.threshold;
    controls.pregain = options.pregain;
    controls.separation = separation;
    const std::vector<Window> windows = toneWindows(options, report);
    const auto measured = toneAmplitudes(capture, controls, correction, windows);
    std::array<std::array<ToneSeparation, 3>, 2> tones{};
    for (int side = 0; side < 2; ++side) {
        for (int tone = 0; tone < toneCount(); ++tone) {
            const auto& f = measured[side * toneCount() + tone];        // front-only segment
            const auto& r = measured[(side + 2) * toneCount() + tone];  // rear-only segment
            ToneSeparation& t = tones[side][tone];
            t.hz = kTestTonesHz[tone];
            t.frontDb = ratioDb(std::abs(f[side]), std::abs(f[side + 2]));
            t.rearDb = ratioDb(std::abs(r[side + 2]), std::abs(r[side]));
        }
    }
    return tones;
}

}  // namespace quadmira::signals
