#pragma once
// The command line of the program quadmira. The window's controls take no options; these are for finding
// one's way around an installation, for diagnosing a start, and for a measured correction of the decode.
#include <QStringList>
#include <optional>
#include <string>

namespace quadmira::ui {

struct ProgramOptions {
    bool verbose = false;            // --verbose: the sound libraries' and Qt's start-up messages too
    bool printSettingsPath = false;  // --settings-path: print the settings file used, and end
    std::string correctionPath;      // --correction FILE: the measured correction to decode with; empty: none
};

// Either the options to run with, or the end of the run here: what to print (on standard output for
// --help and --version, on standard error for a usage error) and the exit code.
struct CommandLine {
    ProgramOptions options;
    std::optional<int> exitCode;
    std::string output;
    bool outputIsError = false;
};

inline constexpr int kUsageExitCode = 2;

// `arguments` as on the command line, the program's name first. Qt's own options (-platform, -style, ...)
// are accepted and left for QApplication. Needs no QApplication.
CommandLine parseCommandLine(const QStringList& arguments);

// The command line of quadmira-monitor: --help, --version, --verbose and Qt's own options; `end` as above.
struct MonitorCommandLine {
    bool verbose = false;
    CommandLine end;  // end.exitCode set: print end.output and exit
};
MonitorCommandLine parseMonitorCommandLine(const QStringList& arguments);

}  // namespace quadmira::ui
