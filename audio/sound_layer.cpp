/*
 * Builds the two fixed stream formats the sound layer accepts: 2-channel PCM capture and 4-channel
 * extensible playback, both 96000 Hz with 24-bit samples.
 */
#include "audio/sound_layer.h"

namespace quadmira::audio {

WaveFormat captureFormat() {
    WaveFormat f;
    f.formatTag = kFormatPcm;
    f.channels = 2;
    f.samplesPerSec = 96000;
    f.blockAlign = 6;
    // Bytes per second are frame bytes times rate: 6 * 96000 = 576000.
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    f.bitsPerSample = 24;
    return f;
}

WaveFormat playbackFormat() {
    WaveFormat f;
    f.formatTag = kFormatExtensible;
    f.channels = 4;
    f.samplesPerSec = 96000;
    f.blockAlign = 12;
    // 12-byte frames (4 channels * 3 bytes) give 12 * 96000 = 1152000 bytes per second.
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    f.bitsPerSample = 24;
    f.validBitsPerSample = 24;
    f.channelMask = kChannelMaskQuad;
    return f;
}

}  // namespace quadmira::audio
