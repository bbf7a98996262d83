#pragma once
// Writes a 24-bit FLAC stream into an AtomicFile, encoding on worker threads while the caller goes on.
//
// The samples are cut into segments of a whole number of FLAC blocks; each segment is encoded by a
// libFLAC encoder of its own (at the compression level libsndfile uses, 5, so the bytes are those a
// single encoder writes for the whole stream), and its frames are given their numbers in the whole
// stream. A writer thread computes the MD5 of the samples, puts the segments out in order and keeps the
// stream's figures; finish() completes STREAMINFO at the front. The file therefore holds the same bytes
// as one libFLAC encoder (through libsndfile) would write: "fLaC", STREAMINFO, a VORBIS_COMMENT with
// libFLAC's vendor string, the frames.
//
// The caller only copies samples into the segment being filled; it waits only when every segment of the
// ring is still in flight (memory stays at a few segments, whatever the length). A failure on another
// thread (e.g. a full disk) is thrown as FileError by the next call.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "files/atomic_file.h"

namespace quadmira::files {

class ParallelFlacWriter {
  public:
    struct Settings {
        int channels = 4;
        int sampleRate = 96000;
        int encoderThreads = 2;  // at least 1
        // Frames per FLAC block; 0: the compression level's own (4096). Tests choose small blocks.
        unsigned blockSize = 0;
        unsigned blocksPerSegment = 24;  // 24 x 4096 frames: about a second at 96 kHz
    };

    // Writes the stream's header at once. Throws FileError naming the file.
    ParallelFlacWriter(AtomicFile& file, const Settings& settings);
    // Without finish(), abandons the work (the caller discards the file).
    ~ParallelFlacWriter();
    ParallelFlacWriter(const ParallelFlacWriter&) = delete;
    ParallelFlacWriter& operator=(const ParallelFlacWriter&) = delete;

    // Append whole interleaved frames: packed little-endian 24-bit samples, 24-bit values, or full-scale
    // 32-bit words (the upper 24 bits kept). Throw FileError if writing has failed meanwhile.
    void writePacked24(std::span<const std::uint8_t> bytes);
    void write24(std::span<const std::int32_t> values);
    void writeFullScale(std::span<const std::int32_t> words);

    // Encodes what is left, waits for all of it to be written and completes STREAMINFO. Throws FileError.
    void finish();

  private:
    struct EncoderWork;  // an encoder thread's libFLAC encoder and buffers
    struct Segment {
        std::vector<std::uint8_t> pcm;  // packed 24-bit, interleaved: the bytes the MD5 is taken over
        std::size_t frames = 0;
        std::vector<std::uint8_t> encoded;  // its FLAC frames, numbered for their place in the stream
        std::uint32_t smallestFrame = 0, largestFrame = 0;  // bytes
        bool ready = false;  // `encoded` and the frame sizes are complete
    };

    template <typename Pack>
    void append(std::size_t frames, Pack pack);
    Segment& fillingSegment();  // waits for a free one
    void publish();
    void encodeSegments();  // an encoder thread
    void writeSegments();   // the writer thread
    void encode(Segment& segment, std::uint64_t index, EncoderWork& work);
    void fail(std::exception_ptr error);
    void throwIfFailed();
    void stopThreads() noexcept;
    void wakeAndJoinThreads() noexcept;

    AtomicFile& file_;
    Settings settings_;
    std::size_t frameBytes_;
    std::size_t segmentFrames_ = 0;
    std::vector<std::uint8_t> streamInfo_;  // as libFLAC wrote it at the start, completed by finish()

    std::vector<Segment> ring_;
    std::uint64_t published_ = 0;  // segments handed over (guarded by mutex_)
    std::uint64_t taken_ = 0;      // segments an encoder has started
    std::uint64_t written_ = 0;    // segments in the file; their slots are free again
    bool filling_ = false;         // the caller holds ring_[published_ % size] (no lock needed then)
    bool closing_ = false, finished_ = false;
    std::atomic<bool> aborting_{false};  // set under mutex_; encoders also look between chunks
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;

    // Kept by the writer thread; read by finish() after it has ended.
    std::uint64_t totalFrames_ = 0;
    std::uint32_t smallestFrame_ = 0xFFFFFFFFu, largestFrame_ = 0;
    std::uint8_t md5_[16] = {};

    std::vector<std::thread> encoders_;
    std::thread writer_;
};

}  // namespace quadmira::files
