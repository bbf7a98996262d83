#pragma once
// Runs the real quadmira-cli binary (its path comes from the test target as QUADMIRA_CLI_PATH) through
// the shell, as a user would, and captures what it printed.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/files/test_audio.h"

namespace quadmira::testing {

struct CliRun {
    int exitCode = -1;  // the process's exit status, or 1000 + the signal that ended it
    std::string out, err;
};

// `s` as one single-quoted shell word.
inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `program` with `args`; `prefix` runs before it in the same shell (e.g. ulimit).
inline CliRun runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& prefix = "") {
    ScratchDir io;
    std::string cmd = prefix;
    cmd += " exec ";
    cmd += shellQuoted(program);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += shellQuoted(a);
    }
    cmd += " >";
    cmd += shellQuoted((io / "out").string());
    cmd += " 2>";
    cmd += shellQuoted((io / "err").string());
    std::string shell = "/bin/sh -c ";
    shell += shellQuoted(cmd);
    const int status = std::system(shell.c_str());
    CliRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.out = readText(io / "out");
    r.err = readText(io / "err");
    return r;
}

// Runs quadmira-cli with `args`; `prefix` runs before it in the same shell (e.g. ulimit).
inline CliRun runCli(const std::vector<std::string>& args, const std::string& prefix = "") {
    return runProgram(QUADMIRA_CLI_PATH, args, prefix);
}

}  // namespace quadmira::testing
