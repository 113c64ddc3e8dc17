#pragma once
// Byte-order conversions between byte arrays and 32/64-bit word arrays. Every helper checks
// its bounds first and raises cls::IndexOutOfBoundsException (no message) on a violation.
#include <cstdint>
#include <span>

namespace brivex::security {

class ByteArrayAccess {
public:
    ByteArrayAccess() = delete;

    using CBytes = std::span<const std::uint8_t>;
    using Bytes = std::span<std::uint8_t>;
    using CWords = std::span<const std::uint32_t>;
    using Words = std::span<std::uint32_t>;
    using CLongs = std::span<const std::uint64_t>;
    using Longs = std::span<std::uint64_t>;

    // len bytes into len/4 words, little-endian.
    static void b2iLittle(CBytes in, int inOfs, Words out, int outOfs, int len);
    // 64 bytes into out[0..16), little-endian.
    static void b2iLittle64(CBytes in, int inOfs, Words out);
    // len/4 words into len bytes, little-endian.
    static void i2bLittle(CWords in, int inOfs, Bytes out, int outOfs, int len);
    static void i2bLittle4(std::uint32_t val, Bytes out, int outOfs);

    static void b2iBig(CBytes in, int inOfs, Words out, int outOfs, int len);
    static void b2iBig64(CBytes in, int inOfs, Words out);
    static void i2bBig(CWords in, int inOfs, Bytes out, int outOfs, int len);
    static void i2bBig4(std::uint32_t val, Bytes out, int outOfs);

    // len bytes into len/8 64-bit words, big-endian.
    static void b2lBig(CBytes in, int inOfs, Longs out, int outOfs, int len);
    // 128 bytes into out[0..16), big-endian.
    static void b2lBig128(CBytes in, int inOfs, Longs out);
    // len/8 64-bit words into len bytes, big-endian.
    static void l2bBig(CLongs in, int inOfs, Bytes out, int outOfs, int len);
};

}  // namespace brivex::security
