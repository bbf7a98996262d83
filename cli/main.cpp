// quadmira-cli: the command-line front of the decoder. Subcommands register themselves (commands.h).
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "files/printable.h"

namespace quadmira::cli {
namespace {
int g_exitCode = 0;

// An argument that CLI11 took for an unknown option but that is likely a file name beginning with a dash.
std::string dashedNameIn(const std::string& message, int argc, char** argv) {
    bool afterDashes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") afterDashes = true;
        if (afterDashes || a.size() < 2 || a[0] != '-' || a.rfind("--", 0) == 0) continue;
        if (message.find(std::string(a)) != std::string::npos) return std::string(a);
    }
    return {};
}

}  // namespace
void setExitCode(int code) {
    g_exitCode = code;
}
int exitCode() {
    return g_exitCode;
}
}  // namespace quadmira::cli

int main(int argc, char** argv) {
    quadmira::cli::handOverAudioCommands(argc, argv);
    // A write past a file-size limit must come back as an error we report, not kill us with a partial file.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"quadmira-cli: decode CD-4 quadraphonic recordings into four channels"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quadmira-cli " QUADMIRA_VERSION);
    quadmira::cli::addDecodeCommand(app);
    quadmira::cli::addTestSignalCommand(app);
    quadmira::cli::addEncodeCommand(app);
    quadmira::cli::addCalibrateCommand(app);
    quadmira::cli::addSeparationCommand(app);
    quadmira::cli::addDevicesCommand(app);
    quadmira::cli::addLiveCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        // Every usage error exits with the one usage code, whatever CLI11's own numbering.
        const std::string message = e.what();
        std::fprintf(stderr, "quadmira-cli: %s\n", quadmira::files::printable(message).c_str());
        const std::string dashed = quadmira::cli::dashedNameIn(message, argc, argv);
        if (!dashed.empty()) {
            const std::string name = quadmira::files::printable(dashed);
            std::fprintf(stderr,
                         "If %s is a file, put -- before the file names (quadmira-cli decode -- %s OUT.wav) "
                         "or write it as ./%s\n",
                         name.c_str(), name.c_str(), name.c_str());
        }
        std::fprintf(stderr, "Run with --help for more information.\n");
        return quadmira::cli::kUsageExit;
    }
    return quadmira::cli::exitCode();
}
