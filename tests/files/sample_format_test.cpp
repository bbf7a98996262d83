// Input sample formats and rates: what 24-bit words the reader hands to the decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "files/audio_reader.h"
#include "files/file_error.h"
#include "files/sample_convert.h"
#include "tests/files/test_audio.h"

namespace quadmira::files {
namespace {

using testing::ScratchDir;

// Drains the reader into one interleaved vector, 1000 stereo frames per call. read24 returns the
// number of frames it filled, so n frames copy 2n words, and a return of 0 ends the loop.
std::vector<std::int32_t> readAll(AudioReader& reader) {
    std::vector<std::int32_t> all, block(2 * 1000);
    while (const std::size_t n = reader.read24(block))
        all.insert(all.end(), block.begin(), block.begin() + n * 2);
    return all;
}

TEST(SampleFormat, IntegerAndFloatSourcesGiveTheseWords) {
    ScratchDir dir;
    struct Case {
        std::string name;
        int format;
        std::function<void(SNDFILE*)> write;  // writes two stereo frames
        std::vector<std::int32_t> expected;
    };
    auto shorts = [](std::vector<short> v) { return [v](SNDFILE* sf) { sf_write_short(sf, v.data(), 4); }; };
    auto ints = [](std::vector<int> v) { return [v](SNDFILE* sf) { sf_write_int(sf, v.data(), 4); }; };
    auto doubles = [](std::vector<double> v) {
        return [v](SNDFILE* sf) { sf_write_double(sf, v.data(), 4); };
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In 24-bit units, 383 is 1.496 and becomes 1, -129 is -0.504 and becomes -1, and -128 is
    // exactly -0.5 and goes up to 0. 0x7FFFFFFF rounds to 2^23 and is held at 8388607. In the
    // 8-bit AIFF case the short 32767 is stored as 127, which widens to 127 × 65536 = 8323072.
    const std::vector<Case> cases = {
        // 16-bit: widened by 256.
        {"s16.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         shorts({1, -1, 32767, -32768}),
         {256, -256, 8388352, -8388608}},
        // 24-bit: as is.
        {"s24.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         ints({1 << 8, -(1 << 8), 0x7FFFFF00, INT32_MIN}),
         {1, -1, 8388607, -8388608}},
        // 32-bit integer: rounded to nearest 24-bit value (halves up), saturating at the top.
        {"s32.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         ints({383, 127, -129, 0x7FFFFFFF}),
         {1, 0, -1, 8388607}},
        {"s32b.caf",
         SF_FORMAT_CAF | SF_FORMAT_PCM_32,
         ints({-128, 128, INT32_MIN, 0x12345680}),
         {0, 1, -8388608, 0x123457}},
        // Float: scaled by 2^23, rounded (halves away from zero), clipped; NaN is silence.
        {"f32.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         doubles({0.5, -1.0, 1.0, 1.5}),
         {4194304, -8388608, 8388607, 8388607}},
        {"f64.wav",
         SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
         doubles({-3.0, 0.5 / 8388608, -0.5 / 8388608, nan}),
         {-8388608, 1, -1, 0}},
        {"s8.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,
         shorts({256, -256, 32767, -32768}),
         {65536, -65536, 8323072, -8388608}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 2;
        info.format = c.format;
        SNDFILE* sf = sf_open((dir / c.name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(sf, nullptr);
        // Clipping is switched off for float and double files so that values past full scale, such
        // as 1.5 and -3.0, are stored as written. The reader's own clipping then has to produce
        // 8388607 and -8388608.
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
            (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
            sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        }
        c.write(sf);
        sf_close(sf);
        AudioReader reader(dir / c.name);
        // Every file here is at 96000 Hz, so no case may go through the resampler.
        EXPECT_FALSE(reader.resampling());
        EXPECT_EQ(readAll(reader), c.expected);
    }
}

// Three bytes per value: value 3 (8388607) occupies bytes 9 to 11, so its low and top bytes are
// checked before the round trip must restore all seven values, including both extremes.
TEST(SampleFormat, PackedBytesRoundTrip) {
    const std::vector<std::int32_t> values = {0, 1, -1, 8388607, -8388608, 0x123456, -0x123456};
    std::vector<std::uint8_t> bytes(values.size() * 3);
    packSamples24(values, bytes);
    EXPECT_EQ(bytes[9], 0xFF);  // 8388607 little-endian: FF FF 7F
    EXPECT_EQ(bytes[11], 0x7F);
    std::vector<std::int32_t> back(values.size());
    unpackSamples24(bytes, back);
    EXPECT_EQ(back, values);
}

// Largest absolute difference between the left channel of an interleaved 96 kHz buffer and an
// ideal sine, over frames [from, to). The right channel is ignored.
double sineError(const std::vector<std::int32_t>& stereo, double hz, double amplitude, std::size_t from,
                 std::size_t to) {
    double worst = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double want = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 96000.0);
        worst = std::max(worst, std::abs(stereo[2 * i] - want));
    }
    return worst;
}

TEST(SampleRate, HighRatesAreResampledTo96000AndLowRatesRefused) {
    ScratchDir dir;
    const double amplitude = 4000000;
    // Each rate gets one second of a 1 kHz tone on the left channel only, rounded to whole units.
    // At 96000 Hz the words pass through untouched, so rounding alone keeps the error under 1.
    // Resampled rates may be off by 40 units out of 4000000.
    for (const int rate : {96000, 192000, 88200, 176400}) {
        SCOPED_TRACE(rate);
        const int frames = rate;  // one second
        std::vector<std::int32_t> stereo(static_cast<std::size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            stereo[2 * static_cast<std::size_t>(i)] =
                static_cast<std::int32_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / rate)));
        }
        const auto name = "tone" + std::to_string(rate) + ".wav";
        testing::writeSamples24(dir / name, SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, 2, stereo);
        AudioReader reader(dir / name);
        EXPECT_EQ(reader.resampling(), rate != 96000);
        const auto out = readAll(reader);
        // One second at 96000 Hz, give or take the resampler's rounding at the end.
        EXPECT_NEAR(static_cast<double>(out.size() / 2), 96000.0, 2.0);
        EXPECT_NEAR(static_cast<double>(reader.expectedFrames()), 96000.0, 1.0);
        // The tone lands on the 96 kHz grid (away from the edges, where the filters start and stop).
        EXPECT_LT(sineError(out, 1000.0, amplitude, 2000, 94000), rate == 96000 ? 1.0 : 40.0);
    }
    // 88199 sits one hertz below the lowest accepted rate above. The FileError text must give both
    // the reason and the rate, for example "48000 Hz".
    for (const int rate : {44100, 48000, 88199}) {
        SCOPED_TRACE(rate);
        testing::writeSamples24(dir / "low.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2,
                                std::vector<std::int32_t>(200, 0));
        // Reaching the next line means the constructor returned, which counts as a failure.
        try {
            AudioReader reader(dir / "low.wav");
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("carrier cannot be present"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(rate) + " Hz"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace quadmira::files
