#include "files/flac_frames.h"

#include <array>
#include <stdexcept>

namespace quadmira::files {
namespace {

constexpr std::array<std::uint8_t, 256> kCrc8Table = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
        t[i] = static_cast<std::uint8_t>(c);
    }
    return t;
}();

constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}();

// a * b mod P over GF(2), P = x^16 + x^15 + x^2 + 1 (a CRC register is the message times x^16 mod P).
std::uint16_t multiplyModP(std::uint16_t a, std::uint16_t b) {
    unsigned r = 0;
    for (int bit = 15; bit >= 0; --bit) {
        r = (r & 0x8000) ? ((r << 1) ^ 0x8005) : (r << 1);
        if ((b >> bit) & 1u) r ^= a;
    }
    return static_cast<std::uint16_t>(r);
}

// Bytes of the coded frame number that starts with `first`, or 0 for a byte that cannot start one.
std::size_t codedNumberLength(std::uint8_t first) {
    if (first < 0x80) return 1;
    if (first < 0xC0) return 0;
    if (first < 0xE0) return 2;
    if (first < 0xF0) return 3;
    if (first < 0xF8) return 4;
    if (first < 0xFC) return 5;
    if (first < 0xFE) return 6;
    if (first == 0xFE) return 7;
    return 0;
}

// Appends v (below 2^31) coded the way FLAC codes frame numbers: UTF-8's scheme, extended to 6 bytes.
void appendCodedNumber(std::uint32_t v, std::vector<std::uint8_t>& out) {
    if (v < 0x80) {
        out.push_back(static_cast<std::uint8_t>(v));
        return;
    }
    int more;  // continuation bytes
    std::uint8_t lead;
    if (v < 0x800) {
        more = 1, lead = 0xC0;
    } else if (v < 0x10000) {
        more = 2, lead = 0xE0;
    } else if (v < 0x200000) {
        more = 3, lead = 0xF0;
    } else if (v < 0x4000000) {
        more = 4, lead = 0xF8;
    } else {
        more = 5, lead = 0xFC;
    }
    out.push_back(static_cast<std::uint8_t>(lead | (v >> (6 * more))));
    for (int i = more - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(0x80 | ((v >> (6 * i)) & 0x3F)));
}

}  // namespace

std::uint8_t flacCrc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t b : bytes) crc = kCrc8Table[crc ^ b];
    return crc;
}

std::uint16_t flacCrc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[(crc >> 8) ^ b]);
    return crc;
}

std::uint16_t flacCrc16AppendZeros(std::uint16_t crc, std::uint64_t zeros) {
    // Appending n zero bytes multiplies the register by x^(8n) mod P.
    std::uint16_t power = 1, base = 0x0100;  // x^0, x^8
    for (; zeros != 0; zeros >>= 1) {
        if (zeros & 1u) power = multiplyModP(power, base);
        base = multiplyModP(base, base);
    }
    return multiplyModP(crc, power);
}

std::size_t appendRenumberedFlacFrame(std::span<const std::uint8_t> frame, std::uint32_t frameNumber,
                                      std::vector<std::uint8_t>& out) {
    if (frame.size() < 8 || frame[0] != 0xFF || frame[1] != 0xF8)
        throw std::invalid_argument("not a frame of a fixed-blocksize FLAC stream");
    const std::size_t numberLength = codedNumberLength(frame[4]);
    if (numberLength == 0 || numberLength == 7) throw std::invalid_argument("bad FLAC frame number");
    const unsigned blockCode = frame[2] >> 4, rateCode = frame[2] & 0x0Fu;
    const std::size_t tail = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) +
                             (rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0);
    const std::size_t headerLength = 4 + numberLength + tail + 1;
    if (frame.size() < headerLength + 2 || flacCrc8(frame.first(headerLength - 1)) != frame[headerLength - 1])
        throw std::invalid_argument("bad FLAC frame header");

    const std::size_t start = out.size();
    out.insert(out.end(), frame.begin(), frame.begin() + 4);
    appendCodedNumber(frameNumber, out);
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(4 + numberLength),
               frame.begin() + static_cast<std::ptrdiff_t>(headerLength - 1));
    out.push_back(flacCrc8(std::span(out).subspan(start)));
    const std::span<const std::uint8_t> oldHeader = frame.first(headerLength);
    const std::span<const std::uint8_t> newHeader = std::span(out).subspan(start);

    // The CRC-16 is linear and starts from 0: the body's share of it stays, only the header's share
    // (carried over the body's length) is swapped for the new header's.
    const std::size_t bodyLength = frame.size() - headerLength - 2;
    const auto oldCrc = static_cast<std::uint16_t>((frame[frame.size() - 2] << 8) | frame[frame.size() - 1]);
    const std::uint16_t newCrc = static_cast<std::uint16_t>(
        oldCrc ^ flacCrc16AppendZeros(static_cast<std::uint16_t>(flacCrc16(oldHeader) ^ flacCrc16(newHeader)),
                                      bodyLength));
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(headerLength), frame.end() - 2);
    out.push_back(static_cast<std::uint8_t>(newCrc >> 8));
    out.push_back(static_cast<std::uint8_t>(newCrc & 0xFF));
    return out.size() - start;
}

}  // namespace quadmira::files
