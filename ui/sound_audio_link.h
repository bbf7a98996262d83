#pragma once
// The window's audio side on a real (or fake) sound layer: the device lists, the Decoder and streaming
// of audio/.
#include <memory>
#include <optional>

#include "audio/device_lists.h"
#include "audio/sound_layer.h"
#include "audio/streaming.h"
#include "decoder/decoder.h"
#include "ui/audio_link.h"

namespace quadmira::ui {

class SoundAudioLink : public AudioLink, private audio::DeviceListView {
  public:
    // `layer` must outlive the link.
    SoundAudioLink(audio::SoundLayer& layer, audio::WindowPort& window);
    ~SoundAudioLink() override;

    void enumerateDevices(const AddDevice& addPlayback, const AddDevice& addCapture) override;
    void resetCaptureBufferBytes() override;
    void choosePlayDevice(int n) override;
    void chooseRecDevice(int n) override;
    void setSumCorrection(const decoder::SumCorrection& correction) override { correction_ = correction; }
    void buildDecoder() override;
    void releaseDecoder() override;
    bool hasDecoder() const override { return decoder_ != nullptr; }
    bool setStreaming(bool on) override;
    bool running() const override { return streaming_ && streaming_->running(); }

    const audio::DeviceLists& deviceLists() const { return lists_; }
    // Null before the Decoder is built and after it was released.
    const audio::Streaming* streaming() const { return streaming_.get(); }

  private:
    void appendDeviceItem(audio::DeviceKind kind, const std::string& description) override;
    void showDeviceText(audio::DeviceKind, const std::string&) override {}

    audio::SoundLayer& layer_;
    audio::WindowPort& window_;
    audio::DeviceLists lists_;
    AddDevice addPlayback_, addCapture_;
    std::optional<decoder::SumCorrection> correction_;
    std::unique_ptr<decoder::Decoder> decoder_;
    std::unique_ptr<audio::Streaming> streaming_;  // lives exactly as long as the Decoder it drives
};

// Makes links on a shared layer (the program's RtAudio layer, or a test's fake).
AudioLinkFactory soundAudio(std::shared_ptr<audio::SoundLayer> layer);

}  // namespace quadmira::ui
