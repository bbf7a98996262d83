#pragma once
// The settings file: six integers in the section "Setting" of an ini file beside the program.
#include <array>
#include <cstdint>
#include <filesystem>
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

// Reads all six keys; every missing or unusable value is 0. Never fails.
StoredSettings readSettings(const std::filesystem::path& settingsPath);

// Writes the six keys one after the other, each taking effect at once. The first key that cannot be
// written throws IniWriteError (naming the full path); the keys after it are not written.
void writeSettings(const std::filesystem::path& settingsPath, const StoredSettings& values);

}  // namespace quadmira::settings
