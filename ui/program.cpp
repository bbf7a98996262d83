/*
 * Starts Qt and runs the main window: openApplication installs startMessage only while
 * QApplication is constructed, holding Qt's messages unless verbose and ending the process on a
 * fatal one, and runMainWindow builds the window, runs the event loop and tears the window down,
 * returning 0 on every path.
 */
#include "ui/program.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace quadmira::ui {

bool displayAvailable() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    // A non-empty QT_QPA_PLATFORM counts as a display too, for example an offscreen platform.
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

namespace {

bool g_verboseStart = false;
const char* g_programName = "quadmira";
std::vector<QString> g_heldMessages;

std::string displayNamed() {
    std::string named;
    // NAME=value pairs joined by ", " in this order, skipping unset or empty variables.
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        if (!named.empty()) named += ", ";
        named += name;
        named += "=";
        named += value;
    }
    return named;
}

// Qt's messages while QApplication starts. The fatal one is where Qt gives up on the display and would
// abort.
void startMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString line = qFormatLogMessage(type, context, message);
    if (g_verboseStart) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    } else {
        g_heldMessages.push_back(line);
    }
    if (type != QtFatalMsg) return;
    std::fprintf(stderr, "%s: cannot open the window: no display answers at %s%s\n", g_programName,
                 displayNamed().c_str(), g_verboseStart ? "" : " (--verbose shows Qt's messages)");
    std::fflush(stderr);
    // _Exit ends the process at once with this code, without atexit handlers or flushing other
    // streams, hence the fflush just before.
    std::_Exit(kNoDisplayExitCode);
}

}  // namespace

std::unique_ptr<QApplication> openApplication(int& argc, char** argv, bool verbose, const char* programName) {
    g_verboseStart = verbose;
    g_programName = programName;
    qInstallMessageHandler(&startMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    // The handler is removed right after construction; held lines are printed only now, after a
    // good start.
    qInstallMessageHandler(nullptr);
    for (const QString& line : g_heldMessages) std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    g_heldMessages.clear();
    return app;
}

int runMainWindow(WindowOptions options) {
    // Falls back to a message box; showError is copied first because options is moved into the
    // window below.
    if (!options.showError) options.showError = messageBoxPresenter();
    const ErrorPresenter showError = options.showError;

    std::unique_ptr<TQuadmiraform> window;
    try {
        window = std::make_unique<TQuadmiraform>(std::move(options));
    } catch (const std::exception& e) {
        Quadmiraform = nullptr;
        showError(QString::fromLocal8Bit(e.what()));
        return 0;
    } catch (...) {
        Quadmiraform = nullptr;
        showError(QStringLiteral("An unexpected error occurred."));
        return 0;
    }

    window->show();
    QApplication::exec();
    // Whichever way the loop ended (window closed or File > Close), the destructor stops streaming before
    // the controls are destroyed.
    window.reset();
    return 0;
}

}  // namespace quadmira::ui
