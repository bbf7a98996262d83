#pragma once
// Builds the main window on Qt's offscreen platform with a fake audio side, a settings file in a fresh
// folder and the error box replaced by a list of messages; plus helpers that act as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "tests/settings/temp_folder.h"
#include "tests/ui/fake_audio_link.h"
#include "ui/QuadmiraUnit.h"

namespace quadmira::ui::testing {

// Processes events until `done` holds; false after a generous time-out.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

using settings::testing::readFile;
using settings::testing::TempFolder;
using settings::testing::writeFile;


class WindowTest : public ::testing::Test {
  protected:
    std::filesystem::path settingsPath() const { return folder.path() / "quadmira.ini"; }

    TQuadmiraform& open(std::optional<decoder::SumCorrection> correction = std::nullopt,
                        std::array<int, 2> correctionSeparation = {}) {
        WindowOptions options;
        options.settingsPath = settingsPath();
        options.correction = std::move(correction);
        options.correctionSeparation = correctionSeparation;
        options.audio = fakeAudio(script);
        options.showError = [this](const QString& message) { errors.push_back(message.toStdString()); };
        window = std::make_unique<TQuadmiraform>(std::move(options));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    void TearDown() override { window.reset(); }

    // Opens File and clicks the item, as the user does with the mouse.
    void clickMenuItem(QAction* item) {
        QMenuBar* bar = window->MainMenu1;
        QMenu* menu = window->File1;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        QCoreApplication::processEvents();
        if (menu->isVisible()) {  // a disabled item keeps the menu open
            QTest::keyClick(menu, Qt::Key_Escape);
            waitFor([&] { return !menu->isVisible(); });
        }
        QCoreApplication::processEvents();
    }

    // Opens the drop-down list and clicks item n in it.
    void pickFromList(QComboBox* list, int n) {
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->width() - 6, list->height() / 2));
        QAbstractItemView* view = list->view();
        ASSERT_TRUE(waitFor([&] { return view->isVisible(); })) << "the list did not drop down";
        const QRect item = view->visualRect(view->model()->index(n, 0));
        // The list ignores a release that comes right after it dropped down (a click that opened it).
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QTest::mouseMove(view->viewport(), item.center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(waitFor([&] { return !view->isVisible(); }));
    }

    TempFolder folder;
    FakeAudioScript script;
    std::vector<std::string> errors;
    std::unique_ptr<TQuadmiraform> window;
};

}  // namespace quadmira::ui::testing
