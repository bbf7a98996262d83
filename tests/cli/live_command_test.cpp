// quadmira-cli live and devices, the real binary, against a JACK server on its dummy driver: a test client
// ("qmtest") plays a CD-4-like signal into the program's capture ports and records its four outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/device_identity.h"
#include "audio/device_selection.h"
#include "decoder/block_decode.h"
#include "files/correction_file.h"
#include "tests/audio/jack_loop.h"
#include "tests/audio/jack_server.h"
#include "tests/audio/offline_match.h"
#include "tests/audio/test_signal.h"
#include "tests/cli/cli_run.h"

extern char** environ;

namespace quadmira::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using audio::test::JackLoop;
using audio::test::JackServer;

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ready();
}

// quadmira-cli started in the background, its output going to files.
class CliProcess {
  public:
    explicit CliProcess(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QUADMIRA_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CliProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void signal(int sig) const { ::kill(pid_, sig); }
    bool exited() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        pid_ = -1;
        return true;
    }
    // The exit code once it ended within `limit`; -1 otherwise.
    int wait(std::chrono::milliseconds limit) {
        return waitUntil([this] { return exited(); }, limit) ? code_ : -1;
    }
    std::string out() const { return readText(dir_ / "out"); }
    std::string err() const { return readText(dir_ / "err"); }
    const ScratchDir& dir() const { return dir_; }

  private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    int code_ = -1;
};

// The program's streams run once RtAudio has connected their ports to the chosen device's, the test
// client's: its two outputs into the capture ports, the four playback ports into its inputs.
bool wiredToTestClient(const JackLoop& loop) {
    const auto capture = loop.ports("quadmira-capture", JackPortIsInput);
    const auto playback = loop.ports("quadmira-playback", JackPortIsOutput);
    if (capture.size() != 2 || playback.size() != 4) return false;
    const auto connected = [&](const std::string& from, const std::string& to) {
        jack_port_t* port = jack_port_by_name(loop.client(), from.c_str());
        return port != nullptr && jack_port_connected_to(port, to.c_str()) != 0;
    };
    for (int c = 0; c < 2; ++c)
        if (!connected("qmtest:src_" + std::to_string(c + 1), capture[static_cast<std::size_t>(c)]))
            return false;
    for (int k = 0; k < 4; ++k)
        if (!connected(playback[static_cast<std::size_t>(k)], "qmtest:rec_" + std::to_string(k + 1)))
            return false;
    return true;
}

// Every output frame is the block decoder's output for the same input, with the controls of the settings
// file and the command line over it, and a measured correction; Ctrl-C then stops with exit 0 and a summary.
TEST(LiveCommand, OutputEqualsTheOfflineDecodeAndCtrlCStopsWithASummary) {
    JackServer server("cli-live");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    constexpr int kSignalFrames = 3 * 96000;
    std::vector<std::int32_t> left(kSignalFrames), right(kSignalFrames);
    for (int i = 0; i < kSignalFrames; ++i) {
        left[static_cast<std::size_t>(i)] = audio::test::cd4LikeSample(i, 0);
        right[static_cast<std::size_t>(i)] = audio::test::cd4LikeSample(i, 1);
    }
    // A slow client makes the synchronous server run at about a third of real time, so that a loaded
    // machine still delivers every half (as in the streaming test).
    JackLoop loop(left, right, 20 * 96000, 25000);
    ASSERT_TRUE(loop.open(&why)) << why;

    ScratchDir files;
    {
        std::ofstream ini(files / "quadmira.ini");
        ini << "[Setting]\nLev30k=40\nSepLight=30\nSepRight=57\nPregain=1\nRecDevNum=7\nPlayDevNum=0\n";
    }
    // The correction's own separations: 30 on the left (as the settings file has it), 45 on the right
    // (as the command line asks, so no note of a rescaled correction).
    files::CorrectionFile correction;
    correction.correction.taps[0] = {1000000, 15000000, 2000000, -500000, 100000};
    correction.correction.taps[1] = std::vector<std::int32_t>(64, 250000);
    correction.separation = {30, 45};
    files::writeCorrectionFile(files / "sides.qmc", correction, false);
    const decoder::ControlValues controls{40, 1, {30, 45}};  // SepRight from the command line
    CliProcess cli({"live", "--settings", (files / "quadmira.ini").string(), "--capture", "qmtest",
                    "--playback", "QMTEST (jack)", "--separation-right", "45", "--report",
                    (files / "report.jsonl").string(), "--correction", (files / "sides.qmc").string()});
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(waitUntil([&] { return cli.exited() || wiredToTestClient(loop); }, 60s));
    ASSERT_FALSE(cli.exited()) << cli.err();
    const std::size_t goFrame = loop.recordedFrames();
    loop.go();
    ASSERT_TRUE(
        waitUntil([&] { return loop.recordedFrames() >= goFrame + kSignalFrames + 96000 + 48000; }, 120s));
    const std::size_t frames = loop.recordedFrames();
    cli.signal(SIGINT);
    ASSERT_EQ(cli.wait(10s), 0) << cli.err();
    const std::string out = cli.out();
    EXPECT_NE(out.find("qmtest (JACK) -> qmtest (JACK)"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped by Ctrl-C"), std::string::npos) << out;
    EXPECT_NE(out.find("late or skipped: 0"), std::string::npos) << out;
    EXPECT_NE(cli.err().find("threshold 40, pre-gain 1, separation 30 / 45, correction"), std::string::npos) << cli.err();

    std::vector<std::int32_t> rec[4];
    for (int k = 0; k < 4; ++k) {
        rec[k] = loop.recording(k);
        rec[k].resize(frames);
    }
    // The expected stream: the block decoder on a fresh decoder with the same correction, over the signal
    // and the silence after it.
    const audio::test::OfflineComparison match = audio::test::compareWithOfflineDecode(
        rec, frames, left, right, kSignalFrames + 3 * 96000, controls, &correction.correction);
    ASSERT_TRUE(match.somethingCameOut) << "nothing came out";
    ASSERT_TRUE(match.aligned) << "the start of the output matches no alignment of the offline decode";
    ASSERT_GE(match.compared, static_cast<std::size_t>(kSignalFrames + 48000)) << "recording too short";
    EXPECT_EQ(match.firstBad, match.compared)
        << "output differs from frame " << match.firstBad << " of " << match.compared;

    // The report has decode --report's lines, one per block, and saw the carrier.
    const std::string report = readText(files / "report.jsonl");
    EXPECT_EQ(report.rfind("{\"block\":0,\"frames\":24000,\"meters\":[", 0), 0u) << report.substr(0, 200);
    EXPECT_NE(report.find("\"carrier\":true}"), std::string::npos);
    const auto lines = static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
    const std::string blocksLine = " (" + std::to_string(lines) + " blocks)";
    EXPECT_NE(out.find(blocksLine), std::string::npos) << out;
    EXPECT_GE(lines, static_cast<std::size_t>(kSignalFrames / 24000));
}

// The server dies under a running live decode: a clear message and a non-zero exit within 2 s.
TEST(LiveCommand, KilledServerEndsWithAnErrorWithinTwoSeconds) {
    JackServer server("cli-kill");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    CliProcess cli({"live", "--capture", "system", "--playback", "system", "--quiet"});
    ASSERT_TRUE(cli.started());
    // Running: the summary would come only at the end, so wait for the program's ports.
    {
        // A client of our own sees the program's ports; it goes before the server dies.
        JackLoop probe({}, {}, 96000);
        ASSERT_TRUE(probe.open(&why)) << why;
        ASSERT_TRUE(
            waitUntil([&] { return probe.ports("quadmira-playback", JackPortIsOutput).size() == 4; }, 60s))
            << cli.err();
    }
    std::this_thread::sleep_for(1s);
    server.kill();
    const auto t0 = Clock::now();
    const int code = cli.wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "still running 10 s after the server died";
    EXPECT_LT(took, 2000) << "took " << took << " ms";
    std::printf("exit %d, %lld ms after the server died\n", code, static_cast<long long>(took));
    EXPECT_NE(cli.err().find("stopped delivering sound"), std::string::npos) << cli.err();
    EXPECT_NE(cli.out().find("stopped by a failure"), std::string::npos) << cli.out();
}

// SIGTERM (what systemd sends) stops as cleanly as Ctrl-C: exit 0, the devices released, a summary.
TEST(LiveCommand, SigtermStopsWithExitZeroAndASummary) {
    JackServer server("cli-term");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    CliProcess cli({"live", "--capture", "system", "--playback", "system"});
    ASSERT_TRUE(cli.started());
    JackLoop probe({}, {}, 96000);
    ASSERT_TRUE(probe.open(&why)) << why;
    ASSERT_TRUE(
        waitUntil([&] { return probe.ports("quadmira-playback", JackPortIsOutput).size() == 4; }, 60s))
        << cli.err();
    std::this_thread::sleep_for(1s);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(10s), 0) << cli.err();
    EXPECT_NE(cli.out().find("stopped by SIGTERM"), std::string::npos) << cli.out();
    EXPECT_NE(cli.out().find("late or skipped: 0"), std::string::npos) << cli.out();
    EXPECT_TRUE(probe.ports("quadmira-", 0).empty()) << "ports left behind";
}

// Devices by index, unique part of a name or identifier; an unknown or ambiguous one is refused with the
// list, before any device is opened.
TEST(LiveCommand, DevicesAndTheirChoice) {
    JackServer server("cli-dev");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    JackLoop loop({}, {}, 96000);
    ASSERT_TRUE(loop.open(&why)) << why;

    const CliRun json = runCli({"devices", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::string qmtest = audio::deviceIdHex(audio::deviceIdFor("jack", "qmtest", 0));
    const std::string system = audio::deviceIdHex(audio::deviceIdFor("jack", "system", 0));
    EXPECT_NE(json.out.find("{\"index\":0,\"name\":\"system (JACK)\",\"id\":\"" + system + "\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"index\":1,\"name\":\"qmtest (JACK)\",\"id\":\"" + qmtest + "\"}"),
              std::string::npos)
        << json.out;
    const CliRun text = runCli({"devices"});
    EXPECT_NE(text.out.find("1  qmtest (JACK)  [" + qmtest + "]"), std::string::npos) << text.out;

    struct Refused {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Refused> refused = {
        {{"--capture", "jack", "--playback", "0"},
         "'jack' (--capture) fits 2 capture devices: 0 (system (JACK)) 1"},
        {{"--capture", "0", "--playback", "turntable"}, "'turntable' (--playback) is no playback device"},
        {{"--capture", "2", "--playback", "0"}, "'2' (--capture) is no capture device"},
        {{"--playback", "0"}, "no capture device given"},
        {{"--settings", "/nonexistent/quadmira.ini"}, "/nonexistent/quadmira.ini: no such settings file"},
    };
    for (const Refused& r : refused) {
        std::vector<std::string> args = {"live", "--seconds", "1"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << r.says;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        if (run.err.find("settings file") == std::string::npos) {
            EXPECT_NE(run.err.find("devices ("), std::string::npos) << "no list: " << run.err;
        }
    }

    // The window's own settings: a copy of the program in a writable folder keeps them beside it, as
    // quadmira.ini; without them, nothing starts.
    ScratchDir copy;
    const std::string program = (copy / "quadmira-cli").string();
    std::filesystem::copy_file(QUADMIRA_CLI_PATH, program);
    // With the program it hands the sound-device commands to.
    std::filesystem::copy_file(QUADMIRA_CLI_AUDIO_PATH, copy / "quadmira-cli-audio");
    const auto runCopy = [&](const std::vector<std::string>& args) {
        std::string cmd = shellQuoted(program);
        for (const auto& a : args) {
            cmd += ' ';
            cmd += shellQuoted(a);
        }
        cmd += " >";
        cmd += shellQuoted((copy / "out").string());
        cmd += " 2>";
        cmd += shellQuoted((copy / "err").string());
        const int status = std::system(cmd.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                              readText(copy / "out") + readText(copy / "err"));
    };
    auto [code, said] = runCopy({"live", "--window-settings", "--seconds", "1"});
    EXPECT_EQ(code, 2) << said;
    EXPECT_NE(said.find("no stored settings: " + (copy / "quadmira.ini").string()), std::string::npos)
        << said;
    {
        std::ofstream ini(copy / "quadmira.ini");
        ini << "[Setting]\nLev30k=12\nSepLight=3\nSepRight=4\nPregain=5\nRecDevNum=1\nPlayDevNum=1\n";
    }
    std::tie(code, said) = runCopy({"live", "--window-settings", "--seconds", "1", "--pregain", "0"});
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("qmtest (JACK) -> qmtest (JACK) (threshold 12, pre-gain 0, separation 3 / 4)"),
              std::string::npos)
        << said;
    std::tie(code, said) =
        runCopy({"live", "--window-settings", "--settings", (copy / "quadmira.ini").string()});
    EXPECT_NE(code, 0) << "both ways at once: " << said;

    // JACK drops an ended program's clients a little later; while it does, RtAudio's device list can skip a
    // device (its entries are looked up by position, and positions move).
    ASSERT_TRUE(waitUntil([&] { return loop.ports("quadmira-", 0).empty(); }, 10s));

    // By identifier and by index, for a short run: both name the test client.
    const CliRun byId = runCli({"live", "--capture", qmtest, "--playback", "1", "--seconds", "1", "--quiet"});
    EXPECT_EQ(byId.exitCode, 0) << byId.err;
    EXPECT_NE(byId.out.find("qmtest (JACK) -> qmtest (JACK)"), std::string::npos) << byId.out;
    EXPECT_NE(byId.out.find("stopped by --seconds"), std::string::npos) << byId.out;
}

}  // namespace
}  // namespace quadmira::testing
