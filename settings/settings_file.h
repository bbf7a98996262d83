#pragma once
// The settings file: six integers in the section "Setting" of an ini file beside the program.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quadmira::settings {

inline constexpr std::string_view kSettingsSection = "Setting";

// The keys in the order in which they are read and written.
enum class SettingKey { Lev30k, SepLight, SepRight, Pregain, RecDevNum, PlayDevNum };
inline constexpr std::array<std::string_view, 6> kSettingKeyNames = {"Lev30k",  "SepLight",  "SepRight",
                                                                     "Pregain", "RecDevNum", "PlayDevNum"};

struct StoredSettings {
    std::int32_t lev30k = 0;
    std::int32_t sepLight = 0;
    std::int32_t sepRight = 0;
    std::int32_t pregain = 0;
    std::int32_t recDevNum = 0;
    std::int32_t playDevNum = 0;

    std::int32_t& operator[](SettingKey key);
    std::int32_t operator[](SettingKey key) const;
    bool operator==(const StoredSettings&) const = default;
};

// The program's own path with the extension of its file name replaced by ".ini" (appended when it has none).
std::filesystem::path settingsPathFor(const std::filesystem::path& programPath);

// The path of the running program as the system reports it (/proc/self/exe).
std::filesystem::path runningProgramPath();

// Reads all six keys; every missing or unusable value is 0. Never fails: when the file is there but cannot
// be used (not a regular file, too large, unreadable), all six are 0 and `problem`, when given, says why
// (naming the file); otherwise `problem` is left empty.
StoredSettings readSettings(const std::filesystem::path& settingsPath, std::string* problem = nullptr);

// Writes the six keys into the file, each replacing its own line or added in this order, every other line
// left byte for byte as it was, and replaces the file once with the result. Throws IniWriteError (naming the
// full path and the reason) when that cannot be done; the file is then left as it was.
void writeSettings(const std::filesystem::path& settingsPath, const StoredSettings& values);

class IniDocument;
// Sets the six keys in the document, in their order.
void setSettings(IniDocument& document, const StoredSettings& values);

}  // namespace quadmira::settings
