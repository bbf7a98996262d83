#include "settings/settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "settings/ini_file.h"

namespace quadmira::settings {

SettingsEnvironment SettingsEnvironment::ofThisProcess() {
    SettingsEnvironment environment;
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    environment.xdgConfigHome = variable("XDG_CONFIG_HOME");
    environment.home = variable("HOME");
    if (environment.home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
            environment.home = user->pw_dir;
    }
    environment.folderWritable = [](const std::filesystem::path& folder) {
        return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
    };
    return environment;
}

std::filesystem::path userSettingsPath(const SettingsEnvironment& environment) {
    std::filesystem::path base;
    // Relative values are to be ignored, as the base-directory rules say.
    if (!environment.xdgConfigHome.empty() &&
        std::filesystem::path(environment.xdgConfigHome).is_absolute()) {
        base = environment.xdgConfigHome;
    } else if (!environment.home.empty()) {
        base = std::filesystem::path(environment.home) / ".config";
    } else {
        return {};
    }
    return base / "quadmira" / "quadmira.ini";
}

SettingsLocation locateSettings(const std::filesystem::path& programPath,
                                const SettingsEnvironment& environment) {
    const std::filesystem::path beside = settingsPathFor(programPath);
    if (environment.folderWritable(beside.parent_path())) return {beside, {}};
    const std::filesystem::path user = userSettingsPath(environment);
    // With nowhere else to go, Store config will say that the file beside the program cannot be written.
    if (user.empty()) return {beside, {}};
    return {user, beside};
}

namespace {

// The document at `path`, or nullopt (with the reason added to `problem`) when it cannot be used.
std::optional<IniDocument> load(const std::filesystem::path& path, std::string* problem) {
    try {
        return loadIniFile(path);
    } catch (const IniReadError& e) {
        if (problem) *problem += (problem->empty() ? "" : "; ") + std::string(e.what());
        return std::nullopt;
    }
}

bool pathExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;  // a dangling link counts: it is written through
}

// Makes `folder` and the folders above it that are missing. Folders made for the user's configuration are
// the user's alone (0700), as the base-directory rules ask. Returns "" or the reason.
std::string makeUserFolder(const std::filesystem::path& folder) {
    if (folder.empty() || ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT || folder.parent_path() == folder) return std::strerror(errno);
    if (std::string reason = makeUserFolder(folder.parent_path()); !reason.empty()) return reason;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return std::strerror(errno);
}

}  // namespace

StoredSettings readSettings(const SettingsLocation& location, std::string* problem) {
    if (problem) problem->clear();
    if (location.startingPoint.empty()) return readSettings(location.file, problem);
    const std::optional<IniDocument> first = load(location.startingPoint, problem);
    const std::optional<IniDocument> own = load(location.file, problem);
    StoredSettings values;
    for (std::size_t i = 0; i < kSettingKeyNames.size(); ++i) {
        std::optional<std::string> text;
        if (own) text = own->value(kSettingsSection, kSettingKeyNames[i]);
        if (!text && first) text = first->value(kSettingsSection, kSettingKeyNames[i]);
        values[static_cast<SettingKey>(i)] = text ? parseInt32(*text).value_or(0) : 0;
    }
    return values;
}

void writeSettings(const SettingsLocation& location, const StoredSettings& values) {
    if (location.startingPoint.empty() || pathExists(location.file))
        return writeSettings(location.file, values);

    if (const std::string reason = makeUserFolder(location.file.parent_path()); !reason.empty())
        throw IniWriteError("Cannot write the settings file " + location.file.string() + ": cannot make " +
                            location.file.parent_path().string() + ": " + reason);
    // An unusable starting point only means starting from an empty file.
    IniDocument document = load(location.startingPoint, nullptr).value_or(IniDocument());
    setSettings(document, values);
    saveIniFile(location.file, document);
}

}  // namespace quadmira::settings
