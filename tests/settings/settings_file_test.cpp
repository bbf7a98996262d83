#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "settings/ini_file.h"
#include "tests/settings/temp_folder.h"

namespace quadmira::settings {
namespace {

using testing::readFile;
using testing::TempFolder;

TEST(SettingsPathTest, ReplacesOrAppendsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/quadmira", "/usr/bin/quadmira.ini"},
        {"/opt/q/quadmira.exe", "/opt/q/quadmira.ini"},
        {"/a.b/quadmira", "/a.b/quadmira.ini"},
        {"/x/quad.mira.bin", "/x/quad.mira.ini"},
    };
    for (const auto& [program, expected] : cases) EXPECT_EQ(settingsPathFor(program), expected) << program;
}

TEST(SettingsPathTest, RunningProgramIsThisTest) {
    EXPECT_EQ(runningProgramPath().filename(), "settings_tests");
}

TEST(SettingsFileTest, FreshFileHasTheSixKeysInOrder) {
    TempFolder folder;
    const auto path = folder.path() / "q.ini";
    writeSettings(path, StoredSettings{100, 1, 2, 8, -1, 5});
    EXPECT_EQ(readFile(path),
              "[Setting]\nLev30k=100\nSepLight=1\nSepRight=2\nPregain=8\nRecDevNum=-1\nPlayDevNum=5\n");
    EXPECT_EQ(readSettings(path), (StoredSettings{100, 1, 2, 8, -1, 5}));
}

// A disk with room for only part of the new file (here the file-size limit): the error names the path, the
// old file is left exactly as it was, with none of the six keys written, and no temporary file stays.
TEST(SettingsFileTest, FailureMidWayLeavesTheOldFileWhole) {
    TempFolder folder;
    const auto path = folder.path() / "q.ini";
    const std::string before = "; keep\r\n[Setting]\r\nLev30k=5\r\n";
    testing::writeFile(path, before);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = before.size() + 14;  // room for one more key line, not for five
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string message;
    try {
        writeSettings(path, StoredSettings{1, 2, 3, 4, 5, 6});
    } catch (const IniWriteError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace quadmira::settings
