/*
 * Tests where the settings file is placed and how the two candidate files are read and written.
 * locateSettings chooses the file beside the program when its folder counts as writable; otherwise
 * it uses a per-user file under an absolute XDG_CONFIG_HOME or HOME/.config, and the file beside
 * the program becomes its starting point. environment() supplies a fixed answer to the writability
 * question, so the cases never depend on the real file system. PerUserSettingsTest places a fake
 * program in a temporary bin folder with its config folder next to it. Its tests check the
 * key-by-key merge on reading, that only the per-user file is written, and that each error names
 * the path involved.
 */
#include "settings/settings_location.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/ini_file.h"
#include "tests/settings/temp_folder.h"

namespace quadmira::settings {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Tests run as root, for whom every folder is writable: whether the program's folder is writable is told
// to the rule instead.
SettingsEnvironment environment(bool programFolderWritable, std::string xdg, std::string home) {
    SettingsEnvironment e;
    e.xdgConfigHome = std::move(xdg);
    e.home = std::move(home);
    // The lambda ignores the folder it is asked about and returns the captured answer, so each
    // case sets the program folder's writability directly.
    e.folderWritable = [programFolderWritable](const fs::path&) { return programFolderWritable; };
    return e;
}

// Worked cases for /opt/q/quadmira that is not writable. XDG "/x" gives /x/quadmira/quadmira.ini.
// An empty or relative XDG falls back to HOME and gives /home/u/.config/quadmira/quadmira.ini. In
// each of these, /opt/q/quadmira.ini is the starting point. With neither XDG nor HOME set, the
// file beside the program is kept and there is no starting point.
TEST(SettingsLocationTest, BesideTheProgramWhenWritableElsePerUser) {
    struct Case {
        bool writable;
        const char* xdg;
        const char* home;
        const char* file;
        const char* startingPoint;
    };
    const Case cases[] = {
        {true, "/x", "/home/u", "/opt/q/quadmira.ini", ""},
        {false, "/x", "/home/u", "/x/quadmira/quadmira.ini", "/opt/q/quadmira.ini"},
        {false, "", "/home/u", "/home/u/.config/quadmira/quadmira.ini", "/opt/q/quadmira.ini"},
        {false, "relative/cfg", "/home/u", "/home/u/.config/quadmira/quadmira.ini", "/opt/q/quadmira.ini"},
        {false, "", "", "/opt/q/quadmira.ini", ""},  // nowhere else: Store config will name the error
    };
    for (const Case& c : cases) {
        const SettingsLocation location =
            locateSettings("/opt/q/quadmira", environment(c.writable, c.xdg, c.home));
        EXPECT_EQ(location.file, c.file) << c.writable << ' ' << c.xdg << ' ' << c.home;
        EXPECT_EQ(location.startingPoint, c.startingPoint) << c.writable << ' ' << c.xdg << ' ' << c.home;
    }
}

// Uses the process's real writability check on a temporary folder this test owns, so the file
// beside the program is chosen.
TEST(SettingsLocationTest, TheRealCheckSeesAWritableFolder) {
    TempFolder folder;
    EXPECT_EQ(locateSettings(folder.path() / "quadmira", SettingsEnvironment::ofThisProcess()).file,
              folder.path() / "quadmira.ini");
}

// An installed program: a fake program folder that counts as not writable, the per-user folder in a fresh
// XDG_CONFIG_HOME.
class PerUserSettingsTest : public ::testing::Test {
  protected:
    // The config folder is an absolute path inside the temporary folder, so HOME's value never
    // matters here and the per-user file always lands under folder/config.
    PerUserSettingsTest() {
        fs::create_directory(folder.path() / "bin");
        location = locateSettings(folder.path() / "bin" / "quadmira",
                                  environment(false, (folder.path() / "config").string(), "/nonexistent"));
    }
    fs::path beside() const { return folder.path() / "bin" / "quadmira.ini"; }
    fs::path user() const { return folder.path() / "config" / "quadmira" / "quadmira.ini"; }

    TempFolder folder;
    SettingsLocation location;
};

TEST_F(PerUserSettingsTest, NeitherFile) {
    ASSERT_EQ(location.file, user());
    // With neither file present, reading gives a default-constructed StoredSettings.
    EXPECT_EQ(readSettings(location), StoredSettings{});
    writeSettings(location, StoredSettings{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(readFile(user()),
              "[Setting]\nLev30k=1\nSepLight=2\nSepRight=3\nPregain=4\nRecDevNum=5\nPlayDevNum=6\n");
    EXPECT_FALSE(fs::exists(beside()));
    // Both folders that writeSettings had to create, config/quadmira and config, must be
    // owner-only (rwx for the owner, nothing for anyone else).
    for (const fs::path& made : {user().parent_path(), user().parent_path().parent_path()})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

TEST_F(PerUserSettingsTest, OnlyTheFileBesideTheProgramIsTheStartingPoint) {
    writeFile(beside(),
              "; set up for this turntable\r\n[Setting]\r\nLev30k=40\r\nPregain=3\r\n[Other]\r\nx=1\r\n");
    const std::string besideBefore = readFile(beside());
    // Keys missing from the file read as 0, so Lev30k=40 and Pregain=3 give {40, 0, 0, 3, 0, 0}.
    EXPECT_EQ(readSettings(location), (StoredSettings{40, 0, 0, 3, 0, 0}));

    writeSettings(location, StoredSettings{41, 2, 3, 4, 5, 6});
    // The new file copies the starting point: its comment, CRLF endings, key order and the [Other]
    // section. Lev30k and Pregain are updated in place, and the four missing keys are appended at
    // the end of [Setting].
    EXPECT_EQ(
        readFile(user()),
        "; set up for this turntable\r\n[Setting]\r\nLev30k=41\r\nPregain=4\r\nSepLight=2\r\nSepRight=3\r\n"
        "RecDevNum=5\r\nPlayDevNum=6\r\n[Other]\r\nx=1\r\n");
    EXPECT_EQ(readFile(beside()), besideBefore) << "the file beside the program is only read";
    EXPECT_EQ(readSettings(location), (StoredSettings{41, 2, 3, 4, 5, 6}));
}

TEST_F(PerUserSettingsTest, ThePerUserFileWinsKeyByKey) {
    writeFile(beside(), "[Setting]\nLev30k=40\nPregain=3\nRecDevNum=1\n");
    fs::create_directories(user().parent_path());
    writeFile(user(), "[Setting]\nLev30k=7\nPregain=abc\n");
    // Lev30k=7 from the per-user file beats 40. The unparsable Pregain=abc reads as 0 rather than
    // falling back to the 3 beside the program. RecDevNum=1 comes only from the file beside the
    // program.
    EXPECT_EQ(readSettings(location), (StoredSettings{7, 0, 0, 0, 1, 0}));

    writeSettings(location, StoredSettings{8, 0, 0, 2, 1, 0});
    // The per-user file is now the starting point, so its order (Lev30k, Pregain) and its LF
    // endings are kept, and the remaining keys follow.
    EXPECT_EQ(readFile(user()),
              "[Setting]\nLev30k=8\nPregain=2\nSepLight=0\nSepRight=0\nRecDevNum=1\nPlayDevNum=0\n");
    EXPECT_EQ(readFile(beside()), "[Setting]\nLev30k=40\nPregain=3\nRecDevNum=1\n");
}

TEST_F(PerUserSettingsTest, AnUnusableFileIsReportedAndTheOtherStillCounts) {
    writeFile(beside(), "[Setting]\nSepLight=30\n");
    fs::create_directories(user().parent_path());
    // The per-user path exists but cannot be read or written as a file. The read reports the
    // problem and still returns SepLight=30 from the file beside the program, while the write
    // throws.
    fs::create_directory(user());  // a folder where the file should be
    std::string problem;
    EXPECT_EQ(readSettings(location, &problem), (StoredSettings{0, 30, 0, 0, 0, 0}));
    EXPECT_NE(problem.find(user().string()), std::string::npos) << problem;
    EXPECT_THROW(writeSettings(location, StoredSettings{}), IniWriteError);
}

TEST_F(PerUserSettingsTest, AFolderThatCannotBeMadeIsNamed) {
    // A plain file at folder/config prevents config/quadmira from being created, and the error
    // must still name the per-user file's path.
    writeFile(folder.path() / "config", "a file where the folder should be");
    try {
        writeSettings(location, StoredSettings{});
        FAIL() << "no error";
    } catch (const IniWriteError& e) {
        EXPECT_NE(std::string(e.what()).find(user().string()), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quadmira::settings
