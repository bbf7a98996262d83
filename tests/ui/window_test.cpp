/*
 * Exercises the main window through Qt Test against a scripted audio layer: widget layout and
 * fonts, the File menu, tab order, start/stop handling, device lists, scroll-bar mirroring,
 * settings reading and writing, and the program entry. Each test builds a window with the
 * fixture's open() or its own WindowOptions, drives it with clicks and key presses, then checks
 * widget state together with script.log, the ordered record of calls that reached the audio layer.
 * Construction logs three entries ("enumerate", "resetCaptureBufferBytes", "buildDecoder") when
 * the lists are empty, so many tests compare only from begin() + 3. Messages given to the error
 * presenter land in errors.
 */
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "tests/ui/window_fixture.h"
#include "ui/needle_gauge.h"
#include "ui/program.h"
#include "settings/settings_file.h"

namespace quadmira::ui::testing {
namespace {

using Log = std::vector<std::string>;

// Expected placement and visible text of one control, looked up by its object name.
struct ControlCase {
    const char* name;
    QRect geometry;
    const char* text;  // caption, shown text, or "" for none
};

// Mirrors the coordinates used to build the form; for labels these are only a minimum, since a
// label widens when its font needs more room.
const ControlCase kControls[] = {
    {"Label1", {8, 8, 54, 13}, "30kHz level"},
    {"Label2", {8, 40, 70, 13}, "Lch separation"},
    {"Label3", {6, 72, 72, 13}, "Rch separation"},
    {"CD4rader", {126, 152, 36, 19}, "CD-4"},
    {"levCH1", {27, 108, 81, 49}, ""},
    {"levCH2", {27, 163, 81, 49}, ""},
    {"levCH3", {184, 108, 81, 49}, ""},
    {"levCH4", {184, 163, 81, 49}, ""},
    {"Label4", {323, 176, 37, 13}, "PreGain"},
    {"PlayDevList", {288, 105, 145, 21}, "PlayDevList"},
    {"RecDevList", {288, 132, 145, 21}, "RecDevList"},
    {"lev30k", {84, 8, 289, 17}, ""},
    {"levsepL", {84, 40, 289, 17}, ""},
    {"levsepR", {84, 72, 289, 17}, ""},
    {"Auto30k", {379, 8, 65, 17}, "Auto"},
    {"AutosepLch", {379, 40, 65, 17}, "Auto"},
    {"AutosepRch", {379, 71, 65, 17}, "Auto"},
    {"btnStartStop", {114, 113, 64, 33}, "Start"},
    {"levgain", {288, 195, 113, 17}, ""},
};

// Gauges and scroll bars have no text and fall through to an empty string. An editable combo box
// with no current item reports its edit text, which is why the device lists expect their own
// names.
QString shownText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    if (auto* list = qobject_cast<QComboBox*>(w)) return list->currentText();
    return {};
}

// Checks the window straight after construction, before any device or settings input: fixed 484 by
// 233 client area at the screen origin, every control in place, and all values at zero.
TEST_F(WindowTest, StartsWithEveryControlInPlace) {
    TQuadmiraform& w = open();
    EXPECT_EQ(w.windowTitle(), "Rozovererizavo");
    EXPECT_EQ(w.centralWidget()->geometry().size(), QSize(484, 233));
    // The menu bar takes the top of the window, so the client area starts exactly one menu-bar
    // height down.
    EXPECT_EQ(w.centralWidget()->y(), w.MainMenu1->height()) << "client area sits under the menu bar";
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
    EXPECT_EQ(w.pos(), QPoint(0, 0));

    for (const ControlCase& c : kControls) {
        auto* control = w.findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->parentWidget(), w.centralWidget()) << c.name;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            // A label keeps its place and height and is at least as wide as given and as its text.
            EXPECT_EQ(label->pos(), c.geometry.topLeft()) << c.name;
            EXPECT_EQ(label->height(), c.geometry.height()) << c.name;
            EXPECT_GE(label->width(), c.geometry.width()) << c.name;
            // A label is widened to its text's advance plus one pixel, so a wider fallback font
            // never clips a caption.
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << c.name;
        } else {
            EXPECT_EQ(control->geometry(), c.geometry) << c.name;
        }
        EXPECT_EQ(shownText(control), c.text) << c.name;
        // Only the CD-4 indicator uses the larger 16-pixel font; every other control inherits the
        // form's 11-pixel font.
        EXPECT_EQ(control->font().pixelSize(), std::string(c.name) == "CD4rader" ? 16 : 11) << c.name;
        // The family depends on which fonts are installed, so either accepted name passes.
        EXPECT_TRUE(QStringList({"Tahoma", "DejaVu Sans"}).contains(control->font().family())) << c.name;
    }

    // levgain runs from 0 to 8; the three level bars run from 0 to 100.
    const std::tuple<QScrollBar*, int> bars[] = {
        {w.lev30k, 100}, {w.levsepL, 100}, {w.levsepR, 100}, {w.levgain, 8}};
    for (const auto& [bar, maximum] : bars) {
        EXPECT_EQ(bar->orientation(), Qt::Horizontal) << bar->objectName().toStdString();
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), maximum);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), 1);
    }
    for (NeedleGauge* gauge : {w.levCH1, w.levCH2, w.levCH3, w.levCH4}) EXPECT_EQ(gauge->value(), 0);
    EXPECT_TRUE(w.CD4rader->autoFillBackground());
    // With no carrier, the indicator's background is the button face colour; a carrier turns it
    // red.
    EXPECT_EQ(w.CD4rader->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    for (QComboBox* list : {w.PlayDevList, w.RecDevList}) {
        EXPECT_TRUE(list->isEditable());
        // Enumeration leaves no item chosen, even when devices were added.
        EXPECT_EQ(list->currentIndex(), -1);
    }
    EXPECT_EQ(w.recDevNum, 0);
    EXPECT_EQ(w.playDevNum, 0);
    // With empty device lists, index 0 from the missing settings file names no device, so no
    // "play" or "rec" call appears between the buffer reset and building the decoder.
    EXPECT_EQ(script.log, (Log{"enumerate", "resetCaptureBufferBytes", "buildDecoder"}));
}

// Checks the single File menu, its item order, and that no keyboard route reaches any action or
// button.
TEST_F(WindowTest, FileMenuHasItsItemsWithoutShortcuts) {
    TQuadmiraform& w = open();
    ASSERT_EQ(w.MainMenu1->actions().size(), 1);
    EXPECT_EQ(w.MainMenu1->actions()[0]->text(), "File");
    struct Item {
        const char* name;
        const char* caption;
        bool separator;
        bool enabled;
    };
    // Stop starts disabled because nothing streams yet; separators are only checked for being
    // separators.
    const Item expected[] = {{"menuStart", "Start", false, true},
                             {"menuStop", "Stop", false, false},
                             {"N1", "", true, true},
                             {"menuStoreConfig", "Store config", false, true},
                             {"Close1", "", true, true},
                             {"menuClose", "Close", false, true}};
    const QList<QAction*> items = w.File1->actions();
    ASSERT_EQ(items.size(), std::ssize(expected));
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->objectName(), expected[i].name);
        EXPECT_EQ(items[i]->isSeparator(), expected[i].separator) << expected[i].name;
        if (!expected[i].separator) {
            EXPECT_EQ(items[i]->text(), expected[i].caption);
            EXPECT_EQ(items[i]->isEnabled(), expected[i].enabled) << expected[i].name;
        }
    }
    // No shortcut anywhere, and no mnemonic that Alt+letter would reach.
    for (QAction* action : w.findChildren<QAction*>()) {
        EXPECT_TRUE(action->shortcuts().isEmpty()) << action->objectName().toStdString();
        // An ampersand in a caption would create an Alt+letter mnemonic.
        EXPECT_FALSE(action->text().contains('&')) << action->objectName().toStdString();
    }
    for (QPushButton* button : w.findChildren<QPushButton*>()) EXPECT_FALSE(button->text().contains('&'));
}

// Walks the tab chain from the play list through every focusable control and back to the start;
// labels and gauges are not in it.
TEST_F(WindowTest, TabVisitsTheControlsInOrder) {
    TQuadmiraform& w = open();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.PlayDevList->setFocus();
    const std::vector<QWidget*> order = {w.PlayDevList,  w.RecDevList, w.lev30k,     w.levsepL,
                                         w.levsepR,      w.Auto30k,    w.AutosepLch, w.AutosepRch,
                                         w.btnStartStop, w.levgain,    w.PlayDevList};
    // Maps the focus widget up to its combo box, so the inner line edit counts as the list itself.
    const auto focused = [] {
        QWidget* f = QApplication::focusWidget();
        // An editable list takes focus in its text field.
        while (f && !qobject_cast<QComboBox*>(f) && f->parentWidget() &&
               qobject_cast<QComboBox*>(f->parentWidget()))
            f = f->parentWidget();
        return f;
    };
    // Focus arrives through the event loop, so the test polls for it instead of checking at once.
    ASSERT_TRUE(waitFor([&] { return focused() == w.PlayDevList; }));
    for (std::size_t i = 1; i < order.size(); ++i) {
        // The key goes to the real focus widget, for a list that is its line edit.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focused(), order[i]) << "after " << order[i - 1]->objectName().toStdString();
    }
}

// One button alternates start and stop; the button caption and the enabled menu items follow the
// running state.
TEST_F(WindowTest, ButtonTogglesStreamingAndMenuFollows) {
    TQuadmiraform& w = open();
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    EXPECT_TRUE(w.audioLink().running());
    EXPECT_EQ(w.btnStartStop->text(), "Stop");
    EXPECT_FALSE(w.menuStart->isEnabled());
    EXPECT_TRUE(w.menuStop->isEnabled());

    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    EXPECT_FALSE(w.audioLink().running());
    EXPECT_EQ(w.btnStartStop->text(), "Start");
    EXPECT_TRUE(w.menuStart->isEnabled());
    EXPECT_FALSE(w.menuStop->isEnabled());
    // Skips the three construction entries, so only the two clicks' calls remain.
    EXPECT_EQ(Log(script.log.begin() + 3, script.log.end()), (Log{"start", "stop"}));
    EXPECT_TRUE(errors.empty());
}

// A disabled action does not trigger, so only the two enabled clicks reach the audio layer.
TEST_F(WindowTest, MenuStartsAndStopsAndDisabledItemsDoNothing) {
    TQuadmiraform& w = open();
    clickMenuItem(w.menuStop);  // disabled at start
    clickMenuItem(w.menuStart);
    EXPECT_EQ(w.btnStartStop->text(), "Stop");
    clickMenuItem(w.menuStart);  // disabled while running
    clickMenuItem(w.menuStop);
    EXPECT_EQ(w.btnStartStop->text(), "Start");
    EXPECT_EQ(Log(script.log.begin() + 3, script.log.end()), (Log{"start", "stop"}));
}

// A start that fails without throwing is logged twice but leaves caption and menus as stopped and
// shows no error.
TEST_F(WindowTest, FailedStartLeavesStoppedStateWithoutMessage) {
    script.startFails = true;
    TQuadmiraform& w = open();
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    clickMenuItem(w.menuStart);
    EXPECT_EQ(w.btnStartStop->text(), "Start");
    EXPECT_TRUE(w.menuStart->isEnabled());
    EXPECT_FALSE(w.menuStop->isEnabled());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Log(script.log.begin() + 3, script.log.end()), (Log{"start", "start"}));
}

// Each throwing handler reports the exception text once and leaves the window open; once the layer
// works again, the same button starts streaming normally.
TEST_F(WindowTest, ErrorInHandlerIsShownAndProgramGoesOn) {
    TQuadmiraform& w = open();
    script.streamingThrows = true;
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    clickMenuItem(w.menuStart);
    EXPECT_EQ(errors, (std::vector<std::string>{"sound layer broke", "sound layer broke"}));
    EXPECT_TRUE(w.isVisible());
    script.streamingThrows = false;
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    EXPECT_EQ(w.btnStartStop->text(), "Stop");
}

// The Auto buttons have no handler, so clicking them adds nothing to the log.
TEST_F(WindowTest, AutoButtonsDoNothing) {
    TQuadmiraform& w = open();
    const Log before = script.log;
    for (QPushButton* b : {w.Auto30k, w.AutosepLch, w.AutosepRch}) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(script.log, before);
    EXPECT_EQ(w.btnStartStop->text(), "Start");
    EXPECT_TRUE(errors.empty());
}

// Closing runs Close(): streaming stops first, and only then is the decoder released, giving
// start, stop, releaseDecoder.
TEST_F(WindowTest, ClosingWhileStreamingStopsThenReleasesDecoder) {
    TQuadmiraform& w = open();
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    ASSERT_TRUE(w.audioLink().running());
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.audioLink().hasDecoder());
    EXPECT_EQ(Log(script.log.begin() + 3, script.log.end()), (Log{"start", "stop", "releaseDecoder"}));
}

// When Close() fails, closeEvent ignores the event, so close() returns false, the window stays
// visible, and one error is shown.
TEST_F(WindowTest, FailingCloseIsShownAndWindowStays) {
    TQuadmiraform& w = open();
    script.streamingThrows = true;
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(errors.size(), 1u);
}

// File > Close exits the event loop with code 0. Destroying the window must stop streaming before
// its child controls are deleted, so "stop" comes before "controls destroyed".
TEST_F(WindowTest, FileCloseEndsLoopAndStopsStreamingBeforeControlsGo) {
    TQuadmiraform& w = open();
    QTest::mouseClick(w.btnStartStop, Qt::LeftButton);
    QObject::connect(w.btnStartStop, &QObject::destroyed,
                     [this] { script.log.push_back("controls destroyed"); });
    // Posted with a zero delay so the click runs inside exec().
    QTimer::singleShot(0, [&] { clickMenuItem(w.menuClose); });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });  // guard against a loop that never ends
    // Zero means the menu ended the loop; the 30-second guard would return 1.
    EXPECT_EQ(QApplication::exec(), 0);
    window.reset();
    EXPECT_EQ(Log(script.log.begin() + 3, script.log.end()), (Log{"start", "stop", "controls destroyed"}));
}

TEST_F(WindowTest, PickingDevicesThroughTheLists) {
    script.playDevices = {"Play A", "Play B"};
    script.recDevices = {"Rec A", "Rec B", "Rec C"};
    // RecDevNum=-1 names no device, and the absent PlayDevNum reads as 0, which is valid for two
    // play devices.
    writeFile(settingsPath(), "[Setting]\nRecDevNum=-1\n");
    TQuadmiraform& w = open();
    EXPECT_EQ(w.PlayDevList->count(), 2);
    EXPECT_EQ(w.RecDevList->count(), 3);
    EXPECT_EQ(w.PlayDevList->currentText(), "Play A") << "no settings: index 0 is applied";
    EXPECT_EQ(w.RecDevList->currentText(), "RecDevList") << "index -1 names no device";

    pickFromList(w.PlayDevList, 1);
    pickFromList(w.RecDevList, 2);
    EXPECT_EQ(w.playDevNum, 1);
    EXPECT_EQ(w.recDevNum, 2);
    EXPECT_EQ(w.PlayDevList->currentText(), "Play B");
    EXPECT_EQ(w.RecDevList->currentText(), "Rec C");
    // Skipping two entries keeps "play 0", applied from settings before buildDecoder; the later
    // picks log "play 1" and "rec 2".
    EXPECT_EQ(Log(script.log.begin() + 2, script.log.end()),
              (Log{"play 0", "buildDecoder", "play 1", "rec 2"}));
}

// Each click lands on the right-hand arrow and steps a bar by one, so the click counts become the
// values, apart from levgain.
TEST_F(WindowTest, MovingScrollBarsReachesTheWorker) {
    TQuadmiraform& w = open();
    const std::tuple<QScrollBar*, int> moves[] = {
        {w.lev30k, 3}, {w.levsepL, 2}, {w.levsepR, 5}, {w.levgain, 12}};
    for (const auto& [bar, clicks] : moves)
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 4, bar->height() / 2));
    decoder::ControlValues seen;
    // Reads the mirrored atomics from another thread, as the streaming worker does, after the UI
    // thread has stored them.
    std::thread([&] { seen = w.controlValues(); }).join();
    EXPECT_EQ(seen.threshold, 3);
    EXPECT_EQ(seen.separation[0], 2);
    EXPECT_EQ(seen.separation[1], 5);
    // Twelve clicks on levgain stop at its maximum of 8.
    EXPECT_EQ(seen.pregain, 8) << "the bar stops at its maximum";
}

// ---- Settings file, as seen through the window ----

struct SettingsCase {
    // Case label, also used as the generated test name.
    const char* name;
    const char* file;              // nullptr: no settings file
    std::array<int, 4> positions;  // lev30k, levsepL, levsepR, levgain after start-up
    // Device indices are expected exactly as read; they are not clamped.
    int recDevNum;
    int playDevNum;
};

// Parameterised fixture: each SettingsCase gives a file body and the state expected after
// start-up.
class WindowSettingsTest : public WindowTest, public ::testing::WithParamInterface<SettingsCase> {};

// Bar positions must equal the file values clamped into each range, and the worker must see the
// same numbers through controlValues().
TEST_P(WindowSettingsTest, StartUpReadsAndClamps) {
    const SettingsCase& c = GetParam();
    if (c.file) writeFile(settingsPath(), c.file);
    TQuadmiraform& w = open();
    EXPECT_EQ(
        (std::array<int, 4>{w.lev30k->value(), w.levsepL->value(), w.levsepR->value(), w.levgain->value()}),
        c.positions);
    EXPECT_EQ(w.recDevNum, c.recDevNum);
    EXPECT_EQ(w.playDevNum, c.playDevNum);
    const decoder::ControlValues v = w.controlValues();
    EXPECT_EQ((std::array<int, 4>{v.threshold, v.separation[0], v.separation[1], v.pregain}), c.positions);
    window.reset();
    // The file exists afterwards only if the case wrote one, so neither start-up nor destruction
    // saves settings.
    EXPECT_EQ(std::filesystem::exists(settingsPath()), c.file != nullptr) << "start and end write nothing";
}

// Clamped: 150 becomes 100, -5 becomes 0, 12 becomes 8. NotNumbers: text, an empty value and
// 4294967296 (outside int) all read as 0. IndicesAsRead: -4 and 2147483647 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSettingsTest,
    ::testing::Values(
        SettingsCase{"NoFile", nullptr, {0, 0, 0, 0}, 0, 0},
        SettingsCase{"AllKeys",
                     "[Setting]\nLev30k=10\nSepLight=20\nSepRight=30\nPregain=4\nRecDevNum=1\nPlayDevNum=2\n",
                     {10, 20, 30, 4},
                     1,
                     2},
        SettingsCase{"Clamped", "[Setting]\nLev30k=150\nSepLight=-5\nPregain=12\n", {100, 0, 0, 8}, 0, 0},
        SettingsCase{"NegativeGain", "[Setting]\nPregain=-3\nSepRight=7\n", {0, 0, 7, 0}, 0, 0},
        SettingsCase{"NotNumbers",
                     "[Setting]\nLev30k=abc\nSepLight=\nSepRight=4294967296\nPregain=2\n",
                     {0, 0, 0, 2},
                     0,
                     0},
        SettingsCase{"IndicesAsRead",
                     "[Setting]\nRecDevNum=-4\nPlayDevNum=2147483647\n",
                     {0, 0, 0, 0},
                     -4,
                     2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

// RecDevNum=5 with two record devices is kept in the member but selects nothing, so the log holds
// "play 1" and no "rec" call.
TEST_F(WindowTest, StoredIndexOutsideListIsKeptButChoosesNothing) {
    script.playDevices = {"Play A", "Play B"};
    script.recDevices = {"Rec A", "Rec B"};
    writeFile(settingsPath(), "[Setting]\nRecDevNum=5\nPlayDevNum=1\n");
    TQuadmiraform& w = open();
    EXPECT_EQ(w.recDevNum, 5);
    EXPECT_EQ(w.RecDevList->currentText(), "RecDevList");
    EXPECT_EQ(w.PlayDevList->currentText(), "Play B");
    EXPECT_EQ(script.log, (Log{"enumerate", "resetCaptureBufferBytes", "play 1", "buildDecoder"}));

    clickMenuItem(w.menuStoreConfig);
    // Keys already in the file keep their order; the missing keys follow, holding the current
    // values.
    EXPECT_EQ(readFile(settingsPath()),
              "[Setting]\nRecDevNum=5\nPlayDevNum=1\nLev30k=0\nSepLight=0\nSepRight=0\nPregain=0\n");
}

// Store config updates keys in place, clamping 150 to 100. It keeps comments, other sections and
// unknown keys, and appends missing keys; a second store yields identical bytes.
TEST_F(WindowTest, StoreConfigWritesClampedValuesAndTwiceGivesSameFile) {
    writeFile(settingsPath(), "; kept comment\n[Other]\nLev30k=77\n\n[Setting]\nLev30k=150\nExtra=x\n");
    TQuadmiraform& w = open();
    clickMenuItem(w.menuStoreConfig);
    const std::string once = readFile(settingsPath());
    EXPECT_EQ(once,
              "; kept comment\n[Other]\nLev30k=77\n\n[Setting]\nLev30k=100\nExtra=x\nSepLight=0\nSepRight=0\n"
              "Pregain=0\nRecDevNum=0\nPlayDevNum=0\n");
    clickMenuItem(w.menuStoreConfig);
    EXPECT_EQ(readFile(settingsPath()), once);
    EXPECT_TRUE(errors.empty());
}

// Only Store config writes the file; later bar moves are lost when the window is destroyed.
TEST_F(WindowTest, ScrollBarChangesAfterStoreAreNotInTheFile) {
    TQuadmiraform& w = open();
    clickMenuItem(w.menuStoreConfig);
    QTest::mouseClick(w.levgain, Qt::LeftButton, {}, QPoint(w.levgain->width() - 4, w.levgain->height() / 2));
    ASSERT_EQ(w.levgain->value(), 1);
    window.reset();
    EXPECT_EQ(settings::readSettings(settingsPath()).pregain, 0);
}

// The settings path lies beneath a regular file, so writing must fail. The error names the full
// path, and the window and menu item stay usable.
TEST_F(WindowTest, StoreConfigFailureNamesThePathAndKeepsState) {
    writeFile(folder.path() / "plain", "x");
    WindowOptions options;
    options.settingsPath = folder.path() / "plain" / "quadmira.ini";
    options.audio = fakeAudio(script);
    options.showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
    window = std::make_unique<TQuadmiraform>(std::move(options));
    window->show();
    clickMenuItem(window->menuStoreConfig);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find((folder.path() / "plain" / "quadmira.ini").string()), std::string::npos)
        << errors[0];
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->menuStoreConfig->isEnabled());
}

// An installed program: the values start from the file beside it, Store config makes the per-user file.
TEST_F(WindowTest, PerUserFileStartsFromTheFileBesideTheProgram) {
    const auto beside = folder.path() / "beside.ini";
    const auto user = folder.path() / "user" / "quadmira" / "quadmira.ini";
    writeFile(beside, "[Setting]\nLev30k=30\nPregain=2\n");
    WindowOptions options;
    options.settingsPath = user;
    options.settingsStartingPoint = beside;
    options.audio = fakeAudio(script);
    options.showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
    window = std::make_unique<TQuadmiraform>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->lev30k->value(), 30);
    EXPECT_EQ(window->levgain->value(), 2);
    EXPECT_FALSE(std::filesystem::exists(user)) << "reading creates nothing";
    clickMenuItem(window->menuStoreConfig);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(readFile(user),
              "[Setting]\nLev30k=30\nPregain=2\nSepLight=0\nSepRight=0\nRecDevNum=0\nPlayDevNum=0\n");
    EXPECT_EQ(readFile(beside), "[Setting]\nLev30k=30\nPregain=2\n");
}

// ---- Program entry ----

TEST_F(WindowTest, FailureWhileBuildingShowsErrorAndEndsWithZero) {
    script.decoderThrows = true;
    WindowOptions options;
    options.settingsPath = settingsPath();
    options.audio = fakeAudio(script);
    options.showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
    EXPECT_EQ(runMainWindow(std::move(options)), 0);
    EXPECT_EQ(errors, (std::vector<std::string>{"out of memory while building the decoder"}));
    EXPECT_EQ(Quadmiraform, nullptr);
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible());
}

// The audio factory already sees the global set to this window, because the constructor assigns it
// first; the destructor clears it again.
TEST_F(WindowTest, GlobalIsSetBeforeStartUpWork) {
    TQuadmiraform* seen = nullptr;
    WindowOptions options;
    options.settingsPath = settingsPath();
    options.audio = [&](audio::WindowPort& port) {
        seen = Quadmiraform;
        EXPECT_EQ(static_cast<audio::WindowPort*>(seen), &port);
        return fakeAudio(script)(port);
    };
    window = std::make_unique<TQuadmiraform>(std::move(options));
    EXPECT_EQ(seen, window.get());
    EXPECT_EQ(Quadmiraform, window.get());
    window.reset();
    EXPECT_EQ(Quadmiraform, nullptr);
}

// The button starts streaming and close() stops it and releases the decoder. Destroying the window
// calls setStreaming(false) once more, so the log ends with a second "stop".
TEST_F(WindowTest, ProgramRunsUntilWindowClosedAndReturnsZero) {
    WindowOptions options;
    options.settingsPath = settingsPath();
    options.audio = fakeAudio(script);
    QTimer::singleShot(0, [] {
        ASSERT_NE(Quadmiraform, nullptr);
        QTest::mouseClick(Quadmiraform->btnStartStop, Qt::LeftButton);
        Quadmiraform->close();
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(runMainWindow(std::move(options)), 0);
    EXPECT_EQ(Log(script.log.begin() + 3, script.log.end()),
              (Log{"start", "stop", "releaseDecoder", "stop"}));
}

}  // namespace
}  // namespace quadmira::ui::testing
