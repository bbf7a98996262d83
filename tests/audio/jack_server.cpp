#include "tests/audio/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quadmira::audio::test {

JackServer::JackServer(const std::string& tag, unsigned rate) : rate_(rate) {
    name_ = "qm-" + tag + "-" + std::to_string(::getpid());
    log_ = "/tmp/" + name_ + ".log";
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer() {
    stop();
}

bool JackServer::start(std::string* why) {
    if (pid_ > 0) return true;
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
        // The server must not outlive a test that crashes.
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
    if (!waitReady(20.0)) {
        if (why) *why = "jackd did not come up (see " + log_ + ")";
        kill();
        return false;
    }
    return true;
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
}

}  // namespace quadmira::audio::test
