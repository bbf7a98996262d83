/*
 * Reads, checks, formats and atomically writes the sum-correction text file. readCorrectionFile
 * accepts only an existing regular file of at most kMaxFileBytes and passes its text to a Parser.
 * The Parser takes the text line by line and uses its section state and its 'seen' flags to
 * enforce order and uniqueness as each line arrives; whole-file requirements are checked after the
 * last line. Every refusal throws FileError with the path and, for a line, its 1-based number.
 * formatCorrectionFile emits the same layout, and writeCorrectionFile checks the target before
 * writing it through AtomicFile.
 */
#include "files/correction_file.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "files/atomic_file.h"
#include "files/file_error.h"
#include "files/file_kind.h"

namespace quadmira::files {
namespace {

constexpr std::size_t kMaxFileBytes = 64 * 1024;  // a full file is under 2 KiB

// Strips spaces, tabs and carriage returns at both ends, so CRLF endings and indentation pass; an
// all-blank line becomes empty.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A leading '+' is skipped by hand; the whole rest must parse, so '', '+' alone, '12x' and values
// beyond long long give nullopt, while '+7' gives 7.
std::optional<long long> wholeNumber(std::string_view s) {
    long long v = 0;
    const char* begin = s.data();
    if (!s.empty() && s[0] == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || begin == s.data() + s.size()) return std::nullopt;
    return v;
}

// Its flags and line count are never reset, so each instance parses one text.
class Parser {
  public:
    explicit Parser(const std::filesystem::path& path) : path_(path) {}

    CorrectionFile parse(std::string_view text) {
        for (std::size_t start = 0; start < text.size();) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            ++line_;
            take(text.substr(start, end - start));
            start = end + 1;
        }
        // An empty or comment-only text fails here as not a correction file; each side then needs
        // its section, separation and taps.
        if (section_ == Section::None) failFile("not a correction file (no [quadmira-correction] section)");
        if (!versionSeen_) failFile("[quadmira-correction] has no version");
        for (int side = 0; side < 2; ++side) {
            const char* name = side == 0 ? "[left]" : "[right]";
            if (!sideSeen_[side]) failFile(std::string("the section ") + name + " is missing");
            if (!separationSeen_[side]) failFile(std::string(name) + " has no separation");
            if (!tapsSeen_[side]) failFile(std::string(name) + " has no taps");
        }
        return file_;
    }

  private:
    enum class Section { None, Header, Left, Right };

    [[noreturn]] void fail(const std::string& reason) const {
        throw FileError(path_, "line " + std::to_string(line_) + ": " + reason);
    }
    [[noreturn]] void failFile(const std::string& reason) const { throw FileError(path_, reason); }

    void take(std::string_view raw) {
        // Any byte below 0x20 except tab and carriage return refuses the file at this line; bytes
        // of 0x80 and above pass into values.
        for (char ch : raw)
            if (ch == '\0' || (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\r'))
                fail("a control character; this is not a text file");
        const std::string_view l = trim(raw);
        // Only a line whose first non-blank character is '#' is a comment: 'source = a # b' keeps
        // 'a # b' as its value.
        if (l.empty() || l[0] == '#') return;
        if (l.front() == '[') {
            if (l.back() != ']') fail("a section header must end with ']'");
            // Blanks inside the brackets are trimmed, so '[ left ]' opens [left].
            openSection(trim(l.substr(1, l.size() - 2)));
            return;
        }
        // The first '=' splits key from value; any later '=' stays in the value.
        const auto eq = l.find('=');
        if (eq == std::string_view::npos) fail("expected 'key = value', a [section] or a # comment");
        const std::string_view key = trim(l.substr(0, eq));
        const std::string_view value = trim(l.substr(eq + 1));
        if (section_ == Section::None) {
            std::string message = "'";
            message.append(key).append("' before the [quadmira-correction] section");
            fail(message);
        }
        if (section_ == Section::Header)
            headerKey(key, value);
        else
            sideKey(section_ == Section::Left ? 0 : 1, key, value);
    }

    // The first section must be [quadmira-correction]; after the version, [left] and [right] may
    // come in either order, once each. A second [quadmira-correction] is an unknown section.
    void openSection(std::string_view name) {
        if (section_ == Section::None) {
            if (name != "quadmira-correction")
                fail("the file must begin with [quadmira-correction], not [" + std::string(name) + "]");
            section_ = Section::Header;
            return;
        }
        if (!versionSeen_) fail("the version must come first in [quadmira-correction]");
        int side;
        if (name == "left")
            side = 0;
        else if (name == "right")
            side = 1;
        else
            fail("unknown section [" + std::string(name) + "] (expected [left] or [right])");
        if (sideSeen_[side]) fail("the section [" + std::string(name) + "] appears twice");
        sideSeen_[side] = true;
        section_ = side == 0 ? Section::Left : Section::Right;
    }

    // The version must be the first key and equal kCorrectionFileVersion; source is allowed only
    // after it, at most once, and may be empty.
    void headerKey(std::string_view key, std::string_view value) {
        if (key == "version") {
            if (versionSeen_) fail("version appears twice");
            const auto v = wholeNumber(value);
            if (!v) fail("the version '" + std::string(value) + "' is not a whole number");
            if (*v != kCorrectionFileVersion)
                fail("version " + std::to_string(*v) + " is not supported (this program reads version " +
                     std::to_string(kCorrectionFileVersion) + ")");
            versionSeen_ = true;
            return;
        }
        if (!versionSeen_) fail("the version must come first in [quadmira-correction]");
        if (key == "source") {
            if (sourceSeen_) fail("source appears twice");
            sourceSeen_ = true;
            file_.source = std::string(value);
            return;
        }
        fail("unknown key '" + std::string(key) + "' in [quadmira-correction] (expected version or source)");
    }

    void sideKey(int side, std::string_view key, std::string_view value) {
        if (key == "separation") {
            if (separationSeen_[side]) fail("separation appears twice");
            const auto v = wholeNumber(value);
            // wholeNumber refuses '33.5' and the range check refuses '0' and '101', so all three
            // fail with this message.
            if (!v || *v < 1 || *v > 100)
                fail("the separation '" + std::string(value) + "' is not a whole number from 1 to 100");
            separationSeen_[side] = true;
            file_.separation[side] = static_cast<int>(*v);
            return;
        }
        if (key == "taps") {
            if (tapsSeen_[side]) fail("taps appears twice");
            tapsSeen_[side] = true;
            // Taps go straight into file_; a failure part-way throws, so a half-filled list is
            // never returned.
            std::vector<std::int32_t>& taps = file_.correction.taps[side];
            std::size_t at = 0;
            // Words are split on spaces and tabs. The tap index in messages is the count accepted
            // so far, so the first bad word is reported as tap 0.
            while (true) {
                const auto first = value.find_first_not_of(" \t", at);
                if (first == std::string_view::npos) break;
                auto last = value.find_first_of(" \t", first);
                if (last == std::string_view::npos) last = value.size();
                const std::string_view word = value.substr(first, last - first);
                const auto v = wholeNumber(word);
                if (!v)
                    fail("tap " + std::to_string(taps.size()) + " '" + std::string(word) +
                         "' is not a whole number");
                if (*v <= -decoder::kCorrectionTapLimit || *v >= decoder::kCorrectionTapLimit)
                    fail("tap " + std::to_string(taps.size()) + " (" + std::string(word) +
                         ") is out of range (its magnitude must be below 2^30 = 1073741824)");
                // Checked before the push: exactly kCorrectionMaxTaps words pass and one more
                // fails.
                if (taps.size() == static_cast<std::size_t>(decoder::kCorrectionMaxTaps))
                    fail("more than " + std::to_string(decoder::kCorrectionMaxTaps) + " taps");
                taps.push_back(static_cast<std::int32_t>(*v));
                at = last;
            }
            // An empty list fails here.
            if (taps.empty()) fail("no taps given");
            return;
        }
        fail("unknown key '" + std::string(key) + "' in [" + (side == 0 ? "left" : "right") +
             "] (expected separation or taps)");
    }

    std::filesystem::path path_;
    int line_ = 0;
    Section section_ = Section::None;
    bool versionSeen_ = false, sourceSeen_ = false;
    std::array<bool, 2> sideSeen_{}, separationSeen_{}, tapsSeen_{};
    CorrectionFile file_;
};

}  // namespace

// A fresh Parser per call, so nothing carries over between texts.
CorrectionFile parseCorrectionFile(std::string_view text, const std::filesystem::path& path) {
    return Parser(path).parse(text);
}

CorrectionFile readCorrectionFile(const std::filesystem::path& path) {
    std::error_code ec;
    // With an error_code, exists returns false instead of throwing, so an unreadable path is also
    // reported as 'no such file'.
    if (!std::filesystem::exists(path, ec)) throw FileError(path, "no such file");
    if (std::filesystem::is_directory(path, ec))
        throw FileError(path, "is a directory, not a correction file");
    struct stat st {};
    // If stat itself fails the kind check is skipped, and opening the file reports the problem.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A FIFO would block the read for ever, a device may never end.
        throw FileError(path, "is " + fileKind(st.st_mode) +
                                  ", not a regular file; a correction file is read "
                                  "only from a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FileError(path, "cannot be opened for reading");
    std::string text;
    // One byte beyond the limit is asked for, so a larger file shows up in gcount: 65536 bytes (64
    // KiB) read in full pass, 70000 read as 65537 and are refused.
    text.resize(kMaxFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets eof and fail but not bad, so only a real read error throws; gcount then
    // holds the bytes read.
    if (in.bad()) throw FileError(path, "read error");
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) throw FileError(path, "too large for a correction file");
    return parseCorrectionFile(text, path);
}

// Separation and taps are written as they stand, without the parser's range checks; source appears
// only when it is not empty.
std::string formatCorrectionFile(const CorrectionFile& file) {
    std::ostringstream out;
    out << "# Quadmira sum correction: a FIR on each side's sum signal before the matrix, so that\n"
           "# front = S * C(sum) + difference and rear = S * C(sum) - difference cancel across the band.\n"
           "# taps: Q24 integers (value * 2^24), tap 0 on the newest sample; separation: the S they suit.\n"
           "[quadmira-correction]\n"
        << "version = " << kCorrectionFileVersion << "\n";
    // Control characters in source become spaces, so the value stays on one line of the written
    // file.
    std::string source = file.source;
    for (char& ch : source)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    if (!source.empty()) out << "source = " << source << "\n";
    for (int side = 0; side < 2; ++side) {
        out << "\n[" << (side == 0 ? "left" : "right") << "]\n"
            << "separation = " << file.separation[side] << "\n"
            << "taps =";
        // Each tap is preceded by one space: 'taps = 1 2 3'.
        for (std::int32_t t : file.correction.taps[side]) out << ' ' << t;
        out << "\n";
    }
    return out.str();
}

void writeCorrectionFile(const std::filesystem::path& path, const CorrectionFile& file,
                         bool replaceExisting) {
    // The target is checked before any AtomicFile is made, and replaceExisting is passed again to
    // commit.
    checkReplaceableTarget(path, replaceExisting);
    AtomicFile out(path);
    out.write(formatCorrectionFile(file));
    out.commit(replaceExisting);
}

}  // namespace quadmira::files
