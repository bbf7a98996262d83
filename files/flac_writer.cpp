#include "files/flac_writer.h"

#include <FLAC/stream_encoder.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "files/file_error.h"
#include "files/flac_frames.h"

// Exported by libFLAC (since 1.1) for its own test suite, though absent from the public headers: without
// it every encoder would also take an MD5 of its segment, which is thrown away here.
extern "C" FLAC_API FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder, FLAC__bool value);

namespace quadmira::files {
namespace {

// libsndfile's level: the bytes match what it wrote before this writer existed.
constexpr unsigned kCompressionLevel = 5;
constexpr unsigned kBitsPerSample = 24;
constexpr std::size_t kBytesPerSample = 3;
// Frames handed to libFLAC per call: small enough for the unpacked samples to stay in cache.
constexpr std::size_t kChunkFrames = 4096;
// STREAMINFO inside the header libFLAC writes: "fLaC", a 4-byte block header, then its 34 bytes.
constexpr std::size_t kStreamInfoAt = 8;
constexpr std::size_t kStreamInfoBytes = 34;

// Where one encoder's output goes: the metadata (calls with no samples) kept as it is, each frame (one
// call per frame) renumbered straight into its segment's bytes.
struct Collected {
    std::vector<std::uint8_t> metadata;
    std::vector<std::uint8_t>* frames = nullptr;  // none: frames are not expected
    std::uint64_t nextNumber = 0;                  // in the whole stream
    std::uint32_t smallest = 0xFFFFFFFFu, largest = 0;
    std::string problem;  // why a frame could not be taken

    void startAt(std::vector<std::uint8_t>* to, std::uint64_t firstNumber) {
        metadata.clear();
        frames = to;
        nextNumber = firstNumber;
        smallest = 0xFFFFFFFFu;
        largest = 0;
        problem.clear();
    }
};

FLAC__StreamEncoderWriteStatus collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                       uint32_t samples, uint32_t, void* data) {
    auto& out = *static_cast<Collected*>(data);
    if (samples == 0) {
        out.metadata.insert(out.metadata.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    // Fixed-size blocks carry a 31-bit frame number.
    if (out.frames == nullptr || out.nextNumber > 0x7FFFFFFFu) {
        out.problem = "too long for a FLAC stream of fixed-size blocks";
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    try {
        const std::size_t length = appendRenumberedFlacFrame(std::span(buffer, bytes),
                                                              static_cast<std::uint32_t>(out.nextNumber++), *out.frames);
        out.smallest = std::min(out.smallest, static_cast<std::uint32_t>(length));
        out.largest = std::max(out.largest, static_cast<std::uint32_t>(length));
    } catch (const std::exception& e) {  // never through libFLAC's C code
        out.problem = std::string("libFLAC wrote an unexpected frame (") + e.what() + ")";
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void putBigEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value & 0xFF);
}

void put24(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
}

}  // namespace

struct ParallelFlacWriter::EncoderWork {
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    Collected out;
    std::vector<std::vector<FLAC__int32>> channels;
    std::vector<const FLAC__int32*> pointers;

    explicit EncoderWork(int channelCount)
        : channels(static_cast<std::size_t>(channelCount), std::vector<FLAC__int32>(kChunkFrames)) {
        for (const auto& c : channels) pointers.push_back(c.data());
    }
    ~EncoderWork() {
        if (encoder != nullptr) FLAC__stream_encoder_delete(encoder);
    }
    EncoderWork(const EncoderWork&) = delete;
    EncoderWork& operator=(const EncoderWork&) = delete;

    // Readies the encoder for a new stream (finish() drops the settings), its frames going to `frames`
    // numbered from `firstNumber`; throws FileError.
    void start(const Settings& settings, const std::filesystem::path& target, std::vector<std::uint8_t>* frames,
               std::uint64_t firstNumber) {
        if (encoder == nullptr) throw FileError(target, "cannot be written: out of memory for the FLAC encoder");
        out.startAt(frames, firstNumber);
        const bool set = FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(settings.channels)) &&
                         FLAC__stream_encoder_set_bits_per_sample(encoder, kBitsPerSample) &&
                         FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(settings.sampleRate)) &&
                         FLAC__stream_encoder_set_compression_level(encoder, kCompressionLevel) &&
                         (settings.blockSize == 0 || FLAC__stream_encoder_set_blocksize(encoder, settings.blockSize)) &&
                         FLAC__stream_encoder_set_do_md5(encoder, false);  // taken once, on the writer thread
        const FLAC__StreamEncoderInitStatus status =
            set ? FLAC__stream_encoder_init_stream(encoder, collect, nullptr, nullptr, nullptr, &out)
                : FLAC__STREAM_ENCODER_INIT_STATUS_ALREADY_INITIALIZED;
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            std::string why = FLAC__StreamEncoderInitStatusString[status];
            if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
                why = FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)];
            throw FileError(target, "cannot be written: the FLAC encoder does not start (" + why + ")");
        }
    }

    // Splits `frames` packed interleaved frames into the channels' values (sign from bit 23).
    void unpack(const std::uint8_t* p, std::size_t frames) {
        if (channels.size() == 4) {
            // The decode's case, a frame of 12 bytes at a time: three loads, no byte shuffling.
            FLAC__int32 *c0 = channels[0].data(), *c1 = channels[1].data(), *c2 = channels[2].data(),
                        *c3 = channels[3].data();
            for (std::size_t f = 0; f < frames; ++f, p += 12) {
                std::uint32_t a, b, c;
                std::memcpy(&a, p, 4);
                std::memcpy(&b, p + 4, 4);
                std::memcpy(&c, p + 8, 4);
                c0[f] = static_cast<std::int32_t>(a << 8) >> 8;
                c1[f] = static_cast<std::int32_t>((a >> 24 | b << 8) << 8) >> 8;
                c2[f] = static_cast<std::int32_t>((b >> 16 | c << 16) << 8) >> 8;
                c3[f] = static_cast<std::int32_t>(c) >> 8;
            }
            return;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            for (auto& channel : channels) {
                const std::uint32_t v = p[0] | (p[1] << 8) | (std::uint32_t{p[2]} << 16);
                channel[f] = static_cast<std::int32_t>(v << 8) >> 8;
                p += 3;
            }
        }
    }

    [[noreturn]] void failed(const std::filesystem::path& target) {
        if (!out.problem.empty()) throw FileError(target, "write failed: " + out.problem);
        throw FileError(target, std::string("FLAC encoding failed: ") +
                                    FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(encoder)]);
    }
};

ParallelFlacWriter::ParallelFlacWriter(AtomicFile& file, const Settings& settings)
    : file_(file),
      settings_(settings),
      frameBytes_(kBytesPerSample * static_cast<std::size_t>(std::max(settings.channels, 1))) {
    settings_.encoderThreads = std::max(settings_.encoderThreads, 1);
    settings_.blocksPerSegment = std::max(settings_.blocksPerSegment, 1u);
    // The header is what libFLAC writes at the start of a stream with these settings; its STREAMINFO is
    // completed at the end.
    std::vector<std::uint8_t> header;
    {
        EncoderWork probe(settings_.channels);
        probe.start(settings_, file_.target(), nullptr, 0);
        header = probe.out.metadata;
        FLAC__stream_encoder_finish(probe.encoder);
    }
    if (header.size() < kStreamInfoAt + kStreamInfoBytes || std::memcmp(header.data(), "fLaC", 4) != 0 ||
        (header[4] & 0x7F) != 0 || header[7] != kStreamInfoBytes) {
        throw FileError(file_.target(), "cannot be written: libFLAC wrote an unexpected stream header");
    }
    streamInfo_.assign(header.begin() + kStreamInfoAt, header.begin() + kStreamInfoAt + kStreamInfoBytes);
    const unsigned blockSize = (streamInfo_[0] << 8) | streamInfo_[1];  // minimum = maximum block size
    segmentFrames_ = std::size_t{blockSize} * settings_.blocksPerSegment;
    file_.write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));

    // One segment filling, one per encoder, one being written: the caller rarely waits.
    ring_.resize(static_cast<std::size_t>(settings_.encoderThreads) + 2);
    for (Segment& s : ring_) s.pcm.resize(segmentFrames_ * frameBytes_);
    try {
        writer_ = std::thread([this] { writeSegments(); });
        for (int i = 0; i < settings_.encoderThreads; ++i) encoders_.emplace_back([this] { encodeSegments(); });
    } catch (const std::system_error& e) {
        stopThreads();
        throw FileError(file_.target(), std::string("cannot start the FLAC encoding threads: ") + e.what());
    }
}

ParallelFlacWriter::~ParallelFlacWriter() {
    stopThreads();
}

// Every thread sees the changed flags and ends; returns once all have.
void ParallelFlacWriter::wakeAndJoinThreads() noexcept {
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    for (std::thread& t : encoders_)
        if (t.joinable()) t.join();
}

void ParallelFlacWriter::stopThreads() noexcept {
    {
        std::lock_guard lock(mutex_);
        aborting_ = true;
    }
    wakeAndJoinThreads();
}

void ParallelFlacWriter::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = error;
        aborting_ = true;
    }
    changed_.notify_all();
}

void ParallelFlacWriter::throwIfFailed() {
    if (!aborting_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    throw FileError(file_.target(), "write failed: the FLAC writer was stopped");
}

ParallelFlacWriter::Segment& ParallelFlacWriter::fillingSegment() {
    if (!filling_) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return aborting_ || published_ - written_ < ring_.size(); });
        lock.unlock();
        throwIfFailed();
        filling_ = true;
        ring_[published_ % ring_.size()].frames = 0;
    }
    return ring_[published_ % ring_.size()];
}

void ParallelFlacWriter::publish() {
    {
        std::lock_guard lock(mutex_);
        ++published_;
        filling_ = false;
    }
    changed_.notify_all();
}

template <typename Pack>
void ParallelFlacWriter::append(std::size_t frames, Pack pack) {
    if (finished_) throw FileError(file_.target(), "write failed: the FLAC stream is already complete");
    for (std::size_t done = 0; done < frames;) {
        throwIfFailed();
        Segment& segment = fillingSegment();
        const std::size_t n = std::min(frames - done, segmentFrames_ - segment.frames);
        pack(segment.pcm.data() + segment.frames * frameBytes_, done, n);
        segment.frames += n;
        done += n;
        if (segment.frames == segmentFrames_) publish();
    }
}

void ParallelFlacWriter::writePacked24(std::span<const std::uint8_t> bytes) {
    append(bytes.size() / frameBytes_, [&](std::uint8_t* to, std::size_t from, std::size_t n) {
        std::memcpy(to, bytes.data() + from * frameBytes_, n * frameBytes_);
    });
}

void ParallelFlacWriter::write24(std::span<const std::int32_t> values) {
    const auto channels = static_cast<std::size_t>(settings_.channels);
    append(values.size() / channels, [&](std::uint8_t* to, std::size_t from, std::size_t n) {
        const std::int32_t* v = values.data() + from * channels;
        for (std::size_t i = 0; i < n * channels; ++i) put24(to + 3 * i, static_cast<std::uint32_t>(v[i]));
    });
}

void ParallelFlacWriter::writeFullScale(std::span<const std::int32_t> words) {
    const auto channels = static_cast<std::size_t>(settings_.channels);
    append(words.size() / channels, [&](std::uint8_t* to, std::size_t from, std::size_t n) {
        const std::int32_t* w = words.data() + from * channels;
        for (std::size_t i = 0; i < n * channels; ++i) put24(to + 3 * i, static_cast<std::uint32_t>(w[i]) >> 8);
    });
}

void ParallelFlacWriter::encodeSegments() {
    try {
        EncoderWork work(settings_.channels);
        for (;;) {
            std::uint64_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return aborting_ || taken_ < published_ || closing_; });
                if (aborting_ || taken_ >= published_) return;
                index = taken_++;
            }
            Segment& segment = ring_[index % ring_.size()];
            encode(segment, index, work);
            {
                std::lock_guard lock(mutex_);
                segment.ready = true;
            }
            changed_.notify_all();
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void ParallelFlacWriter::encode(Segment& segment, std::uint64_t index, EncoderWork& work) {
    // This encoder numbers its frames from 0; they are given their numbers in the whole stream as they come.
    segment.encoded.clear();
    work.start(settings_, file_.target(), &segment.encoded, index * settings_.blocksPerSegment);
    for (std::size_t done = 0; done < segment.frames;) {
        if (aborting_.load(std::memory_order_relaxed)) {
            FLAC__stream_encoder_finish(work.encoder);
            return;
        }
        const std::size_t n = std::min(kChunkFrames, segment.frames - done);
        work.unpack(segment.pcm.data() + done * frameBytes_, n);
        if (!FLAC__stream_encoder_process(work.encoder, work.pointers.data(), static_cast<uint32_t>(n)))
            work.failed(file_.target());
        done += n;
    }
    if (!FLAC__stream_encoder_finish(work.encoder)) work.failed(file_.target());
    segment.smallestFrame = work.out.smallest;
    segment.largestFrame = work.out.largest;
}

void ParallelFlacWriter::writeSegments() {
    try {
        md5_ctx md5;
        md5_init(&md5);
        for (std::uint64_t index = 0;; ++index) {
            Segment* segment;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return aborting_ || index < published_ || closing_; });
                if (aborting_) return;
                if (index >= published_) break;  // closing, and everything is written
                segment = &ring_[index % ring_.size()];
            }
            // FLAC's MD5 is over the interleaved little-endian samples: exactly the packed bytes. It runs
            // here, beside the encoders, while they still read the same bytes.
            md5_update(&md5, segment->frames * frameBytes_, segment->pcm.data());
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return aborting_ || segment->ready; });
                if (aborting_) return;
            }
            file_.write(std::string_view(reinterpret_cast<const char*>(segment->encoded.data()),
                                         segment->encoded.size()));
            totalFrames_ += segment->frames;
            smallestFrame_ = std::min(smallestFrame_, segment->smallestFrame);
            largestFrame_ = std::max(largestFrame_, segment->largestFrame);
            {
                std::lock_guard lock(mutex_);
                segment->ready = false;
                written_ = index + 1;
            }
            changed_.notify_all();
        }
        md5_digest(&md5, sizeof md5_, md5_);
    } catch (...) {
        fail(std::current_exception());
    }
}

void ParallelFlacWriter::finish() {
    if (finished_) return;
    throwIfFailed();
    if (filling_) publish();  // the last, shorter segment
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wakeAndJoinThreads();
    throwIfFailed();

    // What libFLAC itself fills in at the end: frame sizes, the length and the MD5.
    std::uint8_t* info = streamInfo_.data();
    // With no frame at all the smallest stays at its start, 2^24 - 1, as libFLAC leaves it.
    putBigEndian(info + 4, std::min<std::uint32_t>(smallestFrame_, 0xFFFFFF), 3);
    putBigEndian(info + 7, largestFrame_, 3);
    info[13] = static_cast<std::uint8_t>((info[13] & 0xF0) | ((totalFrames_ >> 32) & 0x0F));
    putBigEndian(info + 14, totalFrames_ & 0xFFFFFFFFu, 4);
    std::memcpy(info + 18, md5_, sizeof md5_);
    file_.writeAt(kStreamInfoAt, std::string_view(reinterpret_cast<const char*>(info), streamInfo_.size()));
    finished_ = true;
}

}  // namespace quadmira::files
