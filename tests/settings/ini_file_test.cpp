/*
 * Tests the INI layer through real files in a TempFolder. readInteger runs on a table of file
 * contents, IniDocument must return unchanged text byte for byte, and loadIniFile must throw
 * IniReadError naming the file for a FIFO, a folder or a file over kMaxIniFileBytes. writeInteger
 * must change only the one key line, keep line ends, comments and other sections, and leave no
 * entry but the file in the folder. When writing cannot succeed it must throw IniWriteError naming
 * the path and leave the existing content as it was.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/settings/temp_folder.h"

namespace quadmira::settings {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

struct ReadCase {
    const char* content;
    std::int32_t expected;
};

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, ReadsIntegerOrDefault) {
    TempFolder folder;
    const auto path = folder.path() / "a.ini";
    writeFile(path, GetParam().content);
    // Every case reads Setting/Lev30k with default 0, so an expected 0 marks a value that must be
    // rejected; the third case shows section and key matched regardless of case and spaces around
    // the value dropped.
    EXPECT_EQ(IniFile(path).readInteger("Setting", "Lev30k", 0), GetParam().expected) << GetParam().content;
}

// Values outside the int32 range, hex, trailing text, an empty value or a lone sign fall back to
// the default; so do keys before the header, in a comment or in another section. The last case has
// no final line end and the same key earlier in another section.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(ReadCase{"[Setting]\nLev30k=42\n", 42}, ReadCase{"[Setting]\r\nLev30k=42\r\n", 42},
                      ReadCase{"[setting]\nlev30K = -7 \n", -7}, ReadCase{"[Setting]\nLev30k=+5\n", 5},
                      ReadCase{"[Setting]\nLev30k=2147483647\n", 2147483647},
                      ReadCase{"[Setting]\nLev30k=-2147483648\n", -2147483647 - 1},
                      ReadCase{"[Setting]\nLev30k=2147483648\n", 0},
                      ReadCase{"[Setting]\nLev30k=-2147483649\n", 0},
                      ReadCase{"[Setting]\nLev30k=99999999999999999999\n", 0},
                      ReadCase{"[Setting]\nLev30k=abc\n", 0}, ReadCase{"[Setting]\nLev30k=12abc\n", 0},
                      ReadCase{"[Setting]\nLev30k=\n", 0}, ReadCase{"[Setting]\nLev30k=1 2\n", 0},
                      ReadCase{"[Setting]\nLev30k=-\n", 0}, ReadCase{"[Setting]\nLev30k=0x10\n", 0},
                      ReadCase{"[Other]\nLev30k=42\n", 0}, ReadCase{"Lev30k=42\n[Setting]\n", 0},
                      ReadCase{"[Setting]\n;Lev30k=42\n", 0},
                      ReadCase{"[Setting]\nPregain=3\n[Other]\nLev30k=42\n", 0},
                      ReadCase{"[Other]\nLev30k=1\n[Setting]\nLev30k=9", 9}));

TEST(IniFileTest, MissingFileReadsAsDefaultAndIsNotCreated) {
    TempFolder folder;
    const auto path = folder.path() / "none.ini";
    EXPECT_EQ(IniFile(path).readInteger("Setting", "Lev30k", 0), 0);
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Whatever the line ends, a byte-order mark or a missing last line end: unchanged text comes back byte for
// byte.
TEST(IniDocumentTest, TextComesBackByteForByte) {
    // Covers an empty text, a mark alone, lone CR, CRLF and LF mixed, a blank line, and a text
    // ending in CR or with no line end at all.
    for (const std::string text : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF[Setting]\r\nLev30k=1",
                                   "a\rb\r\nc\n\n\r\r\nd", "\r", "\n\r", "[Setting]\nLev30k=1\r"})
        EXPECT_EQ(IniDocument(text).text(), text) << text;
}

// A file that is there but cannot be used reads as all zeros, and says why, naming the file.
TEST(IniFileTest, UnusableFileIsReportedWhenRead) {
    TempFolder folder;
    const auto fifo = folder.path() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto large = folder.path() / "large.ini";
    // "[Setting]\nLev30k=5\n" is 19 bytes, so this file is kMaxIniFileBytes + 19 bytes, over the
    // limit.
    writeFile(large, "[Setting]\nLev30k=5\n" + std::string(kMaxIniFileBytes, '\n'));
    // The TempFolder itself serves as the folder case; each reason text must appear in the error
    // message.
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {fifo, "a FIFO, not a regular file"}, {large, "too large"}, {folder.path(), "a folder"}};
    for (const auto& [path, reason] : cases) {
        try {
            loadIniFile(path);
            ADD_FAILURE() << path << " was read";
        } catch (const IniReadError& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    // 19 + (kMaxIniFileBytes - 19) makes the file exactly kMaxIniFileBytes, the largest size still
    // accepted.
    writeFile(large, "[Setting]\nLev30k=5\n" + std::string(kMaxIniFileBytes - 19, '\n'));
    EXPECT_EQ(loadIniFile(large).value("Setting", "Lev30k"), "5") << "exactly the limit is still read";
}

struct WriteCase {
    const char* name;
    const char* before;  // nullptr: no file
    const char* after;
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, ChangesOnlyTheKeyLine) {
    TempFolder folder;
    const auto path = folder.path() / "a.ini";
    if (GetParam().before) writeFile(path, GetParam().before);
    // Every case writes Pregain=-3; the expected texts show the key spelled as given when
    // replacing "pregain = 7", the new line placed before the blank lines ending its section, and
    // an unterminated last line ended with the file's own CRLF.
    IniFile(path).writeInteger("Setting", "Pregain", -3);
    EXPECT_EQ(readFile(path), GetParam().after);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    ::testing::Values(WriteCase{"NewFile", nullptr, "[Setting]\nPregain=-3\n"},
                      WriteCase{"EmptyFile", "", "[Setting]\nPregain=-3\n"},
                      WriteCase{"ReplacesValueKeepsOthers",
                                "; my comment\n[Setting]\nLev30k=5\npregain = 7\nRecDevNum=1\n",
                                "; my comment\n[Setting]\nLev30k=5\nPregain=-3\nRecDevNum=1\n"},
                      WriteCase{"AddsToSectionBeforeBlankLines", "[Setting]\nLev30k=5\n\n[Other]\nx=1\n",
                                "[Setting]\nLev30k=5\nPregain=-3\n\n[Other]\nx=1\n"},
                      WriteCase{"AppendsSectionAfterUnterminatedLine", "[Other]\r\nx=1",
                                "[Other]\r\nx=1\r\n[Setting]\r\nPregain=-3\r\n"},
                      WriteCase{"KeyOfAnotherSectionUntouched", "[Other]\nPregain=1\n[Setting]\n",
                                "[Other]\nPregain=1\n[Setting]\nPregain=-3\n"},
                      WriteCase{"CrLfKept", "[Setting]\r\nPregain=1\r\n# note\r\n",
                                "[Setting]\r\nPregain=-3\r\n# note\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFileTest, FolderThatIsAFileGivesErrorNamingThePathAndLeavesNothing) {
    TempFolder folder;
    // A regular file stands where the path needs a folder, so the write cannot succeed.
    writeFile(folder.path() / "plain", "x");
    const auto path = folder.path() / "plain" / "a.ini";
    try {
        IniFile(path).writeInteger("Setting", "Lev30k", 1);
        FAIL() << "no error";
    } catch (const IniWriteError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    // The file in the way must be left as it was.
    EXPECT_EQ(readFile(folder.path() / "plain"), "x");
}

// Write into a read-only folder. Root may write anywhere, so then a child process gives up root first.
TEST(IniFileTest, ReadOnlyFolderGivesErrorNamingThePathAndKeepsTheFile) {
    TempFolder folder;
    const auto path = folder.path() / "a.ini";
    writeFile(path, "[Setting]\nLev30k=5\n");
    // Everyone loses write permission on the folder while the file stays writable, so only the
    // folder can block the write.
    std::filesystem::permissions(
        folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::permissions(path, std::filesystem::perms::all);

    const auto attempt = [&]() -> int {  // 0: error named the path; 1: wrong message; 2: no error
        try {
            IniFile(path).writeInteger("Setting", "Lev30k", 1);
            return 2;
        } catch (const IniWriteError& e) {
            return std::string(e.what()).find(path.string()) != std::string::npos ? 0 : 1;
        }
    };
    int result = -1;
    if (::geteuid() != 0) {
        result = attempt();
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit code 3 marks a failure to give up root, which fails the expectation of 0 below.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code to read, so it fails here.
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    }
    EXPECT_EQ(result, 0);
    // The refused write must leave the old content intact.
    EXPECT_EQ(readFile(path), "[Setting]\nLev30k=5\n");
}

}  // namespace
}  // namespace quadmira::settings
