// The real program, end to end: an X server of its own (Xvfb), a JACK server on its dummy driver, the
// window driven with the mouse and keyboard through xdotool, a CD-4-like signal played into the program's
// capture ports and its four outputs recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/jack_loop.h"
#include "tests/audio/jack_server.h"
#include "tests/audio/test_signal.h"
#include "tests/ui/window_fixture.h"

extern char** environ;

namespace quadmira::ui::testing {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, out};
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    (void)keepFd;
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for a child; its exit code, or -1 when it did not end in time (it is then killed).
int reap(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Xvfb {
  public:
    bool start() {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp"});
        ::close(fds[1]);
        if (pid_ < 0) return false;
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            reap(pid_, 10s);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(EndToEndTest, RealProgramStartsDecodesStopsAndClosesWithZero) {
    if (shell("command -v Xvfb xdotool jackd >/dev/null").first != 0)
        GTEST_SKIP() << "Xvfb, xdotool or jackd missing (scripts/install-deps.sh installs them)";

    audio::test::JackServer jack("ui-e2e");
    std::string why;
    ASSERT_TRUE(jack.start(&why)) << why;
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";

    // A copy of the program in a fresh folder, so that it starts without a settings file.
    TempFolder folder;
    const auto program = folder.path() / "quadmira";
    std::filesystem::copy_file(QUADMIRA_PROGRAM, program);

    constexpr int kSignalFrames = 3 * 96000;
    std::vector<std::int32_t> left(kSignalFrames), right(kSignalFrames);
    for (int i = 0; i < kSignalFrames; ++i) {
        left[i] = audio::test::cd4LikeSample(i, 0);
        right[i] = audio::test::cd4LikeSample(i, 1);
    }
    audio::test::JackLoop loop(left, right, 20 * 96000);
    ASSERT_TRUE(loop.open(&why)) << why;

    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    // In a sanitizer build the program's exit code also reports leaks; those of the system's D-Bus
    // library, which Qt's X11 platform loads, are not ours.
    std::string lsan = "suppressions=" QUADMIRA_LSAN_SUPPRESSIONS;
    if (const char* old = std::getenv("LSAN_OPTIONS")) lsan = std::string(old) + ":" + lsan;
    ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    const pid_t app = spawn({program.string()});
    ASSERT_GT(app, 0);
    struct KillOnFailure {
        pid_t pid;
        ~KillOnFailure() {
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } guard{app};

    const auto [found, windowId] =
        shell("timeout 60 xdotool search --sync --onlyvisible --name '^Rozovererizavo$' | head -n1");
    ASSERT_EQ(found, 0);
    const std::string w = windowId.substr(0, windowId.find('\n'));
    ASSERT_FALSE(w.empty()) << "no window";
    const std::string geometry = shell("xdotool getwindowgeometry " + w).second;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(geometry, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) << geometry;
    EXPECT_EQ(std::stoi(m[1]), 484);
    const int menuHeight = std::stoi(m[2]) - 233;
    ASSERT_GT(menuHeight, 0);

    const auto click = [&](int x, int y) {
        return shell("xdotool mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y) +
                     " click 1")
            .first;
    };
    const int buttonX = 114 + 32, buttonY = menuHeight + 113 + 16;

    // Start: the program's JACK ports appear.
    ASSERT_EQ(click(buttonX, buttonY), 0);
    std::vector<std::string> capturePorts, playbackPorts;
    ASSERT_TRUE(waitUntil(
        [&] {
            capturePorts = loop.ports("quadmira-capture", JackPortIsInput);
            playbackPorts = loop.ports("quadmira-playback", JackPortIsOutput);
            return capturePorts.size() == 2 && playbackPorts.size() == 4;
        },
        60s))
        << "streaming did not start";
    // The program connects its ports itself while its streams start; rewire until only ours remain.
    const auto wire = [&] {
        return loop.rewire({{"qmtest:src_1", capturePorts[0]},
                            {"qmtest:src_2", capturePorts[1]},
                            {playbackPorts[0], "qmtest:rec_1"},
                            {playbackPorts[1], "qmtest:rec_2"},
                            {playbackPorts[2], "qmtest:rec_3"},
                            {playbackPorts[3], "qmtest:rec_4"}});
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!wire()) return false;
            std::this_thread::sleep_for(300ms);
            return wire();
        },
        60s));
    const std::size_t goFrame = loop.recordedFrames();
    loop.go();
    ASSERT_TRUE(waitUntil([&] { return loop.recordedFrames() >= goFrame + kSignalFrames + 96000; }, 120s));

    // Stop with the same button: the ports go away.
    ASSERT_EQ(click(buttonX, buttonY), 0);
    ASSERT_TRUE(waitUntil([&] { return loop.ports("quadmira-capture", JackPortIsInput).empty(); }, 60s))
        << "streaming did not stop";

    // File > Close: open the menu with the mouse, then the last item with the keyboard.
    ASSERT_EQ(click(15, menuHeight / 2), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(shell("xdotool key Up Return").first, 0);
    EXPECT_EQ(reap(app, 60s), 0);

    // The decoded signal came out on all four outputs.
    for (int k = 0; k < 4; ++k) {
        const std::vector<std::int32_t> rec = loop.recording(k);
        double energy = 0;
        for (std::size_t i = goFrame; i < rec.size(); ++i) energy += double(rec[i]) * double(rec[i]);
        EXPECT_GT(std::sqrt(energy / double(rec.size() - goFrame)), 1000.0) << "output " << k << " silent";
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "quadmira.ini"))
        << "only Store config writes settings";
}

}  // namespace
}  // namespace quadmira::ui::testing
