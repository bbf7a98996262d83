#include "ui/program.h"

#include <QApplication>
#include <cstdlib>
#include <exception>
#include <memory>

namespace quadmira::ui {

bool displayAvailable() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int runMainWindow(WindowOptions options) {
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
