/*
 * Checks that --version exits 0 and prints the program name and the built-in QUADMIRA_VERSION.
 */
#include <gtest/gtest.h>

#include "tests/cli/cli_run.h"

namespace quadmira {
namespace {

TEST(CliVersion, PrintsNameAndVersion) {
    const testing::CliRun run = testing::runCli({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "quadmira-cli " QUADMIRA_VERSION "\n");
}

}  // namespace
}  // namespace quadmira
