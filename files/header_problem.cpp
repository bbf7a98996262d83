/*
 * Looks at the first 4096 bytes of a file, read with pread, for a WAVE header whose values cannot
 * be real. After checking the RIFF/WAVE signature it walks the chunks to the first "fmt " chunk
 * and reads its format tag, channel count, sample rate and bits per sample; an extensible header's
 * real format comes from its subformat. The first impossible value found gives the message;
 * anything unreadable or not WAVE gives none.
 */
#include "files/header_problem.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace quadmira::files {
namespace {

// Reads `bytes` bytes as a little-endian unsigned value, starting from the last byte: 0x40 0x1F
// gives 0x1F40, 8000.
std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

constexpr std::uint32_t kFormatFloat = 3;            // WAVE_FORMAT_IEEE_FLOAT
constexpr std::uint32_t kFormatExtensible = 0xFFFE;  // the sample format is then in the subformat GUID

}  // namespace

std::optional<std::string> waveHeaderProblem(int fd) {
    std::array<unsigned char, 4096> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    // A read error (got = -1), a short file or a missing signature all count as not WAVE, so no
    // message.
    if (got < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const auto size = static_cast<std::size_t>(got);
    // Each chunk has an 8-byte header, an id and a 32-bit length; the walk stops once a header no
    // longer fits in the bytes read, so a "fmt " chunk past them yields no message.
    for (std::size_t at = 12; at + 8 <= size;) {
        const unsigned char* chunk = head.data() + at;
        const std::size_t length = le(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) != 0) {
            // Chunk data is padded to an even length: a 17-byte chunk is skipped as 8 + 17 + 1 =
            // 26 bytes.
            at += 8 + length + (length & 1);
            continue;
        }
        // A fmt chunk too short for the basic fields, or cut off by the read, gives no verdict.
        if (length < 16 || at + 8 + 16 > size) return std::nullopt;
        const unsigned char* fmt = chunk + 8;
        const std::uint32_t tag = le(fmt, 2), channels = le(fmt + 2, 2), rate = le(fmt + 4, 4);
        const std::uint32_t bits = le(fmt + 14, 2);
        if (channels == 0) return "its header gives 0 channels; the header is damaged";
        if (rate == 0) return "its header gives a sample rate of 0 Hz; the header is damaged";
        // Such a rate does not fit the int that libsndfile's SF_INFO holds the sample rate in.
        if (rate > INT_MAX)
            return "its header gives a sample rate of " + std::to_string(rate) +
                   " Hz, beyond any real recording; the header is damaged";
        std::uint32_t format = tag;
        // The subformat GUID begins 24 bytes into the fmt data and its first two bytes are the
        // format code; it is read only when the chunk is long enough and was read whole.
        if (tag == kFormatExtensible && length >= 40 && at + 8 + 40 <= size) format = le(fmt + 24, 2);
        if (format == kFormatFloat && bits != 32 && bits != 64)
            return "its header declares " + std::to_string(bits) +
                   "-bit floating-point samples, which do not exist (floating-point samples have 32 or 64 "
                   "bits); the header is damaged or was written wrongly";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quadmira::files
