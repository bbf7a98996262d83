// quadmira-cli: the command-line front of the decoder. Subcommands register themselves (commands.h).
#include <csignal>

#include "cli/commands.h"

namespace quadmira::cli {
namespace {
int g_exitCode = 0;
}
void setExitCode(int code) {
    g_exitCode = code;
}
int exitCode() {
    return g_exitCode;
}
}  // namespace quadmira::cli

int main(int argc, char** argv) {
    // A write past a file-size limit must come back as an error we report, not kill us with a partial file.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"quadmira-cli: decode CD-4 quadraphonic recordings into four channels"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quadmira-cli " QUADMIRA_VERSION);
    quadmira::cli::addDecodeCommand(app);
    quadmira::cli::addTestSignalCommand(app);
    quadmira::cli::addEncodeCommand(app);
    quadmira::cli::addCalibrateCommand(app);

    CLI11_PARSE(app, argc, argv);
    return quadmira::cli::exitCode();
}
