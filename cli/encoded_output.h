#pragma once
// What `encode` and `testsignal` share: both run four channels through the encoder and write the
// two-channel result, 24-bit at 96000 Hz, to a file that appears only once it is complete.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <CLI/CLI.hpp>

#include "files/audio_writer.h"
#include "signals/encoder.h"

namespace quadmira::cli {

// The output's file type, or nothing after printing why the output may not be written: an unknown
// extension (exitCode 2), or an existing file without --force or anything but a regular file there
// (exitCode 1; see files::checkReplaceableTarget). Checked before any work.
std::optional<files::AudioFileType> writableOutputType(const std::filesystem::path& output, bool force,
                                                       int& exitCode);

// Fills `quad` (four channels interleaved, front-left, front-right, rear-left, rear-right; full scale
// ±1.0) with up to quad.size() / 4 frames and returns how many it wrote; 0 ends the signal.
using QuadSource = std::function<std::size_t(std::span<double> quad)>;

// --modulator, --pre-emphasis and --carrier-offset, shared by `encode` and `testsignal`.
void addModulatorOptions(CLI::App& cmd, signals::ModulatorOptions& options);

// One line that says which modulator made a file, for the commands' summaries.
std::string describeModulator(const signals::ModulatorOptions& options);

// Encodes everything `source` gives into `output`. Returns 0 once the file is in place; otherwise prints
// the problem (a stop request, a read or write error) and returns the exit code, leaving no output.
int writeEncodedFile(const std::filesystem::path& output, files::AudioFileType type, bool force,
                     signals::Encoder& encoder, const QuadSource& source);

}  // namespace quadmira::cli
