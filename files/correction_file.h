#pragma once
// The correction file: the measured sum correction (decoder/sum_correction.h) that `calibrate` writes and
// `decode`, the window and the live command read. A small, strict INI text, version 1:
//
//   # comments: whole lines starting with '#' (blank lines are ignored too)
//   [quadmira-correction]
//   version = 1                    must be 1, and the first key
//   source = calibrate take1.flac  optional: where it came from (free text, one line)
//   [left]
//   separation = 33                the separation setting S the taps were designed for, 1..100
//   taps = 81065 -361448 ...       1..64 whole numbers: Q24 (value * 2^24), |tap| < 2^30, tap 0 weighs
//                                  the newest sample
//   [right]
//   separation = 33
//   taps = ...
//
// Keys are written `key = value` (spaces around '=' optional); every section and key must appear exactly
// once, nothing else may. A file of another version or any other deviation is refused with the file's
// name, the line and the reason.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "decoder/sum_correction.h"

namespace quadmira::files {

inline constexpr int kCorrectionFileVersion = 1;

struct CorrectionFile {
    decoder::SumCorrection correction;
    std::array<int, 2> separation{};  // left, right: the S each side's taps were designed for
    std::string source;               // provenance, free text (no line breaks)
};

// Reads and checks a correction file. Throws FileError ("PATH: line N: reason", or "PATH: reason").
CorrectionFile readCorrectionFile(const std::filesystem::path& path);

// The same for text already read; `path` only names it in messages.
CorrectionFile parseCorrectionFile(std::string_view text, const std::filesystem::path& path);

// The text of a correction file (with a comment header saying what it is).
std::string formatCorrectionFile(const CorrectionFile& file);

// Writes atomically: the file appears whole or not at all. Without replaceExisting an existing file is
// left alone and FileError ("... already exists (use --force to replace it)") is thrown.
void writeCorrectionFile(const std::filesystem::path& path, const CorrectionFile& file, bool replaceExisting);

// Loads a correction file into a Decoder: what `decode`, the window and the live command call.
// Throws FileError as readCorrectionFile does.
inline decoder::SumCorrection loadSumCorrection(const std::filesystem::path& path) {
    return readCorrectionFile(path).correction;
}

}  // namespace quadmira::files
