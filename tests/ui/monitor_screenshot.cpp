// Makes the README's picture of quadmira-monitor from the real program: a JACK server on its dummy driver,
// a client that plays a CD-4-like signal into the monitor's capture ports (the left carrier drops out
// three times, the right one is steady and 2 dB weaker), and the monitor on Qt's "minimal" platform,
// which saves each repaint as a PNG when QT_DEBUG_BACKINGSTORE is set.
//   monitor_screenshot OUTPUT.png [SECONDS]
// Exits non-zero (saying why) when the program did not start, capture or paint.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/audio/jack_loop.h"
#include "tests/audio/jack_server.h"
#include "tests/audio/test_signal.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quadmira::audio::test::cd4LikeSample;

int fail(const std::string& why) {
    std::fprintf(stderr, "monitor_screenshot: %s\n", why.c_str());
    return 1;
}

// Left: carrier gone for 0.6 s at 8 s, 50 ms at 16 s and 0.3 s at 22 s.
bool leftCarrierOn(std::int64_t n) {
    const double t = static_cast<double>(n) / 96000.0;
    return !((t >= 8.0 && t < 8.6) || (t >= 16.0 && t < 16.05) || (t >= 22.0 && t < 22.3));
}

// The test material without its carrier where it is off: the audio tone alone.
std::int32_t sample(std::int64_t n, int c, bool carrierOn, double carrierScale) {
    const double t = static_cast<double>(n) / 96000.0;
    const double tone = 1500000.0 * std::sin(2 * M_PI * (c == 0 ? 440.0 : 660.0) * t);
    const double carrier = cd4LikeSample(n, c) - tone;
    return static_cast<std::int32_t>(tone + (carrierOn ? carrierScale * carrier : 0.0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: monitor_screenshot OUTPUT.png [SECONDS]");
    const fs::path output = fs::absolute(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 28;

    quadmira::audio::test::JackServer jack("monitor-shot");
    std::string why;
    if (!jack.start(&why)) return fail("JACK did not start: " + why);

    const std::int64_t frames = static_cast<std::int64_t>(seconds + 10) * 96000;
    std::vector<std::int32_t> left(static_cast<std::size_t>(frames)), right(left.size());
    for (std::int64_t n = 0; n < frames; ++n) {
        left[static_cast<std::size_t>(n)] = sample(n, 0, leftCarrierOn(n), 1.0);
        right[static_cast<std::size_t>(n)] = sample(n, 1, true, 0.794);  // -2 dB
    }
    quadmira::audio::test::JackLoop loop(left, right, 96000);
    if (!loop.open(&why)) return fail("the signal client did not open: " + why);

    // The program in a folder of its own, with the main program's settings beside it.
    char pattern[] = "/tmp/quadmira-shot-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    fs::copy_file(QUADMIRA_MONITOR_PROGRAM, work / "quadmira-monitor");
    std::ofstream(work / "quadmira.ini") << "[Setting]\nLev30k=60\nPregain=0\nRecDevNum=0\n";
    fs::current_path(work);
    ::setenv("QT_QPA_PLATFORM", "minimal:enable_fonts", 1);
    ::setenv("QT_DEBUG_BACKINGSTORE", "1", 1);
    const std::string program = (work / "quadmira-monitor").string();
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    // The platform's per-repaint messages go to a log beside the pictures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (work / "monitor.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail("cannot start " + program);
    auto finish = [&](int code) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(work);
        return code;
    };

    std::vector<std::string> ports;
    for (int i = 0; i < 200 && ports.size() != 2; ++i) {
        std::this_thread::sleep_for(100ms);
        ports = loop.ports("quadmira-capture", JackPortIsInput);
    }
    if (ports.size() != 2) return finish(fail("the monitor opened no capture ports"));
    // The program connects its ports itself as its stream starts; rewire until only ours remain.
    bool wired = false;
    for (int i = 0; i < 50 && !wired; ++i) {
        wired = loop.rewire({{"qmtest:src_1", ports[0]}, {"qmtest:src_2", ports[1]}});
        std::this_thread::sleep_for(300ms);
        wired = wired && loop.rewire({{"qmtest:src_1", ports[0]}, {"qmtest:src_2", ports[1]}});
    }
    if (!wired) return finish(fail("cannot connect the signal to the monitor"));
    loop.go();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));

    // The newest repaint but one is complete.
    std::vector<fs::path> pictures;
    for (const auto& e : fs::directory_iterator(work))
        if (e.path().extension() == ".png") pictures.push_back(e.path());
    std::sort(pictures.begin(), pictures.end());
    if (pictures.size() < 2) return finish(fail("the monitor painted no window"));
    fs::copy_file(pictures[pictures.size() - 2], output, fs::copy_options::overwrite_existing);
    std::printf("wrote %s (%zu repaints)\n", output.c_str(), pictures.size());
    return finish(0);
}
