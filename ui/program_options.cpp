/*
 * Parses both programs' command lines with QCommandLineParser. ProgramCommandLine holds the parser
 * with --help and --version; each parse function adds its program's own options, then calls parse,
 * which appends Qt's hidden options last and returns either an ending (exit code, text, stream) or
 * nothing, after which the caller reads its options from the same parser. parse must come after
 * all own options are added, because it registers Qt's options itself.
 */
#include "ui/program_options.h"

#include <QCommandLineParser>
#include <optional>
#include <utility>

namespace quadmira::ui {

namespace {

// QApplication's own options, taken out of the arguments by QApplication itself.
void addQtOptions(QCommandLineParser& parser) {
    // Declared so the parser accepts them instead of reporting an unknown option; these take a
    // value, like -platform offscreen, and are hidden from --help.
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
          "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These are flags without a value.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The options and the ends of a run that both programs share: the description, --help and --version (in
// that order, before the program's own options), usage errors, and Qt's options after all of them.
class ProgramCommandLine {
  public:
    ProgramCommandLine(const char* program, const QString& description) : program_(QString::fromLatin1(program)) {
        parser_.setApplicationDescription(description);
        // Qt's options are single-dash words (-platform offscreen), so ours are read as words too.
        parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser_.addOptions({help_, version_});
    }

    QCommandLineParser& parser() { return parser_; }

    // Parses `arguments` (with Qt's options added last): the end of the run here, if --help, --version or a
    // usage error makes one.
    std::optional<CommandLine> parse(const QStringList& arguments) {
        addQtOptions(parser_);
        const QString tryHelp = QStringLiteral("Try '%1 --help'.\n").arg(program_);
        // An unknown option or a missing value gives exit code 2, the parser's message and the
        // hint, on standard error.
        if (!parser_.parse(arguments))
            return ending(kUsageExitCode, QStringLiteral("%1: %2\n").arg(program_, parser_.errorText()) + tryHelp,
                          true);
        // QCommandLineParser takes the first argument as the program's name, so any positional
        // argument left is extra; only the first is named.
        if (!parser_.positionalArguments().isEmpty())
            return ending(kUsageExitCode,
                          QStringLiteral("%1: unexpected argument '%2' (the program takes no files)\n")
                                  .arg(program_, parser_.positionalArguments().constFirst()) +
                              tryHelp,
                          true);
        // --help wins over --version when both are given, and both win over the program's own
        // options.
        if (parser_.isSet(help_)) {
            // Without a QApplication yet, Qt cannot know the program's name.
            QString text = parser_.helpText();
            // The placeholder stands where the program's name belongs in Qt's usage line.
            text.replace(QStringLiteral("<executable_name>"), program_);
            return ending(0, text, false);
        }
        if (parser_.isSet(version_))
            return ending(0, QStringLiteral("%1 %2\n").arg(program_, QStringLiteral(QUADMIRA_VERSION)), false);
        return std::nullopt;
    }

  private:
    // exitCode being set marks the run as over; isError picks standard error over standard output.
    static CommandLine ending(int code, const QString& text, bool isError) {
        CommandLine result;
        result.exitCode = code;
        result.output = text.toStdString();
        result.outputIsError = isError;
        return result;
    }

    QString program_;
    QCommandLineParser parser_;
    // -v is --version, not --verbose; verbose has only its long name.
    const QCommandLineOption help_{{QStringLiteral("h"), QStringLiteral("help")},
                                   QStringLiteral("Show this help and end.")};
    const QCommandLineOption version_{{QStringLiteral("v"), QStringLiteral("version")},
                                      QStringLiteral("Show the version and end.")};
};

QCommandLineOption verboseOption() {
    return QCommandLineOption(
        QStringLiteral("verbose"),
        QStringLiteral("Also print the sound libraries' and Qt's own messages while starting."));
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    ProgramCommandLine commandLine(
        "quadmira", QStringLiteral("Quadmira: decode CD-4 four-channel records live from a turntable."));
    const QCommandLineOption settingsPath(
        QStringLiteral("settings-path"),
        QStringLiteral("Print the settings file this program reads and Store config writes, and end."));
    const QCommandLineOption verbose = verboseOption();
    const QCommandLineOption correction(
        QStringLiteral("correction"),
        QStringLiteral("Decode with the measured correction in FILE (written by quadmira-cli calibrate "
                       "--write-correction); the title then says so."),
        QStringLiteral("FILE"));
    QCommandLineParser& parser = commandLine.parser();
    parser.addOptions({settingsPath, verbose, correction});
    // Help, version or a usage error ends here; otherwise the options are read back from the same
    // parser.
    if (std::optional<CommandLine> end = commandLine.parse(arguments)) return *end;

    CommandLine result;
    result.options.verbose = parser.isSet(verbose);
    result.options.printSettingsPath = parser.isSet(settingsPath);
    // value() is empty when --correction is absent, which ProgramOptions reads as no correction.
    result.options.correctionPath = parser.value(correction).toStdString();
    return result;
}

MonitorCommandLine parseMonitorCommandLine(const QStringList& arguments) {
    ProgramCommandLine commandLine(
        "quadmira-monitor",
        QStringLiteral("Quadmira carrier monitor: a live view of the 30 kHz carrier for setting up a pickup. It "
                       "uses the capture device, threshold and pre-gain of quadmira's settings."));
    const QCommandLineOption verbose = verboseOption();
    commandLine.parser().addOption(verbose);

    MonitorCommandLine result;
    if (std::optional<CommandLine> end = commandLine.parse(arguments)) {
        // Only end is filled; verbose stays false.
        result.end = std::move(*end);
        return result;
    }
    result.verbose = commandLine.parser().isSet(verbose);
    return result;
}

}  // namespace quadmira::ui
