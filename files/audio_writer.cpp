/*
 * Writes a 24-bit audio file into an AtomicFile's temporary file, with the format chosen by the
 * output extension or by an explicit AudioFileType. FLAC goes to a ParallelFlacWriter; every other
 * type goes through libsndfile on a duplicate of the temporary file's descriptor. write24 shifts
 * values up to full scale and passes them to writeFullScale. writePacked24 copies bytes as they
 * are for .wav and .w64 and otherwise unpacks them into write24. finish must complete the file
 * before it is committed, and for CAF it adds the channel bitmap after libsndfile has closed.
 */
#include "files/audio_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/caf_layout.h"
#include "files/file_error.h"
#include "files/sample_convert.h"

namespace quadmira::files {
namespace {

// Goes through unsigned char so that a byte above 127 is a valid tolower argument.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Every type is 24-bit PCM; 0 is reached only for a value outside the enum.
int sndfileFormat(AudioFileType type) {
    switch (type) {
        case AudioFileType::Wav:
            return SF_FORMAT_RF64 | SF_FORMAT_PCM_24;  // written as WAVE extensible until it outgrows 4 GiB
        case AudioFileType::W64:
            return SF_FORMAT_W64 | SF_FORMAT_PCM_24;
        case AudioFileType::Flac:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        case AudioFileType::Caf:
            return SF_FORMAT_CAF | SF_FORMAT_PCM_24;
    }
    return 0;
}

// Runs before any member is built, so an unknown extension throws before a temporary file is
// created.
AudioFileType checkedType(const std::filesystem::path& target) {
    const auto type = audioFileTypeFor(target);
    if (!type) throw FileError(target, unknownExtensionProblem(target));
    return *type;
}

}  // namespace

std::optional<AudioFileType> audioFileTypeNamed(std::string_view name) {
    const std::string n = lower(name);
    if (n == "wav") return AudioFileType::Wav;
    if (n == "w64") return AudioFileType::W64;
    if (n == "flac") return AudioFileType::Flac;
    if (n == "caf") return AudioFileType::Caf;
    return std::nullopt;
}

std::optional<AudioFileType> audioFileTypeFor(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    // The extension includes its dot, so none or a bare "." gives nothing; "take.FLAC" gives
    // ".FLAC", then "flac", then Flac.
    if (ext.size() < 2) return std::nullopt;
    return audioFileTypeNamed(std::string_view(ext).substr(1));
}

std::string_view extensionFor(AudioFileType type) {
    switch (type) {
        case AudioFileType::Wav:
            return ".wav";
        case AudioFileType::W64:
            return ".w64";
        case AudioFileType::Flac:
            return ".flac";
        case AudioFileType::Caf:
            return ".caf";
    }
    return "";
}

std::string unknownExtensionProblem(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    return (ext.empty() ? std::string("has no extension") : "unknown output extension '" + ext + "'") +
           "; the output's extension chooses its format: .wav, .w64, .flac or .caf";
}

AtomicAudioWriter::AtomicAudioWriter(const std::filesystem::path& target, int channels, int sampleRate)
    : AtomicAudioWriter(target, checkedType(target), channels, sampleRate) {}

AtomicAudioWriter::AtomicAudioWriter(const std::filesystem::path& target, AudioFileType type, int channels,
                                     int sampleRate, int encoderThreads)
    : file_(target), type_(type), channels_(channels) {
    // FLAC bypasses libsndfile entirely, so sf_ stays null and each write branches on flac_.
    if (type == AudioFileType::Flac) {
        ParallelFlacWriter::Settings settings;
        settings.channels = channels;
        settings.sampleRate = sampleRate;
        settings.encoderThreads = encoderThreads;
        flac_ = std::make_unique<ParallelFlacWriter>(file_, settings);
        return;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = sndfileFormat(type);
    // libsndfile gets a descriptor of its own: it closes the one it is given when it fails to open, even
    // when told not to, and the temporary file must stay open until the commit.
    const int own = ::fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw FileError(target, std::string("cannot be written: ") + std::strerror(errno));
    // With SF_TRUE, libsndfile closes the duplicate at sf_close, while the AtomicFile keeps its
    // own descriptor.
    sf_ = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE);
    if (sf_ == nullptr) throw FileError(target, std::string("cannot be written: ") + sf_strerror(nullptr));
    // Starts as RF64 but lets libsndfile write a WAVE file while the data stays small enough.
    if (type == AudioFileType::Wav) sf_command(sf_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (channels == 4 || channels == 2) {
        // Players route by this map (the WAVE channel mask): the rear outputs go to the rear speakers.
        int quad[4] = {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                       SF_CHANNEL_MAP_REAR_RIGHT};
        // The size covers only the first `channels` entries, so a stereo file maps front left and
        // front right.
        sf_command(sf_, SFC_SET_CHANNEL_MAP_INFO, quad, static_cast<int>(sizeof(int)) * channels);
    }
}

AtomicAudioWriter::~AtomicAudioWriter() {
    // Closes without checking the result; only finish reports a failed close.
    closeSndfile();
}

void AtomicAudioWriter::closeSndfile() {
    if (sf_ != nullptr) {
        sf_close(sf_);
        sf_ = nullptr;
    }
}

void AtomicAudioWriter::write24(std::span<const std::int32_t> samples) {
    if (flac_) {
        flac_->write24(samples);
        frames_ += static_cast<std::int64_t>(samples.size() / static_cast<std::size_t>(channels_));
        return;
    }
    // words_ is reused between calls. The shift is done on the unsigned pattern, so a negative
    // value such as -1 becomes 0xFFFFFF00 without signed overflow.
    words_.resize(samples.size());
    for (std::size_t i = 0; i < words_.size(); ++i)
        words_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) << 8);
    writeFullScale(words_);
}

void AtomicAudioWriter::writeFullScale(std::span<const std::int32_t> words) {
    const std::size_t frames = words.size() / static_cast<std::size_t>(channels_);
    if (flac_) {
        flac_->writeFullScale(words);
        frames_ += static_cast<std::int64_t>(frames);
        return;
    }
    const sf_count_t n = sf_writef_int(sf_, words.data(), static_cast<sf_count_t>(frames));
    // A short write is an error, and frames_ is not advanced for it.
    if (n != static_cast<sf_count_t>(frames)) {
        throw FileError(target(),
                        std::string("write failed: ") + sf_strerror(sf_) + " (the disk may be full)");
    }
    frames_ += n;
}

void AtomicAudioWriter::writePacked24(std::span<const std::uint8_t> bytes) {
    if (flac_) {
        flac_->writePacked24(bytes);
        frames_ += static_cast<std::int64_t>(bytes.size() / (3 * static_cast<std::size_t>(channels_)));
        return;
    }
    if (storesPacked24AsIs()) {
        const std::size_t frameBytes = 3 * static_cast<std::size_t>(channels_);
        // Rounded down to whole frames: with 4 channels (12 bytes), 100 bytes write 96 bytes and
        // count 8 frames.
        const auto length = static_cast<sf_count_t>(bytes.size() / frameBytes * frameBytes);
        if (length == 0) return;
        if (sf_write_raw(sf_, bytes.data(), length) != length) {
            throw FileError(target(),
                            std::string("write failed: ") + sf_strerror(sf_) + " (the disk may be full)");
        }
        frames_ += length / static_cast<sf_count_t>(frameBytes);
        return;
    }
    // CAF takes this path: bytes are unpacked into 24-bit values, then shifted to full scale in
    // write24.
    std::vector<std::int32_t>& values = unpacked_;
    values.resize(bytes.size() / 3);
    unpackSamples24(bytes, values);
    write24(values);
}

void AtomicAudioWriter::commit(bool replaceExisting) {
    // finish must close the file first, so that a failed final write throws before anything is put
    // under the target name.
    finish();
    file_.commit(replaceExisting);
}

void AtomicAudioWriter::finish() {
    if (flac_) {
        flac_->finish();
        return;
    }
    if (sf_ == nullptr) return;
    // sf_close writes the final header, so a failure can appear only here; sf_ is cleared first so
    // the destructor does not close it again.
    const int rc = sf_close(sf_);
    sf_ = nullptr;
    if (rc != 0) throw FileError(target(), std::string("write failed: ") + sf_error_number(rc));
    // Added after libsndfile has closed, working on the finished file through the AtomicFile's
    // descriptor.
    if (type_ == AudioFileType::Caf && (channels_ == 4 || channels_ == 2)) {
        addCafChannelBitmap(file_.fd(),
                            channels_ == 4 ? 0x33 : 0x3);  // without room the file simply lacks it
    }
}

}  // namespace quadmira::files
