#include "files/decode_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "decoder/block_decode.h"
#include "files/file_error.h"
#include "tests/files/test_audio.h"

namespace quadmira::files {
namespace {

using decoder::kFramesPerHalf;
using testing::ScratchDir;

struct Reference {
    std::vector<std::int32_t> output;  // interleaved 4-channel 24-bit values
    std::vector<decoder::BlockResult> blocks;
};

// The live path's view: a fresh Decoder fed consecutive halves (the last one partial) by decodeFrames.
Reference decodeHalfByHalf(const std::vector<std::int32_t>& stereo, const decoder::ControlValues& controls) {
    const std::vector<std::uint8_t> capture = testing::packed24(stereo);
    const std::size_t frames = stereo.size() / 2;
    std::vector<std::uint8_t> out(frames * decoder::kOutputFrameBytes);
    decoder::Decoder dec;
    Reference ref;
    for (std::size_t start = 0; start < frames; start += kFramesPerHalf) {
        const std::size_t n = std::min<std::size_t>(kFramesPerHalf, frames - start);
        ref.blocks.push_back(decoder::decodeFrames(dec, std::span(capture).subspan(start * 6, n * 6),
                                                   std::span(out).subspan(start * 12, n * 12), controls));
    }
    ref.output.resize(frames * 4);
    for (std::size_t i = 0; i < ref.output.size(); ++i) {
        const std::uint32_t w = (std::uint32_t{out[3 * i + 2]} << 24) |
                                (std::uint32_t{out[3 * i + 1]} << 16) | (std::uint32_t{out[3 * i]} << 8);
        ref.output[i] = static_cast<std::int32_t>(w) >> 8;
    }
    return ref;
}

// Blocks 1 and 2 are silent, so block 2 has no carrier; the last block is partial.
constexpr int kFrames = 3 * kFramesPerHalf + 777;

TEST(DecodeFile, WholeFileEqualsHalfByHalfDecoding) {
    ScratchDir dir;
    const auto stereo = testing::cd4LikeStereo(kFrames, kFramesPerHalf, 3 * kFramesPerHalf);
    testing::writeSamples24(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, stereo);
    const decoder::ControlValues controls{10, 1, {60, 35}};

    DecodeOptions options;
    options.controls = controls;
    options.reportPath = dir / "report.jsonl";
    std::vector<std::int64_t> progress;
    options.onProgress = [&](std::int64_t done) { progress.push_back(done); };
    const DecodeSummary summary = decodeFile(dir / "in.wav", dir / "out.wav", options);

    const Reference ref = decodeHalfByHalf(stereo, controls);
    SF_INFO info{};
    const auto written = testing::readSamples24(dir / "out.wav", &info);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.samplerate, 96000);
    ASSERT_EQ(written.size(), ref.output.size());
    for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], ref.output[i]) << "sample " << i;

    // One report line and one progress step per block, the partial block included.
    ASSERT_EQ(ref.blocks.size(), 4u);
    std::ostringstream expectedReport;
    for (std::size_t b = 0; b < ref.blocks.size(); ++b) {
        const int frames = b < 3 ? kFramesPerHalf : 777;
        expectedReport << reportLine(makeBlockRecord(static_cast<std::int64_t>(b), frames, ref.blocks[b]));
    }
    EXPECT_EQ(testing::readText(dir / "report.jsonl"), expectedReport.str());
    EXPECT_EQ(progress, (std::vector<std::int64_t>{24000, 48000, 72000, kFrames}));

    // The silent stretch shows up as the carrier gap of the summary.
    ASSERT_TRUE(ref.blocks[0].carrierSeen);
    ASSERT_FALSE(ref.blocks[2].carrierSeen);
    EXPECT_EQ(summary.frames(), kFrames);
    EXPECT_EQ(summary.blocks(), 4);
    ASSERT_FALSE(summary.carrierGaps().empty());
    EXPECT_LE(summary.carrierGaps()[0].firstFrame, 2 * kFramesPerHalf);
    EXPECT_EQ(summary.carrierGaps()[0].endFrame, 3 * kFramesPerHalf);
    for (int k = 0; k < 4; ++k) EXPECT_GE(summary.highestMeters()[k], ref.blocks[0].meterValue(k));
}

TEST(DecodeFile, LongInputEqualsHalfByHalfDecodingInEveryOutputFormat) {
    // More halves than the pipeline's ring holds at once, so that slots are reused, with a partial end; a
    // WAV in and a WAV or Wave64 out go through unconverted, the others through libsndfile's conversions.
    ScratchDir dir;
    constexpr int kLongFrames = 17 * kFramesPerHalf + 5;
    const auto stereo = testing::cd4LikeStereo(kLongFrames, 9 * kFramesPerHalf, 9 * kFramesPerHalf + 3000);
    testing::writeSamples24(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, stereo);
    const decoder::ControlValues controls{7, 2, {100, 13}};
    const Reference ref = decodeHalfByHalf(stereo, controls);
    std::ostringstream expectedReport;
    for (std::size_t b = 0; b < ref.blocks.size(); ++b) {
        const int frames = b + 1 < ref.blocks.size() ? kFramesPerHalf : 5;
        expectedReport << reportLine(makeBlockRecord(static_cast<std::int64_t>(b), frames, ref.blocks[b]));
    }
    // The decoding on two threads (one per channel), on one (both channels), as a batch runs it, and on the
    // calling thread, as when no thread can be started.
    const std::vector<std::pair<std::string, int>> outputs = {
        {"out.wav", 2}, {"out.w64", 1}, {"out.caf", 2}, {"out.flac", 1}, {"caller.wav", 0}};
    for (const auto& [name, threads] : outputs) {
        SCOPED_TRACE(name);
        DecodeOptions options;
        options.controls = controls;
        options.decodeThreads = threads;
        options.reportPath = dir / (name + ".jsonl");
        decodeFile(dir / "in.wav", dir / name, options);
        EXPECT_EQ(testing::readSamples24(dir / name), ref.output);
        EXPECT_EQ(testing::readText(*options.reportPath), expectedReport.str());
    }

    // On one thread, with a core another file has left idle: the decode takes it from the first slot on
    // (a second thread joins, as for two threads) and gives it back at the end.
    std::atomic<int> spare{1};
    DecodeOptions options;
    options.controls = controls;
    options.decodeThreads = 1;
    options.spareThreads = &spare;
    std::vector<int> spareWhileDecoding;
    options.onProgress = [&](std::int64_t) { spareWhileDecoding.push_back(spare.load()); };
    decodeFile(dir / "in.wav", dir / "spare.wav", options);
    EXPECT_EQ(testing::readSamples24(dir / "spare.wav"), ref.output);
    EXPECT_EQ(spareWhileDecoding, std::vector<int>(ref.blocks.size(), 0));
    EXPECT_EQ(spare.load(), 1);
}

TEST(DecodeFile, FormatsOfTheInputDoNotChangeTheOutput) {
    // The same 24-bit samples in other containers (and as float) decode to the same output.
    ScratchDir dir;
    const auto stereo = testing::cd4LikeStereo(kFramesPerHalf + 100);
    const decoder::ControlValues controls{5, 0, {50, 50}};
    const Reference ref = decodeHalfByHalf(stereo, controls);
    const std::vector<std::pair<std::string, int>> inputs = {
        {"in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24},   {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32},   {"inx.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {"inx24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},  // big-endian: must be converted
    };
    for (const auto& [name, format] : inputs) {
        SCOPED_TRACE(name);
        testing::writeSamples24(dir / name, format, 96000, 2, stereo);
        DecodeOptions options;
        options.controls = controls;
        decodeFile(dir / name, dir / (name + ".out.flac"), options);
        EXPECT_EQ(testing::readSamples24(dir / (name + ".out.flac")), ref.output);
    }
}

TEST(DecodeFile, RefusedInputsLeaveNoOutput) {
    ScratchDir dir;
    const auto stereo = testing::cd4LikeStereo(1000);
    testing::writeSamples24(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 1,
                            std::vector<std::int32_t>(1000, 5));
    testing::writeSamples24(dir / "cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);
    testing::writeSamples24(dir / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, stereo);
    { std::ofstream(dir / "text.wav") << "this is not audio\n"; }
    { std::ofstream(dir / "exists.wav") << "keep me"; }
    struct Case {
        std::string input, output, problem;
    };
    const std::vector<Case> cases = {
        {"missing.wav", "o1.wav", "no such file"},
        {"text.wav", "o2.wav", "not an audio file"},
        {"mono.wav", "o3.wav", "has 1 channel;"},
        {"cd.wav", "o4.wav", "below 88200 Hz"},
        {"good.wav", "o5.mp3", "unknown output extension '.mp3'"},
        {"good.wav", "exists.wav", "already exists"},
        {"good.wav", "good.wav", "is the input file"},
        {"good.wav", "nodir/o6.wav", "does not exist"},
    };
    const auto before = dir.entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        try {
            decodeFile(dir / c.input, dir / c.output, DecodeOptions{});
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
        EXPECT_EQ(dir.entries(), before);
    }
    EXPECT_EQ(testing::readText(dir / "exists.wav"), "keep me");
}

// Every entry under `root`, sorted: relative path, and the contents of regular files (a hash of long ones).
std::vector<std::string> snapshot(const std::filesystem::path& root) {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string line = std::filesystem::relative(e.path(), root).string();
        if (e.is_fifo()) line += " (fifo)";
        if (e.is_directory()) line += "/";
        if (e.is_regular_file()) {
            const std::string text = testing::readText(e.path());
            line +=
                text.size() <= 64 ? "=" + text : " (" + std::to_string(std::hash<std::string>{}(text)) + ")";
        }
        all.push_back(line);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The audio output and the report appear together or not at all, and files they would have replaced
// stay as they were, whichever of the two cannot be put in place.
TEST(DecodeFile, OutputAndReportAreCommittedBothOrNeither) {
    namespace fs = std::filesystem;
    struct Case {
        std::string what;
        bool force;
        std::function<void(const fs::path&)> meanwhile;  // done while the decode runs
    };
    const std::vector<Case> cases = {
        {"report name taken", false, [](const fs::path& d) { std::ofstream(d / "r/r.jsonl") << "theirs"; }},
        {"output name taken", false, [](const fs::path& d) { std::ofstream(d / "out.wav") << "theirs"; }},
        {"report replaced by a directory", true,
         [](const fs::path& d) {
             fs::remove(d / "r/r.jsonl");
             fs::create_directory(d / "r/r.jsonl");
         }},
        {"report's directory removed", true, [](const fs::path& d) { fs::remove_all(d / "r"); }},
        {"output replaced by a FIFO", true,
         [](const fs::path& d) {
             fs::remove(d / "out.wav");
             ::mkfifo((d / "out.wav").c_str(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two identical directories: the decode runs in one, the other only gets the same meddling.
        ScratchDir dir, expected;
        for (const fs::path& d : {dir.path(), expected.path()}) {
            testing::writeSamples24(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2,
                                    testing::cd4LikeStereo(kFramesPerHalf + 10));
            fs::create_directory(d / "r");
            if (c.force) {
                std::ofstream(d / "out.wav") << "old audio";
                std::ofstream(d / "r/r.jsonl") << "old report";
            }
        }
        c.meanwhile(expected.path());
        DecodeOptions options;
        options.replaceExisting = c.force;
        options.reportPath = dir / "r/r.jsonl";
        bool meddled = false;
        options.onProgress = [&](std::int64_t) {
            if (!std::exchange(meddled, true)) c.meanwhile(dir.path());
        };
        EXPECT_THROW(decodeFile(dir / "in.wav", dir / "out.wav", options), FileError);
        EXPECT_EQ(snapshot(dir.path()), snapshot(expected.path()));
    }
}

// Stopped after the first block, and (.flac) once the encoders are under way with a second of audio.
TEST(DecodeFile, StopRequestRemovesTheTemporaryFiles) {
    ScratchDir dir;
    testing::writeSamples24(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2,
                            testing::cd4LikeStereo(10 * kFramesPerHalf));
    for (const auto& [name, stopAfter] : std::vector<std::pair<std::string, std::int64_t>>{
             {"out.wav", 0}, {"out.flac", 0}, {"out.flac", 120000}}) {
        SCOPED_TRACE(name + " " + std::to_string(stopAfter));
        std::atomic<bool> stop{false};
        DecodeOptions options;
        options.stop = &stop;
        options.reportPath = dir / "r.jsonl";
        options.onProgress = [&](std::int64_t done) { stop = stop || done > stopAfter; };
        EXPECT_THROW(decodeFile(dir / "in.wav", dir / name, options), Cancelled);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

}  // namespace
}  // namespace quadmira::files
