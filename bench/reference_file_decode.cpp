// The yardstick of the end-to-end benchmark (scripts/bench-end-to-end.sh): the straightforward decoder
// with the plainest file handling around it. Reads the sample bytes of a 96000 Hz, 24-bit stereo WAV as
// they lie in the file, decodes them half by half (24000 frames) with decodeFramesReference on one thread,
// and writes the OutputFrames as raw bytes (no header). No checks beyond what it needs to find the data.
//
//   reference_file_decode IN.wav OUT.raw [--threshold T] [--pregain G] [--separation-left S]
//                                         [--separation-right S]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/block_decode.h"
#include "decoder/block_decode_reference.h"
#include "decoder/decoder.h"

namespace {

using namespace quadmira::decoder;

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "reference_file_decode: %s\n", message.c_str());
    std::exit(1);
}

// Leaves `in` at the first byte of the data chunk and returns its size (to the end of the file for RF64).
std::uint64_t findData(std::FILE* in) {
    unsigned char header[12];
    if (std::fread(header, 1, 12, in) != 12) fail("not a WAV file");
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(header, "RIFF", 4) != 0) || std::memcmp(header + 8, "WAVE", 4) != 0)
        fail("not a WAV file");
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, in) != 8) fail("no data chunk");
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::vector<unsigned char> fmt(size + (size & 1));
            if (std::fread(fmt.data(), 1, fmt.size(), in) != fmt.size()) fail("short fmt chunk");
            const unsigned channels = fmt[2] | (fmt[3] << 8);
            const std::uint32_t rate = le32(fmt.data() + 4);
            const unsigned bits = fmt[14] | (fmt[15] << 8);
            if (channels != 2 || rate != 96000 || bits != 24) fail("needs 2 channels, 96000 Hz, 24 bit");
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            return rf64 || size == 0xFFFFFFFFu ? UINT64_MAX : size;
        } else if (std::fseek(in, size + (size & 1), SEEK_CUR) != 0) {
            fail("bad chunk");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: reference_file_decode IN.wav OUT.raw [controls]");
    ControlValues controls;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--threshold") controls.threshold = value;
        else if (flag == "--pregain") controls.pregain = value;
        else if (flag == "--separation-left") controls.separation[0] = value;
        else if (flag == "--separation-right") controls.separation[1] = value;
        else fail("unknown option " + flag);
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) fail(std::string(argv[1]) + ": cannot open");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) fail(std::string(argv[2]) + ": cannot open");
    std::uint64_t left = findData(in);

    Decoder decoder;
    decoder.resetPhase();
    std::vector<std::uint8_t> capture(kFramesPerHalf * kCaptureFrameBytes);
    std::vector<std::uint8_t> output(kFramesPerHalf * kOutputFrameBytes);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capture.size(), left));
        const std::size_t got = std::fread(capture.data(), 1, want, in);
        const std::size_t frames = got / kCaptureFrameBytes;
        if (frames == 0) break;
        decodeFramesReference(decoder, std::span(capture).first(frames * kCaptureFrameBytes),
                              std::span(output).first(frames * kOutputFrameBytes), controls);
        if (std::fwrite(output.data(), 1, frames * kOutputFrameBytes, out) != frames * kOutputFrameBytes)
            fail(std::string(argv[2]) + ": write failed");
        left -= got;
        if (got < want) break;
    }
    if (std::fclose(out) != 0) fail(std::string(argv[2]) + ": write failed");
    std::fclose(in);
    return 0;
}
