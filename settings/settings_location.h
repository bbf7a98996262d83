#pragma once
// Where the window keeps its settings. Beside the program (its own name with ".ini") when that folder is
// writable: a build tree or a portable copy. Otherwise, as for an installed program, a per-user file,
// $XDG_CONFIG_HOME/quadmira/quadmira.ini (~/.config/quadmira/quadmira.ini by default); a file beside the
// program is then read first, and its values and lines are where the per-user file starts from.
#include <filesystem>
#include <functional>
#include <string>

#include "settings/settings_file.h"

namespace quadmira::settings {

struct SettingsLocation {
    std::filesystem::path file;  // read at start-up, written by Store config
    // Empty, or the file beside the program: read before `file`, whose keys take precedence, and the
    // starting text of `file` when Store config creates it.
    std::filesystem::path startingPoint;
};

// What the rule looks at, so that tests can set each part.
struct SettingsEnvironment {
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME, "" when unset
    std::string home;           // $HOME, "" when unset
    // Whether a new file can be made in the folder (a file is replaced by renaming a new one over it).
    std::function<bool(const std::filesystem::path& folder)> folderWritable;

    // The environment of this process; the home folder comes from the user database when HOME is unset.
    static SettingsEnvironment ofThisProcess();
};

SettingsLocation locateSettings(const std::filesystem::path& programPath,
                                const SettingsEnvironment& environment);

// $XDG_CONFIG_HOME/quadmira/quadmira.ini, or HOME/.config/quadmira/quadmira.ini when XDG_CONFIG_HOME is unset
// or not absolute; empty when neither is known.
std::filesystem::path userSettingsPath(const SettingsEnvironment& environment);

// readSettings of the location: each key from `file` where it has it, else from `startingPoint`, else 0.
// `problem` collects what could not be used, as readSettings does.
StoredSettings readSettings(const SettingsLocation& location, std::string* problem = nullptr);

// writeSettings into `file`; when it does not exist yet, its folders are made and it starts as a copy of
// `startingPoint` (when that can be read).
void writeSettings(const SettingsLocation& location, const StoredSettings& values);

}  // namespace quadmira::settings
