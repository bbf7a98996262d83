/*
 * Looks for a 'free' chunk among the chunks ahead of 'data' in a CAF file and rewrites its first
 * 36 bytes in place as a 'chan' chunk followed by a smaller 'free' chunk, so the file keeps its
 * length and every later offset. It can also read the bitmap back. Both directions share
 * walkChunks, which checks the 'caff' magic and then steps from header to header by header size
 * plus declared size. Reads and writes use pread and pwrite at explicit offsets.
 */
#include "files/caf_layout.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace quadmira::files {
namespace {

constexpr std::uint32_t kUseChannelBitmap = 1u << 16;  // kCAFChannelLayoutTag_UseChannelBitmap
constexpr std::uint64_t kChanBodyBytes = 12;           // tag, bitmap, number of descriptions
constexpr std::uint64_t kChunkHeaderBytes = 12;        // type (4) + big-endian size (8)

// Big-endian unsigned of `bytes` bytes; e.g. 00 00 00 0C read as 4 bytes gives 12.
std::uint64_t readBe(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}
// Fills from the last byte back, most significant byte first; bits above `bytes` bytes are
// dropped.
void writeBe(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

struct Chunk {
    std::array<char, 4> type{};
    std::uint64_t size = 0;
    off_t offset = 0;  // of the chunk header
};

// Walks the chunks ahead of 'data' and calls `visit` on each until it returns true.
template <typename Visit>
bool walkChunks(int fd, Visit visit) {
    unsigned char head[8];
    if (::pread(fd, head, 8, 0) != 8 || std::memcmp(head, "caff", 4) != 0) return false;
    off_t at = 8;
    // At most 64 chunks are looked at, so a file whose chunk sizes never lead to 'data' ends the
    // walk with false.
    for (int guard = 0; guard < 64; ++guard) {
        unsigned char h[kChunkHeaderBytes];
        if (::pread(fd, h, sizeof h, at) != static_cast<ssize_t>(sizeof h)) return false;
        Chunk c;
        std::memcpy(c.type.data(), h, 4);
        c.size = readBe(h + 4, 8);
        c.offset = at;
        // Only chunks ahead of the audio are candidates; reaching 'data' ends the walk with false.
        if (std::memcmp(h, "data", 4) == 0) return false;
        if (visit(c)) return true;
        at += static_cast<off_t>(kChunkHeaderBytes + c.size);
    }
    return false;
}

}  // namespace

bool addCafChannelBitmap(int fd, std::uint32_t channelBitmap) {
    return walkChunks(fd, [&](const Chunk& c) {
        // Needs room for the 12-byte 'chan' body plus the header of the 'free' chunk left behind;
        // e.g. free of size 100 (112 bytes in all) becomes chan 12+12 and free 12+76, still 112.
        if (std::memcmp(c.type.data(), "free", 4) != 0 || c.size < kChanBodyBytes + kChunkHeaderBytes)
            return false;
        // One write covers the old free header and the first 24 bytes of its body: chan header,
        // body (tag, bitmap, zero descriptions), new free header.
        unsigned char out[2 * kChunkHeaderBytes + kChanBodyBytes];
        std::memcpy(out, "chan", 4);
        writeBe(out + 4, kChanBodyBytes, 8);
        writeBe(out + 12, kUseChannelBitmap, 4);
        writeBe(out + 16, channelBitmap, 4);
        writeBe(out + 20, 0, 4);
        std::memcpy(out + 24, "free", 4);
        writeBe(out + 28, c.size - kChanBodyBytes - kChunkHeaderBytes, 8);
        return ::pwrite(fd, out, sizeof out, c.offset) == static_cast<ssize_t>(sizeof out);
    });
}

std::uint32_t cafChannelBitmap(int fd) {
    std::uint32_t bitmap = 0;
    walkChunks(fd, [&](const Chunk& c) {
        // A 'chan' chunk with under 12 body bytes is passed over; the first long enough ends the
        // walk, and its bitmap counts only with the UseChannelBitmap tag.
        if (std::memcmp(c.type.data(), "chan", 4) != 0 || c.size < kChanBodyBytes) return false;
        unsigned char body[kChanBodyBytes];
        if (::pread(fd, body, sizeof body, c.offset + static_cast<off_t>(kChunkHeaderBytes)) == sizeof body &&
            readBe(body, 4) == kUseChannelBitmap) {
            bitmap = static_cast<std::uint32_t>(readBe(body + 4, 4));
        }
        return true;
    });
    // The walk's result is ignored: no 'caff' magic, no 'chan' chunk or a failed read all leave 0.
    return bitmap;
}

}  // namespace quadmira::files
