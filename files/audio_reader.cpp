/*
 * Opens an audio file, checks it, and reads it block by block as 24-bit samples at 96000 Hz. The
 * constructor opens the path without blocking and refuses anything but a regular file or block
 * device. It then hands the descriptor to libsndfile, fills info_, and refuses bad rates or a
 * header that announces more frames than the file holds. Depending on the rate and subtype it sets
 * up a soxr resampler or a double scratch buffer. read24 goes through readDirect or
 * readResampled/refillResampled, and every libsndfile read passes through afterSourceRead, which
 * counts source frames and throws on an error or an early end. readCaptureFrames copies raw bytes
 * when the file already stores them as CaptureFrames.
 */
#include "files/audio_reader.h"

#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/announced_length.h"
#include "files/file_error.h"
#include "files/file_kind.h"
#include "files/header_problem.h"
#include "files/sample_convert.h"

namespace quadmira::files {
namespace {

// Frames asked of libsndfile per request; it also sizes doubles_ and the resampler's input buffer,
// so no read may ask for more.
constexpr std::size_t kChunkFrames = 4096;

// Subtypes counted here are read through sf_readf_double and sample24FromDouble rather than as
// full-scale integers.
bool isFloatSubtype(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
            return true;
        default:
            return false;
    }
}

// Builds "major, subtype" from libsndfile's format-info queries; either half becomes "unknown"
// when its query fails or gives no name.
std::string formatName(int format) {
    auto name = [](int command, int value) -> std::string {
        SF_FORMAT_INFO fi{};
        fi.format = value;
        if (sf_command(nullptr, command, &fi, sizeof fi) != 0 || fi.name == nullptr) return "unknown";
        return fi.name;
    };
    return name(SFC_GET_FORMAT_MAJOR, format & SF_FORMAT_TYPEMASK) + ", " +
           name(SFC_GET_FORMAT_SUBTYPE, format & SF_FORMAT_SUBMASK);
}

// "6.74 s" for a frame count at `rate`.
std::string seconds(std::int64_t frames, int rate) {
    char buf[48];
    // A rate of 0 or below prints "0.00 s" instead of dividing; 647040 frames at 96000 Hz gives
    // 647040 / 96000 = 6.74, so "6.74 s".
    std::snprintf(buf, sizeof buf, "%.2f s", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return buf;
}

// Always throws: a directory gets its own message, and any other kind is named through fileKind.
[[noreturn]] void refuseInputKind(const std::filesystem::path& path, mode_t mode) {
    if (S_ISDIR(mode)) throw FileError(path, "is a directory, not an audio file");
    // A pipe or a character device has no length to check the end against, and may block for ever.
    throw FileError(path, "is " + fileKind(mode) +
                              ", not a regular file; only a regular file (or a block device) is read as a "
                              "recording. Save the recording to a file first");
}

// Whether the file's sample bytes are CaptureFrames as they stand: 96000 Hz, two channels of little-endian
// 24-bit PCM in a plain interleaved data chunk (WAV, WAVE extensible, RF64, Wave64).
bool storedAsCaptureFrames(SNDFILE* sf, const SF_INFO& info) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool riffLike = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
                          major == SF_FORMAT_W64;
    // The endswap query must say no, so the raw bytes already have this host's byte order and can
    // be copied without conversion.
    return riffLike && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 && info.channels == 2 &&
           info.samplerate == kDecodeRate && sf_command(sf, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

}  // namespace

std::string channelCount(int channels) {
    // Only exactly 1 is singular, so 0 reads "0 channels".
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// A failed stat throws nothing here; the path is left to the constructor, whose open reports a
// missing or unreadable file.
void checkInputKind(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        refuseInputKind(path, st.st_mode);
}

// in holds source frames inPos..inLen not yet fed to soxr; out holds resampled frames
// outPos..outLen not yet handed out. sourceEnded is set once a read returns nothing, and drained
// once the flush yields nothing more.
struct AudioReader::Resampler {
    soxr_t soxr = nullptr;
    std::vector<double> in, out;
    std::size_t inPos = 0, inLen = 0;    // frames in `in`
    std::size_t outPos = 0, outLen = 0;  // frames in `out`
    bool sourceEnded = false;
    bool drained = false;
    ~Resampler() {
        if (soxr) soxr_delete(soxr);
    }
};

AudioReader::AudioReader(const std::filesystem::path& path) : path_(path) {
    // Non-blocking, so that opening a FIFO with no writer returns at once and can be refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Errors from open are turned into messages; the two common ones get plain wording.
    if (fd_ < 0) {
        const int e = errno;
        if (e == ENOENT) throw FileError(path, "no such file");
        if (e == EACCES) throw FileError(path, "cannot be read (permission denied)");
        throw FileError(path, std::string("cannot be opened: ") + std::strerror(e));
    }
    struct stat st {};
    // The descriptor that was actually opened is checked. If fstat fails, st stays zeroed, its
    // mode matches neither kind, and the file is refused.
    if (::fstat(fd_, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        const mode_t mode = st.st_mode;
        ::close(fd_);
        fd_ = -1;
        refuseInputKind(path, mode);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // Looked at first: libsndfile closes the descriptor when it cannot open the file (even when told
    // not to), so it is handed over to libsndfile here, to be closed by it in either case.
    const auto headerProblem = waveHeaderProblem(fd_);
    SF_INFO sfi{};
    // With SF_TRUE, libsndfile owns the descriptor from here on, so fd_ is cleared and the
    // destructor never closes it a second time.
    sf_ = sf_open_fd(fd_, SFM_READ, &sfi, SF_TRUE);
    fd_ = -1;
    if (sf_ == nullptr) {
        // With a null handle, sf_strerror gives the error of the failed open. The header problem
        // found earlier is preferred because it is more specific.
        std::string why = sf_strerror(nullptr);
        if (const auto& problem = headerProblem) {
            why = *problem;
        } else if (why.find("SF_INFO struct incomplete") != std::string::npos) {
            why = "its header gives an impossible sample rate or channel count; the header is damaged";
        }
        throw FileError(path, "not an audio file that can be read: " + why);
    }
    info_.channels = sfi.channels;
    info_.sourceRate = sfi.samplerate;
    // Without an announced length, sourceFrames stays 0, and the truncation and early-end checks
    // are skipped.
    const std::int64_t announced = announcedFrames(sf_, sfi);
    info_.lengthAnnounced = announced != kLengthNotAnnounced;
    info_.sourceFrames = info_.lengthAnnounced ? announced : 0;
    info_.formatName = formatName(sfi.format);
    info_.floatingPoint = isFloatSubtype(sfi.format);

    // Every refusal after a successful open closes sf_ itself, because a constructor that throws
    // never runs the destructor.
    if (info_.sourceRate < kMinimumInputRate) {
        sf_close(sf_);
        sf_ = nullptr;
        throw FileError(path, "sample rate is " + std::to_string(info_.sourceRate) +
                                  " Hz; the 30 kHz carrier cannot be present in a recording below " +
                                  std::to_string(kMinimumInputRate) +
                                  " Hz. Record the side at 96000 Hz or more.");
    }
    if (info_.sourceRate > kMaximumInputRate) {
        sf_close(sf_);
        sf_ = nullptr;
        throw FileError(path, "sample rate is " + std::to_string(info_.sourceRate) +
                                  " Hz, beyond any real recording (at most " +
                                  std::to_string(kMaximumInputRate) +
                                  " Hz is taken); the header is damaged or the rate is wrong");
    }
    // sfi.frames is what libsndfile finds in the data. For example, 960000 announced and 647040
    // present at 96000 Hz reports "stops at 6.74 s (frame 647040) of 10.00 s (960000 frames)".
    if (info_.lengthAnnounced && info_.sourceFrames > sfi.frames) {
        sf_close(sf_);
        sf_ = nullptr;
        throw FileError(path, "is cut short: the audio stops at " + seconds(sfi.frames, info_.sourceRate) +
                                  " (frame " + std::to_string(sfi.frames) + ") of " +
                                  seconds(info_.sourceFrames, info_.sourceRate) + " (" +
                                  std::to_string(info_.sourceFrames) + " frames) announced in its header");
    }
    // Any accepted rate other than 96000 Hz is resampled: interleaved doubles in and out, very
    // high quality, one thread.
    if (resampling()) {
        resampler_ = std::make_unique<Resampler>();
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler_->soxr = soxr_create(info_.sourceRate, kDecodeRate, static_cast<unsigned>(info_.channels),
                                       &err, &io, &quality, &runtime);
        if (err != nullptr) {
            sf_close(sf_);
            sf_ = nullptr;
            throw FileError(path, std::string("cannot set up resampling: ") + err);
        }
        const auto ch = static_cast<std::size_t>(info_.channels);
        resampler_->in.resize(kChunkFrames * ch);
        // Output room is 2 × 4096 + 64 = 8256 frames per chunk. At the lowest accepted rate, 4096
        // input frames give about 4096 × 96000 / 88200 ≈ 4458 output frames.
        resampler_->out.resize(2 * kChunkFrames * ch + 64 * ch);
    } else if (info_.floatingPoint) {
        // Integer sources need no scratch, because sf_readf_int writes straight into the caller's
        // buffer.
        doubles_.resize(kChunkFrames * static_cast<std::size_t>(info_.channels));
    }
    // Decided last, once every check has passed; readCaptureFrames uses it to choose the raw path.
    capturesAsStored_ = storedAsCaptureFrames(sf_, sfi);
}

AudioReader::~AudioReader() {
    resampler_.reset();
    if (sf_) sf_close(sf_);
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t AudioReader::expectedFrames() const {
    if (!info_.lengthAnnounced) return 0;
    if (!resampling()) return info_.sourceFrames;
    // Rounded scaling, e.g. 882000 frames at 88200 Hz gives 882000 × 96000 / 88200 = 960000.
    return std::llround(static_cast<double>(info_.sourceFrames) * kDecodeRate / info_.sourceRate);
}

void AudioReader::afterSourceRead(sf_count_t got, sf_count_t wanted) {
    if (got > 0) sourceFramesRead_ += got;
    if (got == wanted) return;
    // A short read is the end of the file, or an error that libsndfile reports on this call only (a
    // FLAC frame that lost sync, say) and clears on the next: look now. Ending before the announced
    // count is an error too, whatever libsndfile says, or a damaged file would pass as a short one.
    const bool failed = sf_error(sf_) != SF_ERR_NO_ERROR;
    const bool early = info_.lengthAnnounced && sourceFramesRead_ < info_.sourceFrames;
    if (!failed && !early) return;
    std::string problem = "damaged or cut short: the audio stops at " +
                          seconds(sourceFramesRead_, info_.sourceRate) + " (frame " +
                          std::to_string(sourceFramesRead_);
    problem += ")";
    if (info_.lengthAnnounced) {
        problem += " of " + seconds(info_.sourceFrames, info_.sourceRate) + " (" +
                   std::to_string(info_.sourceFrames) + " frames) announced in its header";
    }
    // libsndfile's own message is added only when it reported an error, not for a bare early end.
    if (failed) problem += std::string("; libsndfile says: ") + sf_strerror(sf_);
    throw FileError(path_, problem);
}

std::size_t AudioReader::read24(std::span<std::int32_t> samples) {
    // Values past the last whole frame are ignored; 10 values with 4 channels read 2 frames.
    const std::size_t frames = samples.size() / static_cast<std::size_t>(info_.channels);
    return resampling() ? readResampled(samples.data(), frames) : readDirect(samples.data(), frames);
}

std::size_t AudioReader::readDirect(std::int32_t* out, std::size_t frames) {
    const auto ch = static_cast<std::size_t>(info_.channels);
    std::size_t done = 0;
    while (done < frames) {
        // Capped at kChunkFrames because doubles_ holds only that many frames.
        const std::size_t want = std::min(kChunkFrames, frames - done);
        std::int32_t* dst = out + done * ch;
        sf_count_t got;
        if (info_.floatingPoint) {
            got = sf_readf_double(sf_, doubles_.data(), static_cast<sf_count_t>(want));
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) * ch; ++i)
                dst[i] = sample24FromDouble(doubles_[i]);
        } else {
            // Integer frames land in the caller's buffer as full-scale 32-bit words and are
            // narrowed to 24 bits in place.
            got = sf_readf_int(sf_, dst, static_cast<sf_count_t>(want));
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) * ch; ++i)
                dst[i] = sample24FromFullScaleInt(dst[i]);
        }
        // Called before the break, so a zero or short read is checked for an error or an early end
        // before the loop stops.
        afterSourceRead(got, static_cast<sf_count_t>(want));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t AudioReader::refillResampled() {
    Resampler& r = *resampler_;
    const auto ch = static_cast<std::size_t>(info_.channels);
    const std::size_t outCapacity = r.out.size() / ch;
    while (true) {
        // A new chunk is read only when all buffered input has been fed, and never after the
        // source has ended.
        if (r.inPos == r.inLen && !r.sourceEnded) {
            const sf_count_t got = sf_readf_double(sf_, r.in.data(), static_cast<sf_count_t>(kChunkFrames));
            afterSourceRead(got, static_cast<sf_count_t>(kChunkFrames));
            if (got <= 0) r.sourceEnded = true;
            r.inPos = 0;
            r.inLen = got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        std::size_t odone = 0;
        soxr_error_t err;
        if (r.inPos < r.inLen) {
            std::size_t idone = 0;
            // soxr may take only part of the input (idone); the rest stays in `in` for the next
            // pass.
            err = soxr_process(r.soxr, r.in.data() + r.inPos * ch, r.inLen - r.inPos, &idone, r.out.data(),
                               outCapacity, &odone);
            r.inPos += idone;
        } else {
            if (r.drained) return 0;
            // End of input: let the resampler flush what its filters still hold.
            err = soxr_process(r.soxr, nullptr, 0, nullptr, r.out.data(), outCapacity, &odone);
            // Zero output without error from the flush means the filters are empty; later calls
            // then return 0.
            if (err == nullptr && odone == 0) r.drained = true;
        }
        if (err != nullptr) throw FileError(path_, std::string("resampling failed: ") + err);
        if (odone > 0) {
            r.outPos = 0;
            r.outLen = odone;
            return odone;
        }
        // Input consumed with no output yet (filter delay) loops to read more, so 0 is returned
        // only when drained.
        if (r.drained) return 0;
    }
}

std::size_t AudioReader::readResampled(std::int32_t* out, std::size_t frames) {
    Resampler& r = *resampler_;
    const auto ch = static_cast<std::size_t>(info_.channels);
    std::size_t done = 0;
    while (done < frames) {
        // Refills only when every resampled frame has been handed out; a refill of 0 means the
        // end.
        if (r.outPos == r.outLen && refillResampled() == 0) break;
        const std::size_t n = std::min(frames - done, r.outLen - r.outPos);
        const double* src = r.out.data() + r.outPos * ch;
        for (std::size_t i = 0; i < n * ch; ++i) out[done * ch + i] = sample24FromDouble(src[i]);
        r.outPos += n;
        done += n;
    }
    return done;
}

std::size_t AudioReader::readCaptureFrames(std::span<std::uint8_t> capture) {
    // Checked before anything is read, so a non-stereo file consumes nothing.
    if (info_.channels != 2) throw FileError(path_, "has " + channelCount(info_.channels) + "; expected 2");
    // Six bytes per frame, three per channel: 6000 bytes ask for 1000 frames, and any trailing
    // partial frame is left untouched.
    const std::size_t frames = capture.size() / 6;
    if (capturesAsStored_) {
        // The bytes as the file holds them, in one request; the 24-bit values are the same either way.
        const sf_count_t bytes = sf_read_raw(sf_, capture.data(), static_cast<sf_count_t>(frames * 6));
        // Bytes become whole frames. A negative error code passes through unchanged, so
        // afterSourceRead treats it as a short read.
        const sf_count_t got = bytes > 0 ? bytes / 6 : bytes;
        afterSourceRead(got, static_cast<sf_count_t>(frames));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // Two words per stereo frame; the buffer is kept between calls.
    words_.resize(frames * 2);
    const std::size_t got = read24(words_);
    // Packs only the frames actually read into the front of capture.
    packSamples24(std::span<const std::int32_t>(words_.data(), got * 2), capture);
    return got;
}

}  // namespace quadmira::files
