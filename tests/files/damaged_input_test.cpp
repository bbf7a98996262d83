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

}  // namespace
}  // namespace quadmira::files
