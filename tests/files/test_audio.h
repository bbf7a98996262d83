#pragma once
// Helpers for tests that need audio files: a scratch directory, a CD-4-like stereo signal and writers
// that put 24-bit values into any container and sample format libsndfile offers.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quadmira::testing {

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};

// Interleaved stereo 24-bit values: an audio-band tone plus a 30 kHz carrier frequency-modulated by
// another tone on each side. Frames in [silentFrom, silentTo) are silent on both sides.
std::vector<std::int32_t> cd4LikeStereo(int frames, int silentFrom = -1, int silentTo = -1);

// Writes interleaved 24-bit values as `format` (e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_24). Float formats
// get value / 2^23; integer formats get the value in the upper bits (exact for 24 bits or more).
void writeSamples24(const std::filesystem::path& path, int format, int rate, int channels,
                    const std::vector<std::int32_t>& samples);

// Reads a whole (small) file as 24-bit values; also returns its SF_INFO.
std::vector<std::int32_t> readSamples24(const std::filesystem::path& path, SF_INFO* info = nullptr);

// Packs interleaved 24-bit values as little-endian 3-byte samples.
std::vector<std::uint8_t> packed24(const std::vector<std::int32_t>& samples);

std::string readText(const std::filesystem::path& path);

}  // namespace quadmira::testing
