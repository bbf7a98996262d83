/*
 * Test helpers that work on whole files and throwaway folders. readFile returns a file's bytes
 * unchanged, because binary mode keeps CRLF endings. writeFile replaces a file's contents.
 * TempFolder creates a uniquely named folder with mkdtemp and removes it, with everything inside,
 * when it goes out of scope.
 */
#pragma once
// A fresh folder that is removed with everything in it, and whole-file reading and writing.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quadmira::settings::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quadmira-settings-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // Restoring owner permissions first lets remove_all proceed even if a test narrowed the
        // folder's own permissions. Errors are collected in ec and ignored, so the destructor
        // never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quadmira::settings::testing
