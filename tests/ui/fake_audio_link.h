#pragma once
// An audio side that records what the window asks of it, into a log shared with the test, and fails on
// demand. Streaming "runs" only in its state; the test plays the worker by calling the window interface.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/audio_link.h"

namespace quadmira::ui::testing {

struct FakeAudioScript {
    std::vector<std::string> playDevices;
    std::vector<std::string> recDevices;
    bool startFails = false;       // a start that ends stopped, without a message
    bool streamingThrows = false;  // setStreaming raises an error
    bool decoderThrows = false;    // building the Decoder fails
    std::vector<std::string> log;
};

class FakeAudioLink : public AudioLink {
  public:
    FakeAudioLink(audio::WindowPort& window, FakeAudioScript& script) : window_(window), script_(script) {}

    void enumerateDevices(const AddDevice& addPlayback, const AddDevice& addCapture) override {
        script_.log.push_back("enumerate");
        for (const auto& d : script_.playDevices) addPlayback(d);
        for (const auto& d : script_.recDevices) addCapture(d);
    }
    void resetCaptureBufferBytes() override { script_.log.push_back("resetCaptureBufferBytes"); }
    void choosePlayDevice(int n) override { script_.log.push_back("play " + std::to_string(n)); }
    void chooseRecDevice(int n) override { script_.log.push_back("rec " + std::to_string(n)); }
    void setSumCorrection(const decoder::SumCorrection& correction) override {
        script_.log.push_back("setSumCorrection " + std::to_string(correction.taps[0].size()) + " " +
                              std::to_string(correction.taps[1].size()));
    }
    void buildDecoder() override {
        script_.log.push_back("buildDecoder");
        if (script_.decoderThrows) throw std::runtime_error("out of memory while building the decoder");
        decoder_ = true;
    }
    void releaseDecoder() override {
        script_.log.push_back("releaseDecoder");
        decoder_ = false;
    }
    bool hasDecoder() const override { return decoder_; }
    bool setStreaming(bool on) override {
        script_.log.push_back(on ? "start" : "stop");
        if (script_.streamingThrows) throw std::runtime_error("sound layer broke");
        running_ = on && !script_.startFails;
        window_.setStartStopControls(running_);
        return running_;
    }
    bool running() const override { return running_; }

  private:
    audio::WindowPort& window_;
    FakeAudioScript& script_;
    bool decoder_ = false;
    bool running_ = false;
};

inline AudioLinkFactory fakeAudio(FakeAudioScript& script) {
    return [&script](audio::WindowPort& window) { return std::make_unique<FakeAudioLink>(window, script); };
}

}  // namespace quadmira::ui::testing
