// Soak run (not a unit test): streams through a JACK server on its dummy driver for a given time with a
// CD-4-like signal at the capture ports, and reports halves decoded, halves decoded too late or missed,
// playback underruns, the sound server's xruns, and the worker thread's CPU share. Exit 1 if any half was
// late or missed or playback found a half not ready.
//
// usage: audio_jack_soak [seconds]   (default 600)
#include <dirent.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/rtaudio_sound_layer.h"
#include "audio/streaming.h"
#include "tests/audio/jack_server.h"
#include "tests/audio/test_signal.h"

namespace {

using namespace quadmira;
using Clock = std::chrono::steady_clock;

class SoakWindow : public audio::WindowPort {
  public:
    decoder::ControlValues controlValues() const override { return {60, 2, {50, 50}}; }
    void showBlock(const std::array<std::int32_t, 4>&, bool carrier) override {
        blocks.fetch_add(1);
        if (carrier) carrierBlocks.fetch_add(1);
    }
    void showCarrier(bool) override {}
    void setStartStopControls(bool) override {}
    std::uintptr_t nativeHandle() const override { return 0; }
    std::atomic<std::uint64_t> blocks{0}, carrierBlocks{0};
};

class NullView : public audio::DeviceListView {
  public:
    void appendDeviceItem(audio::DeviceKind, const std::string&) override {}
    void showDeviceText(audio::DeviceKind, const std::string&) override {}
};

// Plays one second of the test material over and over into the program's capture ports.
class Source {
  public:
    bool open() {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 96000; ++i)
                table_[c].push_back(static_cast<float>(audio::test::cd4LikeSample(i, c)) / 8388608.0f);
        client_ = jack_client_open("qmsoak", JackNoStartServer, nullptr);
        if (client_ == nullptr) return false;
        for (int c = 0; c < 2; ++c)
            out_[c] = jack_port_register(client_, c ? "src_2" : "src_1", JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Source::process, this);
        return jack_activate(client_) == 0;
    }
    bool connect() {
        // The capture ports were connected to the dummy driver's silent ports; ours are added to them.
        return jack_connect(client_, "qmsoak:src_1", "quadmira-capture:inport 0") == 0 &&
               jack_connect(client_, "qmsoak:src_2", "quadmira-capture:inport 1") == 0;
    }
    ~Source() {
        if (client_) jack_client_close(client_);
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Source*>(arg);
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->out_[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i) out[i] = self->table_[c][(self->pos_ + i) % 96000];
        }
        self->pos_ = (self->pos_ + frames) % 96000;
        return 0;
    }
    std::vector<float> table_[2];
    jack_client_t* client_ = nullptr;
    jack_port_t* out_[2] = {};
    std::size_t pos_ = 0;
};

// CPU seconds (user + system) of this process's thread named `name`; negative if there is none.
double threadCpuSeconds(const std::string& name) {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    double seconds = -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the ")" that ends the name: state is field 3, utime 14, stime 15.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::vector<std::string> f;
        for (std::string t; rest >> t;) f.push_back(t);
        if (f.size() > 12)
            seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(dir);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    audio::test::JackServer server("soak");
    std::string why;
    if (!server.start(&why)) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 2;
    }
    audio::RtAudioSoundLayer layer;
    NullView view;
    audio::DeviceLists lists(view);
    lists.enumerate(layer);
    decoder::Decoder decoder;
    SoakWindow window;
    audio::Streaming streaming(layer, decoder, window, lists);
    Source source;
    if (!source.open()) {
        std::fprintf(stderr, "soak: cannot open the source client\n");
        return 2;
    }
    if (!streaming.setStreaming(true) || !source.connect()) {
        std::fprintf(stderr, "soak: streaming did not start\n");
        return 2;
    }

    const auto t0 = Clock::now();
    const double cpu0 = threadCpuSeconds("quadmira-worker");
    double cpu = cpu0;
    double elapsed = 0;
    while (elapsed < seconds) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu = threadCpuSeconds("quadmira-worker");
        if (static_cast<long>(elapsed) % 60 == 0) {
            const audio::LiveCounts c = streaming.counters();
            std::printf("%4.0f s: %llu halves decoded, %llu late, %llu underruns, %llu xruns\n", elapsed,
                        static_cast<unsigned long long>(c.blocksDecoded),
                        static_cast<unsigned long long>(c.blocksLate),
                        static_cast<unsigned long long>(c.underruns), static_cast<unsigned long long>(c.xruns));
        }
        std::fflush(stdout);
    }
    // The last event may have just come: give its block the time to finish (well under the next half).
    const std::uint64_t notified = layer.stats().notificationsSet.load();
    for (int i = 0; i < 20 && streaming.decodedBlocks() < notified; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before the stop: what the stop itself does is no fault of the stream.
    const audio::LiveCounts counts = streaming.counters();
    const std::uint64_t decoded = std::min(counts.blocksDecoded, notified);
    const std::uint64_t carrierBlocks = window.carrierBlocks.load();
    streaming.setStreaming(false);

    // Halves the capture completed and the worker did not decode: late ones (the worker came after the
    // capture had gone round to the half again, or playback was already playing it), skipped ones, and any
    // still waiting.
    const std::uint64_t late = counts.blocksLate;
    const std::uint64_t missed = notified - decoded;
    std::printf("seconds streamed:         %.1f\n", elapsed);
    std::printf("halves expected (4/s):    %.0f\n", elapsed * 4);
    std::printf("half events set:          %llu\n", static_cast<unsigned long long>(notified));
    std::printf("halves decoded:           %llu\n", static_cast<unsigned long long>(decoded));
    std::printf("halves with carrier:      %llu\n", static_cast<unsigned long long>(carrierBlocks));
    std::printf("halves missed:            %llu\n", static_cast<unsigned long long>(missed));
    std::printf("  of them too late:       %llu\n", static_cast<unsigned long long>(late));
    std::printf("  of them skipped:        %llu\n", static_cast<unsigned long long>(counts.blocksSkipped));
    std::printf("playback underruns:       %llu\n", static_cast<unsigned long long>(counts.underruns));
    std::printf("xruns (sound server):     %llu\n", static_cast<unsigned long long>(counts.xruns));
    std::printf("capture overflows:        %llu\n",
                static_cast<unsigned long long>(layer.stats().captureOverflows.load()));
    std::printf("playback underflows:      %llu\n",
                static_cast<unsigned long long>(layer.stats().playbackUnderflows.load()));
    std::printf("worker CPU share:         %.2f %%\n", 100.0 * (cpu - cpu0) / elapsed);
    return missed == 0 && late == 0 && counts.underruns == 0 ? 0 : 1;
}
