#include "net/Encdec.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace rivorido::util {
namespace {

[[noreturn]] void outOfBounds(int pos, std::int64_t width, std::size_t size) {
    throw cls::IndexOutOfBoundsException("position " + std::to_string(pos) + ", width " + std::to_string(width) +
                                         ", array length " + std::to_string(size));
}

// Positions are ints as in the wire layouts; written so that no sum can overflow.
inline void need(std::size_t size, int pos, std::int64_t width) {
    if (pos < 0 || width < 0 || static_cast<std::uint64_t>(width) > size ||
        static_cast<std::uint64_t>(pos) > size - static_cast<std::uint64_t>(width))
        outOfBounds(pos, width, size);
}

// A range [from, lim) that must lie inside the array (an empty or inverted one is allowed).
inline void needRange(std::size_t size, int from, int lim) {
    if (from < 0 || lim < 0 || static_cast<std::uint64_t>(lim) > size) outOfBounds(from, std::int64_t(lim) - from, size);
}

inline void put16be(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put16le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32be(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void put32le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline std::uint32_t get32be(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint32_t get32le(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

inline bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 units to our UTF-8 text; a surrogate without its partner becomes U+FFFD.
std::string unitsToText(const char16_t* u, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (isHigh(u[i]) && i + 1 < n && isLow(u[i + 1])) {
            cls::utf8::append(out, 0x10000 + ((char32_t(u[i]) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
            ++i;
        } else {
            cls::utf8::append(out, u[i]);  // lone surrogates turn into U+FFFD there
        }
    }
    return out;
}

// Calls f(unit) for every UTF-16 unit of the text; f returns false to stop.
template <typename F>
void forEachUnit(std::string_view s, F&& f) {
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t cp = cls::utf8::next(s, pos);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            if (!f(static_cast<char16_t>(0xD800 + (v >> 10)))) return;
            if (!f(static_cast<char16_t>(0xDC00 + (v & 0x3FF)))) return;
        } else if (!f(static_cast<char16_t>(cp))) {
            return;
        }
    }
}

[[noreturn]] void unsupportedTime() { throw cls::IllegalArgumentException("Unsupported time encoding"); }

}  // namespace

int Encdec::enc_uint16be(int s, Bytes dst, int di) {
    need(dst.size(), di, 2);
    put16be(dst.data() + di, static_cast<std::uint32_t>(s));
    return 2;
}

int Encdec::enc_uint16le(int s, Bytes dst, int di) {
    need(dst.size(), di, 2);
    put16le(dst.data() + di, static_cast<std::uint32_t>(s));
    return 2;
}

int Encdec::enc_uint32be(std::int64_t i, Bytes dst, int di) {
    need(dst.size(), di, 4);
    put32be(dst.data() + di, static_cast<std::uint32_t>(i));
    return 4;
}

int Encdec::enc_uint32le(std::int64_t i, Bytes dst, int di) {
    need(dst.size(), di, 4);
    put32le(dst.data() + di, static_cast<std::uint32_t>(i));
    return 4;
}

int Encdec::enc_uint64be(std::int64_t l, Bytes dst, int di) {
    need(dst.size(), di, 8);
    const auto v = static_cast<std::uint64_t>(l);
    put32be(dst.data() + di, static_cast<std::uint32_t>(v >> 32));
    put32be(dst.data() + di + 4, static_cast<std::uint32_t>(v));
    return 8;
}

int Encdec::enc_uint64le(std::int64_t l, Bytes dst, int di) {
    need(dst.size(), di, 8);
    const auto v = static_cast<std::uint64_t>(l);
    put32le(dst.data() + di, static_cast<std::uint32_t>(v));
    put32le(dst.data() + di + 4, static_cast<std::uint32_t>(v >> 32));
    return 8;
}

std::int16_t Encdec::dec_uint16be(CBytes src, int si) {
    need(src.size(), si, 2);
    return static_cast<std::int16_t>((src[si] << 8) | src[si + 1]);
}

std::int16_t Encdec::dec_uint16le(CBytes src, int si) {
    need(src.size(), si, 2);
    return static_cast<std::int16_t>((src[si + 1] << 8) | src[si]);
}

std::int32_t Encdec::dec_uint32be(CBytes src, int si) {
    need(src.size(), si, 4);
    return static_cast<std::int32_t>(get32be(src.data() + si));
}

std::int32_t Encdec::dec_uint32le(CBytes src, int si) {
    need(src.size(), si, 4);
    return static_cast<std::int32_t>(get32le(src.data() + si));
}

std::int64_t Encdec::dec_uint64be(CBytes src, int si) {
    need(src.size(), si, 8);
    const std::uint64_t v = (std::uint64_t(get32be(src.data() + si)) << 32) | get32be(src.data() + si + 4);
    return static_cast<std::int64_t>(v);
}

std::int64_t Encdec::dec_uint64le(CBytes src, int si) {
    need(src.size(), si, 8);
    const std::uint64_t v = (std::uint64_t(get32le(src.data() + si + 4)) << 32) | get32le(src.data() + si);
    return static_cast<std::int64_t>(v);
}

namespace {
std::uint32_t floatBits(float f) { return std::isnan(f) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(f); }
std::uint64_t doubleBits(double d) { return std::isnan(d) ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(d); }
}  // namespace

int Encdec::enc_floatle(float f, Bytes dst, int di) { return enc_uint32le(floatBits(f), dst, di); }
int Encdec::enc_floatbe(float f, Bytes dst, int di) { return enc_uint32be(floatBits(f), dst, di); }
int Encdec::enc_doublele(double d, Bytes dst, int di) {
    return enc_uint64le(static_cast<std::int64_t>(doubleBits(d)), dst, di);
}
int Encdec::enc_doublebe(double d, Bytes dst, int di) {
    return enc_uint64be(static_cast<std::int64_t>(doubleBits(d)), dst, di);
}

float Encdec::dec_floatle(CBytes src, int si) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(dec_uint32le(src, si)));
}
float Encdec::dec_floatbe(CBytes src, int si) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(dec_uint32be(src, si)));
}
double Encdec::dec_doublele(CBytes src, int si) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(dec_uint64le(src, si)));
}
double Encdec::dec_doublebe(CBytes src, int si) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(dec_uint64be(src, si)));
}

int Encdec::enc_time(std::int64_t date, Bytes dst, int di, int enc) {
    // Unsigned arithmetic: far-off dates wrap like the 64-bit fields they end up in.
    const std::uint64_t filetime =
        static_cast<std::uint64_t>(date) * 10000u + static_cast<std::uint64_t>(MILLISECONDS_BETWEEN_1970_AND_1601) * 10000u;
    switch (enc) {
        case TIME_1970_SEC_32BE: return enc_uint32be(date / 1000, dst, di);
        case TIME_1970_SEC_32LE: return enc_uint32le(date / 1000, dst, di);
        case TIME_1904_SEC_32BE: return enc_uint32be(date / 1000 + SEC_BETWEEEN_1904_AND_1970, dst, di);
        case TIME_1904_SEC_32LE: return enc_uint32le(date / 1000 + SEC_BETWEEEN_1904_AND_1970, dst, di);
        case TIME_1601_NANOS_64LE: return enc_uint64le(static_cast<std::int64_t>(filetime), dst, di);
        case TIME_1601_NANOS_64BE: return enc_uint64be(static_cast<std::int64_t>(filetime), dst, di);
        case TIME_1970_MILLIS_64BE: return enc_uint64be(date, dst, di);
        case TIME_1970_MILLIS_64LE: return enc_uint64le(date, dst, di);
        default: unsupportedTime();
    }
}

std::int64_t Encdec::dec_time(CBytes src, int si, int enc) {
    constexpr std::int64_t k1904Millis = SEC_BETWEEEN_1904_AND_1970 * 1000;
    switch (enc) {
        case TIME_1970_SEC_32BE: return std::int64_t(dec_uint32be(src, si)) * 1000;
        case TIME_1970_SEC_32LE: return std::int64_t(dec_uint32le(src, si)) * 1000;
        case TIME_1904_SEC_32BE:
            return std::int64_t(static_cast<std::uint32_t>(dec_uint32be(src, si))) * 1000 - k1904Millis;
        case TIME_1904_SEC_32LE:
            return std::int64_t(static_cast<std::uint32_t>(dec_uint32le(src, si))) * 1000 - k1904Millis;
        case TIME_1601_NANOS_64LE: return dec_uint64le(src, si) / 10000 - MILLISECONDS_BETWEEN_1970_AND_1601;
        case TIME_1601_NANOS_64BE: return dec_uint64be(src, si) / 10000 - MILLISECONDS_BETWEEN_1970_AND_1601;
        case TIME_1970_MILLIS_64BE: return dec_uint64be(src, si);
        case TIME_1970_MILLIS_64LE: return dec_uint64le(src, si);
        default: unsupportedTime();
    }
}

int Encdec::enc_utf8(std::string_view str, Bytes dst, int di, int dlim) {
    needRange(dst.size(), di, dlim);
    const int start = di;
    forEachUnit(str, [&](char16_t c) {
        if (di >= dlim) return false;
        if (c >= 0x0001 && c <= 0x007F) {
            dst[di++] = static_cast<std::uint8_t>(c);
        } else if (c > 0x07FF) {
            if (dlim - di < 3) return false;
            dst[di++] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            dst[di++] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            dst[di++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else {
            if (dlim - di < 2) return false;
            dst[di++] = static_cast<std::uint8_t>(0xC0 | ((c >> 6) & 0x1F));
            dst[di++] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
        return true;
    });
    return di - start;
}

std::string Encdec::dec_utf8(CBytes src, int si, int slim) {
    needRange(src.size(), si, slim);
    if (si >= slim) return {};
    std::vector<char16_t> units;
    units.reserve(static_cast<std::size_t>(slim - si));
    while (si < slim) {
        const unsigned b = src[si];
        if (b == 0) break;
        char16_t ch;
        if (b < 0x80) {
            ch = static_cast<char16_t>(b);
            si += 1;
        } else if ((b & 0xE0) == 0xC0) {
            if (slim - si < 2) break;
            const unsigned b2 = src[si + 1];
            ch = static_cast<char16_t>(((b & 0x1F) << 6) | (b2 & 0x3F));
            if ((b2 & 0xC0) != 0x80 || ch < 0x80) throw cls::io::IOException("Invalid UTF-8 sequence");
            si += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (slim - si < 3) break;
            const unsigned b2 = src[si + 1];
            if ((b2 & 0xC0) != 0x80) throw cls::io::IOException("Invalid UTF-8 sequence");
            const unsigned b3 = src[si + 2];
            ch = static_cast<char16_t>(((b & 0x0F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F));
            if ((b3 & 0xC0) != 0x80 || ch < 0x800) throw cls::io::IOException("Invalid UTF-8 sequence");
            si += 3;
        } else {
            throw cls::io::IOException("Unsupported UTF-8 sequence");
        }
        units.push_back(ch);
    }
    return unitsToText(units.data(), units.size());
}

std::string Encdec::dec_ucs2le(CBytes src, int si, int slim, std::span<char16_t> buf) {
    needRange(src.size(), si, slim);
    if (si >= slim) return {};
    if (buf.size() < static_cast<std::size_t>((slim - si) / 2)) outOfBounds(0, (slim - si) / 2, buf.size());
    std::size_t n = 0;
    for (; si + 1 < slim; si += 2) {
        const auto u = static_cast<char16_t>(src[si] | (src[si + 1] << 8));
        if (u == 0) break;
        buf[n++] = u;
    }
    return unitsToText(buf.data(), n);
}

std::string Encdec::dec_ucs2le(CBytes src, int si, int slim) {
    needRange(src.size(), si, slim);
    if (si >= slim) return {};
    std::vector<char16_t> buf(static_cast<std::size_t>((slim - si) / 2));
    return dec_ucs2le(src, si, slim, buf);
}

int Encdec::ucs2le_units(std::string_view str) {
    int n = 0;
    forEachUnit(str, [&](char16_t) {
        ++n;
        return true;
    });
    return n;
}

int Encdec::enc_ucs2le(std::string_view str, Bytes dst, int di) {
    need(dst.size(), di, std::int64_t(ucs2le_units(str)) * 2);
    const int start = di;
    forEachUnit(str, [&](char16_t u) {
        put16le(dst.data() + di, u);
        di += 2;
        return true;
    });
    return di - start;
}

int Encdec::oem_length(std::string_view str, std::string_view charset) {
    return static_cast<int>(cls::Charset::forName(charset).encode(str).size());
}

int Encdec::enc_oem(std::string_view str, std::string_view charset, Bytes dst, int di) {
    const std::vector<std::uint8_t> bytes = cls::Charset::forName(charset).encode(str);
    need(dst.size(), di, static_cast<std::int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), dst.begin() + di);
    return static_cast<int>(bytes.size());
}

std::string Encdec::dec_oem(CBytes src, int si, int slim, std::string_view charset) {
    needRange(src.size(), si, slim);
    const cls::Charset& cs = cls::Charset::forName(charset);
    if (si >= slim) return {};
    return cs.decode(src.subspan(static_cast<std::size_t>(si), static_cast<std::size_t>(slim - si)));
}

}  // namespace rivorido::util
