#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

namespace quadmira::settings {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One line of the file with its own line end ("", "\n" or "\r\n"), so that untouched lines are written
// back byte for byte.
struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> splitLines(const std::string& content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({content.substr(pos), ""});
            break;
        }
        std::size_t textEnd = nl;
        if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
        lines.push_back({content.substr(pos, textEnd - pos), content.substr(textEnd, nl + 1 - textEnd)});
        pos = nl + 1;
    }
    return lines;
}

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.front() != '[') return std::nullopt;
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(text.substr(1, close - 1));
}

bool isComment(std::string_view text) {
    text = trim(text);
    return !text.empty() && (text.front() == ';' || text.front() == '#');
}

// "key = value" -> key; nullopt for lines that are no key line.
std::optional<std::string_view> keyName(std::string_view text) {
    if (isComment(text) || sectionName(text)) return std::nullopt;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(text.substr(0, eq));
}

std::string_view valueOf(std::string_view text) {
    return trim(text.substr(text.find('=') + 1));
}

// Reads the whole file; a missing file reads as empty. Other failures are reported through ok = false.
std::string readWhole(const std::filesystem::path& path, bool& ok) {
    ok = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        ok = !std::filesystem::exists(path, ec) && !ec;
        return {};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) ok = false;
    return buffer.str();
}

[[noreturn]] void failWrite(const std::filesystem::path& path, int error) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) full = path;
    throw IniWriteError("Cannot write the settings file " + full.string() + ": " + std::strerror(error));
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `target` by a file holding `content`: temporary file in the same folder, fsync, rename.
// Returns 0 or the errno of the step that failed; the temporary file never stays behind.
int replaceFile(const std::filesystem::path& target, const std::string& content) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;

    int fd = -1;
    std::filesystem::path temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        temp = folder / name;
        // 0666 under the umask for a new file, as any freshly created file of the user.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    int error = 0;
    if (!writeAll(fd, content)) error = errno;
    if (!error && existed && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

}  // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const char* begin = text.front() == '+' ? text.data() + 1 : text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> IniFile::readString(std::string_view section, std::string_view key) const {
    bool ok = false;
    const std::string content = readWhole(path_, ok);
    bool inSection = false;
    for (const Line& line : splitLines(content)) {
        if (const auto name = sectionName(line.text)) {
            inSection = equalsIgnoreCase(*name, section);
            continue;
        }
        if (!inSection) continue;
        const auto k = keyName(line.text);
        if (k && equalsIgnoreCase(*k, key)) return std::string(valueOf(line.text));
    }
    return std::nullopt;
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t fallback) const {
    const auto text = readString(section, key);
    if (!text) return fallback;
    return parseInt32(*text).value_or(fallback);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    bool ok = false;
    const std::string content = readWhole(path_, ok);
    if (!ok) failWrite(path_, errno ? errno : EIO);

    std::vector<Line> lines = splitLines(content);
    const std::string eol = (!lines.empty() && lines.front().end == "\r\n") ? "\r\n" : "\n";
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    // Locate the section, the key inside it, and the last non-blank line of the section.
    std::optional<std::size_t> sectionAt, keyAt, lastFilled;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i].text)) {
            if (sectionAt) break;
            if (equalsIgnoreCase(*name, section)) {
                sectionAt = i;
                lastFilled = i;
            }
            continue;
        }
        if (!sectionAt) continue;
        if (!trim(lines[i].text).empty()) lastFilled = i;
        const auto k = keyName(lines[i].text);
        if (k && equalsIgnoreCase(*k, key)) {
            keyAt = i;
            break;
        }
    }

    if (keyAt) {
        lines[*keyAt].text = keyLine;
    } else if (sectionAt) {
        Line& after = lines[*lastFilled];
        if (after.end.empty()) after.end = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastFilled + 1), Line{keyLine, eol});
    } else {
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
        std::string header = "[";
        header += section;
        header += "]";
        lines.push_back({header, eol});
        lines.push_back({keyLine, eol});
    }

    std::string updated;
    updated.reserve(content.size() + keyLine.size() + section.size() + 8);
    for (const Line& line : lines) updated += line.text + line.end;

    std::filesystem::path target = path_;
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        // Replace the file the link points to, not the link.
        const auto resolved = std::filesystem::canonical(target, ec);
        if (!ec) target = resolved;
    }
    if (const int error = replaceFile(target, updated)) failWrite(path_, error);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, std::to_string(value));
}

}  // namespace quadmira::settings
