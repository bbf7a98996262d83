#include "ui/sound_audio_link.h"

namespace quadmira::ui {

SoundAudioLink::SoundAudioLink(audio::SoundLayer& layer, audio::WindowPort& window)
    : layer_(layer), window_(window), lists_(*this) {}

SoundAudioLink::~SoundAudioLink() {
    // Streaming stops (and its worker ends) before the Decoder goes.
    streaming_.reset();
    decoder_.reset();
}

void SoundAudioLink::enumerateDevices(const AddDevice& addPlayback, const AddDevice& addCapture) {
    addPlayback_ = addPlayback;
    addCapture_ = addCapture;
    lists_.enumerate(layer_);
    addPlayback_ = nullptr;
    addCapture_ = nullptr;
}

void SoundAudioLink::appendDeviceItem(audio::DeviceKind kind, const std::string& description) {
    const AddDevice& add = kind == audio::DeviceKind::Playback ? addPlayback_ : addCapture_;
    if (add) add(description);
}

void SoundAudioLink::resetCaptureBufferBytes() {
    // The ring size lives in the streaming state, which is made afresh with the Decoder.
}

void SoundAudioLink::choosePlayDevice(int n) {
    std::int32_t index = 0;
    lists_.playDevListSelect(n, index);
}

void SoundAudioLink::chooseRecDevice(int n) {
    std::int32_t index = 0;
    lists_.recDevListSelect(n, index);
}

void SoundAudioLink::buildDecoder() {
    auto decoder = std::make_unique<decoder::Decoder>();
    // Set here, before any worker exists: the block decode then only runs it.
    if (correction_) decoder->setSumCorrection(&*correction_);
    streaming_ = std::make_unique<audio::Streaming>(layer_, *decoder, window_, lists_);
    decoder_ = std::move(decoder);
}

void SoundAudioLink::releaseDecoder() {
    streaming_.reset();  // stops whatever is still held, then the Decoder can go
    decoder_.reset();
}

bool SoundAudioLink::setStreaming(bool on) {
    if (streaming_) return streaming_->setStreaming(on);
    // Without a Decoder there is nothing to start; the controls still show the stopped state.
    window_.setStartStopControls(false);
    return false;
}

AudioLinkFactory soundAudio(std::shared_ptr<audio::SoundLayer> layer) {
    return [layer](audio::WindowPort& window) -> std::unique_ptr<AudioLink> {
        return std::make_unique<SoundAudioLink>(*layer, window);
    };
}

}  // namespace quadmira::ui
