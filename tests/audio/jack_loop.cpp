#include "tests/audio/jack_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace quadmira::audio::test {
namespace {

// JACK's port buffers live in the JACK server's shared memory, and the server orders its clients' process
// cycles from its own process, which ThreadSanitizer cannot see. This client shares the process with the
// program's clients, whose port copies are RtAudio's: ThreadSanitizer would take every port buffer this
// client writes or reads for a race with RtAudio. Its port copies are left unchecked (nothing of the
// program's own runs in them); a client in another process would be just as invisible.
struct PortCopiesUnchecked {
#if defined(__SANITIZE_THREAD__)
    PortCopiesUnchecked() { __tsan_ignore_thread_begin(); }
    ~PortCopiesUnchecked() { __tsan_ignore_thread_end(); }
#endif
};

}  // namespace

JackLoop::JackLoop(std::vector<std::int32_t> left, std::vector<std::int32_t> right, std::size_t recordFrames,
                   unsigned cycleSleepUs)
    : capacity_(recordFrames), cycleSleepUs_(cycleSleepUs) {
    const std::vector<std::int32_t>* src[2] = {&left, &right};
    for (int c = 0; c < 2; ++c)
        for (std::int32_t s : *src[c]) signal_[c].push_back(static_cast<float>(s) / 8388608.0f);  // exact
    for (auto& r : record_) r.assign(recordFrames, 0.0f);
}

JackLoop::~JackLoop() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackLoop::open(std::string* why) {
    jack_status_t status{};
    client_ = jack_client_open("qmtest", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                               &status);
    if (client_ == nullptr) {
        *why = "cannot open the test client";
        return false;
    }
    for (int c = 0; c < 2; ++c)
        out_[c] = jack_port_register(client_, ("src_" + std::to_string(c + 1)).c_str(),
                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (int k = 0; k < 4; ++k)
        in_[k] = jack_port_register(client_, ("rec_" + std::to_string(k + 1)).c_str(),
                                    JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackLoop::process, this);
    if (jack_activate(client_) != 0) {
        *why = "cannot activate the test client";
        return false;
    }
    return true;
}

int JackLoop::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackLoop*>(arg);
    const bool sending = self->sending_.load(std::memory_order_acquire);
    const std::size_t at = self->recorded_.load(std::memory_order_relaxed);
    const bool recording = at + frames <= self->capacity_;
    self->copyPorts(frames, sending, recording ? at : self->capacity_);
    if (sending) self->sent_ += frames;
    if (recording) self->recorded_.store(at + frames, std::memory_order_release);
    if (self->cycleSleepUs_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(self->cycleSleepUs_));
    return 0;
}

void JackLoop::copyPorts(jack_nframes_t frames, bool sending, std::size_t recordAt) {
    [[maybe_unused]] PortCopiesUnchecked unchecked;
    for (int c = 0; c < 2; ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(out_[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const std::size_t n = sent_ + i;
            out[i] = sending && n < signal_[c].size() ? signal_[c][n] : 0.0f;
        }
    }
    if (recordAt + frames > capacity_) return;
    for (int k = 0; k < 4; ++k) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(in_[k], frames));
        std::copy(in, in + frames, record_[k].begin() + static_cast<std::ptrdiff_t>(recordAt));
    }
}

std::vector<std::int32_t> JackLoop::recording(int k) const {
    const std::size_t n = recordedFrames();
    std::vector<std::int32_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int32_t>(std::lrint(static_cast<double>(record_[k][i]) * 8388608.0));
    return out;
}

std::vector<std::string> JackLoop::ports(const std::string& prefix, unsigned long flags) const {
    std::vector<std::string> out;
    const char** names = jack_get_ports(client_, ("^" + prefix).c_str(), JACK_DEFAULT_AUDIO_TYPE, flags);
    if (names == nullptr) return out;
    for (const char** p = names; *p != nullptr; ++p) out.emplace_back(*p);
    jack_free(names);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The ports connected to `port` now, by name.
std::vector<std::string> connectionsOf(jack_client_t* client, jack_port_t* port) {
    std::vector<std::string> names;
    if (const char** conns = jack_port_get_all_connections(client, port)) {
        for (const char** c = conns; *c != nullptr; ++c) names.emplace_back(*c);
        jack_free(conns);
    }
    return names;
}

}  // namespace

// Graph changes reach the server asynchronously (the stream's own auto-connections may still be on their
// way when this runs), so the wiring is repeated until every named port has exactly the wanted partners.
bool JackLoop::rewire(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::pair<std::string, std::vector<std::string>>> wanted;  // port -> its wanted partners
    auto addWanted = [&](const std::string& port, const std::string& partner) {
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == port; });
        if (it == wanted.end()) it = wanted.insert(wanted.end(), {port, {}});
        it->second.push_back(partner);
    };
    for (const auto& [src, dst] : pairs) {
        addWanted(src, dst);
        addWanted(dst, src);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool exact = true;
        for (const auto& [name, partners] : wanted) {
            jack_port_t* port = jack_port_by_name(client_, name.c_str());
            if (port == nullptr) return false;
            const bool isOutput = jack_port_flags(port) & JackPortIsOutput;
            for (const std::string& other : connectionsOf(client_, port)) {
                if (std::find(partners.begin(), partners.end(), other) != partners.end()) continue;
                exact = false;
                jack_disconnect(client_, isOutput ? name.c_str() : other.c_str(),
                                isOutput ? other.c_str() : name.c_str());
            }
        }
        for (const auto& [src, dst] : pairs) {
            const int rc = jack_connect(client_, src.c_str(), dst.c_str());
            if (rc != 0 && rc != EEXIST) exact = false;
        }
        if (exact) {
            // Confirm: every wanted port has exactly its partners.
            for (const auto& [name, partners] : wanted) {
                auto now = connectionsOf(client_, jack_port_by_name(client_, name.c_str()));
                auto want = partners;
                std::sort(now.begin(), now.end());
                std::sort(want.begin(), want.end());
                if (now != want) exact = false;
            }
            if (exact) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace quadmira::audio::test
