#pragma once
// quadmira-monitor's window: per side the carrier level (threshold units and dBFS) with a 30 s trace and
// the threshold across it, the spectrum 15-48 kHz with 30 kHz marked, the mean offset from 30 kHz, the
// share of the last 3 s with the carrier present and a dropout counter; between the sides their balance.
// The capture device is chosen from the same list as the main window's, and the threshold and pre-gain
// start at the main window's stored settings.
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>

#include "audio/device_lists.h"
#include "audio/sound_layer.h"
#include "settings/settings_location.h"
#include "ui/carrier_monitor_engine.h"

namespace quadmira::ui {

class LevelTraceView;
class SpectrumView;
class BalanceView;

struct MonitorOptions {
    audio::SoundLayer* layer = nullptr;  // must outlive the window
    // The main program's settings: RecDevNum, Lev30k and Pregain are taken from them (read only).
    settings::SettingsLocation settings;
    bool startCapture = true;  // tests feed the engine themselves
};

class CarrierMonitorWindow : public QWidget, private audio::DeviceListView {
    Q_OBJECT
  public:
    explicit CarrierMonitorWindow(const MonitorOptions& options, QWidget* parent = nullptr);
    ~CarrierMonitorWindow() override;

    CarrierMonitorEngine& engine() { return *engine_; }
    // Takes the latest figures and shows them (the timer does this ten times a second).
    void refresh();

  private:
    struct SidePanel {
        QLabel* level = nullptr;
        QLabel* details = nullptr;
        LevelTraceView* trace = nullptr;
        SpectrumView* spectrum = nullptr;
    };

    void appendDeviceItem(audio::DeviceKind kind, const std::string& description) override;
    void showDeviceText(audio::DeviceKind kind, const std::string& text) override;
    QWidget* buildSide(int side);
    void startCapture();

    MonitorOptions options_;
    std::unique_ptr<CarrierMonitorEngine> engine_;
    audio::DeviceLists devices_;
    std::int32_t recDevNum_ = 0;
    QComboBox* deviceList_ = nullptr;
    QSpinBox* threshold_ = nullptr;
    QSpinBox* pregain_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* balance_ = nullptr;
    BalanceView* balanceView_ = nullptr;
    std::array<SidePanel, 2> sides_{};
    QTimer refreshTimer_;
    std::unique_ptr<MonitorFigures> figures_;
};

// Needs a QApplication: shows the window and runs the event loop until it is closed. Returns 0.
int runMonitorWindow(const MonitorOptions& options);

}  // namespace quadmira::ui
