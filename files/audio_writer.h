#pragma once
// Writes a 24-bit audio file atomically (see atomic_file.h): nothing appears under the target name until
// the file is complete, and an error or a stop never leaves a partial file behind.
//
// The type follows the extension (case-insensitive):
//   .wav   WAVE extensible, 24-bit, with a channel mask (4 channels: 0x33 = front-left, front-right,
//          back-left, back-right; 2 channels: 0x3); it becomes RF64 by itself once it passes 4 GiB.
//   .w64   Sony Wave64, 24-bit PCM (no mask field; 4 channels in the order above, the usual quad order).
//   .flac  FLAC, 24-bit (FLAC's own order for 4 channels is front-left, front-right, back-left, back-right),
//          encoded on threads of its own while the caller goes on (see flac_writer.h).
//   .caf   Core Audio Format, 24-bit PCM, with a channel layout of the same bits as the WAVE mask.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/atomic_file.h"
#include "files/flac_writer.h"

namespace quadmira::files {

enum class AudioFileType { Wav, W64, Flac, Caf };

// The type that an output path's extension asks for, or nothing for an unknown extension.
std::optional<AudioFileType> audioFileTypeFor(const std::filesystem::path& path);
// The type named by a word such as "flac" (as given to --format), or nothing.
std::optional<AudioFileType> audioFileTypeNamed(std::string_view name);
// ".wav", ".w64", ".flac", ".caf".
std::string_view extensionFor(AudioFileType type);
// The message for an unknown output extension, naming the ones that work.
std::string unknownExtensionProblem(const std::filesystem::path& path);

class AtomicAudioWriter {
  public:
    // Throws FileError naming `target` (unknown extension, directory missing or not writable, ...).
    AtomicAudioWriter(const std::filesystem::path& target, int channels, int sampleRate);
    // `encoderThreads`: threads that encode a .flac output (at least 1; the file is the same whatever the
    // number). 2 keeps both cores busy beside a single decode; 1 when several files are decoded at once.
    AtomicAudioWriter(const std::filesystem::path& target, AudioFileType type, int channels, int sampleRate,
                      int encoderThreads = 2);
    ~AtomicAudioWriter();
    AtomicAudioWriter(const AtomicAudioWriter&) = delete;
    AtomicAudioWriter& operator=(const AtomicAudioWriter&) = delete;

    // Appends whole frames of 24-bit values (interleaved, channels per frame).
    void write24(std::span<const std::int32_t> samples);
    // Appends whole frames of packed little-endian 24-bit samples (e.g. OutputFrames: 12 bytes per frame).
    void writePacked24(std::span<const std::uint8_t> bytes);
    // Appends whole frames of full-scale 32-bit words (interleaved): each value's upper 24 bits are written,
    // the low 8 dropped, as write24 does with value << 8.
    void writeFullScale(std::span<const std::int32_t> words);
    // Whether the file stores packed little-endian 24-bit frames as they are (.wav, .w64): writePacked24 then
    // writes the bytes unconverted, in one request.
    bool storesPacked24AsIs() const { return type_ == AudioFileType::Wav || type_ == AudioFileType::W64; }
    // Whether writePacked24 is the cheapest way in: the containers above, and FLAC, whose writer keeps the
    // packed bytes (its MD5 is taken over them).
    bool takesPacked24() const { return storesPacked24AsIs() || type_ == AudioFileType::Flac; }

    // Completes the file and puts it under the target name (see AtomicFile::commit).
    void commit(bool replaceExisting);
    // Completes the file without putting it in place: for commitTogether with file().
    void finish();
    AtomicFile& file() { return file_; }

    const std::filesystem::path& target() const { return file_.target(); }
    const std::filesystem::path& temporaryPath() const { return file_.temporaryPath(); }
    std::int64_t framesWritten() const { return frames_; }

  private:
    void closeSndfile();

    AtomicFile file_;
    SNDFILE* sf_ = nullptr;                    // every type but FLAC
    std::unique_ptr<ParallelFlacWriter> flac_;  // FLAC (destroyed before file_)
    AudioFileType type_;
    int channels_;
    std::int64_t frames_ = 0;
    std::vector<std::int32_t> words_;     // full-scale words for libsndfile
    std::vector<std::int32_t> unpacked_;  // 24-bit values from packed bytes
};

}  // namespace quadmira::files
