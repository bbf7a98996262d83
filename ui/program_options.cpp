#include "ui/program_options.h"

#include <QCommandLineParser>

namespace quadmira::ui {

namespace {

// QApplication's own options, taken out of the arguments by QApplication itself.
void addQtOptions(QCommandLineParser& parser) {
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
          "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

CommandLine ending(int code, const QString& text, bool isError) {
    CommandLine result;
    result.exitCode = code;
    result.output = text.toStdString();
    result.outputIsError = isError;
    return result;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quadmira: decode CD-4 four-channel records live from a turntable."));
    // Qt's options are single-dash words (-platform offscreen), so ours are read as words too.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    const QCommandLineOption settingsPath(
        QStringLiteral("settings-path"),
        QStringLiteral("Print the settings file this program reads and Store config writes, and end."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Also print the sound libraries' and Qt's own messages while starting."));
    const QCommandLineOption correction(
        QStringLiteral("correction"),
        QStringLiteral("Decode with the measured correction in FILE (written by quadmira-cli calibrate "
                       "--write-correction); the title then says so."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, settingsPath, verbose, correction});

    addQtOptions(parser);

    CommandLine result;
    const auto end = [](int code, const QString& text, bool isError) { return ending(code, text, isError); };
    if (!parser.parse(arguments))
        return end(kUsageExitCode,
                   QStringLiteral("quadmira: %1\nTry 'quadmira --help'.\n").arg(parser.errorText()), true);
    if (!parser.positionalArguments().isEmpty())
        return end(
            kUsageExitCode,
            QStringLiteral(
                "quadmira: unexpected argument '%1' (the program takes no files)\nTry 'quadmira --help'.\n")
                .arg(parser.positionalArguments().constFirst()),
            true);
    if (parser.isSet(help)) {
        // Without a QApplication yet, Qt cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("quadmira"));
        return end(0, text, false);
    }
    if (parser.isSet(version))
        return end(0, QStringLiteral("quadmira %1\n").arg(QStringLiteral(QUADMIRA_VERSION)), false);
    result.options.verbose = parser.isSet(verbose);
    result.options.printSettingsPath = parser.isSet(settingsPath);
    result.options.correctionPath = parser.value(correction).toStdString();
    return result;
}

MonitorCommandLine parseMonitorCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Quadmira carrier monitor: a live view of the 30 kHz carrier for setting up a pickup. It uses the "
        "capture device, threshold and pre-gain of quadmira's settings."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("Also print the sound libraries' and Qt's own messages while starting."));
    parser.addOptions({help, version, verbose});
    addQtOptions(parser);

    MonitorCommandLine result;
    const auto end = [&](int code, const QString& text, bool isError) {
        result.end = ending(code, text, isError);
        return result;
    };
    if (!parser.parse(arguments))
        return end(kUsageExitCode,
                   QStringLiteral("quadmira-monitor: %1\nTry 'quadmira-monitor --help'.\n").arg(parser.errorText()),
                   true);
    if (!parser.positionalArguments().isEmpty())
        return end(kUsageExitCode,
                   QStringLiteral("quadmira-monitor: unexpected argument '%1' (the program takes no files)\n"
                                  "Try 'quadmira-monitor --help'.\n")
                       .arg(parser.positionalArguments().constFirst()),
                   true);
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("quadmira-monitor"));
        return end(0, text, false);
    }
    if (parser.isSet(version))
        return end(0, QStringLiteral("quadmira-monitor %1\n").arg(QStringLiteral(QUADMIRA_VERSION)), false);
    result.verbose = parser.isSet(verbose);
    return result;
}

}  // namespace quadmira::ui
