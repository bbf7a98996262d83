#pragma once
// The playback and capture device lists: up to ten devices of each kind with their identifiers, the
// device chosen for the next start of streaming, and the lists' texts in the window. UI thread only.
#include <array>
#include <cstdint>
#include <string>

#include "audio/device_id.h"
#include "audio/sound_layer.h"

namespace quadmira::audio {

enum class DeviceKind { Playback, Capture };

// The window's side of the two drop-down lists (PlayDevList, RecDevList).
class DeviceListView {
  public:
    virtual ~DeviceListView() = default;
    // Appends `description` as the last item of the list.
    virtual void appendDeviceItem(DeviceKind kind, const std::string& description) = 0;
    // The list shows `text` in its edit field (the text of one of its items).
    virtual void showDeviceText(DeviceKind kind, const std::string& text) = 0;
};

class DeviceLists {
  public:
    static constexpr std::int32_t kMaxDevices = 10;

    explicit DeviceLists(DeviceListView& view) : view_(view) {}

    // While the window is built: both counts to 0, then the playback devices, then the capture devices.
    // A failed enumeration leaves its kind empty.
    void enumerate(SoundLayer& layer);

    // Enumeration callbacks: false ends the enumeration (ten devices already stored); an entry without id or
    // description is skipped; otherwise the id is stored and the description appended to the list.
    bool onPlaybackDevice(const DeviceId* id, const char* description);
    bool onCaptureDevice(const DeviceId* id, const char* description);

    // After the settings are read: an index within 0..count-1 makes its list show that item and selects its
    // device; any other index changes nothing (the default device stays selected).
    void applySelection(std::int32_t playDevNum, std::int32_t recDevNum);

    // The user picked item n of a list: the index becomes n and that device is opened at the next start.
    // An n outside 0..count-1 changes nothing.
    void playDevListSelect(std::int32_t n, std::int32_t& playDevNum);
    void recDevListSelect(std::int32_t n, std::int32_t& recDevNum);

    std::int32_t playDeviceCount() const { return playDeviceCount_; }
    std::int32_t recDeviceCount() const { return recDeviceCount_; }
    const DeviceId& playDevice(std::int32_t n) const { return playDevices_[static_cast<std::size_t>(n)]; }
    const DeviceId& recDevice(std::int32_t n) const { return recDevices_[static_cast<std::size_t>(n)]; }
    const std::string& playDescription(std::int32_t n) const {
        return playTexts_[static_cast<std::size_t>(n)];
    }
    const std::string& recDescription(std::int32_t n) const { return recTexts_[static_cast<std::size_t>(n)]; }
    const DeviceId& selectedPlayDevice() const { return selectedPlayDevice_; }
    const DeviceId& selectedRecDevice() const { return selectedRecDevice_; }

  private:
    DeviceListView& view_;
    std::array<DeviceId, kMaxDevices> playDevices_{};
    std::array<DeviceId, kMaxDevices> recDevices_{};
    std::array<std::string, kMaxDevices> playTexts_;
    std::array<std::string, kMaxDevices> recTexts_;
    std::int32_t playDeviceCount_ = 0;
    std::int32_t recDeviceCount_ = 0;
    DeviceId selectedPlayDevice_{};
    DeviceId selectedRecDevice_{};
};

}  // namespace quadmira::audio
