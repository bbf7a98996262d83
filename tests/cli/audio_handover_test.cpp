// quadmira-cli hands `devices` and `live` over to quadmira-cli-audio and runs everything else itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_run.h"

namespace quadmira {
namespace {

TEST(AudioHandover, SoundCommandsRunInTheAudioProgramAndTheRestWithoutIt) {
    // Handed over: the live command's own options come from the program that runs it.
    const testing::CliRun help = testing::runCli({"live", "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("--capture"), std::string::npos) << help.out;
    const testing::CliRun usage = testing::runCli({"devices", "--no-such-option"});
    EXPECT_EQ(usage.exitCode, 2) << usage.err;

    // A quadmira-cli on its own (an incomplete installation): the other commands still run, and the sound
    // commands fail with a reason instead of a usage error or a crash.
    testing::ScratchDir dir;
    const std::filesystem::path alone = dir / "quadmira-cli";
    std::filesystem::copy_file(QUADMIRA_CLI_PATH, alone);
    const testing::CliRun version = testing::runProgram(alone.string(), {"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    const testing::CliRun signal = testing::runProgram(alone.string(), {"testsignal", (dir / "t.wav").string(),
                                                                        "--seconds", "1"});
    EXPECT_EQ(signal.exitCode, 0) << signal.err;
    for (const char* command : {"live", "devices"}) {
        SCOPED_TRACE(command);
        const testing::CliRun run = testing::runProgram(alone.string(), {command, "--help"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("cannot start quadmira-cli-audio"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(dir.path().string()), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace quadmira
