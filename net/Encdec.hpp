#pragma once
// Fixed-width integers, floats, times and strings in and out of byte arrays at a given
// position and byte order. Every call checks that it stays inside its array and raises
// cls::IndexOutOfBoundsException otherwise; nothing is written before that check.
//
// Text is UTF-8 on our side. The UTF-8 codecs here are the wire's own flavour: each UTF-16
// unit is encoded by itself (a surrogate pair becomes two 3-byte sequences, U+0000 becomes
// C0 80). The UTF-16LE and OEM codecs convert to and from the wire forms SMB strings use and
// compute their wire lengths.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rivorido::util {

class Encdec {
public:
    static constexpr std::int64_t MILLISECONDS_BETWEEN_1970_AND_1601 = 11644473600000LL;
    static constexpr std::int64_t SEC_BETWEEEN_1904_AND_1970 = 2082844800LL;

    static constexpr int TIME_1970_SEC_32BE = 1;
    static constexpr int TIME_1970_SEC_32LE = 2;
    static constexpr int TIME_1904_SEC_32BE = 3;
    static constexpr int TIME_1904_SEC_32LE = 4;
    static constexpr int TIME_1601_NANOS_64LE = 5;
    static constexpr int TIME_1601_NANOS_64BE = 6;
    static constexpr int TIME_1970_MILLIS_64BE = 7;
    static constexpr int TIME_1970_MILLIS_64LE = 8;

    using Bytes = std::span<std::uint8_t>;
    using CBytes = std::span<const std::uint8_t>;

    // Encoders write the low 16/32 bits of the value and return the byte count. Decoders
    // return the bit pattern as the signed type of the same width.
    static int enc_uint16be(int s, Bytes dst, int di);
    static int enc_uint16le(int s, Bytes dst, int di);
    static int enc_uint32be(std::int64_t i, Bytes dst, int di);
    static int enc_uint32le(std::int64_t i, Bytes dst, int di);
    static int enc_uint64be(std::int64_t l, Bytes dst, int di);
    static int enc_uint64le(std::int64_t l, Bytes dst, int di);

    static std::int16_t dec_uint16be(CBytes src, int si);
    static std::int16_t dec_uint16le(CBytes src, int si);
    static std::int32_t dec_uint32be(CBytes src, int si);
    static std::int32_t dec_uint32le(CBytes src, int si);
    static std::int64_t dec_uint64be(CBytes src, int si);
    static std::int64_t dec_uint64le(CBytes src, int si);

    // Every NaN is written as the canonical quiet NaN.
    static int enc_floatle(float f, Bytes dst, int di);
    static int enc_floatbe(float f, Bytes dst, int di);
    static int enc_doublele(double d, Bytes dst, int di);
    static int enc_doublebe(double d, Bytes dst, int di);
    static float dec_floatle(CBytes src, int si);
    static float dec_floatbe(CBytes src, int si);
    static double dec_doublele(CBytes src, int si);
    static double dec_doublebe(CBytes src, int si);

    // `date` is milliseconds since 1970. cls::IllegalArgumentException "Unsupported time
    // encoding" for `enc` outside 1..8, before anything is written.
    static int enc_time(std::int64_t date, Bytes dst, int di, int enc);
    static std::int64_t dec_time(CBytes src, int si, int enc);

    // Writes units of `str` into dst[di, dlim); a unit that does not fit ends the encoding.
    static int enc_utf8(std::string_view str, Bytes dst, int di, int dlim);
    // Decodes src[si, slim) up to a zero byte. cls::io::IOException "Invalid UTF-8 sequence" /
    // "Unsupported UTF-8 sequence".
    static std::string dec_utf8(CBytes src, int si, int slim);

    // UTF-16LE units from si while si + 1 < slim, up to a zero unit. `buf` is the work area
    // and must hold (slim - si) / 2 units.
    static std::string dec_ucs2le(CBytes src, int si, int slim, std::span<char16_t> buf);
    static std::string dec_ucs2le(CBytes src, int si, int slim);

    // UTF-16 units of `str` (bad UTF-8 counts as U+FFFD); its UTF-16LE wire length is twice it.
    static int ucs2le_units(std::string_view str);
    // Writes the UTF-16LE units of `str` (no terminator); returns 2 * units.
    static int enc_ucs2le(std::string_view str, Bytes dst, int di);

    // `str` in the named OEM set (a character the set cannot hold becomes '?').
    // cls::io::UnsupportedEncodingException for a set the class library does not offer.
    static int oem_length(std::string_view str, std::string_view charset);
    static int enc_oem(std::string_view str, std::string_view charset, Bytes dst, int di);
    // The text of the bytes src[si, slim) in the named set (the caller finds the terminator).
    static std::string dec_oem(CBytes src, int si, int slim, std::string_view charset);
};

}  // namespace rivorido::util
