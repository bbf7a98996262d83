#include "files/announced_length.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quadmira::files {
namespace {

int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;  // compressed: no fixed bytes per frame
    }
}

// The number after `key` at the start of a line of the log ("data : 7747200 (should be 3873544)"),
// or -1. Keys are matched after the line's leading blanks.
long long numberAfter(const std::string& log, const char* key) {
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        std::size_t p = log.find_first_not_of(' ', at);
        if (p < end && log.compare(p, std::strlen(key), key) == 0) {
            p += std::strlen(key);
            while (p < end && (log[p] == ' ' || log[p] == ':')) ++p;
            char* stop = nullptr;
            const long long v = std::strtoll(log.c_str() + p, &stop, log.compare(p, 2, "0x") == 0 ? 16 : 10);
            if (stop != log.c_str() + p) return v;
        }
        at = end + 1;
    }
    return -1;
}

// Data-chunk lengths that writers put in a header when they do not know the length (streaming, or
// a recorder that never went back to fill it in).
bool placeholderLength(long long bytes) {
    return bytes == 0 || bytes == 0xFFFFFFFFLL || (bytes >= 0x7FFFF000LL && bytes <= 0x7FFFFFFFLL);
}

}  // namespace

std::int64_t announcedFrames(SNDFILE* sf, const SF_INFO& info) {
    if (info.frames == SF_COUNT_MAX) return kLengthNotAnnounced;
    const int sampleBytes = bytesPerSample(info.format);
    if (sampleBytes == 0 || info.channels <= 0) return info.frames;
    const long long frameBytes = static_cast<long long>(sampleBytes) * info.channels;

    std::vector<char> buffer(16384, '\0');
    sf_command(sf, SFC_GET_LOG_INFO, buffer.data(), static_cast<int>(buffer.size()));
    const std::string log(buffer.data());

    long long announced = -1;
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: {
            const long long bytes = numberAfter(log, "data");
            if (bytes < 0) break;
            if (placeholderLength(bytes) && (bytes != 0 || info.frames > 0)) return kLengthNotAnnounced;
            announced = bytes / frameBytes;
            break;
        }
        case SF_FORMAT_W64: {
            const long long bytes = numberAfter(log, "data");  // counts its own 24-byte header
            if (bytes > 24) announced = (bytes - 24) / frameBytes;
            break;
        }
        case SF_FORMAT_RF64: {
            // "*** Calculated frame count N does not match value from 'ds64' chunk of M."
            const std::size_t p = log.find("'ds64' chunk of ");
            if (p != std::string::npos) announced = std::atoll(log.c_str() + p + 16);
            break;
        }
        case SF_FORMAT_AIFF: {
            // "*** Frame count read from 'COMM' chunk (N) not equal to frame count"
            const std::size_t p = log.find("'COMM' chunk (");
            if (p != std::string::npos) announced = std::atoll(log.c_str() + p + 14);
            break;
        }
        case SF_FORMAT_AU: {
            const long long bytes = numberAfter(log, "Data Size");
            if (bytes == 0xFFFFFFFFLL) return kLengthNotAnnounced;  // AU's own "unknown length"
            if (bytes > 0) announced = bytes / frameBytes;
            break;
        }
        default:
            break;
    }
    return std::max<std::int64_t>(info.frames, announced);
}

}  // namespace quadmira::files
