#pragma once
// Whether a recording of the program's four outputs, taken live through JACK, is frame for frame the block
// decoder's output for the same input. Before the signal the program captured silence, which leaves a fresh
// decoder as it was; only the 30 kHz oscillator's position (the count of silent frames modulo 16) is
// unknown, so each of the 16 leads is tried on the first 8192 frames, and the one that fits is compared over
// the whole expected length.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/block_decode.h"
#include "decoder/decoder.h"
#include "tests/audio/test_signal.h"

namespace quadmira::audio::test {

struct OfflineComparison {
    bool somethingCameOut = false;  // some recorded frame is not silent
    bool aligned = false;           // one of the 16 leads fits the start of the recording
    std::size_t compared = 0;       // frames compared after the alignment
    std::size_t firstBad = 0;       // equals `compared` when every compared frame agrees
};

// `recording`: the four outputs (front-left, front-right, rear-left, rear-right), `frames` long each.
// `left`, `right`: the signal played into the capture ports. `expectFrames`: the signal and the silence
// after it that should have come out. `correction`: the sum correction the program decoded with, if any.
inline OfflineComparison compareWithOfflineDecode(const std::vector<std::int32_t> (&recording)[4],
                                                  std::size_t frames, const std::vector<std::int32_t>& left,
                                                  const std::vector<std::int32_t>& right,
                                                  std::size_t expectFrames,
                                                  const decoder::ControlValues& controls,
                                                  const decoder::SumCorrection* correction = nullptr) {
    using Channels = std::array<std::vector<std::int32_t>, 4>;
    auto decodeWithLead = [&](std::size_t lead, std::size_t count) {
        std::vector<std::uint8_t> capture((lead + count) * 6, 0);
        for (std::size_t i = 0; i < std::min(count, left.size()); ++i) {
            putSample24(&capture[(lead + i) * 6], left[i]);
            putSample24(&capture[(lead + i) * 6 + 3], right[i]);
        }
        decoder::Decoder fresh;
        if (correction != nullptr) fresh.setSumCorrection(correction);
        std::vector<std::uint8_t> bytes((lead + count) * 12);
        decoder::decodeFrames(fresh, capture, bytes, controls);
        Channels ch;
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t i = lead; i < lead + count; ++i) ch[k].push_back(getSample24(&bytes[i * 12 + 3 * k]));
        return ch;
    };
    auto firstNonZero = [](const std::vector<std::int32_t>* ch, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k < 4; ++k)
                if (ch[k][i] != 0) return i;
        return count;
    };

    OfflineComparison result;
    const std::size_t r0 = firstNonZero(recording, frames);
    if (r0 == frames) return result;
    result.somethingCameOut = true;

    // The recording frame of the expected stream's first frame, if the stream's start fits there.
    std::size_t at = 0;
    auto fits = [&](const Channels& expected, std::size_t count) {
        const std::size_t e0 = firstNonZero(expected.data(), expected[0].size());
        if (e0 > r0) return false;
        at = r0 - e0;
        for (std::size_t i = 0; i < count && at + i < frames && i < expected[0].size(); ++i)
            for (std::size_t k = 0; k < 4; ++k)
                if (recording[k][at + i] != expected[k][i]) return false;
        return true;
    };
    std::size_t lead = 0;
    for (; lead < 16 && !result.aligned; ++lead) result.aligned = fits(decodeWithLead(lead, 8192), 8192);
    if (!result.aligned) return result;

    const Channels expected = decodeWithLead(lead - 1, expectFrames);
    result.compared = std::min(expectFrames, frames - at);
    result.firstBad = result.compared;
    for (std::size_t i = 0; i < result.compared && result.firstBad == result.compared; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            if (recording[k][at + i] != expected[k][i]) result.firstBad = i;
    return result;
}

}  // namespace quadmira::audio::test
