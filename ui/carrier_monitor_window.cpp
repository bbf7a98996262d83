/*
 * Lays out the monitor window: a top row with the capture device list and the threshold and
 * pregain boxes seeded from the stored settings, one panel per side, a balance row and a status
 * line. Spin-box changes go straight to the engine. A choice in the device list updates the
 * selection and, when startCapture is set, restarts capture. A 100 ms timer copies the engine's
 * latest figures and writes them into the labels and views, so the window only reads from the
 * engine through that copy.
 */
#include "ui/carrier_monitor_window.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "decoder/carrier_front_end.h"
#include "ui/carrier_monitor_views.h"

namespace quadmira::ui {
namespace {

const QColor kSideColor[2] = {QColor(0x5a, 0x9c, 0xf0), QColor(0xf0, 0x7a, 0x50)};
const char* const kSideName[2] = {"Left", "Right"};

QString signedNumber(double v, int decimals) {
    return (v > 0 ? QStringLiteral("+") : QString()) + QString::number(v, 'f', decimals);
}

}  // namespace

CarrierMonitorWindow::CarrierMonitorWindow(const MonitorOptions& options, QWidget* parent)
    : QWidget(parent),
      options_(options),
      engine_(std::make_unique<CarrierMonitorEngine>(*options.layer)),
      devices_(*this),
      figures_(std::make_unique<MonitorFigures>()) {
    setWindowTitle(QStringLiteral("Quadmira carrier monitor"));
    const settings::StoredSettings stored = settings::readSettings(options.settings);

    auto* top = new QHBoxLayout;
    deviceList_ = new QComboBox(this);
    deviceList_->setObjectName("deviceList");
    deviceList_->setMinimumContentsLength(28);
    threshold_ = new QSpinBox(this);
    threshold_->setObjectName("threshold");
    threshold_->setRange(0, 100);
    // Stored values are clamped into the box ranges, so a stored 150 shows as 100.
    threshold_->setValue(std::clamp(stored.lev30k, 0, 100));
    pregain_ = new QSpinBox(this);
    pregain_->setObjectName("pregain");
    pregain_->setRange(0, 8);
    pregain_->setValue(std::clamp(stored.pregain, 0, 8));
    top->addWidget(new QLabel(QStringLiteral("Capture device:"), this));
    top->addWidget(deviceList_, 1);
    top->addWidget(new QLabel(QStringLiteral("Threshold:"), this));
    top->addWidget(threshold_);
    top->addWidget(new QLabel(QStringLiteral("PreGain:"), this));
    top->addWidget(pregain_);

    auto* sidesRow = new QHBoxLayout;
    sidesRow->addWidget(buildSide(0));
    sidesRow->addWidget(buildSide(1));

    auto* balanceRow = new QHBoxLayout;
    balanceRow->addWidget(new QLabel(QStringLiteral("Balance (left over right):"), this));
    balanceView_ = new BalanceView(this);
    balanceRow->addWidget(balanceView_, 1);
    balance_ = new QLabel(QStringLiteral("-"), this);
    balance_->setObjectName("balance");
    balance_->setMinimumWidth(90);
    balanceRow->addWidget(balance_);

    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(sidesRow, 1);
    layout->addLayout(balanceRow);
    layout->addWidget(status_);

    // The same list as the main window's: the same layer, the same order, the stored index.
    deviceList_->setEditable(false);
    devices_.enumerate(*options.layer);
    recDevNum_ = stored.recDevNum;
    devices_.applySelection(-1, recDevNum_);
    // The stored index is put in the list only if it names a listed capture device; otherwise the
    // list keeps its current item.
    if (recDevNum_ >= 0 && recDevNum_ < devices_.recDeviceCount()) deviceList_->setCurrentIndex(recDevNum_);
    // activated fires only on a user choice, not on the setCurrentIndex above, so building the
    // window does not start a capture through this handler; engine start stops any running capture
    // first.
    connect(deviceList_, qOverload<int>(&QComboBox::activated), this, [this](int n) {
        devices_.recDevListSelect(n, recDevNum_);
        if (options_.startCapture) startCapture();
    });
    // The boxes got their stored values before these connections existed, so the engine is handed
    // those values directly.
    engine_->setThreshold(threshold_->value());
    engine_->setPregain(pregain_->value());
    connect(threshold_, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { engine_->setThreshold(v); });
    connect(pregain_, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { engine_->setPregain(v); });

    refreshTimer_.setInterval(100);
    connect(&refreshTimer_, &QTimer::timeout, this, &CarrierMonitorWindow::refresh);
    refreshTimer_.start();
    // refresh runs once right away, so the panels read "no input yet" before the first tick.
    if (options_.startCapture) startCapture();
    refresh();
}

CarrierMonitorWindow::~CarrierMonitorWindow() {
    // The timer stops first; then the engine stops its capture and joins its worker.
    refreshTimer_.stop();
    engine_->stop();
}

QWidget* CarrierMonitorWindow::buildSide(int side) {
    // The panel's widgets are kept in sides_[side] for refresh to write into; the level label uses
    // a bold font 1.8 times the default size.
    auto* box = new QGroupBox(QString::fromLatin1(kSideName[side]), this);
    SidePanel& panel = sides_[side];
    panel.level = new QLabel(box);
    panel.level->setObjectName(side == 0 ? "levelLeft" : "levelRight");
    QFont big = panel.level->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    panel.level->setFont(big);
    panel.details = new QLabel(box);
    panel.details->setObjectName(side == 0 ? "detailsLeft" : "detailsRight");
    panel.trace = new LevelTraceView(kSideColor[side], box);
    panel.spectrum = new SpectrumView(kSideColor[side], box);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(panel.level);
    layout->addWidget(panel.details);
    layout->addWidget(new QLabel(QStringLiteral("Carrier level, last 30 s (threshold units)"), box));
    layout->addWidget(panel.trace, 1);
    layout->addWidget(new QLabel(QStringLiteral("Spectrum 15-48 kHz (dBFS)"), box));
    layout->addWidget(panel.spectrum, 1);
    return box;
}

void CarrierMonitorWindow::appendDeviceItem(audio::DeviceKind kind, const std::string& description) {
    // Only capture entries are added; other kinds are ignored.
    if (kind == audio::DeviceKind::Capture) deviceList_->addItem(QString::fromStdString(description));
}

void CarrierMonitorWindow::showDeviceText(audio::DeviceKind kind, const std::string& text) {
    if (kind == audio::DeviceKind::Capture) {
        // When no entry matches the text, the current item stays unchanged.
        const int n = deviceList_->findText(QString::fromStdString(text));
        if (n >= 0) deviceList_->setCurrentIndex(n);
    }
}

void CarrierMonitorWindow::startCapture() {
    const std::string error = engine_->start(devices_.selectedRecDevice());
    // With an empty list, the status names "default device"; an error reads like "Device: The
    // capture device could not be opened (error 5)."
    const QString device =
        deviceList_->count() > 0 ? deviceList_->currentText() : QStringLiteral("default device");
    status_->setText(error.empty() ? QStringLiteral("Capturing from %1 at 96000 Hz.").arg(device)
                                   : QStringLiteral("%1: %2.").arg(device, QString::fromStdString(error)));
}

void CarrierMonitorWindow::refresh() {
    engine_->latest(*figures_);
    const MonitorFigures& f = *figures_;
    for (int side = 0; side < 2; ++side) {
        const monitor::SideFigures& s = f.sides[side];
        SidePanel& panel = sides_[side];
        // Until anything has been analysed, both sides show "no input yet", and their trace and
        // spectrum keep what they showed before.
        if (f.frames == 0) {
            panel.level->setText(QStringLiteral("no input yet"));
            panel.details->setText(QString());
            continue;
        }
        panel.level->setText(
            QStringLiteral("%1  (%2 dBFS)")
                .arg(QString::number(s.level, 'f', 1), QString::number(s.levelDbfs, 'f', 1)));
        const QString offset =
            s.offsetKnown ? signedNumber(s.offsetHz, 1) + QStringLiteral(" Hz") : QStringLiteral("-");
        panel.details->setText(QStringLiteral("offset from 30 kHz: %1   present: %2 %   dropouts: %3")
                                   .arg(offset, QString::number(100.0 * s.presentShare, 'f', 1))
                                   .arg(s.dropouts));
        // tracePoints limits how many of the trace values the view draws.
        panel.trace->setTrace(f.trace[side].data(), f.tracePoints[side], f.threshold);
        panel.spectrum->setSpectrum(f.spectrum[side].data());
    }
    const double l = f.sides[0].level, r = f.sides[1].level;
    // The ratio is taken only when both levels exceed 0.5, which keeps the logarithm away from
    // zero: levels 4 and 2 give +6.0 dB, left louder.
    const bool known = f.frames > 0 && l > 0.5 && r > 0.5;
    const double db = known ? 20.0 * std::log10(l / r) : 0.0;
    balanceView_->setBalance(db, known);
    balance_->setText(known ? signedNumber(db, 1) + QStringLiteral(" dB") : QStringLiteral("-"));
}

// Shows the window and runs the event loop until the application quits; the result is 0 in every
// case.
int runMonitorWindow(const MonitorOptions& options) {
    CarrierMonitorWindow window(options);
    window.resize(1000, 640);
    window.show();
    QApplication::exec();
    return 0;
}

}  // namespace quadmira::ui
