#pragma once
// The one error type of file handling: names the file and says what is wrong with it, in words a user
// can act on. The message is complete ("PATH: problem"), with any control characters escaped.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "files/printable.h"

namespace quadmira::files {

class FileError : public std::runtime_error {
  public:
    FileError(const std::filesystem::path& path, const std::string& problem)
        : std::runtime_error(printableName(path) + ": " + printable(problem)), path_(path) {}
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Thrown when the work is stopped on request (a signal); the caller cleans up and exits quietly.
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("stopped on request") {}
};

}  // namespace quadmira::files
