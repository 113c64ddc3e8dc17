/*
 * Converts between byte arrays and arrays of 32-bit or 64-bit words, reading or writing the bytes
 * in a chosen order whatever the order of the host. Each conversion first passes its input and
 * output ranges through the same bounds test, and only then forms a pointer, so a rejected call
 * leaves the output untouched. After that it moves one word at a time through the load, swap and
 * store helpers, keeping no state between calls.
 */
#include "net/ByteArrayAccess.hpp"

#include <bit>
#include <cstring>

#include "platform/cls/Exceptions.hpp"

namespace brivex::security {
namespace {

// ofs >= 0 and size - ofs >= n, written so nothing can overflow.
inline bool fits(std::size_t size, int ofs, std::int64_t n) {
    // The offset is compared with the size before the subtraction, which therefore cannot wrap.
    // With size 10 and offset 8, a length of 4 fails because only 2 remain; an offset equal to the
    // size passes for length 0.
    return ofs >= 0 && n >= 0 && static_cast<std::uint64_t>(ofs) <= size &&
           static_cast<std::uint64_t>(n) <= size - static_cast<std::uint64_t>(ofs);
}

inline void require(bool ok) {
    if (!ok) throw cls::IndexOutOfBoundsException();
}

// Copying with memcpy allows any byte offset, since a cast to a word pointer would require
// alignment and break the aliasing rules.
inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

inline std::uint32_t toLittle(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return __builtin_bswap32(v);
}
// Swapping twice restores the value, so the same function serves both reading and writing. On a
// little-endian host the bytes 01 02 03 04 load as 0x04030201 and become 0x01020304.
inline std::uint32_t toBig(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    return __builtin_bswap32(v);
}
inline std::uint64_t toBig(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    return __builtin_bswap64(v);
}

}  // namespace

// The whole of len must fit in the input, but only complete words are converted: a len of 7 yields
// one word and ignores the last three bytes.
void ByteArrayAccess::b2iLittle(CBytes in, int inOfs, Words out, int outOfs, int len) {
    require(len >= 0 && fits(in.size(), inOfs, len) && fits(out.size(), outOfs, len / 4));
    const std::uint8_t* p = in.data() + inOfs;
    for (int i = 0; i < len / 4; ++i) out[static_cast<std::size_t>(outOfs + i)] = toLittle(load32(p + 4 * i));
}

void ByteArrayAccess::b2iLittle64(CBytes in, int inOfs, Words out) {
    require(fits(in.size(), inOfs, 64) && out.size() >= 16);
    const std::uint8_t* p = in.data() + inOfs;
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = toLittle(load32(p + 4 * i));
}

// Here len counts output bytes: a len of 7 needs room for 7 but writes only 4, from one word.
void ByteArrayAccess::i2bLittle(CWords in, int inOfs, Bytes out, int outOfs, int len) {
    require(len >= 0 && fits(in.size(), inOfs, len / 4) && fits(out.size(), outOfs, len));
    std::uint8_t* p = out.data() + outOfs;
    for (int i = 0; i < len / 4; ++i) store32(p + 4 * i, toLittle(in[static_cast<std::size_t>(inOfs + i)]));
}

void ByteArrayAccess::i2bLittle4(std::uint32_t val, Bytes out, int outOfs) {
    require(fits(out.size(), outOfs, 4));
    store32(out.data() + outOfs, toLittle(val));
}

void ByteArrayAccess::b2iBig(CBytes in, int inOfs, Words out, int outOfs, int len) {
    require(len >= 0 && fits(in.size(), inOfs, len) && fits(out.size(), outOfs, len / 4));
    const std::uint8_t* p = in.data() + inOfs;
    for (int i = 0; i < len / 4; ++i) out[static_cast<std::size_t>(outOfs + i)] = toBig(load32(p + 4 * i));
}

void ByteArrayAccess::b2iBig64(CBytes in, int inOfs, Words out) {
    require(fits(in.size(), inOfs, 64) && out.size() >= 16);
    const std::uint8_t* p = in.data() + inOfs;
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = toBig(load32(p + 4 * i));
}

void ByteArrayAccess::i2bBig(CWords in, int inOfs, Bytes out, int outOfs, int len) {
    require(len >= 0 && fits(in.size(), inOfs, len / 4) && fits(out.size(), outOfs, len));
    std::uint8_t* p = out.data() + outOfs;
    for (int i = 0; i < len / 4; ++i) store32(p + 4 * i, toBig(in[static_cast<std::size_t>(inOfs + i)]));
}

void ByteArrayAccess::i2bBig4(std::uint32_t val, Bytes out, int outOfs) {
    require(fits(out.size(), outOfs, 4));
    store32(out.data() + outOfs, toBig(val));
}

void ByteArrayAccess::b2lBig(CBytes in, int inOfs, Longs out, int outOfs, int len) {
    require(len >= 0 && fits(in.size(), inOfs, len) && fits(out.size(), outOfs, len / 8));
    const std::uint8_t* p = in.data() + inOfs;
    for (int i = 0; i < len / 8; ++i) out[static_cast<std::size_t>(outOfs + i)] = toBig(load64(p + 8 * i));
}

// Output always starts at index 0, and elements past the sixteenth keep their values.
void ByteArrayAccess::b2lBig128(CBytes in, int inOfs, Longs out) {
    require(fits(in.size(), inOfs, 128) && out.size() >= 16);
    const std::uint8_t* p = in.data() + inOfs;
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = toBig(load64(p + 8 * i));
}

// A len of 16 takes two words, and each word's most significant byte is written first.
void ByteArrayAccess::l2bBig(CLongs in, int inOfs, Bytes out, int outOfs, int len) {
    require(len >= 0 && fits(in.size(), inOfs, len / 8) && fits(out.size(), outOfs, len));
    std::uint8_t* p = out.data() + outOfs;
    for (int i = 0; i < len / 8; ++i) store64(p + 8 * i, toBig(in[static_cast<std::size_t>(inOfs + i)]));
}

}  // namespace brivex::security
