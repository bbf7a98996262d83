#pragma once
// Reads an audio file (anything libsndfile reads) as 24-bit samples at 96000 Hz, a block at a time, so
// memory stays flat whatever the length of the file.
//
// 96000 Hz files are passed through untouched apart from the conversion to 24 bits (see
// sample_convert.h). Files at 88200 Hz or more are resampled to 96000 Hz with libsoxr at its
// very-high-quality setting (double precision throughout). Files below 88200 Hz are refused: the 30 kHz
// carrier cannot be present in them. The file is opened read-only and never modified.
#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quadmira::files {

inline constexpr int kDecodeRate = 96000;
inline constexpr int kMinimumInputRate = 88200;
// Above this a rate is a damaged header (an AIFF rate of NaN reads as 67108864 Hz), not a recording.
inline constexpr int kMaximumInputRate = 768000;

// "1 channel", "6 channels".
std::string channelCount(int channels);

struct InputInfo {
    int channels = 0;
    int sourceRate = 0;
    std::int64_t sourceFrames = 0;  // as the header announces them; meaningless unless lengthAnnounced
    bool lengthAnnounced = true;    // false for a file whose header gives no length
    std::string formatName;         // e.g. "WAV (Microsoft), Signed 24 bit PCM"
    bool floatingPoint = false;
};

// Refuses, without opening it, an input that is not a regular file or a block device (a FIFO, a
// character device, a directory): reading one could block for ever or never end. Throws FileError.
void checkInputKind(const std::filesystem::path& path);

class AudioReader {
  public:
    // Throws FileError naming the file: missing, unreadable, not audio, damaged, or a sample rate below
    // 88200 Hz or above 768000 Hz.
    explicit AudioReader(const std::filesystem::path& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const InputInfo& info() const { return info_; }
    int channels() const { return info_.channels; }
    bool resampling() const { return info_.sourceRate != kDecodeRate; }
    // Frames that reading to the end yields at 96000 Hz (exact without resampling, close to it with);
    // 0 when the header gives no length.
    std::int64_t expectedFrames() const;
    // Frames of the file (at its own rate) read so far.
    std::int64_t sourceFramesRead() const { return sourceFramesRead_; }

    // Fills `samples` (interleaved, channels() values per frame) with up to samples.size() / channels()
    // frames at 96000 Hz and returns how many it wrote. Fewer than asked only at the end of the file;
    // 0 once the file is exhausted. Throws FileError on a read error, and when the file ends before the
    // frame count its header announces (a damaged or cut-short file), naming where the audio stops.
    std::size_t read24(std::span<std::int32_t> samples);

    // Stereo files only: fills whole CaptureFrames (left, right packed 24-bit little-endian, 6 bytes). A
    // 96000 Hz 24-bit WAV or Wave64 file holds them as they are: they are read in one request, unconverted.
    std::size_t readCaptureFrames(std::span<std::uint8_t> capture);

  private:
    std::size_t readDirect(std::int32_t* out, std::size_t frames);
    std::size_t readResampled(std::int32_t* out, std::size_t frames);
    std::size_t refillResampled();
    void afterSourceRead(sf_count_t got, sf_count_t wanted);

    std::filesystem::path path_;
    int fd_ = -1;
    SNDFILE* sf_ = nullptr;
    InputInfo info_;
    std::int64_t sourceFramesRead_ = 0;

    struct Resampler;
    std::unique_ptr<Resampler> resampler_;
    std::vector<double> doubles_;      // float sources, direct path
    std::vector<std::int32_t> words_;  // scratch for readCaptureFrames
    bool capturesAsStored_ = false;    // the file's sample bytes are CaptureFrames
};

}  // namespace quadmira::files
