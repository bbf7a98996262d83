#pragma once
// The program's entry, apart from creating the QApplication: builds the main window, runs the event loop
// and always ends with exit code 0.
#include <QApplication>
#include <memory>

#include "ui/QuadmiraUnit.h"

namespace quadmira::ui {

// Needs a QApplication. A failure while the window is built is shown with options.showError (a message
// box when empty) and ends the run; no window is shown then. Returns 0 on every path.
int runMainWindow(WindowOptions options);

// True when Qt has somewhere to show a window: a platform chosen explicitly, an X display or Wayland.
bool displayAvailable();

// The exit code when the window cannot be shown (no display named, or none answering).
inline constexpr int kNoDisplayExitCode = 1;

// Creates the QApplication. When Qt cannot reach the display (DISPLAY or WAYLAND_DISPLAY set, but nothing
// answers), Qt would abort: instead this prints one line naming the display and ends the process with
// kNoDisplayExitCode. Qt's messages while starting are printed only when `verbose` (or after a good start).
// `programName` begins that line.
std::unique_ptr<QApplication> openApplication(int& argc, char** argv, bool verbose,
                                              const char* programName = "quadmira");

}  // namespace quadmira::ui
