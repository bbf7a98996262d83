// The program's command line and its start without a reachable display, run as a user would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/settings/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;  // -1: killed by a signal, or still running after the time limit
    std::string out;
    std::string err;
};

using quadmira::settings::testing::TempFolder;
const auto& slurp = quadmira::settings::testing::readFile;


// Runs `program` with `args` and this process's environment changed by `env` ("" unsets a variable).
ProgramRun run(const fs::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
    TempFolder folder;
    const fs::path out = folder.path() / "out", err = folder.path() / "err";
    std::vector<std::string> environment;
    // Keeps each inherited entry whose name, the text before the first '=', is not a key of `env`.
    // An overridden or unset variable is dropped here whatever its inherited value: with env
    // {DISPLAY: ""}, an inherited DISPLAY=:0 is removed.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    // Adds the overrides. An empty value means "unset", so it is left out entirely rather than
    // passed as an empty variable.
    for (const auto& [name, value] : env)
        if (!value.empty()) environment.push_back(name + "=" + value);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // argp and envp point into the strings held by argv and environment, so those vectors must not
    // change after this. Both arrays end with the null pointer that posix_spawn requires.
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    for (auto& e : environment) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 go to the two files, truncating any earlier content;
    // standard input is inherited from this process.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProgramRun result;
    pid_t pid = -1;
    // posix_spawn takes the path as given, with no PATH search, so the program must be named by
    // its full or relative path.
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns the default result: exitCode -1 and empty output, which the tests'
    // comparisons then report.
    if (spawned != 0) return result;
    int status = 0;
    // Polls every 20 ms for up to 30 s. A child still alive then is killed with SIGKILL and
    // reaped, and status is set to -1 so that exitCode stays -1.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only a normal exit sets exitCode. Death by a signal, where WIFEXITED is false, also leaves
    // -1.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    // The files are read only after the child has ended, so they hold everything it wrote.
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

// Both spellings must print exactly one line, the name and the build's version, and exit with 0.
TEST(ProgramTest, VersionAndHelp) {
    for (const char* flag : {"--version", "-v"}) {
        const ProgramRun r = run(QUADMIRA_PROGRAM, {flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        EXPECT_EQ(r.out, "quadmira " QUADMIRA_VERSION "\n") << flag;
    }
    // Only substrings of the help text are checked, so the surrounding wording may change freely.
    const ProgramRun help = run(QUADMIRA_PROGRAM, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--settings-path"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Usage: quadmira"), std::string::npos) << help.out;
    // Qt's own options still reach Qt.
    EXPECT_EQ(run(QUADMIRA_PROGRAM, {"-platform", "offscreen", "--version"}).exitCode, 0);
}

// An unknown option and a stray positional argument are both usage errors. Each must give exit
// code 2, point to --help on standard error, and print nothing on standard output.
TEST(ProgramTest, UsageErrorsSaySoWithExitCode2) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"record.wav"}}) {
        const ProgramRun r = run(QUADMIRA_PROGRAM, args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("quadmira --help"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A correction file that cannot be used ends the start with its name, line and reason, before any window
// (no display is needed to see it).
TEST(ProgramTest, UnusableCorrectionFileIsAUsageError) {
    TempFolder folder;
    const fs::path bad = folder.path() / "bad.ini";
    std::ofstream(bad) << "[quadmira-correction]\nversion = 3\n";
    // An empty value makes run unset the variable, so no display is reachable. The exact messages
    // expected below show that the file is checked before any window is tried.
    const std::map<std::string, std::string> noDisplay = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Covers both spellings of the option, a separate argument and "--correction=", and two
    // failures: an unsupported version and a missing file. The whole of standard error is
    // compared, not a substring.
    for (const Case& c : {Case{{"--correction", bad.string()},
                               "quadmira: " + bad.string() +
                                   ": line 2: version 3 is not supported (this program reads version 1)\n"},
                          Case{{"--correction=" + (folder.path() / "none.ini").string()},
                               "quadmira: " + (folder.path() / "none.ini").string() + ": no such file\n"}}) {
        const ProgramRun r = run(QUADMIRA_PROGRAM, c.args, noDisplay);
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
    // --correction with no file after it is a usage error, like an unknown option.
    const ProgramRun missing = run(QUADMIRA_PROGRAM, {"--correction"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("quadmira --help"), std::string::npos) << missing.err;
    const ProgramRun help = run(QUADMIRA_PROGRAM, {"--help"});
    EXPECT_NE(help.out.find("--correction <FILE>"), std::string::npos) << help.out;
}

// A copy of the program in a writable folder keeps its settings beside it, and says so.
TEST(ProgramTest, SettingsPathOfACopyIsBesideIt) {
    TempFolder folder;
    // The copy sits in a folder the test can write to, which is the case where settings are kept
    // beside the program.
    fs::copy_file(QUADMIRA_PROGRAM, folder.path() / "quadmira");
    // XDG_CONFIG_HOME points at a folder that does not exist, so the printed path can only be the
    // one beside the copy.
    const ProgramRun r =
        run(folder.path() / "quadmira", {"--settings-path"}, {{"XDG_CONFIG_HOME", "/nonexistent"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, (folder.path() / "quadmira.ini").string() + "\n");
    EXPECT_FALSE(fs::exists(folder.path() / "quadmira.ini")) << "printing the path creates nothing";
}

// A display number with no X server behind it (no socket, no lock file).
std::string unusedDisplay() {
    // Tries :99 up to :999 and takes the first number that has neither the X socket under
    // /tmp/.X11-unix nor a lock file in /tmp. If every number is taken, :999 is returned anyway.
    for (int n = 99; n < 1000; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
    return ":999";
}

// The display is dead and the Wayland and platform overrides are unset. The program must exit with
// 1 and write exactly one line on standard error, naming DISPLAY's value and hinting at --verbose.
TEST(ProgramTest, UnreachableDisplayIsOneLineAndAFailure) {
    const std::string display = unusedDisplay();
    const ProgramRun r =
        run(QUADMIRA_PROGRAM, {}, {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "quadmira: cannot open the window: no display answers at DISPLAY=" + display +
                         " (--verbose shows Qt's messages)\n");
    EXPECT_EQ(r.out, "");
}

// With --verbose, Qt's own messages come first. The program's line, now without the --verbose
// hint, must be the last thing on standard error.
TEST(ProgramTest, VerboseAlsoShowsQtsOwnMessages) {
    const std::string display = unusedDisplay();
    const ProgramRun r = run(QUADMIRA_PROGRAM, {"--verbose"},
                             {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("could not connect to display"), std::string::npos) << r.err;
    const std::string last =
        "quadmira: cannot open the window: no display answers at DISPLAY=" + display + "\n";
    // Checked first so that the substr below cannot throw on an error text shorter than the
    // expected line.
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

// No display variable at all must also exit with 1; only the phrase is checked here.
TEST(ProgramTest, NoDisplayAtAllIsAFailureToo) {
    const ProgramRun r =
        run(QUADMIRA_PROGRAM, {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
}

// The carrier monitor's command line and start: the same conventions as the main program's.
TEST(MonitorProgramTest, CommandLineAndMissingDisplay) {
    // Two environments: one with no display variables at all, and one with a DISPLAY that has no
    // server behind it.
    const std::map<std::string, std::string> noDisplay = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const std::map<std::string, std::string> deadDisplay = {
        {"DISPLAY", unusedDisplay()}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        std::string outHas;  // "" : nothing on standard output
        std::string errHas;  // "" : nothing on standard error
    };
    // For each case the exit code is compared, and each stream is checked to be either empty or to
    // contain the given text.
    const Case cases[] = {
        {{"--version"}, noDisplay, 0, "quadmira-monitor " QUADMIRA_VERSION "\n", ""},
        {{"--help"}, noDisplay, 0, "Usage: quadmira-monitor", ""},
        {{"--bogus"}, noDisplay, 2, "", "Try 'quadmira-monitor --help'."},
        {{"record.wav"}, noDisplay, 2, "", "unexpected argument 'record.wav'"},
        // No window can be shown: a failure, said in one line, never an exit code of 0.
        {{}, noDisplay, 1, "", "quadmira-monitor: no display"},
        {{}, deadDisplay, 1, "", "quadmira-monitor: cannot open the window: no display answers at DISPLAY="},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(QUADMIRA_MONITOR_PROGRAM, c.args, c.env);
        // Labels the failure messages; a case with no arguments has no args[0] to print.
        const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
        if (c.outHas.empty())
            EXPECT_EQ(r.out, "") << what;
        else
            EXPECT_NE(r.out.find(c.outHas), std::string::npos) << what << ": " << r.out;
        if (c.errHas.empty())
            EXPECT_EQ(r.err, "") << what;
        else
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << what << ": " << r.err;
    }
}

}  // namespace
