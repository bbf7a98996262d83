#include "settings/settings_file.h"

#include <system_error>

#include "settings/ini_file.h"

namespace quadmira::settings {

std::int32_t& StoredSettings::operator[](SettingKey key) {
    switch (key) {
        case SettingKey::Lev30k:
            return lev30k;
        case SettingKey::SepLight:
            return sepLight;
        case SettingKey::SepRight:
            return sepRight;
        case SettingKey::Pregain:
            return pregain;
        case SettingKey::RecDevNum:
            return recDevNum;
        case SettingKey::PlayDevNum:
            break;
    }
    return playDevNum;
}

std::int32_t StoredSettings::operator[](SettingKey key) const {
    return const_cast<StoredSettings&>(*this)[key];
}

std::filesystem::path settingsPathFor(const std::filesystem::path& programPath) {
    std::filesystem::path path = programPath;
    path.replace_extension(".ini");
    return path;
}

std::filesystem::path runningProgramPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

StoredSettings readSettings(const std::filesystem::path& settingsPath) {
    const IniFile ini(settingsPath);
    StoredSettings values;
    for (std::size_t i = 0; i < kSettingKeyNames.size(); ++i)
        values[static_cast<SettingKey>(i)] = ini.readInteger(kSettingsSection, kSettingKeyNames[i], 0);
    return values;
}

void writeSettings(const std::filesystem::path& settingsPath, const StoredSettings& values) {
    IniFile ini(settingsPath);
    for (std::size_t i = 0; i < kSettingKeyNames.size(); ++i)
        ini.writeInteger(kSettingsSection, kSettingKeyNames[i], values[static_cast<SettingKey>(i)]);
}

}  // namespace quadmira::settings
