#pragma once
// The offline decode pipeline: reads a stereo recording block by block, decodes it with a freshly built
// Decoder (through BlockPipeline, reading and writing overlapping the decoding) and writes the four outputs
// atomically, with an optional per-block report. Memory stays flat: a few blocks of input and output.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "decoder/block_decode.h"
#include "files/audio_writer.h"
#include "files/decode_report.h"

namespace quadmira::files {

struct DecodeOptions {
    decoder::ControlValues controls;
    // Output type; by default the output's extension chooses it.
    std::optional<AudioFileType> outputType;
    // The measured correction of the sum signals (--correction); none: the fixed chain alone.
    std::optional<decoder::SumCorrection> correction;
    bool replaceExisting = false;                     // --force
    std::optional<std::filesystem::path> reportPath;  // one JSON line per block
    std::optional<std::filesystem::path> plotPath;    // SVG: carrier level and output levels over time
    // Checked between blocks; when it becomes true the work stops, nothing is left behind and
    // decodeFile throws Cancelled.
    const std::atomic<bool>* stop = nullptr;
    // Called once the input is open: frames expected at 96000 Hz.
    std::function<void(std::int64_t expectedFrames)> onStart;
    // Called after each block with the frames decoded so far.
    std::function<void(std::int64_t framesDone)> onProgress;
    // Threads that decode, the calling thread (which also reads and writes) counted: 2 for a single file,
    // which keeps two cores busy; 1 (or 0) to decode on the calling thread alone, when the caller decodes
    // several files at once.
    int decodeThreads = 2;
    // With decodeThreads 1: cores that other work has left idle (the other files of a batch are done). The
    // decode takes one for a second decoding thread as soon as there is one, and gives it back at its end.
    std::atomic<int>* spareThreads = nullptr;
    // Threads that encode a .flac output beside the decode (the file is the same whatever the number): 2
    // for a single file, 1 when several files are decoded at once.
    int encoderThreads = 2;
    // Messages for the user that are not errors (e.g. that the input is resampled).
    std::function<void(const std::string&)> onNotice;
};

// Refuses, before any work, what would make the run pointless or unsafe: an unknown output extension,
// an output (or report, or plot) that is the input itself (same device and inode, whatever the names),
// two of them under one name, and an existing output, report or plot without replaceExisting. Throws
// FileError naming the file.
void checkOutputPaths(const std::filesystem::path& input, const std::filesystem::path& output,
                      const DecodeOptions& options);

// Decodes `input` into `output`. Throws FileError (naming the file and the problem) or Cancelled; in
// either case none of the output, the report and the plot exists afterwards unless it existed before,
// untouched.
DecodeSummary decodeFile(const std::filesystem::path& input, const std::filesystem::path& output,
                         const DecodeOptions& options);

}  // namespace quadmira::files
