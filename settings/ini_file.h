#pragma once
// A small ini ("profile") file of our own: reads integer keys, writes keys in place.
//
// Reading never fails: a missing file, section or key, an empty value, text that is not a decimal integer
// and a number outside the signed 32-bit range all give the default. Section and key names compare
// without regard to ASCII case, as profile files always have. A UTF-8 byte-order mark is read past, and
// lines may end in LF, CR LF or a lone CR (old Mac files).
//
// Only a regular file of at most kMaxIniFileBytes is read: a FIFO, a device or a folder at the path (or
// behind a symbolic link there) reads as empty and is never replaced, so that nothing waits on a pipe or
// reads a device without end.
//
// Writing replaces (or adds) key lines and leaves every other byte of the file as it was, the byte-order
// mark and line ends included. The whole new content goes to a temporary file beside the old one, is
// flushed to disk and renamed over it once, so a crash or a full disk at any moment leaves either the old
// or the new file, never a partial one. A symbolic link is written through to its target, which is
// created when it does not exist yet; the link itself stays.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quadmira::settings {

// A settings file is a few hundred bytes; anything beyond this is not one.
inline constexpr std::size_t kMaxIniFileBytes = 1 << 20;

// Raised when a file cannot be used; what() names the full path of the file and the reason.
class IniReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class IniWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decimal text of a signed 32-bit integer, blanks around it allowed; nullopt for anything else.
std::optional<std::int32_t> parseInt32(std::string_view text);

// The text of an ini file in memory, kept line by line with each line's own end, so that it is written
// back byte for byte where nothing changed.
class IniDocument {
  public:
    explicit IniDocument(std::string_view text = {});

    // The raw value of a key (blanks around it removed), or nullopt when section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Replaces the key's line, or adds it after the last filled line of the section, or adds the section
    // at the end of the text. New lines end as the file's first line does (LF in an empty file).
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;

  private:
    struct Line {
        std::string text;
        std::string end;  // "", "\n", "\r\n" or "\r"
    };
    bool byteOrderMark_ = false;
    std::vector<Line> lines_;
};

// Reads the file at `path`: a missing file (or a link to a missing file) gives an empty document. Throws
// IniReadError when the path is not a regular file, is larger than kMaxIniFileBytes or cannot be read.
IniDocument loadIniFile(const std::filesystem::path& path);

// Replaces the file at `path` (or at the end of the symbolic links there) by the document, at once.
// Throws IniWriteError, naming the path, when it cannot; the old file is then left as it was.
void saveIniFile(const std::filesystem::path& path, const IniDocument& document);

class IniFile {
  public:
    explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // The raw value of a key, or nullopt when the file cannot be used or section or key is missing.
    std::optional<std::string> readString(std::string_view section, std::string_view key) const;

    std::int32_t readInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;

    // Creates file and section when missing; throws IniWriteError when the file cannot be replaced.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);

  private:
    std::filesystem::path path_;
};

}  // namespace quadmira::settings
