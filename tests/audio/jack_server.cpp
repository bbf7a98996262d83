#include "tests/audio/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace quadmira::audio::test {

JackServer::JackServer(const std::string& tag, unsigned rate)
    : JackServer(Named{}, "qm-" + tag + "-" + std::to_string(::getpid()), rate) {
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::JackServer(Named, std::string name, unsigned rate)
    : name_(std::move(name)), rate_(rate), log_("/tmp/" + name_ + ".log") {}

JackServer::~JackServer() {
    if (killed_ && pid_ <= 0) start();
    stop();
}

bool JackServer::start(std::string* why) {
    if (pid_ > 0) return true;
    if (!launch(why)) return false;
    if (waitReady(20.0)) {
        killed_ = false;
        return true;
    }
    std::string last = problemInLog();
    kill();
    killed_ = false;  // a server that never came up is not started again at the end
    // Test servers killed outright by earlier runs (a crash, a time-out) may hold every entry of the
    // registry; give theirs back and try once more.
    if (last.find("Too many servers") != std::string::npos && reclaimDeadTestServers() && launch(why)) {
        if (waitReady(20.0)) return true;
        last = problemInLog();
        kill();
        killed_ = false;
    }
    if (why) *why = "jackd did not come up (see " + log_ + ": " + last + ")";
    return false;
}

bool JackServer::launch(std::string* why) {
    const std::string rate = std::to_string(rate_);
    // -t: a generous client time-out, so that a busy machine (sanitized builds, parallel tests) does not
    // make the server give up on a client.
    std::vector<std::string> args = {"jackd", "-S", "-t", "10000", "-n",   name_, "-p", "64", "-d",
                                     "dummy", "-r", rate, "-p",    "1024", "-C",  "2",  "-P", "4"};
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (why) *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        // The server must not outlive a test that crashes. (SIGTERM would leave the registry entry free, but
        // a jackd whose clients died with its parent can hang on it for good.)
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("jackd", argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

// JACK keeps its servers in /dev/shm/jack-shm-registry as "jack-<uid>:<name>:"; a server killed outright
// keeps its entry until a server of the same name starts again. Only our own test servers ("qm-...") are
// touched: each is started under its name and stopped, which frees the entry; one still running refuses
// the name and is left alone.
bool JackServer::reclaimDeadTestServers() const {
    std::ifstream in("/dev/shm/jack-shm-registry", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string prefix = "jack-" + std::to_string(::getuid()) + ":";
    bool any = false;
    for (std::size_t at = bytes.find(prefix + "qm-"); at != std::string::npos;
         at = bytes.find(prefix + "qm-", at + 1)) {
        const std::size_t begin = at + prefix.size();
        const std::size_t end = bytes.find(':', begin);
        if (end == std::string::npos || end - begin > 64) continue;
        const std::string name = bytes.substr(begin, end - begin);
        if (name == name_) continue;
        JackServer dead(Named{}, name, rate_);
        dead.log_ = "/tmp/" + name + ".reclaim.log";
        if (dead.launch(nullptr) && dead.waitReady(5.0)) any = true;
        dead.stop();
        ::unlink(dead.log_.c_str());
    }
    return any;
}

bool JackServer::waitReady(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        jack_status_t st{};
        jack_client_t* c = jack_client_open(
            "qm-ready", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, name_.c_str());
        if (c != nullptr) {
            const bool ready = jack_port_by_name(c, "system:playback_4") != nullptr;
            jack_client_close(c);
            if (ready) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void JackServer::reap(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void JackServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    reap(10.0);
}

void JackServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(10.0);
    killed_ = true;
}

// jackd's first message that is neither its banner nor routine, e.g. "Too many servers already active" when
// the registry is full (its standard error comes before its buffered banner).
std::string JackServer::problemInLog() const {
    static const char* const routine[] = {"jackdmp", "Copyright", "This is free", "under certain",
                                          "no message buffer", "JACK server starting", "self-connect-mode"};
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        bool known = false;
        for (const char* r : routine) known = known || line.rfind(r, 0) == 0;
        if (!known) return line;
    }
    return "no message";
}

}  // namespace quadmira::audio::test
