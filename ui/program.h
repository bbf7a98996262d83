#pragma once
// The program's entry, apart from creating the QApplication: builds the main window, runs the event loop
// and always ends with exit code 0.
#include "ui/QuadmiraUnit.h"

namespace quadmira::ui {

// Needs a QApplication. A failure while the window is built is shown with options.showError (a message
// box when empty) and ends the run; no window is shown then. Returns 0 on every path.
int runMainWindow(WindowOptions options);

// True when Qt has somewhere to show a window: a platform chosen explicitly, an X display or Wayland.
bool displayAvailable();

}  // namespace quadmira::ui
