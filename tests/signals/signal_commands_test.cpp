// testsignal, encode and calibrate as a user runs them: the real quadmira-cli binary on real files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/files/test_audio.h"
#include "tests/signals/signal_helpers.h"

namespace quadmira {
namespace {

using testing::ScratchDir;

using testing::CliRun;
using testing::runCli;

// `frames` of a 1 kHz tone at -6 dBFS on `channel` of a 4-channel file, silence elsewhere.
std::vector<std::int32_t> quadTone(int frames, int channel) {
    // Four interleaved samples per frame, zero except on `channel`.
    std::vector<std::int32_t> s(static_cast<std::size_t>(frames) * 4, 0);
    // 0.5 × 8388607 is half of 24-bit full scale, which is -6 dBFS, and the phase advances at 1000
    // / 96000 cycles per frame.
    for (int i = 0; i < frames; ++i)
        s[static_cast<std::size_t>(4 * i + channel)] = static_cast<std::int32_t>(
            std::lround(0.5 * 8388607.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 96000.0)));
    return s;
}

// Each bad invocation must fail with a non-zero exit code, name its problem on stderr, and leave
// no output file behind.
TEST(SignalCommands, WrongInputsAreRefusedWithoutOutput) {
    ScratchDir dir;
    // 9600 frames is 0.1 s, which trips calibrate's 0.5 s minimum.
    testing::writeSamples24(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2,
                            testing::cd4LikeStereo(9600));
    testing::writeSamples24(dir / "quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 4, quadTone(4800, 0));
    // The same tone at 48000 Hz triggers encode's sample-rate check.
    testing::writeSamples24(dir / "quad48.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 4,
                            quadTone(4800, 0));
    { std::ofstream(dir / "taken.wav") << "someone's file"; }
    // A valid header with no samples at all.
    testing::writeSamples24(dir / "empty4.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 4, {});
    // Cut in half: the rest of the audio is missing, which must not pass for a shorter recording.
    const auto cutInHalf = [&](const char* name, int channels, const std::vector<std::int32_t>& samples) {
        // A complete FLAC is written to a temporary file, read back as bytes and deleted, so only
        // the truncated copy stays in the directory.
        testing::writeSamples24(dir / "whole.tmp", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, channels,
                                samples);
        const std::string bytes = testing::readText(dir / "whole.tmp");
        std::filesystem::remove(dir / "whole.tmp");
        // Keeping the first half of the bytes leaves the header claiming more audio than the file
        // holds.
        std::ofstream(dir / name, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    };
    // 96000 frames (1 s) is long enough that the cut lands well inside the audio.
    cutInHalf("cut2.flac", 2, testing::cd4LikeStereo(96000));
    cutInHalf("cut4.flac", 4, quadTone(96000, 1));
    const auto p = [&](const char* name) { return (dir / name).string(); };
    struct Case {
        std::vector<std::string> args;
        std::string message;  // what stderr must say
    };
    const std::vector<Case> cases = {
        {{"encode", p("stereo.wav"), p("out.wav")}, "has 2 channels; encode needs 4"},
        {{"encode", p("quad48.wav"), p("out.wav")}, "48000 Hz; encode needs 96000 Hz"},
        {{"encode", p("quad.wav"), p("out.mp3")}, "'.mp3'"},
        {{"calibrate", p("quad.wav")}, "has 4 channels; calibrate needs the 2-channel"},
        {{"calibrate", p("stereo.wav")}, "shorter than 0.5 s"},
        {{"testsignal", p("out.ogg")}, "'.ogg'"},
        {{"testsignal", p("out.wav"), "--seconds", "0.1"}, "--seconds"},
        {{"testsignal", p("out.wav"), "--modulator", "ideal"}, "--modulator"},
        {{"testsignal", p("out.wav"), "--kind", "speech"}, "--kind"},
        {{"encode", p("quad.wav"), p("out.wav"), "--carrier-offset", "1000"}, "--carrier-offset"},
        {{"testsignal", p("taken.wav")}, "already exists"},
        {{"calibrate", p("cut2.flac")}, "cut2.flac: damaged or cut short: the audio stops at 0."},
        {{"encode", p("cut4.flac"), p("out.wav")}, "cut4.flac: damaged or cut short: the audio stops at 0."},
        {{"encode", p("empty4.wav"), p("out.wav")}, "empty4.wav: holds no audio"},
    };
    for (const auto& c : cases) {
        const CliRun r = runCli(c.args);
        // The command and its first argument identify the failing case.
        EXPECT_NE(r.exitCode, 0) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The listing after all the runs must equal the inputs alone: no out.wav, out.mp3, out.ogg or
    // whole.tmp.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut2.flac", "cut4.flac", "empty4.wav", "quad.wav",
                                                       "quad48.wav", "stereo.wav", "taken.wav"}));
    // The refusal to overwrite must leave the existing file byte for byte untouched.
    EXPECT_EQ(testing::readText(dir / "taken.wav"), "someone's file");
}

TEST(SignalCommands, CalibrateFindsTheSettingInTheWrittenTestSignal) {
    ScratchDir dir;
    const std::string file = (dir / "test.flac").string();
    // Calibration runs on a test signal with 0.25 s tones.
    ASSERT_EQ(runCli({"testsignal", file, "--seconds", "0.25"}).exitCode, 0);
    const CliRun r = runCli({"calibrate", file, "--seconds", "0.25"});  // still accepted
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The last line gives the options for decode.
    const auto lastLine = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    // rfind with position 0 tests only whether the line starts with the prefix.
    EXPECT_EQ(lastLine.rfind("decode with: --separation-left 10 --separation-right 10 --threshold ", 0), 0u) << lastLine;
    const std::regex setting("best separation setting: (\\d+)");
    const std::regex at100("separation at +100 Hz: +([0-9.]+) dB");
    int sides = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), setting); it != std::sregex_iterator();
         ++it, ++sides)
        EXPECT_EQ((*it)[1].str(), "10");
    // Exactly two matches are expected, one for the left side and one for the right.
    EXPECT_EQ(sides, 2) << r.out;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), at100); it != std::sregex_iterator();
         ++it)
        EXPECT_GE(std::stod((*it)[1].str()), 60.0) << r.out;
}

// `separation` on the decoded 'tones' signal: the worse-of-two row of each side, per frequency.
std::vector<std::vector<double>> separationRows(const std::string& out) {
    std::vector<std::vector<double>> rows;
    // The four captured columns are the dB values at 100 Hz, 1 kHz, 5 kHz and 10 kHz, in the order
    // used by Case.
    const std::regex row("worse of the two +([-0-9.]+) dB +([-0-9.]+) dB +([-0-9.]+) dB +([-0-9.]+) dB");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return rows;
}

TEST(SignalCommands, SeparationMeasuresTheDecodedTonesSignal) {
    ScratchDir dir;
    const auto p = [&](const char* name) { return (dir / name).string(); };
    struct Case {
        std::vector<std::string> encoding;
        std::vector<double> atLeast, atMost;  // dB at 100 Hz, 1 kHz, 5 kHz, 10 kHz
    };
    // Matched: the decoder's own inverse. Independent without a correction: good in the bass only, and
    // at 10 kHz the rear comes out louder than the front.
    const std::vector<Case> cases = {
        {{}, {70, 45, 38, 5}, {200, 200, 200, 15}},
        {{"--modulator", "independent", "--carrier-offset", "-2"}, {33, 12, 3, -6}, {45, 22, 10, 0}},
    };
    for (const Case& c : cases) {
        // --force lets the second case overwrite tones.wav and tones.quad.wav from the first.
        std::vector<std::string> make = {"testsignal", p("tones.wav"), "--kind", "tones", "--seconds", "0.5", "--force"};
        make.insert(make.end(), c.encoding.begin(), c.encoding.end());
        ASSERT_EQ(runCli(make).exitCode, 0);
        // Both encodings are decoded at separation 10 with threshold 30.
        ASSERT_EQ(runCli({"decode", p("tones.wav"), p("tones.quad.wav"), "--threshold", "30", "--separation-left",
                          "10", "--separation-right", "10", "--quiet", "--force"})
                      .exitCode,
                  0);
        const CliRun r = runCli({"separation", p("tones.quad.wav"), "--seconds", "0.5"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto rows = separationRows(r.out);
        // One worse-of-two row is expected per side.
        ASSERT_EQ(rows.size(), 2u) << r.out;
        for (const auto& row : rows)
            for (std::size_t t = 0; t < 4; ++t) {
                // In the independent case the 10 kHz ceiling of 0 dB requires the rear to come out
                // at least as loud as the front.
                EXPECT_GE(row[t], c.atLeast[t]) << t << "\n" << r.out;
                EXPECT_LE(row[t], c.atMost[t]) << t << "\n" << r.out;
            }
    }
    // A file of another length or channel count is refused with its name.
    const CliRun wrong = runCli({"separation", p("tones.wav")});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("has 2 channels; separation needs the 4-channel output of decode"), std::string::npos)
        << wrong.err;
    // Asking for 2 s tones against a file made with 0.5 s tones runs past its end.
    const CliRun shorter = runCli({"separation", p("tones.quad.wav"), "--seconds", "2"});
    EXPECT_NE(shorter.exitCode, 0);
    EXPECT_NE(shorter.err.find("ends before the 'tones' test signal does"), std::string::npos) << shorter.err;
}

// A recording where one side never has a channel driven alone: calibrate says which side lacks what.
TEST(SignalCommands, CalibrateSaysWhichSideHasNoStretch) {
    ScratchDir dir;
    // Only front-left is driven, for 1 s, so the left side has a front-only stretch and the right
    // side has none.
    testing::writeSamples24(dir / "quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 4, quadTone(96000, 0));
    ASSERT_EQ(runCli({"encode", (dir / "quad.wav").string(), (dir / "cd4.wav").string(), "--modulator",
                      "independent", "--carrier-offset", "-3"})
                  .exitCode,
              0);
    const CliRun r = runCli({"calibrate", (dir / "cd4.wav").string()});
    EXPECT_NE(r.exitCode, 0);
    // Only the right side is named, and the left side must not be mentioned at all.
    EXPECT_NE(r.err.find("right side: no stretch of at least 0.5 s where only the front or only the rear"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("left side"), std::string::npos) << r.err;
}

// encode, then decode with the separation it names: the tone comes back on its own channel.
TEST(SignalCommands, EncodedFileDecodesBackToItsChannel) {
    ScratchDir dir;
    constexpr int kFrames = 28800;
    // Channel 3 is rear-right, the last slot of the decoder's output.
    testing::writeSamples24(dir / "quad.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 4,
                            quadTone(kFrames, 3));
    const CliRun enc = runCli({"encode", (dir / "quad.wav").string(), (dir / "cd4.wav").string()});
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    // Encode reports the separation setting the decoder should use.
    EXPECT_NE(enc.out.find("separation 10"), std::string::npos) << enc.out;
    SF_INFO info{};
    testing::readSamples24(dir / "cd4.wav", &info);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 96000);
    // 24 frames of encoder latency are appended rather than trimmed.
    EXPECT_EQ(info.frames, kFrames + 24);  // the encoder's latency is flushed, nothing cut

    const CliRun dec =
        runCli({"decode", (dir / "cd4.wav").string(), (dir / "back.wav").string(), "--threshold", "10",
                "--separation-left", "10", "--separation-right", "10", "--quiet"});
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    const auto back = testing::readSamples24(dir / "back.wav", &info);
    ASSERT_EQ(info.channels, 4);
    std::vector<std::vector<double>> slots(4);
    // The samples are scaled by 2^23 to ±1 and split into four slots by frame position.
    for (std::size_t i = 0; i < back.size(); ++i) slots[i % 4].push_back(back[i] / 8388608.0);
    const double rearRight = signals::testing::amplitudeAt(slots[3], kFrames / 3, kFrames, 1000.0);
    // The 0.5 input tone is expected back at 0.25.
    EXPECT_NEAR(rearRight, 0.25, 0.02);
    for (int s = 0; s < 3; ++s)
        EXPECT_LT(signals::testing::amplitudeAt(slots[s], kFrames / 3, kFrames, 1000.0), rearRight / 100)
            << s;
}

}  // namespace
}  // namespace quadmira

namespace quadmira {
namespace {

// The words of calibrate's last line after "decode with: ", shell quoting undone.
std::vector<std::string> decodeOptionsOf(const std::string& out) {
    // The last "decode with: " is used, since the last line carries the final options.
    const auto at = out.rfind("decode with: ");
    EXPECT_NE(at, std::string::npos) << out;
    // 13 is the length of "decode with: "; the substring runs to the end of that line.
    const std::string line = out.substr(at + 13, out.find('\n', at) - at - 13);
    std::vector<std::string> words;
    std::string word;
    // `quoted` toggles at each single quote, so spaces inside quotes stay in the word. `any` marks
    // that a word has begun, so a quoted empty string still yields a word and repeated spaces
    // yield none. For example, --correction 'my correction.ini' gives two words.
    bool quoted = false, any = false;
    for (char ch : line) {
        if (ch == '\'') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += ch;
            any = true;
        }
    }
    // The last word has no trailing space to flush it.
    if (any) words.push_back(word);
    return words;
}

TEST(SignalCommands, CalibrateWritesACorrectionThatDecodeApplies) {
    ScratchDir dir;
    const std::string test = (dir / "test.flac").string();
    // The space in the name forces calibrate to quote the path on its last line.
    const std::string correction = (dir / "my correction.ini").string();
    ASSERT_EQ(runCli({"testsignal", test, "--seconds", "0.25"}).exitCode, 0);
    const CliRun cal = runCli({"calibrate", test, "--seconds", "0.25", "--write-correction", correction});
    ASSERT_EQ(cal.exitCode, 0) << cal.err;
    EXPECT_NE(cal.out.find("left side with the correction"), std::string::npos) << cal.out;
    const std::vector<std::string> options = decodeOptionsOf(cal.out);
    ASSERT_GE(options.size(), 2u);
    // The last two words are the correction option and its path.
    EXPECT_EQ(options[options.size() - 2], "--correction");
    EXPECT_EQ(options.back(), correction);
    const std::string written = testing::readText(correction);
    EXPECT_NE(written.find("version = 1"), std::string::npos) << written;

    // Not replaced without --force (and refused before the work), replaced with it.
    const CliRun again = runCli({"calibrate", test, "--seconds", "0.25", "--write-correction", correction});
    // The refusal comes before any analysis, which is shown by the exit code 1 and the empty
    // stdout.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find(correction + ": already exists (use --force to replace it)"), std::string::npos)
        << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(runCli({"calibrate", test, "--seconds", "0.25", "--write-correction", correction, "--force"})
                  .exitCode,
              0);
    // The same recording designs the same taps, so the replaced file is byte for byte identical.
    EXPECT_EQ(testing::readText(correction), written);  // the same recording designs the same taps

    // decode with the line's options as they stand, and without the correction.
    std::vector<std::string> args = {"decode", test, (dir / "corrected.wav").string(), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const CliRun dec = runCli(args);
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.err, "");
    // Renaming the output and dropping the last two words (--correction and its path) gives the
    // same decode without the correction.
    args[2] = (dir / "plain.wav").string();
    args.resize(args.size() - 2);
    ASSERT_EQ(runCli(args).exitCode, 0);
    SF_INFO info{};
    // The correction must actually change the decoded samples.
    EXPECT_NE(testing::readSamples24(dir / "corrected.wav", &info),
              testing::readSamples24(dir / "plain.wav", &info));

    // Without --separation-left/-right the file's own settings apply; another one is used, with a note.
    const std::string threshold = options[5];
    ASSERT_EQ(options[4], "--threshold");
    // Without separation options, the correction's own setting of 10 applies, so the output must
    // match corrected.wav exactly.
    const CliRun own = runCli({"decode", test, (dir / "own.wav").string(), "--quiet", "--threshold",
                               threshold, "--correction", correction});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(testing::readSamples24(dir / "own.wav", &info),
              testing::readSamples24(dir / "corrected.wav", &info));
    // Left separation 12 against a correction made at 10 is accepted, with a note that its sum is
    // scaled by 12/10.
    const CliRun other = runCli({"decode", test, (dir / "other.wav").string(), "--quiet", "--threshold",
                                 threshold, "--separation-left", "12", "--correction", correction});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(
        other.err,
        "quadmira-cli: note: the correction's left side was made for separation 10; decoding at 12 scales "
        "its sum by 12/10\n");
}

// Each unusable correction file must stop decode with exit code 1, naming the file and its
// problem.
TEST(SignalCommands, DecodeRefusesAnUnusableCorrectionFile) {
    ScratchDir dir;
    testing::writeSamples24(dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2,
                            testing::cd4LikeStereo(9600));
    { std::ofstream(dir / "v2.ini") << "# from the future\n[quadmira-correction]\nversion = 2\n"; }
    { std::ofstream(dir / "cut.ini") << "[quadmira-correction]\nversion = 1\n[left]\nseparation = 10\n"; }
    const auto p = [&](const char* name) { return (dir / name).string(); };
    struct Case {
        std::string file;
        std::string message;
    };
    // A future version, a side without taps, and a file that does not exist.
    for (const Case& c : {Case{p("v2.ini"), p("v2.ini") + ": line 3: version 2 is not supported"},
                          Case{p("cut.ini"), p("cut.ini") + ": [left] has no taps"},
                          Case{p("none.ini"), p("none.ini") + ": no such file"}}) {
        const CliRun r = runCli({"decode", p("in.wav"), p("out.wav"), "--correction", c.file, "--quiet"});
        EXPECT_EQ(r.exitCode, 1) << c.file;
        EXPECT_NE(r.err.find("quadmira-cli: " + c.message), std::string::npos) << r.err;
    }
    // No out.wav may appear, so none of the failing decodes writes anything.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.ini", "in.wav", "v2.ini"}));
}

}  // namespace
}  // namespace quadmira
