#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "net/Encdec.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

using rivorido::util::Encdec;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

template <typename F>
std::string ioMessage(F&& f) {
    try {
        f();
    } catch (const cls::io::IOException& e) {
        return e.getMessage().value_or("<none>");
    }
    return "<no failure>";
}

}  // namespace

TEST(Encdec, SixteenBitDecodersReturnSignedPatterns) {
    const Bytes b = bytes({0xFF, 0xFD});
    EXPECT_EQ(Encdec::dec_uint16be(b, 0), -3);
    EXPECT_EQ(Encdec::dec_uint16le(b, 0), -513);
    EXPECT_EQ(Encdec::dec_uint16le(b, 0) & 0xFFFF, 0xFDFF);
}

TEST(Encdec, IntegerLayouts) {
    struct Case {
        const char* name;
        int (*enc)(std::int64_t, std::span<std::uint8_t>, int);
        std::int64_t value;
        Bytes expected;
    };
    const Case cases[] = {
        {"64le", Encdec::enc_uint64le, 0x0102030405060708LL, bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"64be", Encdec::enc_uint64be, 0x0102030405060708LL, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"32le", Encdec::enc_uint32le, 0x11223344, bytes({0x44, 0x33, 0x22, 0x11})},
        {"32be", Encdec::enc_uint32be, 0x11223344, bytes({0x11, 0x22, 0x33, 0x44})},
        // Only the low 32 bits are written.
        {"32be wide", Encdec::enc_uint32be, 0x7700000000FFFFFELL, bytes({0x00, 0xFF, 0xFF, 0xFE})},
    };
    for (const auto& c : cases) {
        Bytes dst(c.expected.size() + 2, 0xAA);
        EXPECT_EQ(c.enc(c.value, dst, 1), static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(Bytes(dst.begin() + 1, dst.end() - 1), c.expected) << c.name;
        EXPECT_EQ(dst.front(), 0xAA) << c.name;
        EXPECT_EQ(dst.back(), 0xAA) << c.name;
    }
    Bytes two(2);
    EXPECT_EQ(Encdec::enc_uint16be(0x12345, two, 0), 2);
    EXPECT_EQ(two, bytes({0x23, 0x45}));
    EXPECT_EQ(Encdec::enc_uint16le(-2, two, 0), 2);
    EXPECT_EQ(two, bytes({0xFE, 0xFF}));
}

TEST(Encdec, RandomRoundTripsOfEveryWidth) {
    std::mt19937_64 rng(20240601);
    Bytes buf(16);
    for (int i = 0; i < 2000; ++i) {
        const auto v = static_cast<std::int64_t>(rng());
        const int at = static_cast<int>(rng() % 9);
        Encdec::enc_uint64le(v, buf, at);
        EXPECT_EQ(Encdec::dec_uint64le(buf, at), v);
        Encdec::enc_uint64be(v, buf, at);
        EXPECT_EQ(Encdec::dec_uint64be(buf, at), v);
        Encdec::enc_uint32le(v, buf, at);
        EXPECT_EQ(Encdec::dec_uint32le(buf, at), static_cast<std::int32_t>(v));
        Encdec::enc_uint32be(v, buf, at);
        EXPECT_EQ(Encdec::dec_uint32be(buf, at), static_cast<std::int32_t>(v));
        Encdec::enc_uint16le(static_cast<int>(v), buf, at);
        EXPECT_EQ(Encdec::dec_uint16le(buf, at), static_cast<std::int16_t>(v));
        Encdec::enc_uint16be(static_cast<int>(v), buf, at);
        EXPECT_EQ(Encdec::dec_uint16be(buf, at), static_cast<std::int16_t>(v));
        const double d = std::bit_cast<double>(rng());
        if (!std::isnan(d)) {
            Encdec::enc_doublele(d, buf, at);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(Encdec::dec_doublele(buf, at)), std::bit_cast<std::uint64_t>(d));
            Encdec::enc_doublebe(d, buf, at);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(Encdec::dec_doublebe(buf, at)), std::bit_cast<std::uint64_t>(d));
        }
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isnan(f)) {
            Encdec::enc_floatle(f, buf, at);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(Encdec::dec_floatle(buf, at)), std::bit_cast<std::uint32_t>(f));
            Encdec::enc_floatbe(f, buf, at);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(Encdec::dec_floatbe(buf, at)), std::bit_cast<std::uint32_t>(f));
        }
    }
}

TEST(Encdec, NaNsAreWrittenCanonical) {
    const float payloadNaN = std::bit_cast<float>(0x7f800123u);
    const double payloadDouble = std::bit_cast<double>(0xfff0000000000abcULL);
    ASSERT_TRUE(std::isnan(payloadNaN));
    ASSERT_TRUE(std::isnan(payloadDouble));
    Bytes b(8);
    Encdec::enc_floatbe(payloadNaN, b, 0);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), bytes({0x7F, 0xC0, 0x00, 0x00}));
    Encdec::enc_floatle(payloadNaN, b, 0);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), bytes({0x00, 0x00, 0xC0, 0x7F}));
    Encdec::enc_doublebe(payloadDouble, b, 0);
    EXPECT_EQ(b, bytes({0x7F, 0xF8, 0, 0, 0, 0, 0, 0}));
    // A payload that is read keeps its bits.
    const Bytes raw = bytes({0x7F, 0x80, 0x01, 0x23});
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Encdec::dec_floatbe(raw, 0)), 0x7f800123u);
}

TEST(Encdec, TimeKnownAnswers) {
    struct Case {
        int enc;
        Bytes wire;
        std::int64_t date;
    };
    const Case cases[] = {
        {Encdec::TIME_1601_NANOS_64LE, bytes({0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}), 0},
        {Encdec::TIME_1601_NANOS_64BE, bytes({0x01, 0x9D, 0xB1, 0xDE, 0xD5, 0x3E, 0x80, 0x00}), 0},
        {Encdec::TIME_1904_SEC_32BE, bytes({0x7C, 0x25, 0xB0, 0x80}), 0},
        {Encdec::TIME_1904_SEC_32LE, bytes({0x80, 0xB0, 0x25, 0x7C}), 0},
        {Encdec::TIME_1970_SEC_32BE, bytes({0x00, 0x00, 0x00, 0x3C}), 60000},
        {Encdec::TIME_1970_SEC_32LE, bytes({0x3C, 0x00, 0x00, 0x00}), 60000},
        {Encdec::TIME_1970_MILLIS_64BE, bytes({0, 0, 0x01, 0x8F, 0xD1, 0x5E, 0x7A, 0x00}), 0x018FD15E7A00LL},
        {Encdec::TIME_1970_MILLIS_64LE, bytes({0x00, 0x7A, 0x5E, 0xD1, 0x8F, 0x01, 0, 0}), 0x018FD15E7A00LL},
    };
    for (const auto& c : cases) {
        Bytes dst(c.wire.size());
        EXPECT_EQ(Encdec::enc_time(c.date, dst, 0, c.enc), static_cast<int>(c.wire.size())) << c.enc;
        EXPECT_EQ(dst, c.wire) << c.enc;
        EXPECT_EQ(Encdec::dec_time(c.wire, 0, c.enc), c.date) << c.enc;
    }
    const Bytes ones = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    // Seconds since 1970 are signed: one second before 1970.
    EXPECT_EQ(Encdec::dec_time(ones, 0, Encdec::TIME_1970_SEC_32BE), -1000);
    // Seconds since 1904 are unsigned: 2040-02-06T06:28:15Z, not before 1904.
    EXPECT_EQ(Encdec::dec_time(ones, 0, Encdec::TIME_1904_SEC_32BE), 2212122495000LL);
}

TEST(Encdec, TimeRoundTripsTruncateToTheirUnit) {
    std::mt19937_64 rng(7);
    Bytes b(8);
    for (int i = 0; i < 500; ++i) {
        // Dates between 1970 and 2038, where 32-bit seconds since 1970 still fit.
        const auto ms = static_cast<std::int64_t>(rng() % 2147483648000ULL);
        for (int enc = 1; enc <= 8; ++enc) {
            Encdec::enc_time(ms, b, 0, enc);
            const std::int64_t back = Encdec::dec_time(b, 0, enc);
            if (enc <= 4)
                EXPECT_EQ(back, ms / 1000 * 1000) << enc;
            else
                EXPECT_EQ(back, ms) << enc;
        }
    }
    // FILETIME before 1970 still comes back (division truncates toward zero).
    Encdec::enc_time(-11644473600000LL, b, 0, Encdec::TIME_1601_NANOS_64LE);
    EXPECT_EQ(Encdec::dec_uint64le(b, 0), 0);
    EXPECT_EQ(Encdec::dec_time(b, 0, Encdec::TIME_1601_NANOS_64LE), -11644473600000LL);
}

TEST(Encdec, UnsupportedTimeEncodingWritesNothing) {
    for (int enc : {0, 9, -1}) {
        Bytes dst(8, 0x55);
        try {
            Encdec::enc_time(1, dst, 0, enc);
            ADD_FAILURE() << enc;
        } catch (const cls::IllegalArgumentException& e) {
            EXPECT_STREQ(e.what(), "cls.IllegalArgumentException: Unsupported time encoding");
        }
        EXPECT_EQ(dst, Bytes(8, 0x55));
        EXPECT_THROW(Encdec::dec_time(dst, 0, enc), cls::IllegalArgumentException);
    }
}

TEST(Encdec, PositionsOutsideTheArrayRaiseTheIndexFailure) {
    Bytes b(4);
    const Bytes& cb = b;
    EXPECT_THROW(Encdec::enc_uint32be(1, b, 1), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::enc_uint16le(1, b, -1), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::enc_uint64le(1, b, 0), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::dec_uint16be(cb, 3), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::dec_uint32le(cb, std::numeric_limits<int>::max()), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::dec_time(cb, 0, Encdec::TIME_1601_NANOS_64LE), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::enc_utf8("a", b, 0, 5), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::dec_utf8(cb, -1, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::dec_ucs2le(cb, 0, 6), cls::IndexOutOfBoundsException);
    std::vector<char16_t> small(1);
    EXPECT_THROW(Encdec::dec_ucs2le(cb, 0, 4, small), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::enc_ucs2le("abc", b, 0), cls::IndexOutOfBoundsException);
    EXPECT_EQ(b, Bytes(4, 0));
    // Exactly at the end is fine.
    EXPECT_EQ(Encdec::enc_uint16be(0x0102, b, 2), 2);
    EXPECT_EQ(Encdec::dec_uint16be(cb, 2), 0x0102);
}

TEST(Encdec, Utf8EncodingUnitByUnit) {
    struct Case {
        std::string text;
        int room;
        Bytes expected;
    };
    const Case cases[] = {
        {std::string(1, '\0'), 8, bytes({0xC0, 0x80})},
        {"\xC3\xA9", 8, bytes({0xC3, 0xA9})},                                  // U+00E9
        {"a\xC3\xA9", 2, bytes({'a'})},                                        // é does not fit
        {"\xE2\x82\xAC", 3, bytes({0xE2, 0x82, 0xAC})},                        // U+20AC
        {"\xE2\x82\xAC", 2, bytes({})},                                        // no partial sequence
        {"\xF0\x9F\x98\x80", 8, bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},  // a pair: 2 x 3 bytes
        {"\xF0\x9F\x98\x80", 5, bytes({0xED, 0xA0, 0xBD})},
        {"ab", 1, bytes({'a'})},
    };
    for (const auto& c : cases) {
        Bytes dst(10, 0xEE);
        const int n = Encdec::enc_utf8(c.text, dst, 1, 1 + c.room);
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.text;
        EXPECT_EQ(Bytes(dst.begin() + 1, dst.begin() + 1 + n), c.expected) << c.text;
        EXPECT_EQ(dst[static_cast<std::size_t>(1 + n)], 0xEE) << c.text;
    }
}

TEST(Encdec, Utf8Decoding) {
    struct Case {
        Bytes src;
        std::string expected;
    };
    const Case cases[] = {
        {bytes({0xC3, 0xA9}), "\xC3\xA9"},
        {bytes({'x', 0xC3}), "x"},               // lead byte at the end of the range
        {bytes({'x', 0xE2, 0x82}), "x"},         // three-byte sequence cut short
        {bytes({0x41, 0x00, 0x42}), "A"},        // a zero byte ends the text
        {bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), "\xF0\x9F\x98\x80"},  // encoded pair
        {bytes({0xED, 0xA0, 0xBD}), "\xEF\xBF\xBD"},  // a lone surrogate becomes U+FFFD
        {bytes({}), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encdec::dec_utf8(c.src, 0, static_cast<int>(c.src.size())), c.expected);

    struct Bad {
        Bytes src;
        const char* message;
    };
    const Bad bad[] = {
        {bytes({0xC1, 0xA9}), "Invalid UTF-8 sequence"},        // overlong
        {bytes({0xC0, 0x80}), "Invalid UTF-8 sequence"},        // overlong zero
        {bytes({0xC3, 0x29}), "Invalid UTF-8 sequence"},        // bad continuation
        {bytes({0xE0, 0x41, 0x80}), "Invalid UTF-8 sequence"},  // bad second byte
        {bytes({0xE0, 0x81, 0x80}), "Invalid UTF-8 sequence"},  // overlong three bytes
        {bytes({0xF0, 0x9F, 0x98, 0x80}), "Unsupported UTF-8 sequence"},
        {bytes({0x80}), "Unsupported UTF-8 sequence"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(ioMessage([&] { Encdec::dec_utf8(b.src, 0, static_cast<int>(b.src.size())); }), b.message);

    // Only the range is read.
    const Bytes src = bytes({'a', 'b', 'c', 'd'});
    EXPECT_EQ(Encdec::dec_utf8(src, 1, 3), "bc");
}

TEST(Encdec, Utf8RoundTripWithinRoom) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1";
    Bytes dst(64);
    const int n = Encdec::enc_utf8(text, dst, 0, static_cast<int>(dst.size()));
    EXPECT_EQ(Encdec::dec_utf8(dst, 0, n), text);
}

TEST(Encdec, Ucs2leDecodingStopsAtZeroUnit) {
    const Bytes src = bytes({0x41, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43, 0x00});
    std::vector<char16_t> buf(4);
    EXPECT_EQ(Encdec::dec_ucs2le(src, 0, 8, buf), "AB");
    EXPECT_EQ(Encdec::dec_ucs2le(src, 6, 8), "C");
    // An odd last byte is not read; surrogate pairs combine.
    const Bytes pair = bytes({0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0x00, 0x7A});
    EXPECT_EQ(Encdec::dec_ucs2le(pair, 0, 7), "\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(Encdec, Ucs2leEncodingAndWireLength) {
    struct Case {
        std::string text;
        int units;
        Bytes wire;
    };
    const Case cases[] = {
        {"", 0, {}},
        {"Ab", 2, bytes({0x41, 0x00, 0x62, 0x00})},
        {"\xC3\xA9\xE2\x82\xAC", 2, bytes({0xE9, 0x00, 0xAC, 0x20})},
        {"\xF0\x9F\x98\x80", 2, bytes({0x3D, 0xD8, 0x00, 0xDE})},
        {"\xFF", 1, bytes({0xFD, 0xFF})},  // bad UTF-8 goes out as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encdec::ucs2le_units(c.text), c.units) << c.text;
        Bytes dst(c.wire.size() + 1, 0x77);
        EXPECT_EQ(Encdec::enc_ucs2le(c.text, dst, 1), 2 * c.units) << c.text;
        EXPECT_EQ(Bytes(dst.begin() + 1, dst.end()), c.wire) << c.text;
        if (c.text != "\xFF") {
            EXPECT_EQ(Encdec::dec_ucs2le(dst, 1, static_cast<int>(dst.size())), c.text);
        }
    }
}

TEST(Encdec, OemStringsInTheNamedSet) {
    // US-ASCII holds no é: it goes out as '?', one byte per character.
    const std::string text = "caf\xC3\xA9";
    EXPECT_EQ(Encdec::oem_length(text, "US-ASCII"), 4);
    Bytes dst(6, 0);
    EXPECT_EQ(Encdec::enc_oem(text, "US-ASCII", dst, 1), 4);
    EXPECT_EQ(dst, bytes({0, 'c', 'a', 'f', '?', 0}));
    EXPECT_EQ(Encdec::dec_oem(dst, 1, 5, "US-ASCII"), "caf?");
    EXPECT_EQ(Encdec::oem_length(text, "ISO-8859-1"), 4);
    Bytes latin(4);
    Encdec::enc_oem(text, "ISO-8859-1", latin, 0);
    EXPECT_EQ(latin[3], 0xE9);
    EXPECT_EQ(Encdec::dec_oem(latin, 0, 4, "ISO-8859-1"), text);
    EXPECT_THROW(Encdec::enc_oem(text, "US-ASCII", dst, 3), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Encdec::oem_length(text, "Cp850"), cls::io::UnsupportedEncodingException);
}
