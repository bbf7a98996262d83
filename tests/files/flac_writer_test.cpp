// The FLAC writer that encodes segments on threads: the same bytes as one libFLAC encoder (and as
// libsndfile) for any length, frame numbers and CRCs right, and the MD5 that libFLAC's decoder checks.
#include "files/flac_writer.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "files/audio_writer.h"
#include "files/file_error.h"
#include "files/flac_frames.h"
#include "tests/files/test_audio.h"

namespace quadmira::files {
namespace {

using testing::ScratchDir;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Interleaved 24-bit values that compress unevenly: tones, noise, silence and runs of both extremes.
std::vector<std::int32_t> testSamples(std::size_t frames, int channels) {
    std::vector<std::int32_t> v(frames * static_cast<std::size_t>(channels));
    std::mt19937 random(7);
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const std::size_t region = (f / 1500) % 4;
            std::int32_t s;
            if (region == 0) {
                s = static_cast<std::int32_t>(3000000 * std::sin(0.01 * static_cast<double>(f) * (c + 1)));
            } else if (region == 1) {
                s = static_cast<std::int32_t>(random() % 16777216) - 8388608;
            } else if (region == 2) {
                s = 0;
            } else {
                s = ((f + static_cast<std::size_t>(c)) % 3 == 0) ? -8388608 : 8388607;
            }
            v[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = s;
        }
    }
    return v;
}

// The file libsndfile writes for these samples: what .flac outputs were before this writer.
std::string throughLibsndfile(const std::filesystem::path& path, const std::vector<std::int32_t>& samples,
                              int channels) {
    SF_INFO info{};
    info.samplerate = 96000;
    info.channels = channels;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
    std::vector<std::int32_t> words(samples.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) << 8);
    sf_writef_int(sf, words.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
    sf_close(sf);
    return readAll(path);
}

// One libFLAC encoder over the whole stream, with its own MD5 and STREAMINFO rewritten at the end.
std::string throughOneEncoder(const std::vector<std::int32_t>& samples, int channels, unsigned blockSize) {
    struct Sink {
        std::string bytes;
        std::size_t at = 0;
    } sink;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, static_cast<unsigned>(channels));
    FLAC__stream_encoder_set_bits_per_sample(e, 24);
    FLAC__stream_encoder_set_sample_rate(e, 96000);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_set_blocksize(e, blockSize);
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t, uint32_t, void* d) {
        auto& s = *static_cast<Sink*>(d);
        if (s.bytes.size() < s.at + n) s.bytes.resize(s.at + n);
        std::memcpy(s.bytes.data() + s.at, b, n);
        s.at += n;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    auto seek = [](const FLAC__StreamEncoder*, FLAC__uint64 to, void* d) {
        static_cast<Sink*>(d)->at = to;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    };
    auto tell = [](const FLAC__StreamEncoder*, FLAC__uint64* at, void* d) {
        *at = static_cast<Sink*>(d)->at;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    };
    EXPECT_EQ(FLAC__stream_encoder_init_stream(e, write, seek, tell, nullptr, &sink),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(
        e, samples.data(), static_cast<unsigned>(samples.size() / static_cast<std::size_t>(channels))));
    EXPECT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
    return sink.bytes;
}

// Decodes with libFLAC, checking every frame's CRCs and the MD5 of the whole. `md5Matched` is what
// FLAC__stream_decoder_finish says.
struct Decoded {
    std::vector<std::int32_t> samples;
    bool clean = true;  // no decoder error (bad CRC, lost sync)
    bool md5Matched = false;
};
Decoded decodeChecked(const std::string& bytes) {
    struct Source {
        const std::string& bytes;
        std::size_t at = 0;
        Decoded out;
    } src{bytes, 0, {}};
    auto read = [](const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* d) {
        auto& s = *static_cast<Source*>(d);
        *n = std::min(*n, s.bytes.size() - s.at);
        std::memcpy(b, s.bytes.data() + s.at, *n);
        s.at += *n;
        return *n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const ch[], void* d) {
        auto& s = *static_cast<Source*>(d);
        for (unsigned i = 0; i < f->header.blocksize; ++i)
            for (unsigned c = 0; c < f->header.channels; ++c) s.out.samples.push_back(ch[c][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* d) {
        static_cast<Source*>(d)->out.clean = false;
    };
    FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(dec, true);
    EXPECT_EQ(FLAC__stream_decoder_init_stream(dec, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error,
                                               &src),
              FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(dec));
    src.out.md5Matched = FLAC__stream_decoder_finish(dec);
    FLAC__stream_decoder_delete(dec);
    return src.out;
}

std::string throughParallelWriter(const std::filesystem::path& path, const std::vector<std::int32_t>& samples,
                                  const ParallelFlacWriter::Settings& settings, std::size_t piece) {
    {
        AtomicFile file(path);
        ParallelFlacWriter writer(file, settings);
        const std::size_t step = piece * static_cast<std::size_t>(settings.channels);
        for (std::size_t at = 0; at < samples.size(); at += step)
            writer.write24(std::span(samples).subspan(at, std::min(step, samples.size() - at)));
        writer.finish();
        file.commit(false);
    }
    return readAll(path);
}

TEST(FlacFrames, CrcsAreFlacsAndZerosAppendInOneStep) {
    const std::string check = "123456789";
    const std::span<const std::uint8_t> nine(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(flacCrc8(nine), 0xF4);     // x^8 + x^2 + x + 1 from 0
    EXPECT_EQ(flacCrc16(nine), 0xFEE8);  // x^16 + x^15 + x^2 + 1 from 0
    std::mt19937 random(3);
    for (const std::size_t zeros : {0u, 1u, 2u, 255u, 4097u, 70001u}) {
        std::vector<std::uint8_t> bytes(37);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const std::uint16_t head = flacCrc16(bytes);
        bytes.resize(bytes.size() + zeros, 0);
        EXPECT_EQ(flacCrc16AppendZeros(head, zeros), flacCrc16(bytes)) << zeros;
    }
}

TEST(FlacFrames, RenumberingRefusesWhatIsNotAFrame) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> junk(64, 0x55);
    EXPECT_THROW(appendRenumberedFlacFrame(junk, 1, out), std::invalid_argument);
    junk[0] = 0xFF, junk[1] = 0xF8;  // sync, but the header's CRC-8 does not hold
    EXPECT_THROW(appendRenumberedFlacFrame(junk, 1, out), std::invalid_argument);
}

void expectSameBytes(const std::string& ours, const std::string& expected) {
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected) << "first difference at byte "
                                  << std::mismatch(ours.begin(), ours.end(), expected.begin()).first - ours.begin();
}

// libFLAC reads the file back with no CRC error, its MD5 check passing, and exactly these samples.
void expectDecodesBackTo(const std::string& file, const std::vector<std::int32_t>& samples) {
    const Decoded back = decodeChecked(file);
    EXPECT_TRUE(back.clean);
    EXPECT_TRUE(back.md5Matched);
    EXPECT_TRUE(back.samples == samples);
}

// Lengths around a block (4096 frames) and a segment (24 blocks), several segments, one frame: the file is
// byte for byte what libsndfile wrote for the same samples, whatever the number of encoder threads, and
// libFLAC decodes it back exactly, with CRCs and MD5 holding.
TEST(ParallelFlacWriter, SameBytesAsLibsndfileAtEveryLength) {
    ScratchDir dir;
    constexpr std::size_t kSegment = 24 * 4096;
    for (const std::size_t frames : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                                     kSegment - 1, kSegment, kSegment + 1, 3 * kSegment + 1234}) {
        SCOPED_TRACE(frames);
        const auto samples = testSamples(frames, 4);
        const std::string expected = throughLibsndfile(dir / "sndfile.flac", samples, 4);
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE(threads);
            std::filesystem::remove(dir / "ours.flac");
            {
                AtomicAudioWriter writer(dir / "ours.flac", AudioFileType::Flac, 4, 96000, threads);
                // Packed bytes, as the decode hands them over, in pieces that straddle the segments.
                const auto bytes = testing::packed24(samples);
                constexpr std::size_t kPiece = 24000 * 12;
                for (std::size_t at = 0; at < bytes.size(); at += kPiece)
                    writer.writePacked24(std::span(bytes).subspan(at, std::min(kPiece, bytes.size() - at)));
                writer.commit(false);
            }
            expectSameBytes(readAll(dir / "ours.flac"), expected);
        }
        expectDecodesBackTo(readAll(dir / "ours.flac"), samples);
    }
}

// Small blocks make many frames: more than 127 (2-byte frame numbers) and more than 2047 (3-byte ones),
// so headers grow as they are renumbered. The stream is still the one a single encoder writes.
TEST(ParallelFlacWriter, RenumberedFramesMatchOneEncoderPastTwoAndThreeByteNumbers) {
    ScratchDir dir;
    ParallelFlacWriter::Settings settings;
    settings.channels = 2;
    settings.blockSize = 16;
    settings.blocksPerSegment = 5;
    for (const std::size_t frames : {std::size_t{16 * 130 + 3}, std::size_t{16 * 2100 + 15}}) {
        SCOPED_TRACE(frames);
        const auto samples = testSamples(frames, 2);
        const std::string expected = throughOneEncoder(samples, 2, 16);
        for (const int threads : {1, 2}) {
            settings.encoderThreads = threads;
            std::filesystem::remove(dir / "small.flac");
            expectSameBytes(throughParallelWriter(dir / "small.flac", samples, settings, 1000), expected);
        }
        expectDecodesBackTo(readAll(dir / "small.flac"), samples);
    }
}

// The decoder's MD5 check can fail: a changed sum in STREAMINFO is caught, so the checks above mean
// something. An empty stream is a valid FLAC file, with the MD5 of nothing, as one encoder writes it
// (libsndfile wrote no bytes at all for it).
TEST(ParallelFlacWriter, Md5IsCheckedAndAnEmptyStreamIsValid) {
    ScratchDir dir;
    std::string bytes = throughParallelWriter(dir / "a.flac", testSamples(5000, 4), {}, 700);
    bytes[8 + 18] = static_cast<char>(bytes[8 + 18] ^ 1);  // first byte of the MD5
    EXPECT_FALSE(decodeChecked(bytes).md5Matched);

    const std::string empty = throughParallelWriter(dir / "empty.flac", {}, {}, 1);
    EXPECT_EQ(empty, throughOneEncoder({}, 4, 4096));
    const Decoded back = decodeChecked(empty);
    EXPECT_TRUE(back.md5Matched);
    EXPECT_TRUE(back.samples.empty());
}

// A write that fails on the writer thread (here at the file-size limit, as on a full disk) comes back as
// a FileError naming the file, from a later write or from finish.
TEST(ParallelFlacWriter, WriteFailureOnItsThreadIsReportedToTheCaller) {
    ScratchDir dir;
    const auto samples = testSamples(4 * 24 * 4096, 4);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 200000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string message;
    try {
        AtomicFile file(dir / "full.flac");
        ParallelFlacWriter writer(file, {});
        writer.write24(samples);
        writer.finish();
    } catch (const FileError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("full.flac: write failed"), std::string::npos) << message;
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace quadmira::files
