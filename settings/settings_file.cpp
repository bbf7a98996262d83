/*
 * Stores six integers under the section "Setting". operator[] ties each SettingKey to its field,
 * so readSettings and setSettings loop over kSettingKeyNames by index, which relies on the names
 * standing in the same order as the enum. readSettings turns any failure into zeros plus a
 * message; writeSettings loads the file, sets all six keys and saves it once.
 */
#include "settings/settings_file.h"

#include <string>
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
            // Falls through to the final return, which also catches any cast value outside the
            // enumerators.
            break;
    }
    return playDevNum;
}

std::int32_t StoredSettings::operator[](SettingKey key) const {
    // Reuses the mutable lookup only to read; the value is returned by copy.
    return const_cast<StoredSettings&>(*this)[key];
}

std::filesystem::path settingsPathFor(const std::filesystem::path& programPath) {
    std::filesystem::path path = programPath;
    // "/opt/q/quadmira" becomes "/opt/q/quadmira.ini", and "run.bin" becomes "run.ini".
    path.replace_extension(".ini");
    return path;
}

std::filesystem::path runningProgramPath() {
    std::error_code ec;
    // On failure the error is swallowed and the path is empty.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

StoredSettings readSettings(const std::filesystem::path& settingsPath, std::string* problem) {
    StoredSettings values;
    if (problem) problem->clear();
    IniDocument document;
    try {
        document = loadIniFile(settingsPath);
    } catch (const IniReadError& e) {
        if (problem) *problem = e.what();
        return values;
    }
    for (std::size_t i = 0; i < kSettingKeyNames.size(); ++i) {
        const auto text = document.value(kSettingsSection, kSettingKeyNames[i]);
        // A missing key or a value that is not an integer gives 0.
        values[static_cast<SettingKey>(i)] = text ? parseInt32(*text).value_or(0) : 0;
    }
    return values;
}

void writeSettings(const std::filesystem::path& settingsPath, const StoredSettings& values) {
    IniDocument document;
    try {
        document = loadIniFile(settingsPath);
    } catch (const IniReadError& e) {
        // The same reason, told as the failure of the write that was asked for.
        std::string message = e.what();
        const std::string read = "Cannot read";
        // "Cannot read the settings file /p: …" becomes "Cannot write the settings file /p: …"; a
        // file that cannot be read is never replaced.
        if (message.compare(0, read.size(), read) == 0) message.replace(0, read.size(), "Cannot write");
        throw IniWriteError(message);
    }
    setSettings(document, values);
    saveIniFile(settingsPath, document);
}

void setSettings(IniDocument& document, const StoredSettings& values) {
    for (std::size_t i = 0; i < kSettingKeyNames.size(); ++i)
        document.set(kSettingsSection, kSettingKeyNames[i],
                     std::to_string(values[static_cast<SettingKey>(i)]));
}

}  // namespace quadmira::settings
