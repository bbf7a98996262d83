// Output files: header fields players rely on, exact samples, and atomic appearance.
#include "files/audio_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "files/caf_layout.h"
#include "files/file_error.h"
#include "tests/files/test_audio.h"

namespace quadmira::files {
namespace {

using testing::ScratchDir;

// Bytes are folded from the highest (at + 3) down so the byte at `at` lands in the low bits; the
// unsigned char cast stops bytes of 0x80 and above from sign-extending.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The fields of the WAVE "fmt " chunk, found by walking the RIFF chunks.
struct WaveFormat {
    std::uint16_t tag = 0, channels = 0, bitsPerSample = 0, validBits = 0;
    std::uint32_t rate = 0, channelMask = 0;
};
// Returns the first "fmt " chunk's fields; with no such chunk it records a test failure and
// returns an all-zero WaveFormat.
WaveFormat waveFormat(const std::string& bytes) {
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // Chunks start after the 12-byte RIFF header; each has a 4-byte id, a 4-byte little-endian
    // size and then its body.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = le32(bytes, at + 4);
        if (bytes.substr(at, 4) == "fmt ") {
            WaveFormat f;
            f.tag = le16(bytes, at + 8);
            f.channels = le16(bytes, at + 10);
            f.rate = le32(bytes, at + 12);
            f.bitsPerSample = le16(bytes, at + 22);
            // Valid bits and channel mask exist only in the extensible format, so they are read
            // only when the chunk is large enough to hold them.
            if (f.tag == 0xFFFE && size >= 40) {
                f.validBits = le16(bytes, at + 26);
                f.channelMask = le32(bytes, at + 28);
            }
            return f;
        }
        // An odd-sized body is followed by a pad byte: a 25-byte chunk advances at by 8 + 25 + 1 =
        // 34.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no fmt chunk";
    return {};
}

// Spreads values over the whole signed 24-bit range, -8388608 (-2^23) to 8388607, so any lost or
// altered sample bit shows up on reading back.
std::vector<std::int32_t> rampFrames(int frames, int channels) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(frames * channels));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>((i * 104729) % 16777216) - 8388608;
    return v;
}

TEST(AudioWriter, EveryTypeHoldsFourExact24BitChannelsAt96000) {
    ScratchDir dir;
    const auto samples = rampFrames(5000, 4);
    const std::vector<std::pair<std::string, int>> types = {{"out.wav", SF_FORMAT_WAVEX},
                                                            {"out.w64", SF_FORMAT_W64},
                                                            {"out.flac", SF_FORMAT_FLAC},
                                                            {"OUT.CAF", SF_FORMAT_CAF}};
    for (const auto& [name, major] : types) {
        SCOPED_TRACE(name);
        {
            // The writer lives only inside this block, so it is gone before the file is read back.
            AtomicAudioWriter writer(dir / name, 4, 96000);
            // The first 3000 frames go in as 32-bit values and the last 2000 as packed 24-bit
            // bytes; reading back the whole ramp shows that both paths append to the same stream
            // in order.
            writer.write24(std::span(samples).first(4 * 3000));
            writer.writePacked24(testing::packed24(std::vector(samples.begin() + 4 * 3000, samples.end())));
            writer.commit(false);
        }
        SF_INFO info{};
        EXPECT_EQ(testing::readSamples24(dir / name, &info), samples);
        // The major type follows from the extension alone, the upper-case OUT.CAF included.
        EXPECT_EQ(info.format, major | SF_FORMAT_PCM_24);
        EXPECT_EQ(info.channels, 4);
        EXPECT_EQ(info.samplerate, 96000);
    }
    // What players read to route the rear outputs: WAVE extensible, 24 bits, mask front L/R + back L/R.
    const WaveFormat f = waveFormat(testing::readText(dir / "out.wav"));
    EXPECT_EQ(f.tag, 0xFFFE);
    EXPECT_EQ(f.channels, 4);
    EXPECT_EQ(f.rate, 96000u);
    EXPECT_EQ(f.bitsPerSample, 24);
    EXPECT_EQ(f.validBits, 24);
    EXPECT_EQ(f.channelMask, 0x33u);
    // CAF keeps its own channel layout, so the same 0x33 bitmap is checked there directly.
    const int caf = ::open((dir / "OUT.CAF").c_str(), O_RDONLY);
    EXPECT_EQ(cafChannelBitmap(caf), 0x33u);
    ::close(caf);
    // Only the four outputs remain, with no temporary file; the expected list is in byte order,
    // where upper-case letters come first.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"OUT.CAF", "out.flac", "out.w64", "out.wav"}));
}

TEST(AudioWriter, StereoWaveGetsTheStereoMask) {
    ScratchDir dir;
    {
        AtomicAudioWriter writer(dir / "s.wav", 2, 96000);
        writer.write24(rampFrames(100, 2));
        writer.commit(false);
    }
    const WaveFormat f = waveFormat(testing::readText(dir / "s.wav"));
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.channelMask, 0x3u);
}

TEST(AudioWriter, NothingAppearsUntilCommitAndExistingFilesNeedReplace) {
    ScratchDir dir;
    {
        AtomicAudioWriter writer(dir / "a.flac", 4, 96000);
        writer.write24(rampFrames(100, 4));
        EXPECT_TRUE(dir.entries().empty());  // an unnamed file until the commit
    }                                        // abandoned: the temporary file goes with it
    EXPECT_TRUE(dir.entries().empty());

    { std::ofstream(dir / "b.wav") << "old"; }
    {
        AtomicAudioWriter writer(dir / "b.wav", 4, 96000);
        writer.write24(rampFrames(10, 4));
        // An existing file is replaced only through commit(true); this refused commit leaves its
        // content untouched.
        EXPECT_THROW(writer.commit(false), FileError);
    }
    EXPECT_EQ(testing::readText(dir / "b.wav"), "old");
    {
        AtomicAudioWriter writer(dir / "b.wav", 4, 96000);
        writer.write24(rampFrames(10, 4));
        writer.commit(true);
    }
    EXPECT_EQ(testing::readSamples24(dir / "b.wav"), rampFrames(10, 4));
    // After the replace, b.wav is the only entry: no temporary file is left beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"b.wav"});
}

// Whatever the length of the output's name (up to the 255 bytes a name may have), the temporary file
// fits: it has no name, or a short one of its own on a file system without unnamed files.
TEST(AudioWriter, TemporaryFileFitsBesideAnyLegalName) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
        AtomicFile::useNamedTemporariesForTesting(named);
        ScratchDir dir;
        // 250 'n' characters plus ".flac" make exactly 255 bytes.
        const std::string longest = std::string(255 - 5, 'n') + ".flac";
        for (const bool replace : {false, true}) {
            AtomicAudioWriter writer(dir / longest, 4, 96000);
            // Ten frames on the first pass and eleven on the second, so finding eleven afterwards
            // shows the second commit replaced the first.
            writer.write24(rampFrames(10 + replace, 4));
            if (named) {
                // A named temporary is visible in the directory: alone on the first pass, beside
                // the committed output on the second.
                EXPECT_EQ(dir.entries().size(), 1u + replace);
                EXPECT_EQ(writer.temporaryPath().parent_path(), dir.path());
            }
            EXPECT_NO_THROW(writer.commit(replace));
        }
        EXPECT_EQ(testing::readSamples24(dir / longest), rampFrames(11, 4));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{longest});
    }
    // The setting outlasts this test, so it is set back to unnamed temporaries for the tests after
    // it.
    AtomicFile::useNamedTemporariesForTesting(false);
}

// Where temporary files need names, those left by a run that was killed outright (so that nothing could
// remove them) are removed by the next run in that directory; nobody else's files are touched.
TEST(AudioWriter, NamedTemporaryFilesOfDeadRunsAreRemoved) {
    ScratchDir dir;
    // The child exits at once and is reaped by waitpid, so its pid names a process that has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);  // a process that no longer exists
    const std::vector<std::string> names = {
        ".quadmira-" + std::to_string(child) + "-aB3xYz.part",       // a dead run's: removed
        ".quadmira-" + std::to_string(::getpid()) + "-aB3xYz.part",  // a live run's
        ".quadmira-" + std::to_string(child) + "-aB3xYz.part.keep",  // someone else's
        "x.quadmira-" + std::to_string(child) + "-aB3xYz.part",
    };
    for (const auto& n : names) std::ofstream(dir / n) << "x";
    AtomicFile::useNamedTemporariesForTesting(true);
    {
        AtomicAudioWriter writer(dir / "out.wav", 2, 96000);
        writer.write24(rampFrames(10, 2));
        writer.commit(false);
    }
    AtomicFile::useNamedTemporariesForTesting(false);
    // Every name but the first must survive, together with the new output, sorted to match the
    // order entries() is compared in.
    std::vector<std::string> expected(names.begin() + 1, names.end());
    expected.push_back("out.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
}

TEST(AudioWriter, OutputsGetTheUsualModeOrKeepTheReplacedFilesMode) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    // umask applies to the whole process, so the old mask is kept and put back at the end.
    const mode_t saved = ::umask(027);
    auto write = [&](const std::string& name) {
        AtomicAudioWriter writer(dir / name, 2, 96000);
        writer.write24(rampFrames(10, 2));
        writer.commit(true);
    };
    write("new.flac");
    // 0640 is 0666 with the 027 mask bits cleared.
    EXPECT_EQ(fs::status(dir / "new.flac").permissions(), fs::perms(0640));
    { std::ofstream(dir / "old.flac") << "x"; }
    fs::permissions(dir / "old.flac", fs::perms(0604));
    write("old.flac");
    // 0604 gives others read access, which a 027 umask would strip, so finding it unchanged shows
    // the mode is taken from the replaced file.
    EXPECT_EQ(fs::status(dir / "old.flac").permissions(), fs::perms(0604));
    ::umask(saved);
}

TEST(AudioWriter, TypeComesFromTheExtension) {
    EXPECT_EQ(audioFileTypeFor("x/y.WAV"), AudioFileType::Wav);
    EXPECT_EQ(audioFileTypeFor("y.w64"), AudioFileType::W64);
    // Only the last extension counts, and letter case does not matter, as "x/y.WAV" shows.
    EXPECT_EQ(audioFileTypeFor("y.quad.flac"), AudioFileType::Flac);
    EXPECT_EQ(audioFileTypeFor("y.caf"), AudioFileType::Caf);
    EXPECT_EQ(audioFileTypeFor("y.mp3"), std::nullopt);
    // A bare "flac" has no extension and maps to no type.
    EXPECT_EQ(audioFileTypeFor("flac"), std::nullopt);
    // An unsupported extension fails in the constructor, before any file is created.
    EXPECT_THROW(AtomicAudioWriter("/tmp/never.ogg", 4, 96000), FileError);
    EXPECT_FALSE(std::filesystem::exists("/tmp/never.ogg"));
}

}  // namespace
}  // namespace quadmira::files
