#pragma once
// A JACK client for tests ("qmtest"): plays a two-channel signal from its two outputs when told to, and
// records its four inputs from the moment it is activated. Its process callback only copies.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quadmira::audio::test {

class JackLoop {
  public:
    // `left`/`right`: signed 24-bit samples to play after go(); silence before and after. A non-zero
    // `cycleSleepUs` makes each process cycle take at least that long, slowing a synchronous server.
    JackLoop(std::vector<std::int32_t> left, std::vector<std::int32_t> right, std::size_t recordFrames,
             unsigned cycleSleepUs = 0);
    ~JackLoop();

    bool open(std::string* why);
    void go() { sending_.store(true, std::memory_order_release); }
    std::size_t recordedFrames() const { return recorded_.load(std::memory_order_acquire); }
    // Recorded input k (0..3) as signed 24-bit samples.
    std::vector<std::int32_t> recording(int k) const;
    jack_client_t* client() const { return client_; }

    // Connects exactly src -> dst for each pair: every other connection of the dst ports (and of the
    // src ports) is removed first.
    bool rewire(const std::vector<std::pair<std::string, std::string>>& pairs);
    // Full names of the audio ports of clients whose name starts with `prefix` and that have `flags`.
    std::vector<std::string> ports(const std::string& prefix, unsigned long flags) const;

  private:
    static int process(jack_nframes_t frames, void* self);
    // Plays the next `frames` of the signal (silence unless sending) and records the inputs at frame
    // `recordAt` if they fit.
    void copyPorts(jack_nframes_t frames, bool sending, std::size_t recordAt);

    std::vector<float> signal_[2];
    std::vector<float> record_[4];
    std::size_t capacity_;
    unsigned cycleSleepUs_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_[2] = {};
    jack_port_t* in_[4] = {};
    std::atomic<bool> sending_{false};
    std::size_t sent_ = 0;
    std::atomic<std::size_t> recorded_{0};
};

}  // namespace quadmira::audio::test
