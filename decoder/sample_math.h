#pragma once
// Per-sample pieces of the block decoding that every implementation of it shares: the Sample24 format,
// the discriminator's arctangent and phase fold, and the meter term. Exact integer semantics matter here.
#include <cmath>
#include <cstdint>

#include "dsp/wrapping.h"

namespace quadmira::decoder {

// A little-endian Sample24 placed in the upper three bytes of a 32-bit word (the sample times 256).
inline std::int32_t readSample24(const std::uint8_t* p) {
    const std::uint32_t w = (static_cast<std::uint32_t>(p[2]) << 24) |
                            (static_cast<std::uint32_t>(p[1]) << 16) |
                            (static_cast<std::uint32_t>(p[0]) << 8);
    return static_cast<std::int32_t>(w);
}

// A 32-bit value written as its upper three bytes (v >> 8 as a 24-bit sample).
inline void writeSample24(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u >> 8);
    p[1] = static_cast<std::uint8_t>(u >> 16);
    p[2] = static_cast<std::uint8_t>(u >> 24);
}

// The carrier counts as present when (fI >> 16)^2 + (fQ >> 16)^2 (wrapping) exceeds T^2; equality is absence.
inline bool carrierPresent(std::int32_t fI, std::int32_t fQ, std::int32_t thresholdSquared) {
    const std::int32_t hi = fI >> 16;
    const std::int32_t hq = fQ >> 16;
    return dsp::wrapAdd(dsp::wrapMul(hi, hi), dsp::wrapMul(hq, hq)) > thresholdSquared;
}

// Carrier phase in phase units (pi = 32768): atan2(y = fI, x = fQ) of the float-rounded components, in
// double, rounded to float, then 32768 * r / pi truncated toward zero.
inline std::int32_t carrierPhase(std::int32_t fI, std::int32_t fQ) {
    constexpr double kPi = 3.141592653589793;
    const float r = static_cast<float>(
        std::atan2(static_cast<double>(static_cast<float>(fI)), static_cast<double>(static_cast<float>(fQ))));
    return static_cast<std::int32_t>(static_cast<double>(32768.0f) * static_cast<double>(r) / kPi);
}

// Phase step between two phases (each within +-32768) folded by a full turn into -32768..32768;
// steps of exactly +-32768 stay as they are.
inline std::int32_t foldPhaseStep(std::int32_t phase, std::int32_t lastPhase) {
    std::int32_t d = dsp::wrapSub(phase, lastPhase);
    if (d > 32768) d -= 65536;
    if (d < -32768) d += 65536;
    return d;
}

// One output's contribution to its meter: |v| / 96000 * 500 / 1000, left to right in 32-bit integers
// (|INT32_MIN| wraps to itself, as the 32-bit arithmetic does).
inline std::int32_t meterTerm(std::int32_t v) {
    return dsp::wrapMul(dsp::wrapAbs(v) / 96000, 500) / 1000;
}

}  // namespace quadmira::decoder
