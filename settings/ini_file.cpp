/*
 * Reads, edits and atomically rewrites a small ini file. readText fetches the bytes after checking
 * the file's kind and size; IniDocument splits them into lines that each keep their own line end,
 * answers lookups by scanning section headers and key lines, edits lines in place, and text()
 * joins them back unchanged elsewhere. saveIniFile follows symbolic links to the real target, and
 * replaceFile writes a temporary file beside it, fsyncs it and renames it over the target. IniFile
 * keeps only the path and loads the file again on every read and write.
 */
#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

namespace quadmira::settings {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only ASCII A-Z, so any other byte, UTF-8 included, must match exactly.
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

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.front() != '[') return std::nullopt;
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Text after ']' is ignored: "[ Setting ] ; note" gives "Setting", and "[]" gives an empty
    // name.
    return trim(text.substr(1, close - 1));
}

bool isComment(std::string_view text) {
    text = trim(text);
    return !text.empty() && (text.front() == ';' || text.front() == '#');
}

// "key = value" -> key; nullopt for lines that are no key line.
std::optional<std::string_view> keyName(std::string_view text) {
    // Comments and headers are ruled out first, so "; a=b" and "[a=b]" are no key lines.
    if (isComment(text) || sectionName(text)) return std::nullopt;
    // The first '=' splits the line: "a=b=c" has the key "a" and the value "b=c".
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim(text.substr(0, eq));
}

std::string_view valueOf(std::string_view text) {
    // Called only on lines that keyName accepted, so the line holds an '='.
    return trim(text.substr(text.find('=') + 1));
}

std::string fullName(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    // Falls back to the path as given when it cannot be made absolute.
    return ec ? path.string() : full.string();
}

[[noreturn]] void failWrite(const std::filesystem::path& path, const std::string& reason) {
    throw IniWriteError("Cannot write the settings file " + fullName(path) + ": " + reason);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

std::string notRegular(mode_t mode) {
    return std::string("it is ") + kindOf(mode) + ", not a regular file";
}

// With the limit of 1 << 20 bytes the shift gives 1, so the reason reads "larger than 1 MiB".
const std::string kTooLarge =
    "it is larger than " + std::to_string(kMaxIniFileBytes >> 20) + " MiB, far too large for a settings file";

// Reads the file's whole text into `text`. A missing file is empty text. Returns "" or the reason why the
// file cannot be used. Looks at the kind of file before opening it, so that no device is ever opened, and
// opens without blocking, so that a FIFO swapped in meanwhile is refused rather than waited on.
std::string readText(const std::filesystem::path& path, std::string& text) {
    text.clear();
    struct stat st {};
    // stat follows links, so a link to a missing file gives ENOENT and reads as empty; ENOTDIR,
    // where a part of the path is a file, counts as missing too.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) return notRegular(st.st_mode);
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxIniFileBytes) return kTooLarge;

    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // ENOENT here means the file was removed after stat, which again reads as empty.
    if (fd < 0) return errno == ENOENT ? std::string() : std::strerror(errno);
    std::string reason;
    // Checks the opened descriptor again, since the path may have been swapped for something else
    // between stat and open.
    if (::fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = notRegular(st.st_mode);
    } else {
        // Stops as soon as the text would pass the limit: the file may have grown since stat.
        char buffer[16384];
        while (reason.empty()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                reason = std::strerror(errno);
            } else if (n == 0) {
                break;
            } else if (text.size() + static_cast<std::size_t>(n) > kMaxIniFileBytes) {
                reason = kTooLarge;
            } else {
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(fd);
    // On any failure the caller gets empty text, never part of the file.
    if (!reason.empty()) text.clear();
    return reason;
}

// Follows symbolic links from `path` to the file that is to be replaced: the first path that is no link,
// which may not exist yet (a dangling link is written through, creating its target). Returns "" or the
// reason why there is no such file.
std::string resolveLinks(const std::filesystem::path& path, std::filesystem::path& target) {
    target = path;
    // At most 40 links are followed; a longer chain or a loop gives ELOOP.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        // lstat, so that the link itself is seen rather than its target.
        if (::lstat(target.c_str(), &st) != 0) {
            // The current path does not exist: it is the dangling end of the chain and is returned
            // as the target.
            if (errno == ENOENT) return {};
            return std::strerror(errno);
        }
        if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode) ? std::string() : notRegular(st.st_mode);
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) return ec.message();
        // A relative link is taken from the link's own folder: "/a/b.ini" pointing to "c/d.ini"
        // gives "/a/c/d.ini".
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return std::strerror(ELOOP);
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data; the loop goes on from where it stopped, and on
        // failure errno is left for the caller.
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
    // Shared by all calls and threads of the process, so two writers in one process never pick the
    // same name.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;

    int fd = -1;
    std::filesystem::path temp;
    // Names look like ".q.ini.tmp123.0" for "q.ini" in process 123; O_EXCL never opens an existing
    // file, and an EEXIST collision tries the next number, up to 100 times.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        temp = folder / name;
        // 0666 under the umask for a new file, as any freshly created file of the user.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Returns before anything was created, so there is nothing to remove.
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    int error = 0;
    if (!writeAll(fd, content)) error = errno;
    // The replacement takes over the permission bits of the old file, setuid, setgid and sticky
    // included.
    if (!error && existed && ::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    // Flushed before the rename, so the name never points to a file whose content has not reached
    // the disk.
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    // The temporary file lives in the target's folder so that rename replaces the target in one
    // step within one file system.
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or fsync the folder is ignored: the file has already been replaced, so 0
    // is returned.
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
    // Rejects "", "-", "+-5" and " - 5" after the optional sign, before from_chars sees the text.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    // Parsed as 64 bits so that "2147483648" is read and then refused by the range check below,
    // while "-2147483648" passes.
    std::int64_t value = 0;
    // from_chars accepts a leading '-' but not '+', so only '+' is skipped.
    const char* begin = text.front() == '+' ? text.data() + 1 : text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // ptr != end refuses trailing text such as "12abc" or "1.5".
    if (ec != std::errc() || ptr != end) return std::nullopt;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

IniDocument::IniDocument(std::string_view text) {
    // The mark is removed before splitting and remembered, so text() writes it back.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines_.push_back({std::string(text.substr(pos)), ""});
            break;
        }
        // "a\r\nb\rc" splits into ("a", "\r\n"), ("b", "\r") and ("c", ""); text that ends in a
        // line end gives no empty last line.
        const std::size_t endLength =
            (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        lines_.push_back(
            {std::string(text.substr(pos, end - pos)), std::string(text.substr(end, endLength))});
        pos = end + endLength;
    }
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (const Line& line : lines_) {
        // Each header resets inSection, so a section that appears twice is searched in both places
        // and the first matching key wins; keys before any header are never found.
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

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // New lines copy the first line's end; an empty file, or one with a single unterminated line,
    // gets LF.
    const std::string eol = (!lines_.empty() && !lines_.front().end.empty()) ? lines_.front().end : "\n";
    std::string keyLine = std::string(key) + "=" + std::string(value);

    // Locate the section, the key inside it, and the last non-blank line of the section.
    std::optional<std::size_t> sectionAt, keyAt, lastFilled;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (const auto name = sectionName(lines_[i].text)) {
            // Stops at the next header, so only the first block of a section that is repeated in
            // the file is searched and extended.
            if (sectionAt) break;
            if (equalsIgnoreCase(*name, section)) {
                sectionAt = i;
                lastFilled = i;
            }
            continue;
        }
        if (!sectionAt) continue;
        // New keys go after the last non-blank line: in "[Setting]\nA=1\n\n[X]" setting B gives
        // "[Setting]\nA=1\nB=…\n\n[X]".
        if (!trim(lines_[i].text).empty()) lastFilled = i;
        const auto k = keyName(lines_[i].text);
        if (k && equalsIgnoreCase(*k, key)) {
            keyAt = i;
            break;
        }
    }

    if (keyAt) {
        // The whole text becomes "key=value" with the key as passed here; the line's own end is
        // kept.
        lines_[*keyAt].text = std::move(keyLine);
    } else if (sectionAt) {
        Line& after = lines_[*lastFilled];
        // The line may be the unterminated last line of the file; without an end the new key would
        // be joined to it.
        if (after.end.empty()) after.end = eol;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*lastFilled + 1),
                      Line{std::move(keyLine), eol});
    } else {
        if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = eol;
        std::string header = "[";
        header += section;
        header += "]";
        lines_.push_back({std::move(header), eol});
        lines_.push_back({std::move(keyLine), eol});
    }
}

std::string IniDocument::text() const {
    std::string text = byteOrderMark_ ? "\xEF\xBB\xBF" : "";
    // The byte-order mark, if the text was read with one, comes first, then each line with its own
    // end.
    for (const Line& line : lines_) text += line.text + line.end;
    return text;
}

IniDocument loadIniFile(const std::filesystem::path& path) {
    std::string text;
    if (const std::string reason = readText(path, text); !reason.empty())
        throw IniReadError("Cannot read the settings file " + fullName(path) + ": " + reason);
    // A missing file gives empty text and so an empty document.
    return IniDocument(text);
}

void saveIniFile(const std::filesystem::path& path, const IniDocument& document) {
    std::filesystem::path target;
    if (const std::string reason = resolveLinks(path, target); !reason.empty()) failWrite(path, reason);
    if (const int error = replaceFile(target, document.text())) {
        std::string reason = std::strerror(error);
        // When the path was a link, the message also names the file it leads to.
        if (target != path)
            reason = "cannot replace " + target.string() + ", where the link leads: " + reason;
        failWrite(path, reason);
    }
}

std::optional<std::string> IniFile::readString(std::string_view section, std::string_view key) const {
    try {
        // Every call reads the file again; a file that cannot be used reads as missing.
        return loadIniFile(path_).value(section, key);
    } catch (const IniReadError&) {
        return std::nullopt;
    }
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t fallback) const {
    const auto text = readString(section, key);
    if (!text) return fallback;
    // A value that is not a 32-bit decimal integer gives the fallback as well.
    return parseInt32(*text).value_or(fallback);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    std::string text;
    // Unlike reading, a file that cannot be used stops the write, so it is never replaced.
    if (const std::string reason = readText(path_, text); !reason.empty()) failWrite(path_, reason);
    IniDocument document(text);
    document.set(section, key, value);
    saveIniFile(path_, document);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, std::to_string(value));
}

}  // namespace quadmira::settings
