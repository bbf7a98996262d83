// Settings files that are not what a settings file should be. Every case runs in a child process that is
// killed after a few seconds, so that a read that hangs (a FIFO, a device) fails the case instead of the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "tests/settings/temp_folder.h"

namespace quadmira::settings {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Runs `body` in a child process killed after `seconds`; returns the text the body returned (empty when all
// went well), or why the child did not finish.
std::string inChild(const std::function<std::string()>& body, unsigned seconds = 3) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        const std::string report = body();
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return report + "child killed by signal " + std::to_string(WTERMSIG(status)) +
               (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    return report;
}

std::string describe(const StoredSettings& s) {
    std::ostringstream out;
    out << s.lev30k << ',' << s.sepLight << ',' << s.sepRight << ',' << s.pregain << ',' << s.recDevNum << ','
        << s.playDevNum;
    return out.str();
}

std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

const StoredSettings kStored{1, 2, 3, 4, 5, 6};
const char* const kBom = "\xEF\xBB\xBF";

struct HostileCase {
    const char* name;
    // Makes the settings path inside `folder` and returns it.
    std::function<fs::path(const fs::path& folder)> make;
    StoredSettings expectRead;
    // Store config of kStored: the text then read through the path, or nullptr when the write must be
    // refused with an error naming the path.
    const char* expectWritten;
    // Further checks after the write; returns a complaint or "".
    std::function<std::string(const fs::path& folder, const fs::path& path)> after;
};

fs::path withContent(const fs::path& folder, const std::string& content) {
    writeFile(folder / "q.ini", content);
    return folder / "q.ini";
}

std::string unchangedLink(const fs::path& path, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return "the link was replaced; ";
    if (fs::read_symlink(path, ec) != target) return "the link points elsewhere; ";
    return "";
}

std::string onlyFilesLeft(const fs::path& folder, std::size_t count) {
    const auto n = static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
    return n == count
               ? ""
               : "the folder holds " + std::to_string(n) + " entries, not " + std::to_string(count) + "; ";
}

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

// Reads the path; returns a complaint or "".
std::string readCase(const HostileCase& c, const fs::path& path) {
    const std::string got = describe(readSettings(path));
    return got == describe(c.expectRead) ? "" : "read " + got + ", not " + describe(c.expectRead);
}

// Stores kStored at the path; returns a complaint or "".
std::string writeCase(const HostileCase& c, const fs::path& folder, const fs::path& path) {
    std::string complaint;
    try {
        writeSettings(path, kStored);
        if (!c.expectWritten) {
            complaint += "the write was not refused; ";
        } else if (readFile(path) != c.expectWritten) {
            complaint +=
                "wrote \"" + printable(readFile(path)) + "\", not \"" + printable(c.expectWritten) + "\"; ";
        }
    } catch (const IniWriteError& e) {
        if (c.expectWritten) complaint += std::string("refused: ") + e.what() + "; ";
        if (std::string(e.what()).find(path.string()) == std::string::npos)
            complaint += std::string("the message names no path: ") + e.what() + "; ";
    }
    if (c.after) complaint += c.after(folder, path);
    return complaint;
}

class HostileSettingsTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSettingsTest, ReadsSafelyAndWritesOnlyARegularFile) {
    const HostileCase& c = GetParam();
    TempFolder folder;
    const fs::path path = c.make(folder.path());
    EXPECT_EQ(inChild([&] { return readCase(c, path); }), "");
    EXPECT_EQ(inChild([&] { return writeCase(c, folder.path(), path); }), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSettingsTest,
    ::testing::Values(
        // A byte-order mark before the section: read past it, keep it, and add no second section.
        HostileCase{
            "ByteOrderMark",
            [](const fs::path& f) {
                return withContent(f, std::string(kBom) +
                                          "[Setting]\r\nLev30k=20\r\nSepLight=55\r\nSepRight=57\r\n"
                                          "Pregain=2\r\nRecDevNum=0\r\nPlayDevNum=1\r\n");
            },
            StoredSettings{20, 55, 57, 2, 0, 1},
            "\xEF\xBB\xBF[Setting]\r\nLev30k=1\r\nSepLight=2\r\nSepRight=3\r\nPregain=4\r\nRecDevNum=5\r\n"
            "PlayDevNum=6\r\n",
            nullptr},
        HostileCase{
            "ByteOrderMarkOnly", [](const fs::path& f) { return withContent(f, kBom); }, StoredSettings{},
            "\xEF\xBB\xBF[Setting]\nLev30k=1\nSepLight=2\nSepRight=3\nPregain=4\nRecDevNum=5\nPlayDevNum=6\n",
            nullptr},
        // Old Mac line ends: every line counts, and added lines end the same way.
        HostileCase{
            "CarriageReturnsOnly",
            [](const fs::path& f) {
                return withContent(f, "; mine\r[Setting]\rLev30k=20\rSepLight=55\r\r[Other]\rPregain=9\r");
            },
            StoredSettings{20, 55, 0, 0, 0, 0},
            "; mine\r[Setting]\rLev30k=1\rSepLight=2\rSepRight=3\rPregain=4\rRecDevNum=5\rPlayDevNum=6\r\r"
            "[Other]\rPregain=9\r",
            nullptr},
        // A FIFO: reading must not wait for a writer that never comes; writing must not replace it.
        HostileCase{"Fifo",
                    [](const fs::path& f) {
                        ::mkfifo((f / "q.ini").c_str(), 0644);
                        return f / "q.ini";
                    },
                    StoredSettings{}, nullptr,
                    [](const fs::path& f, const fs::path& p) {
                        std::string complaint = fs::is_fifo(p) ? "" : "the FIFO was replaced; ";
                        return complaint + onlyFilesLeft(f, 1);
                    }},
        // A device behind a link: no endless read, no replaced device, the link stays.
        HostileCase{"LinkToDevZero",
                    [](const fs::path& f) {
                        fs::create_symlink("/dev/zero", f / "q.ini");
                        return f / "q.ini";
                    },
                    StoredSettings{}, nullptr,
                    [](const fs::path& f, const fs::path& p) {
                        std::string complaint = unchangedLink(p, "/dev/zero");
                        if (!fs::is_character_file("/dev/zero")) complaint += "/dev/zero was replaced; ";
                        return complaint + onlyFilesLeft(f, 1);
                    }},
        // Far larger than any settings file: not read into memory, not rewritten.
        HostileCase{"TooLarge",
                    [](const fs::path& f) {
                        return withContent(f, "[Setting]\nLev30k=5\n" + std::string(2 << 20, ';') + "\n");
                    },
                    StoredSettings{}, nullptr,
                    [](const fs::path& f, const fs::path& p) {
                        std::error_code ec;
                        std::string complaint =
                            fs::file_size(p, ec) == 19 + (2u << 20) + 1 ? "" : "the file was changed; ";
                        return complaint + onlyFilesLeft(f, 1);
                    }},
        // A link whose target does not exist yet: the target is created, the link stays a link.
        HostileCase{"DanglingLink",
                    [](const fs::path& f) {
                        fs::create_symlink("real.ini", f / "q.ini");
                        return f / "q.ini";
                    },
                    StoredSettings{},
                    "[Setting]\nLev30k=1\nSepLight=2\nSepRight=3\nPregain=4\nRecDevNum=5\nPlayDevNum=6\n",
                    [](const fs::path& f, const fs::path& p) {
                        std::string complaint = unchangedLink(p, "real.ini");
                        if (!fs::is_regular_file(f / "real.ini")) complaint += "no target file; ";
                        return complaint + onlyFilesLeft(f, 2);
                    }},
        // A link into a folder that does not exist: refused, and the link is not lost.
        HostileCase{"DanglingLinkIntoMissingFolder",
                    [](const fs::path& f) {
                        fs::create_symlink("gone/real.ini", f / "q.ini");
                        return f / "q.ini";
                    },
                    StoredSettings{}, nullptr,
                    [](const fs::path& f, const fs::path& p) {
                        return unchangedLink(p, "gone/real.ini") + onlyFilesLeft(f, 1);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quadmira::settings
