#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "tests/settings/temp_folder.h"
#include "settings/ini_file.h"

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

// A write that fails half way (here the file-size limit stops the fourth key): the keys before it are in
// the file, the error names the path, and the keys after it are not written.
TEST(SettingsFileTest, FailureMidWayKeepsEarlierKeysAndSkipsTheRest) {
    TempFolder folder;
    const auto path = folder.path() / "q.ini";
    // "[Setting]\nLev30k=1\nSepLight=2\nSepRight=3\n" is 41 bytes; with "Pregain=4\n" it would be 51.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 45;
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
    EXPECT_EQ(readFile(path), "[Setting]\nLev30k=1\nSepLight=2\nSepRight=3\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace quadmira::settings
