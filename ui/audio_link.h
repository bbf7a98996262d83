#pragma once
// What the window needs of the live audio side: the device lists, the device choice, the Decoder and
// streaming. The program connects it to the sound layer of audio/; tests connect it to a fake layer.
#include <functional>
#include <memory>
#include <string>

#include "audio/window_port.h"
#include "decoder/sum_correction.h"

namespace quadmira::ui {

class AudioLink {
  public:
    using AddDevice = std::function<void(const std::string& description)>;

    virtual ~AudioLink() = default;

    // Lists the playback devices and then the capture devices, calling the matching sink once for every
    // listed device in list order. Runs once, while the window is built.
    virtual void enumerateDevices(const AddDevice& addPlayback, const AddDevice& addCapture) = 0;

    // Forgets the capture ring size recorded by an earlier start.
    virtual void resetCaptureBufferBytes() = 0;

    // Makes listed device n the one the next start opens (0 <= n < number of listed devices).
    virtual void choosePlayDevice(int n) = 0;
    virtual void chooseRecDevice(int n) = 0;

    // The measured correction that the Decoder applies to each side's sum signal from its building on
    // (a copy is kept). Called, if at all, before buildDecoder.
    virtual void setSumCorrection(const decoder::SumCorrection& correction) = 0;
    virtual void buildDecoder() = 0;
    virtual void releaseDecoder() = 0;
    virtual bool hasDecoder() const = 0;

    // Starts (true) or stops (false) streaming and returns the new running state; updates the
    // Start/Stop controls through the window.
    virtual bool setStreaming(bool on) = 0;
    virtual bool running() const = 0;
};

// Makes the audio side for a window (which it reaches through the window interface).
using AudioLinkFactory = std::function<std::unique_ptr<AudioLink>(audio::WindowPort& window)>;

}  // namespace quadmira::ui
