#include "audio/device_lists.h"

namespace quadmira::audio {
namespace {

bool store(const DeviceId* id, const char* description, std::array<DeviceId, DeviceLists::kMaxDevices>& ids,
           std::array<std::string, DeviceLists::kMaxDevices>& texts, std::int32_t& count,
           DeviceListView& view, DeviceKind kind) {
    // The count test comes first: once ten are stored, the next entry ends the enumeration, whatever it
    // holds.
    if (count >= DeviceLists::kMaxDevices) return false;
    // The default device comes without an id; an entry is listed only together with its id.
    if (id == nullptr || description == nullptr) return true;
    const auto n = static_cast<std::size_t>(count);
    ids[n] = *id;
    texts[n] = description;
    view.appendDeviceItem(kind, texts[n]);
    ++count;
    return true;
}

}  // namespace

void DeviceLists::enumerate(SoundLayer& layer) {
    playDeviceCount_ = 0;
    recDeviceCount_ = 0;
    // Results are ignored: a failed enumeration just leaves its kind empty.
    layer.enumeratePlaybackDevices(
        [this](const DeviceId* id, const char* description) { return onPlaybackDevice(id, description); });
    layer.enumerateCaptureDevices(
        [this](const DeviceId* id, const char* description) { return onCaptureDevice(id, description); });
}

bool DeviceLists::onPlaybackDevice(const DeviceId* id, const char* description) {
    return store(id, description, playDevices_, playTexts_, playDeviceCount_, view_, DeviceKind::Playback);
}

bool DeviceLists::onCaptureDevice(const DeviceId* id, const char* description) {
    return store(id, description, recDevices_, recTexts_, recDeviceCount_, view_, DeviceKind::Capture);
}

void DeviceLists::applySelection(std::int32_t playDevNum, std::int32_t recDevNum) {
    if (playDevNum >= 0 && playDevNum < playDeviceCount_) {
        view_.showDeviceText(DeviceKind::Playback, playDescription(playDevNum));
        selectedPlayDevice_ = playDevice(playDevNum);
    }
    if (recDevNum >= 0 && recDevNum < recDeviceCount_) {
        view_.showDeviceText(DeviceKind::Capture, recDescription(recDevNum));
        selectedRecDevice_ = recDevice(recDevNum);
    }
}

void DeviceLists::playDevListSelect(std::int32_t n, std::int32_t& playDevNum) {
    if (n < 0 || n >= playDeviceCount_) return;
    playDevNum = n;
    selectedPlayDevice_ = playDevice(n);
}

void DeviceLists::recDevListSelect(std::int32_t n, std::int32_t& recDevNum) {
    if (n < 0 || n >= recDeviceCount_) return;
    recDevNum = n;
    selectedRecDevice_ = recDevice(n);
}

}  // namespace quadmira::audio
