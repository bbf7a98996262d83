/*
 * Turns a four-channel programme into the capture bytes the decoder reads, decodes such bytes back
 * into four channels, and measures one frequency in the result. Data flows from testSignalQuad
 * (interleaved FL, FR, RL, RR frames) through encodeToStereo (the Encoder's L, R doubles) to
 * stereoToCapture (24-bit samples, 6 bytes per stereo frame, after an optional zero lead-in).
 * decodeCapture feeds those bytes to one Decoder in blocks and turns its 12-byte output frames
 * into doubles, which amplitudeAt then analyses.
 */
#pragma once
// Shared by the signal tests: encoding a four-channel programme to capture bytes, decoding them, and
// measuring the amplitude of one frequency.
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "decoder/block_decode.h"
#include "signals/encoder.h"
#include "signals/pcm24.h"
#include "signals/test_signal.h"

namespace quadmira::signals::testing {

// Encodes `quad` (FL, FR, RL, RR frames) into CaptureFrame bytes, after `leadFrames` of silence.
// The encoder's two-channel output for `quad` (L, R doubles).
inline std::vector<double> encodeToStereo(const std::vector<double>& quad, const EncoderLevels& levels,
                                          const ModulatorOptions& modulator = {}) {
    Encoder encoder(levels, modulator);
    // Four values per input frame become two per output frame, so 100 quad frames (400 doubles)
    // give 200 stereo doubles.
    std::vector<double> stereo(quad.size() / 2);
    encoder.process(quad, stereo);
    return stereo;
}

inline std::vector<std::uint8_t> stereoToCapture(const std::vector<double>& stereo, std::size_t leadFrames = 0) {
    // The buffer starts zeroed, so the lead-in is silence: 10 lead frames and 200 stereo doubles
    // give 60 + 600 = 660 bytes, with the samples written from byte 60 on.
    std::vector<std::uint8_t> capture(leadFrames * 6 + stereo.size() * 3, 0);
    toPcm24Bytes(stereo, std::span(capture).subspan(leadFrames * 6));
    return capture;
}

inline std::vector<std::uint8_t> encodeToCapture(const std::vector<double>& quad, const EncoderLevels& levels,
                                                 std::size_t leadFrames = 0, const ModulatorOptions& modulator = {}) {
    return stereoToCapture(encodeToStereo(quad, levels, modulator), leadFrames);
}

inline std::vector<double> testSignalQuad(const TestSignalLayout& layout) {
    TestSignalGenerator generator(layout);
    std::vector<double> quad(static_cast<std::size_t>(layout.totalFrames()) * 4);
    generator.next(quad);
    return quad;
}

inline std::vector<std::uint8_t> testSignalCapture(const TestSignalLayout& layout, const EncoderLevels& levels,
                                                   std::size_t leadFrames = 0, const ModulatorOptions& modulator = {}) {
    return encodeToCapture(testSignalQuad(layout), levels, leadFrames, modulator);
}

// Decoded output as doubles of full scale, one vector per slot (FL, FR, RL, RR).
inline std::vector<std::vector<double>> decodeCapture(const std::vector<std::uint8_t>& capture,
                                                      decoder::ControlValues controls) {
    // A trailing partial frame of fewer than 6 bytes is dropped.
    const std::size_t frames = capture.size() / 6;
    std::vector<std::uint8_t> out(frames * 12);
    decoder::Decoder dec;
    // One Decoder instance is kept across all blocks so its state carries over; the last block is
    // shorter when frames is not a multiple of kFramesPerHalf.
    for (std::size_t b = 0; b < frames; b += decoder::kFramesPerHalf) {
        const std::size_t n = std::min<std::size_t>(decoder::kFramesPerHalf, frames - b);
        decoder::decodeFrames(dec, std::span(capture).subspan(b * 6, n * 6), std::span(out).subspan(b * 12),
                              controls);
    }
    std::vector<std::vector<double>> slots(4, std::vector<double>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int s = 0; s < 4; ++s) {
            // Each output frame is four 3-byte samples, so slot s starts at byte 3 * s of frame i.
            const std::uint8_t* p = out.data() + 12 * i + 3 * s;
            // The little-endian 24-bit sample goes into the top three bytes of a 32-bit word so
            // its sign bit lands in bit 31; dividing by 2^31 then gives full scale, e.g. bytes 00
            // 00 40 make 0x40000000 and so 0.5.
            const auto w = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[2]) << 24) |
                                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                                     (static_cast<std::uint32_t>(p[0]) << 8));
            slots[s][i] = w / 2147483648.0;
        }
    }
    return slots;
}

// Amplitude of `hz` in x[begin, end), Hann window.
inline double amplitudeAt(const std::vector<double>& x, std::size_t begin, std::size_t end, double hz,
                          double rate = 96000.0) {
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (std::size_t n = begin; n < end; ++n) {
        const double t = static_cast<double>(n - begin);
        // The Hann weight is zero at the first sample and rises towards one in the middle of the
        // range.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / static_cast<double>(end - begin));
        sum += w * x[n] * std::polar(1.0, -2.0 * std::numbers::pi * hz * t / rate);
        weights += w;
    }
    // For a sine of amplitude A at exactly hz the windowed sum comes to about A/2 times the total
    // weight, so doubling and dividing by the weights recovers A.
    return 2.0 * std::abs(sum) / weights;
}

}  // namespace quadmira::signals::testing
