#pragma once
// A small ini ("profile") file of our own: reads one integer key, writes one key in place.
//
// Reading never fails: a missing file, section or key, an empty value, text that is not a decimal integer
// and a number outside the signed 32-bit range all give the default. Section and key names compare
// without regard to ASCII case, as profile files always have.
//
// Writing replaces (or adds) exactly one key line and leaves every other byte of the file as it was.
// The new content goes to a temporary file beside the old one, is flushed to disk and renamed over it, so
// a crash at any moment leaves either the old or the new file, never a truncated one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quadmira::settings {

// Raised when a key cannot be written; what() names the full path of the file.
class IniWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decimal text of a signed 32-bit integer, blanks around it allowed; nullopt for anything else.
std::optional<std::int32_t> parseInt32(std::string_view text);

class IniFile {
  public:
    explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // The raw value of a key (blanks around it removed), or nullopt when file, section or key is missing.
    std::optional<std::string> readString(std::string_view section, std::string_view key) const;

    std::int32_t readInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;

    // Creates file and section when missing; throws IniWriteError when the file cannot be replaced.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, std::int32_t value);

  private:
    std::filesystem::path path_;
};

}  // namespace quadmira::settings
