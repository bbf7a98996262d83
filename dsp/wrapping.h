#pragma once
// Two's-complement wrapping arithmetic for the fixed-point signal chain.
//
// The decoder's sums and products are defined modulo 2^32 (or 2^64 where a stage keeps a 64-bit state).
// Signed overflow is undefined in C++, so every operation that may wrap goes through unsigned arithmetic
// here; the conversion back to a signed type is modulo 2^N since C++20. Right shifts of signed values are
// arithmetic (floor division by a power of two) since C++20 as well, so plain `>>` is used for those.
#include <cstdint>

namespace quadmira::dsp {

constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Low 32 bits of the product of two signed 32-bit values.
constexpr std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// 32-bit left shift that drops the bits pushed past bit 31. `s` is 0..31.
constexpr std::int32_t wrapShl(std::int32_t v, int s) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << s);
}

// |v| modulo 2^32: the magnitude of INT32_MIN stays INT32_MIN.
constexpr std::int32_t wrapAbs(std::int32_t v) {
    return v < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
}

constexpr std::int64_t wrapAdd64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

constexpr std::int64_t wrapSub64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Low 64 bits of the product of two signed 64-bit values.
constexpr std::int64_t wrapMul64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

}  // namespace quadmira::dsp
