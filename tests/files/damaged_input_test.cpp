// Hostile inputs for the readers: files that are damaged, cut short or not audio at all must be refused
// with a message naming the file and where the audio stops, and must leave no output behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "files/decode_file.h"
#include "files/file_error.h"
#include "tests/files/test_audio.h"

namespace quadmira::files {
namespace {

using testing::ScratchDir;

using Bytes = std::string;

Bytes cutInHalf(Bytes b) {
    b.resize(b.size() / 2);
    return b;
}
Bytes zerosOverTheMiddle(Bytes b) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2),
              b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2 + 20000), '\0');
    return b;
}
Bytes randomBytesAt30Percent(Bytes b) {
    std::mt19937 random(9);
    for (std::size_t i = 0; i < 4000; ++i) b[b.size() * 3 / 10 + i] = static_cast<char>(random());
    return b;
}

void writeBytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary) << b;
}

// A good file of `format` at `rate`, two seconds long, as bytes.
Bytes goodFile(const ScratchDir& dir, int format, int rate) {
    const auto path = dir / "good.tmp";
    testing::writeSamples24(path, format, rate, 2, testing::cd4LikeStereo(2 * rate));
    Bytes b = testing::readText(path);
    std::filesystem::remove(path);
    return b;
}

TEST(DamagedInput, IsRefusedNamingWhereTheAudioStopsAndLeavesNoOutput) {
    ScratchDir dir;
    const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    struct Case {
        std::string name;
        int format, rate;
        std::function<Bytes(Bytes)> damage;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"zeros-in-the-middle.flac", flac, 96000, zerosOverTheMiddle, "stops at 0."},
        {"cut-in-half.flac", flac, 96000, cutInHalf, "stops at 0."},
        {"random-bytes.flac", flac, 96000, randomBytesAt30Percent, "stops at 0."},
        {"cut-in-half-192k.flac", flac, 192000, cutInHalf, "stops at 0."},
        {"zeros-in-the-middle-192k.flac", flac, 192000, zerosOverTheMiddle, "stops at 0."},
        {"cut-short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, cutInHalf,
         "cut short: the audio stops at 1.00 s"},
        {"cut-short-ext-float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 96000, cutInHalf, "stops at 1.00 s"},
        {"cut-short-192k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 192000, cutInHalf, "stops at 1.00 s"},
        {"cut-short.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 96000, cutInHalf, "stops at 1.00 s"},
        {"cut-short.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 96000, cutInHalf, "stops at 1.00 s"},
        {"cut-short.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 96000, cutInHalf, "stops at 1.00 s"},
        {"cut-short.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, 96000, cutInHalf, "stops at 1.00 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / c.name, c.damage(goodFile(dir, c.format, c.rate)));
        const auto before = dir.entries();
        DecodeOptions options;
        options.reportPath = dir / "out.jsonl";
        try {
            decodeFile(dir / c.name, dir / "out.wav", options);
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind((dir / c.name).string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
            EXPECT_NE(message.find("of 2.00 s"), std::string::npos) << message;
        }
        EXPECT_EQ(dir.entries(), before);
    }
}

TEST(DamagedInput, AFileWithoutALengthIsReadToItsEndAndSaysHowMuch) {
    ScratchDir dir;
    Bytes flac = goodFile(dir, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000);
    // Zero the 36-bit sample count of STREAMINFO ("fLaC", block header, then 10 bytes before it).
    flac[8 + 13] = static_cast<char>(flac[8 + 13] & 0xF0);
    for (std::size_t i = 8 + 14; i < 8 + 18; ++i) flac[i] = '\0';
    writeBytes(dir / "nolength.flac", flac);
    std::vector<std::string> notices;
    DecodeOptions options;
    options.onNotice = [&](const std::string& n) { notices.push_back(n); };
    const DecodeSummary summary = decodeFile(dir / "nolength.flac", dir / "out.wav", options);
    EXPECT_EQ(summary.frames(), 2 * 96000);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("nolength.flac: its header gives no length; read 192000 frames (0:02.00)"),
              std::string::npos)
        << notices[0];

    // Cut in half, it cannot be told from a short file by its length, but libFLAC notices the lost frame.
    writeBytes(dir / "nolength-cut.flac", cutInHalf(flac));
    EXPECT_THROW(decodeFile(dir / "nolength-cut.flac", dir / "cut.wav", DecodeOptions{}), FileError);
    EXPECT_FALSE(std::filesystem::exists(dir / "cut.wav"));
}

// A WAVE file written byte by byte, so that its header can say what no writer would.
Bytes waveFile(std::uint32_t rate, std::uint16_t bits, bool extensibleFloat, int frames) {
    auto le = [](Bytes& b, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
    };
    const std::uint16_t align = static_cast<std::uint16_t>(2 * ((bits + 7) / 8));
    Bytes fmt;
    le(fmt, extensibleFloat ? 0xFFFE : 1, 2);
    le(fmt, 2, 2);
    le(fmt, rate, 4);
    le(fmt, rate * align, 4);
    le(fmt, align, 2);
    le(fmt, bits, 2);
    if (extensibleFloat) {
        le(fmt, 22, 2);
        le(fmt, bits, 2);
        le(fmt, 3, 4);                                                                         // channel mask
        fmt += Bytes("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);  // float GUID
    }
    Bytes body = "WAVEfmt ";
    le(body, static_cast<std::uint32_t>(fmt.size()), 4);
    body += fmt + "data";
    le(body, static_cast<std::uint32_t>(frames * align), 4);
    body += Bytes(static_cast<std::size_t>(frames * align), '\0');
    Bytes file = "RIFF";
    le(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

// An AIFF file whose sample rate (an 80-bit extended float) is given as raw bytes.
Bytes aiffWithRate(const Bytes& rate80) {
    auto be = [](Bytes& b, std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
    };
    Bytes comm;
    be(comm, 2, 2);
    be(comm, 100, 4);
    be(comm, 24, 2);
    comm += rate80;
    Bytes body = "AIFFCOMM";
    be(body, static_cast<std::uint32_t>(comm.size()), 4);
    body += comm + "SSND";
    be(body, 8 + 600, 4);
    body += Bytes(8 + 600, '\0');
    Bytes file = "FORM";
    be(file, static_cast<std::uint32_t>(body.size()), 4);
    return file + body;
}

// Headers that cannot be right get a message that says what is wrong, not libsndfile's "SF_INFO struct
// incomplete" or "Unspecified internal error", and absurd rates are refused rather than "resampled".
TEST(DamagedInput, ImpossibleHeadersAreNamedForWhatIsWrong) {
    ScratchDir dir;
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {waveFile(0, 24, false, 100), "sample rate of 0 Hz"},
        {waveFile(4294967295u, 24, false, 100), "sample rate of 4294967295 Hz"},
        {waveFile(2147483647u, 24, false, 100), "sample rate is 2147483647 Hz, beyond any real recording"},
        {waveFile(1000000, 24, false, 100), "sample rate is 1000000 Hz, beyond any real recording"},
        {aiffWithRate(Bytes("\x7F\xFF\xC0\0\0\0\0\0\0\0", 10)), "Hz, beyond any real recording"},  // NaN
        {waveFile(96000, 24, true, 100), "24-bit floating-point samples, which do not exist"},
        {waveFile(96000, 24, false, 0), "holds no audio"},
    };
    int n = 0;
    for (const auto& [bytes, problem] : cases) {
        const std::string name =
            "case" + std::to_string(n++) + (bytes.rfind("FORM", 0) == 0 ? ".aiff" : ".wav");
        SCOPED_TRACE(name);
        writeBytes(dir / name, bytes);
        const auto before = dir.entries();
        try {
            decodeFile(dir / name, dir / "out.wav", DecodeOptions{});
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(name + ": "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
        }
        EXPECT_EQ(dir.entries(), before);
    }
    // The well-formed twin of the float case reads (32-bit float in the same container).
    writeBytes(dir / "float32.wav", waveFile(96000, 32, true, 100));
    EXPECT_EQ(decodeFile(dir / "float32.wav", dir / "out.wav", DecodeOptions{}).frames(), 100);
}

}  // namespace
}  // namespace quadmira::files
