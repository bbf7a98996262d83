#pragma once
// A JACK server on its dummy driver at 96000 Hz, started and stopped by a test. Each server gets a name of
// its own, so tests can run side by side; the process that started it is the only one to use it.
#include <sys/types.h>

#include <string>

namespace quadmira::audio::test {

class JackServer {
  public:
    // Sets JACK_DEFAULT_SERVER (to the new name) and JACK_NO_START_SERVER for this process.
    explicit JackServer(const std::string& tag, unsigned rate = 96000);
    ~JackServer();  // stops it if still running

    // Starts jackd and waits until its four playback ports exist; false (with a reason) on failure.
    bool start(std::string* why = nullptr);
    void stop();  // SIGTERM, then SIGKILL if it does not end
    void kill();  // SIGKILL: the server dies under its clients
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

  private:
    bool waitReady(double seconds);
    void reap(double seconds);

    std::string name_;
    unsigned rate_;
    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace quadmira::audio::test
