#pragma once
// The main window: every control the user touches, the hand-over of meter values from the worker thread,
// the Start/Stop and File menu handlers and the settings file.
#include <QMainWindow>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/window_port.h"
#include "settings/settings_location.h"
#include "ui/audio_link.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollBar;

namespace quadmira::ui {
class NeedleGauge;

// Shows an error to the user (a critical message box in the program; tests collect the texts).
using ErrorPresenter = std::function<void(const QString& message)>;
ErrorPresenter messageBoxPresenter();

struct WindowOptions {
    std::filesystem::path settingsPath;
    // Empty, or a file read before settingsPath whose lines start settingsPath when Store config makes it
    // (the file beside an installed program; see settings/settings_location.h).
    std::filesystem::path settingsStartingPoint;
    AudioLinkFactory audio;
    ErrorPresenter showError;  // empty: message box
    // The measured correction of the sum signals (quadmira --correction FILE); the title says it is on.
    std::optional<decoder::SumCorrection> correction;
    // The separation settings (left, right) that the correction was made for: with a correction, the
    // separation scroll bars start there rather than at the stored values (0: keep the stored one).
    std::array<int, 2> correctionSeparation{};
};
}  // namespace quadmira::ui

class TQuadmiraform : public QMainWindow, public quadmira::audio::WindowPort {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 484;
    static constexpr int kClientHeight = 233;

    // Builds the window and does all start-up work: device lists, settings, device choice, Decoder.
    // Throws when any of it fails.
    explicit TQuadmiraform(quadmira::ui::WindowOptions options, QWidget* parent = nullptr);
    // Stops streaming before any control is destroyed.
    ~TQuadmiraform() override;

    // Controls, named as the user-facing form names them.
    QComboBox* PlayDevList = nullptr;
    QComboBox* RecDevList = nullptr;
    QScrollBar* lev30k = nullptr;
    QScrollBar* levsepL = nullptr;
    QScrollBar* levsepR = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* CD4rader = nullptr;
    QPushButton* Auto30k = nullptr;
    QPushButton* AutosepLch = nullptr;
    QPushButton* AutosepRch = nullptr;
    QPushButton* btnStartStop = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* menuStart = nullptr;
    QAction* menuStop = nullptr;
    QAction* N1 = nullptr;
    QAction* menuStoreConfig = nullptr;
    QAction* Close1 = nullptr;
    QAction* menuClose = nullptr;
    quadmira::ui::NeedleGauge* levCH1 = nullptr;
    quadmira::ui::NeedleGauge* levCH2 = nullptr;
    quadmira::ui::NeedleGauge* levCH3 = nullptr;
    quadmira::ui::NeedleGauge* levCH4 = nullptr;
    QScrollBar* levgain = nullptr;
    QLabel* Label4 = nullptr;
    std::int32_t recDevNum = 0;
    std::int32_t playDevNum = 0;

    const std::filesystem::path& settingsPath() const { return options_.settingsPath; }
    quadmira::ui::AudioLink& audioLink() { return *audio_; }

    // The window interface that streaming uses.
    quadmira::decoder::ControlValues controlValues() const override;
    void showBlock(const std::array<std::int32_t, 4>& meterValues, bool carrier) override;
    void showCarrier(bool on) override;
    void setStartStopControls(bool running) override;
    std::uintptr_t nativeHandle() const override;

    // Handlers; each shows an error in the error box and returns normally.
    void btnStartStopClick();
    void menuStartClick();
    void menuStopClick();
    void PlayDevListSelect(int index);
    void RecDevListSelect(int index);
    void menuStoreConfigClick();
    bool Close();  // false when it failed (the window then stays open)
    void menuCloseClick();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildForm();
    void enumerateDevices();
    quadmira::settings::SettingsLocation settingsLocation() const;
    void readSettings();
    void applyStoredDevices();
    void queueDisplayUpdate();
    // Invoked by name from the worker's queued call (see queueDisplayUpdate).
    Q_INVOKABLE void applyDisplayUpdate();
    template <class Action>
    bool guarded(Action&& action);

    quadmira::ui::WindowOptions options_;
    std::unique_ptr<quadmira::ui::AudioLink> audio_;

    // Scroll-bar positions mirrored for the worker thread.
    std::atomic<std::int32_t> threshold_{0}, sepLeft_{0}, sepRight_{0}, pregain_{0};

    // Latest values handed over by the worker; at most one queued call is outstanding.
    std::array<std::atomic<std::int32_t>, 4> meters_{};
    std::atomic<bool> carrier_{false};
    std::atomic<bool> displayCallQueued_{false};
};

// The one main window; set before its start-up work runs, cleared when its construction fails.
extern TQuadmiraform* Quadmiraform;
