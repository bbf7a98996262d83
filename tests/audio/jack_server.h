#pragma once
// A JACK server on its dummy driver at 96000 Hz, started and stopped by a test. Each server gets a name of
// its own, and the process that started it is the only one to use it. Tests still take turns (the ctest
// lock "jack"): JACK names a client's socket after the client, not its server, so clients of the same
// name on two servers would collide.
#include <sys/types.h>

#include <string>

namespace quadmira::audio::test {

class JackServer {
  public:
    // Sets JACK_DEFAULT_SERVER (to the new name) and JACK_NO_START_SERVER for this process.
    explicit JackServer(const std::string& tag, unsigned rate = 96000);
    // Stops it if still running; a server that was killed and not started again is started and stopped
    // once, so that its entry in the machine's registry of JACK servers (eight in all) is given back.
    ~JackServer();

    // Starts jackd and waits until its four playback ports exist; false (with a reason) on failure.
    bool start(std::string* why = nullptr);
    void stop();  // SIGTERM, then SIGKILL if it does not end
    void kill();  // SIGKILL: the server dies under its clients
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }

  private:
    struct Named {};
    JackServer(Named, std::string name, unsigned rate);  // leaves the environment alone
    bool launch(std::string* why);
    bool reclaimDeadTestServers() const;
    bool waitReady(double seconds);
    void reap(double seconds);
    std::string problemInLog() const;

    std::string name_;
    unsigned rate_;
    pid_t pid_ = -1;
    bool killed_ = false;  // killed and not started since: its registry entry is still taken
    std::string log_;
};

}  // namespace quadmira::audio::test
