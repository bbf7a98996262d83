// The correction file: what calibrate writes reads back the same; every malformed file is refused with
// its name, the line and the reason; writing never overwrites without being asked to.
#include "files/correction_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/file_error.h"

namespace quadmira::files {
namespace {

namespace fs = std::filesystem;

// Holds boundary values that must survive intact: taps of magnitude 2^30 - 1, 64 taps on the right
// (65 are refused), separation 100 (the top of the 1 to 100 range) and a source containing spaces
// and a dot.
CorrectionFile sample() {
    CorrectionFile f;
    f.correction.taps[0] = {81065, -361448, 16777216, -1073741823, 1073741823};
    f.correction.taps[1] = std::vector<std::int32_t>(64, -7);
    f.separation = {33, 100};
    f.source = "calibrate take 1.flac";
    return f;
}

// A valid file in loose form: a comment, a blank line, a '+' sign, no spaces around '=',
// surrounding spaces, a CRLF ending and, in [right], taps before separation.
const std::string kGood =
    "# a comment\n"
    "[quadmira-correction]\n"
    "version = 1\n"
    "source = by hand\n"
    "\n"
    "[left]\n"
    "separation = 33\n"
    "taps = 1 -2 +3\n"
    "[right]\n"
    "  taps=16777216  \r\n"
    "separation=1\n";

TEST(CorrectionFile, FormatsAndParsesTheSameCorrection) {
    const CorrectionFile f = sample();
    // The second argument names the file in any error message.
    const CorrectionFile back = parseCorrectionFile(formatCorrectionFile(f), "x.ini");
    EXPECT_EQ(back.correction.taps, f.correction.taps);
    EXPECT_EQ(back.separation, f.separation);
    EXPECT_EQ(back.source, f.source);

    const CorrectionFile good = parseCorrectionFile(kGood, "good.ini");
    EXPECT_EQ(good.correction.taps[0], (std::vector<std::int32_t>{1, -2, 3}));
    EXPECT_EQ(good.correction.taps[1], (std::vector<std::int32_t>{16777216}));
    // std::array compares element by element, so the left and right separations are checked in
    // order.
    EXPECT_EQ(good.separation, (std::array<int, 2>{33, 1}));
    EXPECT_EQ(good.source, "by hand");
}

// Replaces `from` (which must occur in kGood) by `to`.
std::string goodWith(const std::string& from, const std::string& to) {
    std::string text = kGood;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(CorrectionFile, RefusesMalformedFilesNamingTheLine) {
    // 65 taps, one more than the limit.
    const std::string tooMany = "taps =" + [] {
        std::string s;
        for (int i = 0; i < 65; ++i) s += " 1";
        return s;
    }();
    struct Case {
        std::string text;
        std::string message;  // after "bad.ini: "
    };
    const Case cases[] = {
        {"", "not a correction file (no [quadmira-correction] section)"},
        {"# only a comment\n", "not a correction file (no [quadmira-correction] section)"},
        {"RIFF\x01\x02", "line 1: a control character; this is not a text file"},
        {goodWith("version = 1", "version = 2"),
         "line 3: version 2 is not supported (this program reads version 1)"},
        {goodWith("version = 1", "version = one"), "line 3: the version 'one' is not a whole number"},
        {goodWith("version = 1\n", ""), "line 3: the version must come first in [quadmira-correction]"},
        {goodWith("[quadmira-correction]", "[settings]"),
         "line 2: the file must begin with [quadmira-correction], not [settings]"},
        {goodWith("# a comment\n", "version = 1\n"),
         "line 1: 'version' before the [quadmira-correction] section"},
        {goodWith("source = by hand", "colour = blue"),
         "line 4: unknown key 'colour' in [quadmira-correction] (expected version or source)"},
        {goodWith("[left]", "[left"), "line 6: a section header must end with ']'"},
        {goodWith("[left]", "[centre]"), "line 6: unknown section [centre] (expected [left] or [right])"},
        {goodWith("[right]", "[left]"), "line 9: the section [left] appears twice"},
        {goodWith("separation = 33", "separation 33"),
         "line 7: expected 'key = value', a [section] or a # comment"},
        {goodWith("separation = 33", "separation = 0"),
         "line 7: the separation '0' is not a whole number from 1 to 100"},
        {goodWith("separation = 33", "separation = 101"),
         "line 7: the separation '101' is not a whole number from 1 to 100"},
        {goodWith("separation = 33", "separation = 33\nseparation = 34"), "line 8: separation appears twice"},
        {goodWith("taps = 1 -2 +3", "taps = 1 2.5"), "line 8: tap 1 '2.5' is not a whole number"},
        {goodWith("taps = 1 -2 +3", "taps = 1 -"), "line 8: tap 1 '-' is not a whole number"},
        {goodWith("taps = 1 -2 +3", "taps ="), "line 8: no taps given"},
        {goodWith("taps = 1 -2 +3", "taps = 1073741824"),
         "line 8: tap 0 (1073741824) is out of range (its magnitude must be below 2^30 = 1073741824)"},
        {goodWith("taps = 1 -2 +3", "taps = 1 -1073741824"),
         "line 8: tap 1 (-1073741824) is out of range (its magnitude must be below 2^30 = 1073741824)"},
        {goodWith("taps = 1 -2 +3", "taps = 99999999999999999999"),
         "line 8: tap 0 '99999999999999999999' is not a whole number"},
        {goodWith("taps = 1 -2 +3", tooMany), "line 8: more than 64 taps"},
        {goodWith("taps = 1 -2 +3", "taps = 1\ntaps = 2"), "line 9: taps appears twice"},
        {goodWith("taps = 1 -2 +3", "gain = 2"),
         "line 8: unknown key 'gain' in [left] (expected separation or taps)"},
        {goodWith("taps = 1 -2 +3\n", ""), "[left] has no taps"},
        {goodWith("separation=1\n", ""), "[right] has no separation"},
        {"[quadmira-correction]\nversion = 1\n[left]\nseparation = 1\ntaps = 1\n",
         "the section [right] is missing"},
        {"[quadmira-correction]\n", "[quadmira-correction] has no version"},
    };
    // Each case must throw FileError prefixed with the file name; accepting the text records a
    // failure, and any other exception type escapes the loop and fails the test.
    for (const Case& c : cases) {
        try {
            parseCorrectionFile(c.text, "bad.ini");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), "bad.ini: " + c.message) << c.text;
        }
    }
}

class CorrectionFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid keeps concurrent runs apart, and removing first clears anything left by an
        // earlier run that was killed.
        dir_ = fs::temp_directory_path() / ("correction_file_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CorrectionFileOnDisk, WritesAtomicallyAndOverwritesOnlyWhenForced) {
    const fs::path path = dir_ / "c.ini";
    writeCorrectionFile(path, sample(), false);
    EXPECT_EQ(readCorrectionFile(path).correction.taps, sample().correction.taps);
    // loadSumCorrection yields only the correction part of the same file.
    EXPECT_EQ(loadSumCorrection(path).taps, sample().correction.taps);

    CorrectionFile other = sample();
    other.separation = {40, 41};
    try {
        writeCorrectionFile(path, other, false);
        ADD_FAILURE() << "overwrote without --force";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": already exists (use --force to replace it)");
    }
    // The refused write leaves the first file's separation in place.
    EXPECT_EQ(readCorrectionFile(path).separation, sample().separation);
    writeCorrectionFile(path, other, true);
    EXPECT_EQ(readCorrectionFile(path).separation, other.separation);
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(CorrectionFileOnDisk, NamesTheFileThatCannotBeRead) {
    EXPECT_THROW(
        {
            try {
                // The message is checked here and then rethrown, so EXPECT_THROW still sees a
                // FileError.
                readCorrectionFile(dir_ / "missing.ini");
            } catch (const FileError& e) {
                EXPECT_EQ(std::string(e.what()), (dir_ / "missing.ini").string() + ": no such file");
                throw;
            }
        },
        FileError);
    // A directory and a 70000-byte file are refused as well; only the exception type is checked
    // for them.
    EXPECT_THROW(readCorrectionFile(dir_), FileError);
    std::ofstream(dir_ / "big.ini") << std::string(70000, '#');
    EXPECT_THROW(readCorrectionFile(dir_ / "big.ini"), FileError);
    std::ofstream(dir_ / "bad.ini") << "[quadmira-correction]\nversion = 7\n";
    try {
        readCorrectionFile(dir_ / "bad.ini");
        ADD_FAILURE();
    } catch (const FileError& e) {
        // The full path, not just the file name, comes before the line number.
        EXPECT_EQ(std::string(e.what()),
                  (dir_ / "bad.ini").string() +
                      ": line 2: version 7 is not supported (this program reads version 1)");
    }
}

}  // namespace
}  // namespace quadmira::files
