// The real quadmira-cli binary, run as a user would run it.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/cli/cli_run.h"
#include "tests/files/test_audio.h"

namespace quadmira {
namespace {

using testing::ScratchDir;

using testing::CliRun;
using testing::runCli;

// Writes a 24-bit PCM WAV of `frames` frames at `rate` from the CD-4-like stereo test signal; for
// any other channel count the interleaved samples are cut or padded to frames × channels values,
// so the sample count fits the channel count.
void writeInput(const std::filesystem::path& p, int frames, int rate = 96000, int channels = 2) {
    auto samples = testing::cd4LikeStereo(frames);
    if (channels != 2) samples.resize(static_cast<std::size_t>(frames * channels));
    testing::writeSamples24(p, SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, channels, samples);
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Each case runs `decode` with one bad input, output or option; every run must fail, name the
// culprit and its problem on stderr, and leave the directory as it was, so no partial output or
// report is ever created.
TEST(DecodeCommand, RefusesBadInputsAndOptionsLeavingNoOutput) {
    ScratchDir dir;
    writeInput(dir / "in.wav", 5000);
    writeInput(dir / "mono.wav", 5000, 96000, 1);
    writeInput(dir / "six.wav", 5000, 96000, 6);
    writeInput(dir / "cd.wav", 4410, 44100);
    writeInput(dir / "empty.wav", 0);
    { std::ofstream(dir / "notes.wav") << "not audio at all"; }
    { std::ofstream(dir / "taken.wav") << "someone's file"; }
    // cut.flac is the first half of the bytes of a valid three-block FLAC, so it begins as FLAC
    // but its audio ends early, which the case list expects to be reported as "stops at";
    // whole.flac is removed so only the cut copy takes part.
    testing::writeSamples24(dir / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 2,
                            testing::cd4LikeStereo(3 * 24000));
    const std::string flac = testing::readText(dir / "whole.flac");
    std::filesystem::remove(dir / "whole.flac");
    { std::ofstream(dir / "cut.flac", std::ios::binary) << flac.substr(0, flac.size() / 2); }
    // A hard link is the input under another name, so refusing link.wav as output needs a
    // comparison of the files themselves, not of their paths.
    std::filesystem::create_hard_link(dir / "in.wav", dir / "link.wav");
    const std::string in = (dir / "in.wav").string();
    const std::string out = (dir / "out.wav").string();
    struct Case {
        std::vector<std::string> args;
        std::string named;    // the file or option the message must name
        std::string problem;  // and what it must say about it
    };
    // For option cases `named` is the option and `problem` the rejected value, so the message must
    // quote both; in the --report case it is the report path, not the output, that is the input.
    const std::vector<Case> cases = {
        {{(dir / "gone.wav").string(), out}, "gone.wav", "no such file"},
        {{(dir / "notes.wav").string(), out}, "notes.wav", "not an audio file"},
        {{dir.path().string(), out}, dir.path().string(), "directory"},
        {{(dir / "mono.wav").string(), out}, "mono.wav", "has 1 channel;"},
        {{(dir / "six.wav").string(), out}, "six.wav", "6 channels"},
        {{(dir / "cd.wav").string(), out}, "cd.wav", "88200"},
        {{(dir / "empty.wav").string(), out}, "empty.wav", "holds no audio"},
        {{(dir / "cut.flac").string(), out, "--report", (dir / "r.jsonl").string()}, "cut.flac", "stops at"},
        {{in, (dir / "out.mp3").string()}, "out.mp3", "unknown output extension"},
        {{in, (dir / "taken.wav").string()}, "taken.wav", "already exists"},
        {{in, in, "--force"}, "in.wav", "is the input file"},
        {{in, (dir / "link.wav").string(), "--force"}, "link.wav", "is the input file"},
        {{in, (dir / "nowhere/out.wav").string()}, "nowhere/out.wav", "does not exist"},
        {{in, out, "--report", in, "--force"}, "in.wav", "is the input file"},
        {{in, out, "--threshold", "101"}, "--threshold", "101"},
        {{in, out, "--threshold", "ten"}, "--threshold", "ten"},
        {{in, out, "--pregain", "9"}, "--pregain", "9"},
        {{in, out, "--pregain", "2.5"}, "--pregain", "2.5"},
        {{in, out, "--separation-left", "-1"}, "--separation-left", "-1"},
        {{in, out, "--separation-right", "1000"}, "--separation-right", "1000"},
        {{in}, "", "INPUT and OUTPUT"},
        {{in, out, "--format", "wav"}, "--format", "--output-dir"},
    };
    // Snapshot of the directory's names, compared after every run so that a refused run that left
    // an output, report or temporary file behind is caught.
    const auto before = dir.entries();
    for (const Case& c : cases) {
        std::string line;
        // The joined arguments label each failure with the case that caused it.
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = runCli(args);
        // Only a non-zero exit is required because these cases mix usage errors, which exit with 2
        // as UsageErrorsExitWith2 checks, and refusals such as an existing output, which exit with
        // 1.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(contains(r.err, c.named)) << r.err;
        EXPECT_TRUE(contains(r.err, c.problem)) << r.err;
        EXPECT_EQ(dir.entries(), before);
    }
    // The name list alone would not show an overwrite in place, so the content of the existing
    // file is checked too.
    EXPECT_EQ(testing::readText(dir / "taken.wav"), "someone's file");
}

// What sits at a target name that is not a regular file is never replaced, --force or not, and a symbolic
// link is not followed: as root, `--report /dev/null --force` would otherwise replace the system's /dev/null.
TEST(DecodeCommand, NeverReplacesWhatIsNotARegularFile) {
    ScratchDir dir;
    writeInput(dir / "in.wav", 3000);
    { std::ofstream(dir / "kept.wav") << "someone's file"; }
    // A FIFO at the target name: opening it for writing blocks while no reader is there, and
    // replacing it would change the type that kinds() records.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    std::filesystem::create_symlink(dir / "kept.wav", dir / "link.wav");
    // A link into the running program's own standard output; following it would send the written
    // data to the captured stdout instead of a file.
    std::filesystem::create_symlink("/proc/self/fd/1", dir / "stdout.wav");
    // A link to a name that does not exist; following it would create nothing.wav, which the entry
    // comparison would show.
    std::filesystem::create_symlink(dir / "nothing.wav", dir / "dangling.wav");
    std::vector<std::string> targets = {"fifo.wav", "link.wav", "stdout.wav", "dangling.wav"};
    // A character device of our own (the null device's numbers), where we may make one.
    if (::mknod((dir / "null.wav").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        targets.push_back("null.wav");
    // Describes each target through lstat, which reports the link itself and not what it points
    // to: file type bits, device numbers and, for a link, its text, so a replaced FIFO, device or
    // link, or a retargeted link, changes the string.
    auto kinds = [&] {
        std::string k;
        for (const auto& t : targets) {
            struct stat st {};
            ::lstat((dir / t).c_str(), &st);
            k += t + ":" + std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_rdev) + " ";
            if (S_ISLNK(st.st_mode)) k += std::filesystem::read_symlink(dir / t).string() + " ";
        }
        return k;
    };
    const std::string in = (dir / "in.wav").string();
    const auto before = dir.entries();
    const std::string kindsBefore = kinds();
    for (const auto& t : targets) {
        const std::string target = (dir / t).string();
        // Four ways to write to the target: as output with and without --force, as the report of a
        // decode to another name, and as the file of testsignal.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"decode", in, target, "--force"},
                 {"decode", in, target},
                 {"decode", in, (dir / "out.wav").string(), "--report", target, "--force"},
                 {"testsignal", target, "--seconds", "0.25", "--force"},
             }) {
            std::string line;
            for (const auto& a : args) line += a + " ";
            SCOPED_TRACE(line);
            const CliRun r = runCli(args);
            // Exactly 1, the exit of a refused run, as opposed to 2 for usage errors.
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(contains(r.err, target + ": is a ")) << r.err;
            EXPECT_TRUE(contains(r.err, "not a regular file")) << r.err;
            EXPECT_EQ(dir.entries(), before);
            EXPECT_EQ(kinds(), kindsBefore);
        }
    }
    EXPECT_EQ(testing::readText(dir / "kept.wav"), "someone's file");
}

// Runs quadmira-cli with its output to files in `io`; if it has not ended after `seconds`, sends it
// SIGTERM and marks the run as hung (exitCode -2, whatever it did then).
CliRun runWithDeadline(const std::vector<std::string>& args, const ScratchDir& io, int seconds) {
    const pid_t pid = ::fork();
    // In the child, stdout and stderr go to files in `io`, truncated on each run, and the binary
    // is executed; 127 is its exit only if execv fails.
    if (pid == 0) {
        ::freopen((io / "out").c_str(), "w", stdout);
        ::freopen((io / "err").c_str(), "w", stderr);
        std::vector<char*> argv = {const_cast<char*>(QUADMIRA_CLI_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QUADMIRA_CLI_PATH, argv.data());
        ::_exit(127);
    }
    CliRun r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // waitpid with WNOHANG returns 0 while the child runs, so the loop polls every 10 ms until it
    // ends or the deadline passes.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            // -2 marks the hung run and stands instead of whatever exit the SIGTERM caused.
            r.exitCode = -2;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A normal exit gives its status; a death by signal gives 1000 plus the signal number, e.g.
    // 1015 for SIGTERM, so it cannot pass for an exit code.
    if (r.exitCode != -2) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.out = testing::readText(io / "out");
    r.err = testing::readText(io / "err");
    return r;
}

// A FIFO or a character device as input used to wait for ever (and SIGTERM then exited with 1); such
// inputs are refused at once, by every command that reads one.
TEST(DecodeCommand, InputsThatAreNotFilesAreRefusedAtOnce) {
    ScratchDir dir, io;
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer opens it, and /dev/zero yields zeros
    // without end, so a program that read either as audio would not finish; the 20 s deadline
    // turns that into a failed check instead of a stuck test.
    for (const std::string& input : {(dir / "fifo.wav").string(), std::string("/dev/zero")}) {
        // Each command here reads an input: single decode, batch decode into a directory, encode
        // and calibrate.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"decode", input, (dir / "o.wav").string()},
                 {"decode", input, "--output-dir", dir.path().string()},
                 {"encode", input, (dir / "o.wav").string()},
                 {"calibrate", input},
             }) {
            SCOPED_TRACE(args[0] + " " + input);
            const CliRun r = runWithDeadline(args, io, 20);
            EXPECT_EQ(r.exitCode, 1) << "(-2: still running after 20 s) " << r.err;
            EXPECT_TRUE(contains(r.err, input + ": is a ")) << r.err;
            EXPECT_TRUE(contains(r.err, "not a regular file")) << r.err;
            // Nothing may appear beside the FIFO: no o.wav and no batch output in `dir`.
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo.wav"});
        }
    }
}

// Every usage error exits with 2 (not CLI11's own 105, 106, 109, ...), and a file name that begins with a
// dash gets a hint on how to give it.
TEST(DecodeCommand, UsageErrorsExitWith2) {
    ScratchDir dir;
    // The dash name is used both as a full path, which starts with the directory and so reads as
    // no option, and bare, which the parser takes for an option.
    writeInput(dir / "-side.wav", 3000);
    const std::string in = (dir / "-side.wav").string(), out = (dir / "out.wav").string();
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{}, "A subcommand is required"},
        {{"decode", in, out, "--threshold", "200"}, "200 is out of range"},
        {{"decode", in, out, "--bogus"}, "--bogus"},
        {{"decode"}, "paths is required"},
        {{"decode", in}, "INPUT and OUTPUT"},
        {{"decode", "-side.wav", "out.wav"}, "put -- before the file names"},
        {{"decode", in, (dir / "out.mp3").string()}, "unknown output extension"},
        {{"testsignal", (dir / "t.mp3").string()}, "unknown output extension"},
        {{"testsignal", (dir / "t.wav").string(), "--seconds", "99"}, "--seconds"},
        {{"calibrate", in, "--pregain", "9"}, "--pregain"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const CliRun r = runCli(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    // No usage error got as far as writing anything.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"-side.wav"});
    // With -- it is a file name like any other.
    const CliRun r = runCli({"decode", "--quiet", "--", in, out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// File names are echoed with their control characters escaped: a name must not be able to clear the
// screen or retitle the terminal through an error message or the summary.
TEST(DecodeCommand, ControlCharactersInNamesAreEscaped) {
    ScratchDir dir;
    // The input name holds an escape sequence and a newline; the output name holds a title
    // sequence ended by BEL and the byte pair C2 9B; each such byte must come out as \x and two
    // uppercase hex digits.
    const std::string in = (dir / "side\x1b[2J\n1.wav").string();
    writeInput(in, 3000);
    const std::string out = (dir / "out\x1b]0;owned\x07\xc2\x9b.wav").string();
    CliRun r = runCli({"decode", in, out, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The summary line shows the input with ESC and newline escaped, then " -> " and the output.
    EXPECT_TRUE(contains(r.out, "side\\x1B[2J\\x0A1.wav -> ")) << r.out;
    EXPECT_TRUE(contains(r.out, "out\\x1B]0;owned\\x07\\xC2\\x9B.wav")) << r.out;
    // The second run finds the output of the first, so it fails with exit 1 and its message names
    // the output in escaped form.
    r = runCli({"decode", in, out});  // exists: an error message that names both
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "out\\x1B]0;owned\\x07\\xC2\\x9B.wav: already exists")) << r.err;
    // Neither the refusal nor the unknown-extension usage error may let a raw ESC byte through on
    // either stream.
    for (const CliRun& run : {r, runCli({"decode", in, (dir / "x\x1b.mp3").string()})}) {
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    }
}

// A correction file that is not a regular file: reading a FIFO waited for ever, and --force replaced one.
TEST(DecodeCommand, CorrectionFilesThatAreNotRegularFilesAreRefused) {
    ScratchDir dir, io;
    writeInput(dir / "in.wav", 3000);
    ASSERT_EQ(::mkfifo((dir / "c.ini").c_str(), 0644), 0);
    const std::string fifo = (dir / "c.ini").string();
    // The FIFO is read as a correction by decode and written as one by calibrate with --force;
    // both must fail at once rather than block on the pipe.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"decode", (dir / "in.wav").string(), (dir / "o.wav").string(), "--correction", fifo},
             {"calibrate", (dir / "in.wav").string(), "--write-correction", fifo, "--force"},
         }) {
        SCOPED_TRACE(args[0]);
        const CliRun r = runWithDeadline(args, io, 20);
        EXPECT_EQ(r.exitCode, 1) << "(-2: still running after 20 s) " << r.err;
        EXPECT_TRUE(contains(r.err, fifo + ": is a FIFO (named pipe), not a regular file")) << r.err;
        // The name must still be a FIFO afterwards, so --force did not replace it.
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // No o.wav from decode and nothing else from calibrate.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c.ini", "in.wav"}));
    }
}

TEST(DecodeCommand, UnreadableInputIsNamed) {
    // Permission bits do not stop root, so the file would open and the test would prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir dir;
    writeInput(dir / "locked.wav", 1000);
    // All permission bits cleared: the file exists but cannot be opened for reading.
    std::filesystem::permissions(dir / "locked.wav", std::filesystem::perms::none);
    const CliRun r = runCli({"decode", (dir / "locked.wav").string(), (dir / "o.wav").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, "locked.wav: cannot be read")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.wav"));
}

TEST(DecodeCommand, WritesOutputReportAndSummaryAndReplacesOnlyWithForce) {
    ScratchDir dir;
    // 2 × 24000 + 500 = 48500 frames: two full blocks of 24000 and one of 500, 0.505 s at 96000
    // Hz, which the summary shows as 0:00.50.
    writeInput(dir / "in.wav", 2 * 24000 + 500);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.flac").string();
    const std::string report = (dir / "r.jsonl").string();
    const std::string inputBefore = testing::readText(dir / "in.wav");
    CliRun r = runCli({"decode", in, out, "--threshold", "10", "--separation-left", "60",
                       "--separation-right", "60", "--pregain", "1", "--report", report, "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    SF_INFO info{};
    // Four output channels of 48500 frames give 194000 samples.
    EXPECT_EQ(testing::readSamples24(out, &info).size(), (2u * 24000 + 500) * 4);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.samplerate, 96000);
    EXPECT_TRUE(contains(r.out, "duration: 0:00.50")) << r.out;
    EXPECT_TRUE(contains(r.out, "carrier present: 100.0% of 3 blocks")) << r.out;
    EXPECT_TRUE(contains(r.out, "highest meters: front-left ")) << r.out;

    // Each line is exactly the JSON object rebuilt from the numbers it holds: nothing more, nothing less.
    std::istringstream lines(testing::readText(report));
    std::vector<std::string> frames;
    std::string text;
    // Each line is parsed by sscanf; all 7 fields must convert, %5[a-z] taking at most five
    // lowercase letters into `carrier`, and snprintf rebuilds the line from them. As the number
    // conversions skip spaces and leading zeros and nothing after the closing brace is read, any
    // extra whitespace, field or trailing text makes the rebuilt line differ.
    for (int block = 0; std::getline(lines, text); ++block) {
        long long b = -1;
        int n = 0, m0 = 0, m1 = 0, m2 = 0, m3 = 0;
        char carrier[8] = {};
        ASSERT_EQ(std::sscanf(text.c_str(),
                              R"({"block":%lld,"frames":%d,"meters":[%d,%d,%d,%d],"carrier":%5[a-z]})", &b,
                              &n, &m0, &m1, &m2, &m3, carrier),
                  7)
            << text;
        char rebuilt[200];
        std::snprintf(rebuilt, sizeof rebuilt,
                      R"({"block":%lld,"frames":%d,"meters":[%d,%d,%d,%d],"carrier":%s})", b, n, m0, m1, m2,
                      m3, carrier);
        EXPECT_EQ(text, rebuilt);
        // Blocks are numbered from 0 in line order, one line per block.
        EXPECT_EQ(b, block);
        EXPECT_STREQ(carrier, "true");
        frames.push_back(std::to_string(n));
    }
    // The block sizes add up to the 48500 input frames: two full blocks and the 500-frame tail.
    EXPECT_EQ(frames, (std::vector<std::string>{"24000", "24000", "500"}));

    // Again without --force: refused, and the earlier output and report stay as they are.
    const std::string firstOutput = testing::readText(out);
    // No --force while output and report both exist, so the run fails and the output bytes must
    // stay the same.
    r = runCli({"decode", in, out, "--report", report});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(testing::readText(out), firstOutput);
    // With --force and other settings: replaced.
    r = runCli({"decode", in, out, "--report", report, "--force", "--separation-left", "10"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(testing::readText(out), firstOutput);
    // The input is never modified, and no stray or temporary file remains beside the three.
    EXPECT_EQ(testing::readText(dir / "in.wav"), inputBefore);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.flac", "r.jsonl"}));
}

TEST(DecodeCommand, HighRateInputIsResampledAndSaysSo) {
    ScratchDir dir;
    // 96000 frames at 192000 Hz is 0.5 s, which at 96000 Hz is 48000 frames; the check allows 2
    // frames either way.
    writeInput(dir / "hi.wav", 192000 / 2, 192000);
    const CliRun r = runCli({"decode", (dir / "hi.wav").string(), (dir / "hi.quad.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "hi.wav: resampling from 192000 Hz to 96000 Hz")) << r.err;
    // stderr here is a file, not a terminal, so "real time", part of the progress bar, must not
    // appear.
    EXPECT_FALSE(contains(r.err, "real time")) << "progress bar drawn on a non-terminal: " << r.err;
    SF_INFO info{};
    const auto samples = testing::readSamples24(dir / "hi.quad.wav", &info);
    EXPECT_EQ(info.samplerate, 96000);
    EXPECT_NEAR(static_cast<double>(info.frames), 48000.0, 2.0);
}

// Runs quadmira-cli on a pseudo-terminal and returns everything it printed there.
std::string runOnTerminal(const std::vector<std::string>& args) {
    int master = -1;
    // forkpty gives the child a new pseudo-terminal as its standard streams, so the program sees a
    // terminal and everything it prints on stdout or stderr ends up in `seen`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    // The error text is returned in place of output so the callers' substring checks fail and
    // print it.
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        std::vector<char*> argv = {const_cast<char*>(QUADMIRA_CLI_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QUADMIRA_CLI_PATH, argv.data());
        ::_exit(127);
    }
    std::string seen;
    char buf[4096];
    // Reads until read returns 0 or fails, which follows once the child has closed the terminal;
    // only then is the child reaped.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return seen;
}

TEST(DecodeCommand, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    ScratchDir dir;
    // 4 × 24000 frames, one second at 96000 Hz.
    writeInput(dir / "in.wav", 4 * 24000);
    const std::string in = (dir / "in.wav").string();
    const std::string shown = runOnTerminal({"decode", in, (dir / "a.wav").string()});
    // Three parts of the bar: the percentage, the speed relative to real time and the time left.
    EXPECT_TRUE(contains(shown, "%  ") && contains(shown, "x real time  ") && contains(shown, " left"))
        << shown;
    EXPECT_TRUE(contains(shown, "carrier present")) << shown;
    // With --quiet the bar is gone but the summary is still printed.
    const std::string quiet = runOnTerminal({"decode", in, (dir / "b.wav").string(), "--quiet"});
    EXPECT_FALSE(contains(quiet, "real time")) << quiet;
    EXPECT_TRUE(contains(quiet, "carrier present")) << quiet;
}

// .flac is written by threads of its own: their failure is reported all the same.
TEST(DecodeCommand, WriteFailureIsNamedAndLeavesNothing) {
    ScratchDir dir;
    writeInput(dir / "in.wav", 3 * 24000);
    // The same limit is applied to both output types, so both the WAV writer and the FLAC encoding
    // threads must report the failure.
    for (const std::string name : {"out.wav", "out.flac"}) {
        // A file-size limit of 64 KiB makes the writes fail part-way, like a full disk.
        const CliRun r = runCli({"decode", (dir / "in.wav").string(), (dir / name).string()}, "ulimit -f 128;");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(contains(r.err, name + ": write failed")) << r.err;
        // The partly written output must be gone, not left truncated.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

// Whether process `pid` holds an unnamed file (O_TMPFILE) of directory `dir` open: its output under way.
bool writesUnnamedFileIn(pid_t pid, const std::filesystem::path& dir) {
    // Each entry of /proc/PID/fd is a link to what that descriptor holds; a link whose text starts
    // with dir/# is taken as the unnamed file. If the process has ended or a link cannot be read,
    // the iteration is empty or the text blank, and the result is false.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        // rfind from position 0 only matches at the start: a prefix test.
        if (target.rfind((dir / "#").string(), 0) == 0) return true;
    }
    return false;
}

// Started on a 20-second input, stopped by `sig` once it writes its output: SIGINT and SIGTERM end it
// with 128 + the signal, SIGKILL outright; nothing but the input remains in any case (.flac too, whose
// encoding threads are under way then).
TEST(DecodeCommand, StopOrKillLeavesNothingBehind) {
    // SIGTERM, SIGINT and SIGKILL against a WAV output, and SIGTERM against a FLAC one.
    for (const auto& [sig, name] : std::vector<std::pair<int, std::string>>{
             {SIGTERM, "out.wav"}, {SIGINT, "out.wav"}, {SIGKILL, "out.wav"}, {SIGTERM, "out.flac"}}) {
        SCOPED_TRACE(sig);
        SCOPED_TRACE(name);
        ScratchDir dir;
        // 20 s of input, so the decode is still running when the signal comes.
        writeInput(dir / "in.wav", 96000 * 20);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string in = (dir / "in.wav").string(), out = (dir / name).string();
            ::freopen("/dev/null", "w", stderr);
            ::execl(QUADMIRA_CLI_PATH, QUADMIRA_CLI_PATH, "decode", in.c_str(), out.c_str(), "--quiet",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 5 ms, for at most 60 s, until the output's unnamed file is open; the signal
        // is sent whether or not it appeared.
        while (!writesUnnamedFileIn(pid, dir.path()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // SIGKILL cannot be caught, so the process dies by the signal; SIGINT and SIGTERM must
        // instead end in exit 130 and 143.
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        }
        // Even after SIGKILL no entry remains: the output was still unnamed when the signal came.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    }
}

// Output names up to the longest a file system takes (255 bytes) are written, by one decode and by a
// batch, whose names add ".quad.flac" to the input's.
TEST(DecodeCommand, LongestLegalOutputNamesAreWritten) {
    ScratchDir dir;
    // 245 bytes: with ".wav" the input name is 249, and the batch output, stem plus ".quad.flac",
    // is 245 + 10 = 255.
    const std::string stem(255 - 10, 's');
    writeInput(dir / (stem + ".wav"), 3000);
    // 251 + 4 = 255 bytes; the report name below is 249 + 6 = 255 too.
    const std::string out = std::string(255 - 4, 'o') + ".wav";
    CliRun r = runCli({"decode", (dir / (stem + ".wav")).string(), (dir / out).string(), "--report",
                       (dir / (std::string(255 - 6, 'r') + ".jsonl")).string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::create_directory(dir / "batch");
    r = runCli({"decode", (dir / (stem + ".wav")).string(), "--output-dir", (dir / "batch").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "batch" / (stem + ".quad.flac")));
    // Sorted names: the batch directory, the output, the report and the input; nothing else was
    // written.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"batch", std::string(255 - 4, 'o') + ".wav",
                                                       std::string(255 - 6, 'r') + ".jsonl", stem + ".wav"}));
    // One byte more is refused before any work, saying why.
    r = runCli(
        {"decode", (dir / (stem + ".wav")).string(), (dir / (std::string(256 - 4, 'o') + ".wav")).string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "its name is 256 bytes long; the file system takes 255 at most")) << r.err;
}

// Ctrl-C in a batch: the outputs finished before it stay and are named in the summary, the file under way
// and those not begun are named as not decoded, and nothing of them is left.
TEST(DecodeCommand, StoppedBatchSaysWhatWasFinishedAndWhatNot) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "out");
    writeInput(dir / "a.wav", 3000);
    writeInput(dir / "b.wav", 3000);
    writeInput(dir / "long1.wav", 96000 * 20);
    writeInput(dir / "long2.wav", 96000 * 20);
    ScratchDir io;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::freopen((io / "out").c_str(), "w", stdout);
        ::freopen((io / "err").c_str(), "w", stderr);
        const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
        const std::string l1 = (dir / "long1.wav").string(), l2 = (dir / "long2.wav").string();
        const std::string out = (dir / "out").string();
        // Whatever the number of threads, a and b are done long before the stop, long1 is under way
        // then, and long2 under way too or not begun.
        ::execl(QUADMIRA_CLI_PATH, QUADMIRA_CLI_PATH, "decode", a.c_str(), b.c_str(), l1.c_str(), l2.c_str(),
                "--output-dir", out.c_str(), "--format", "wav", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits, at most 60 s, until both short outputs exist and an unnamed file is open in out, that
    // is, a long input is being written.
    while (!(std::filesystem::exists(dir / "out/a.quad.wav") &&
             std::filesystem::exists(dir / "out/b.quad.wav") && writesUnnamedFileIn(pid, dir / "out")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    const std::string out = testing::readText(io / "out"), err = testing::readText(io / "err");
    EXPECT_TRUE(contains(out, "a.wav -> ")) << out;
    EXPECT_TRUE(contains(out, "b.wav -> ")) << out;
    // The summary counts 2 of 4 and lists the two long inputs in the order given, by full path.
    EXPECT_TRUE(contains(out, "stopped: 2 of 4 files decoded; not decoded (stopped, nothing written): " +
                                  (dir / "long1.wav").string() + " " + (dir / "long2.wav").string() + "\n"))
        << out;
    // The note on stderr must say that finished outputs are kept, not that nothing was written.
    EXPECT_FALSE(contains(err, "no output was written")) << err;
    EXPECT_TRUE(contains(err, "finished before the stop are kept")) << err;
    std::vector<std::string> names;
    // directory_iterator gives no set order, so the names are sorted before the comparison.
    for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.quad.wav", "b.quad.wav"}));
}

TEST(DecodeCommand, BatchDecodesTheGoodFilesAndReportsTheBadOne) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "out");
    writeInput(dir / "a.wav", 30000);
    writeInput(dir / "b.flac", 20000);
    { std::ofstream(dir / "bad.wav") << "garbage"; }
    // The bad file sits between two good ones; the batch goes on past it and ends with exit 1.
    CliRun r = runCli({"decode", (dir / "a.wav").string(), (dir / "bad.wav").string(),
                       (dir / "b.flac").string(), "--output-dir", (dir / "out").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "bad.wav: not an audio file")) << r.err;
    EXPECT_TRUE(contains(r.out, "2 of 3 files decoded; failed: " + (dir / "bad.wav").string())) << r.out;
    SF_INFO info{};
    // Without --format the batch writes FLAC named stem plus ".quad.flac", 4 channels per input
    // frame: 120000 and 80000 samples.
    EXPECT_EQ(testing::readSamples24(dir / "out/a.quad.flac", &info).size(), 30000u * 4);
    EXPECT_EQ(testing::readSamples24(dir / "out/b.quad.flac", &info).size(), 20000u * 4);

    // --format picks the type; an existing output is a failure of that file only.
    r = runCli({"decode", (dir / "a.wav").string(), (dir / "b.flac").string(), "--output-dir",
                (dir / "out").string(), "--format", "caf"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without --format the default name a.quad.flac is taken already, so that file fails and the
    // run exits 1.
    r = runCli({"decode", (dir / "a.wav").string(), "--output-dir", (dir / "out").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "a.quad.flac: already exists")) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // Both runs' outputs sit side by side, and the failed run added nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"a.quad.caf", "a.quad.flac", "b.quad.caf", "b.quad.flac"}));
}

}  // namespace
}  // namespace quadmira
