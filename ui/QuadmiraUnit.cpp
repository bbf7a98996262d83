#include "ui/QuadmiraUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <cstdio>
#include <exception>
#include <string>

#include "settings/settings_location.h"
#include "ui/needle_gauge.h"

TQuadmiraform* Quadmiraform = nullptr;

namespace quadmira::ui {

ErrorPresenter messageBoxPresenter() {
    return [](const QString& message) {
        QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(), message);
    };
}

namespace {

// Tahoma where it is installed; otherwise DejaVu Sans (a dependency of the program, so that the fixed pixel
// layout does not change with the desktop theme), in its semi-condensed face where that is installed, which
// comes closest to Tahoma's widths.
QFont formFont(int pixelSize) {
    const bool tahoma = QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive);
    QFont font(tahoma ? QStringLiteral("Tahoma") : QStringLiteral("DejaVu Sans"));
    if (!tahoma) font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

template <class W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width,
                  int height) {
    auto* label = place(new QLabel(QString::fromLatin1(text), parent), name, left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QScrollBar* makeScrollBar(QWidget* parent, const char* name, int maximum, int left, int top, int width,
                          int height) {
    auto* bar = place(new QScrollBar(Qt::Horizontal, parent), name, left, top, width, height);
    bar->setRange(0, maximum);
    bar->setValue(0);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setFocusPolicy(Qt::StrongFocus);  // reachable with Tab, like every other control
    return bar;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, int left, int top, int width,
                        int height) {
    auto* button = place(new QPushButton(QString::fromLatin1(text), parent), name, left, top, width, height);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QComboBox* makeDeviceList(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* list = place(new QComboBox(parent), name, left, top, width, height);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes an item
    list->setEditText(QLatin1String(name));
    return list;
}

}  // namespace
}  // namespace quadmira::ui

using namespace quadmira;
using namespace quadmira::ui;

TQuadmiraform::TQuadmiraform(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
    // The enumeration reaches the window through the global, so it is set before any start-up work.
    Quadmiraform = this;
    if (!options_.showError) options_.showError = messageBoxPresenter();

    try {
        buildForm();
        audio_ = options_.audio(*this);
        enumerateDevices();
        readSettings();
        if (options_.correction) {
            // The correction holds for the settings it was made for (Store config then keeps them).
            if (options_.correctionSeparation[0] > 0) levsepL->setValue(options_.correctionSeparation[0]);
            if (options_.correctionSeparation[1] > 0) levsepR->setValue(options_.correctionSeparation[1]);
        }
        audio_->resetCaptureBufferBytes();
        applyStoredDevices();
        if (options_.correction) audio_->setSumCorrection(*options_.correction);
        audio_->buildDecoder();
    } catch (...) {
        Quadmiraform = nullptr;
        throw;
    }
}

TQuadmiraform::~TQuadmiraform() {
    // The worker uses the controls while streaming runs: stop it before they go away.
    if (audio_) {
        guarded([this] { audio_->setStreaming(false); });
        audio_.reset();
    }
    if (Quadmiraform == this) Quadmiraform = nullptr;
}

void TQuadmiraform::buildForm() {
    setWindowTitle(options_.correction ? QStringLiteral("Rozovererizavo \u2014 correction")
                                       : QStringLiteral("Rozovererizavo"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(formFont(11));
    move(0, 0);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);
    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->menuAction()->setObjectName(QStringLiteral("File1"));
    const auto addItem = [this](const char* name, const char* caption) {
        QAction* action = File1->addAction(QString::fromLatin1(caption));
        action->setObjectName(QLatin1String(name));
        action->setShortcuts({});
        action->setShortcutContext(Qt::WidgetShortcut);
        return action;
    };
    const auto addSeparator = [this](const char* name) {
        QAction* action = File1->addSeparator();
        action->setObjectName(QLatin1String(name));
        return action;
    };
    menuStart = addItem("menuStart", "Start");
    menuStop = addItem("menuStop", "Stop");
    N1 = addSeparator("N1");
    menuStoreConfig = addItem("menuStoreConfig", "Store config");
    Close1 = addSeparator("Close1");
    menuClose = addItem("menuClose", "Close");
    menuStop->setEnabled(false);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(kClientWidth, kClientHeight);
    client->setAutoFillBackground(true);
    QPalette face = client->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    client->setPalette(face);
    setCentralWidget(client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Creation order follows the form's member order.
    PlayDevList = makeDeviceList(client, "PlayDevList", 288, 105, 145, 21);
    RecDevList = makeDeviceList(client, "RecDevList", 288, 132, 145, 21);
    lev30k = makeScrollBar(client, "lev30k", 100, 84, 8, 289, 17);
    levsepL = makeScrollBar(client, "levsepL", 100, 84, 40, 289, 17);
    levsepR = makeScrollBar(client, "levsepR", 100, 84, 72, 289, 17);
    Label1 = makeLabel(client, "Label1", "30kHz level", 8, 8, 54, 13);
    Label2 = makeLabel(client, "Label2", "Lch separation", 8, 40, 70, 13);
    Label3 = makeLabel(client, "Label3", "Rch separation", 6, 72, 72, 13);
    CD4rader = makeLabel(client, "CD4rader", "CD-4", 126, 152, 36, 19);
    CD4rader->setFont(formFont(16));
    CD4rader->setAutoFillBackground(true);
    CD4rader->setPalette(face);
    Auto30k = makeButton(client, "Auto30k", "Auto", 379, 8, 65, 17);
    AutosepLch = makeButton(client, "AutosepLch", "Auto", 379, 40, 65, 17);
    AutosepRch = makeButton(client, "AutosepRch", "Auto", 379, 71, 65, 17);
    btnStartStop = makeButton(client, "btnStartStop", "Start", 114, 113, 64, 33);
    levCH1 = place(new NeedleGauge(client), "levCH1", 27, 108, 81, 49);
    levCH2 = place(new NeedleGauge(client), "levCH2", 27, 163, 81, 49);
    levCH3 = place(new NeedleGauge(client), "levCH3", 184, 108, 81, 49);
    levCH4 = place(new NeedleGauge(client), "levCH4", 184, 163, 81, 49);
    levgain = makeScrollBar(client, "levgain", 8, 288, 195, 113, 17);
    Label4 = makeLabel(client, "Label4", "PreGain", 323, 176, 37, 13);
    // Labels size themselves to their text: the widths above are those of Tahoma, and a wider fallback
    // font must not cut a caption short.
    for (QLabel* label : {Label1, Label2, Label3, CD4rader, Label4}) {
        const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 1;
        if (needed > label->width()) label->resize(needed, label->height());
    }

    QWidget* tabOrder[] = {PlayDevList, RecDevList, lev30k,     levsepL,      levsepR,
                           Auto30k,     AutosepLch, AutosepRch, btnStartStop, levgain};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

    // The worker reads the positions as plain integers; mirror every change into atomics.
    const auto mirror = [this](QScrollBar* bar, std::atomic<std::int32_t>& into) {
        connect(bar, &QScrollBar::valueChanged, this, [&into](int value) { into.store(value); });
    };
    mirror(lev30k, threshold_);
    mirror(levsepL, sepLeft_);
    mirror(levsepR, sepRight_);
    mirror(levgain, pregain_);

    connect(btnStartStop, &QPushButton::clicked, this, [this] { btnStartStopClick(); });
    connect(menuStart, &QAction::triggered, this, [this] { menuStartClick(); });
    connect(menuStop, &QAction::triggered, this, [this] { menuStopClick(); });
    connect(menuStoreConfig, &QAction::triggered, this, [this] { menuStoreConfigClick(); });
    connect(menuClose, &QAction::triggered, this, [this] { menuCloseClick(); });
    connect(PlayDevList, &QComboBox::activated, this, [this](int index) { PlayDevListSelect(index); });
    connect(RecDevList, &QComboBox::activated, this, [this](int index) { RecDevListSelect(index); });
}

void TQuadmiraform::enumerateDevices() {
    audio_->enumerateDevices(
        [this](const std::string& d) { PlayDevList->addItem(QString::fromStdString(d)); },
        [this](const std::string& d) { RecDevList->addItem(QString::fromStdString(d)); });
    // Adding the first item makes it current; the lists keep showing their own text until a choice.
    for (QComboBox* list : {PlayDevList, RecDevList}) {
        list->setCurrentIndex(-1);
        list->setEditText(list->objectName());
    }
}

settings::SettingsLocation TQuadmiraform::settingsLocation() const {
    return {options_.settingsPath, options_.settingsStartingPoint};
}

void TQuadmiraform::readSettings() {
    std::string problem;
    const settings::StoredSettings stored = settings::readSettings(settingsLocation(), &problem);
    // Reading never stops the start; a file that could not be used is worth a line on the terminal.
    if (!problem.empty()) std::fprintf(stderr, "quadmira: %s; starting from 0\n", problem.c_str());
    // The scroll bars clamp into their ranges.
    lev30k->setValue(stored.lev30k);
    levsepL->setValue(stored.sepLight);
    levsepR->setValue(stored.sepRight);
    levgain->setValue(stored.pregain);
    recDevNum = stored.recDevNum;
    playDevNum = stored.playDevNum;
}

void TQuadmiraform::applyStoredDevices() {
    // An index that names no listed device changes nothing: the default device stays chosen.
    if (playDevNum >= 0 && playDevNum < PlayDevList->count()) {
        PlayDevList->setCurrentIndex(playDevNum);
        audio_->choosePlayDevice(playDevNum);
    }
    if (recDevNum >= 0 && recDevNum < RecDevList->count()) {
        RecDevList->setCurrentIndex(recDevNum);
        audio_->chooseRecDevice(recDevNum);
    }
}

template <class Action>
bool TQuadmiraform::guarded(Action&& action) {
    // Nothing may leave a handler through Qt's event loop: show it and go on.
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        options_.showError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        options_.showError(QStringLiteral("An unexpected error occurred."));
    }
    return false;
}

void TQuadmiraform::btnStartStopClick() {
    guarded([this] { audio_->setStreaming(!audio_->running()); });
}

void TQuadmiraform::menuStartClick() {
    guarded([this] { audio_->setStreaming(true); });
}

void TQuadmiraform::menuStopClick() {
    guarded([this] { audio_->setStreaming(false); });
}

void TQuadmiraform::PlayDevListSelect(int index) {
    guarded([&] {
        if (index < 0 || index >= PlayDevList->count()) return;
        playDevNum = index;
        audio_->choosePlayDevice(index);
    });
}

void TQuadmiraform::RecDevListSelect(int index) {
    guarded([&] {
        if (index < 0 || index >= RecDevList->count()) return;
        recDevNum = index;
        audio_->chooseRecDevice(index);
    });
}

void TQuadmiraform::menuStoreConfigClick() {
    guarded([this] {
        settings::StoredSettings values;
        values.lev30k = lev30k->value();
        values.sepLight = levsepL->value();
        values.sepRight = levsepR->value();
        values.pregain = levgain->value();
        values.recDevNum = recDevNum;
        values.playDevNum = playDevNum;
        settings::writeSettings(settingsLocation(), values);
    });
}

bool TQuadmiraform::Close() {
    return guarded([this] {
        audio_->setStreaming(false);
        // Only now can no block decode run any more.
        audio_->releaseDecoder();
    });
}

void TQuadmiraform::menuCloseClick() {
    // Ends the event loop at once; the window's destruction stops streaming before the controls go.
    guarded([] { QCoreApplication::exit(0); });
}

void TQuadmiraform::closeEvent(QCloseEvent* event) {
    if (Close())
        event->accept();
    else
        event->ignore();
}

decoder::ControlValues TQuadmiraform::controlValues() const {
    decoder::ControlValues values;
    values.threshold = threshold_.load(std::memory_order_relaxed);
    values.pregain = pregain_.load(std::memory_order_relaxed);
    values.separation = {sepLeft_.load(std::memory_order_relaxed), sepRight_.load(std::memory_order_relaxed)};
    return values;
}

void TQuadmiraform::showBlock(const std::array<std::int32_t, 4>& meterValues, bool carrier) {
    for (std::size_t k = 0; k < meters_.size(); ++k)
        meters_[k].store(meterValues[k], std::memory_order_relaxed);
    carrier_.store(carrier, std::memory_order_relaxed);
    queueDisplayUpdate();
}

void TQuadmiraform::showCarrier(bool on) {
    // Same slot as the block values: a later value always wins, so the final "off" cannot be overtaken.
    carrier_.store(on, std::memory_order_relaxed);
    queueDisplayUpdate();
}

void TQuadmiraform::queueDisplayUpdate() {
    // Worker thread. The exchange orders the stores above before the UI thread's reads; when a call is
    // already queued it has not yet read the slot and will see these values.
    // Queued by name rather than with a lambda: the queued event is then made and read inside Qt's own
    // library, and no object of ours crosses threads through Qt's queue, whose futex-based lock a
    // ThreadSanitizer build cannot see.
    if (!displayCallQueued_.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(this, "applyDisplayUpdate", Qt::QueuedConnection);
}

void TQuadmiraform::applyDisplayUpdate() {
    // UI thread. Clear the flag before reading, so that values stored after this read queue a new call.
    displayCallQueued_.exchange(false, std::memory_order_acq_rel);
    NeedleGauge* gauges[] = {levCH1, levCH2, levCH3, levCH4};
    for (std::size_t k = 0; k < meters_.size(); ++k)
        gauges[k]->setValue(meters_[k].load(std::memory_order_relaxed));
    QPalette palette = CD4rader->palette();
    palette.setColor(QPalette::Window, carrier_.load(std::memory_order_relaxed)
                                           ? QColor(255, 0, 0)
                                           : QApplication::palette().color(QPalette::Button));
    CD4rader->setPalette(palette);
}

void TQuadmiraform::setStartStopControls(bool running) {
    btnStartStop->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    menuStop->setEnabled(running);
    menuStart->setEnabled(!running);
}

std::uintptr_t TQuadmiraform::nativeHandle() const {
    return static_cast<std::uintptr_t>(winId());
}
