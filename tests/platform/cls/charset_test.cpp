#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cls/Charset.hpp"
#include "platform/cls/IOExceptions.hpp"

using cls::Charset;
using Bytes = std::vector<std::uint8_t>;

namespace {
const std::string kFFFD = "\xEF\xBF\xBD";

std::string decode(const char* name, const Bytes& b) { return cls::newString(b, name); }
Bytes encode(const char* name, const std::string& s) { return cls::getBytes(s, name); }
}  // namespace

TEST(ClsCharset, NamesMatchWithoutCaseAndThroughAliases) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"US-ASCII", "US-ASCII"},     {"us-ascii", "US-ASCII"},   {"ASCII", "US-ASCII"},
        {"ansi_x3.4-1968", "US-ASCII"}, {"ISO-8859-1", "ISO-8859-1"}, {"iso8859_1", "ISO-8859-1"},
        {"Latin1", "ISO-8859-1"},     {"UTF-8", "UTF-8"},         {"utf8", "UTF-8"},
        {"UTF-16LE", "UTF-16LE"},     {"utf-16le", "UTF-16LE"},   {"UnicodeLittleUnmarked", "UTF-16LE"},
        {"UTF-16BE", "UTF-16BE"},     {"x-utf-16be", "UTF-16BE"}, {"MacRoman", "MacRoman"},
        {"MACROMAN", "MacRoman"},     {"x-mac-roman", "MacRoman"}, {"macintosh", "MacRoman"},
    };
    for (const auto& [given, canonical] : cases) {
        EXPECT_TRUE(Charset::isSupported(given)) << given;
        EXPECT_EQ(Charset::forName(given).name(), canonical) << given;
    }
    EXPECT_EQ(Charset::defaultCharset().name(), "UTF-8");
    EXPECT_EQ(Charset::availableNames(),
              (std::vector<std::string>{"US-ASCII", "ISO-8859-1", "UTF-8", "UTF-16LE", "UTF-16BE", "MacRoman"}));
}

TEST(ClsCharset, EveryOtherNameIsUnsupportedCodePage850Included) {
    for (const char* name : {"Cp850", "cp850", "IBM850", "850", "CP437", "windows-1252", "Cp1252", "UTF-16",
                             "UTF-32", "ISO-8859-15", "MACINTOSH ", "", "utf-8\n"}) {
        EXPECT_FALSE(Charset::isSupported(name)) << name;
        try {
            cls::getBytes("", name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const cls::io::UnsupportedEncodingException& e) {
            ASSERT_TRUE(e.getMessage().has_value());
            EXPECT_EQ(*e.getMessage(), name);
        }
        EXPECT_THROW(cls::newString(Bytes{0x41}, name), cls::io::IOException) << name;
    }
}

TEST(ClsCharset, MacRomanUsesTheCurrentTable) {
    EXPECT_EQ(decode("MacRoman", {0xDB}), "\xE2\x82\xAC");  // U+20AC
    EXPECT_EQ(decode("MacRoman", {0xF0}), "\xEF\xA3\xBF");  // U+F8FF
    EXPECT_EQ(decode("MacRoman", {0x80, 0xA5, 0xBD, 0xCA, 0xFF}),
              "\xC3\x84"       // U+00C4
              "\xE2\x80\xA2"   // U+2022
              "\xCE\xA9"       // U+03A9
              "\xC2\xA0"       // U+00A0
              "\xCB\x87");     // U+02C7
    EXPECT_EQ(encode("MacRoman", "\xE2\x82\xAC \xEF\xA3\xBF A"), (Bytes{0xDB, 0x20, 0xF0, 0x20, 0x41}));
    // Not in the set: U+00A4 (the old currency sign at 0xDB), CJK, an emoji.
    EXPECT_EQ(encode("MacRoman", "\xC2\xA4\xE6\x97\xA5\xF0\x9F\x98\x80"), (Bytes{'?', '?', '?'}));

    // Every byte decodes to a distinct character that encodes back to the same byte.
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    const std::string text = decode("MacRoman", all);
    EXPECT_EQ(text.find(kFFFD), std::string::npos);
    EXPECT_EQ(encode("MacRoman", text), all);
}

TEST(ClsCharset, Utf16RoundTripsASurrogatePair) {
    const std::string text = "A\xF0\x9F\x98\x80\xC3\xA9";  // A, U+1F600, U+00E9
    const Bytes le{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0x00};
    const Bytes be{0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0xE9};
    EXPECT_EQ(encode("UTF-16LE", text), le);
    EXPECT_EQ(decode("UTF-16LE", le), text);
    EXPECT_EQ(encode("UTF-16BE", text), be);
    EXPECT_EQ(decode("UTF-16BE", be), text);
    EXPECT_TRUE(encode("UTF-16LE", "").empty());
}

TEST(ClsCharset, BadUtf16BecomesReplacementCharacters) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{0x3D, 0xD8, 0x41, 0x00}, kFFFD + "A"},  // high surrogate, then a letter
        {{0x3D, 0xD8}, kFFFD},                    // high surrogate at the end
        {{0x00, 0xDE, 0x41, 0x00}, kFFFD + "A"},  // low surrogate alone
        {{0x41, 0x00, 0x42}, "A" + kFFFD},        // odd trailing byte
        {{0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, kFFFD + "\xF0\x9F\x98\x80"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(decode("UTF-16LE", bytes), want);
}

TEST(ClsCharset, SingleByteSetsSubstituteQuestionMarksAndReplacementCharacters) {
    EXPECT_EQ(encode("ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"), (Bytes{'c', 'a', 'f', 0xE9, ' ', '?'}));
    EXPECT_EQ(encode("US-ASCII", "caf\xC3\xA9"), (Bytes{'c', 'a', 'f', '?'}));
    EXPECT_EQ(decode("US-ASCII", {0x41, 0x80, 0xFF}), "A" + kFFFD + kFFFD);
    EXPECT_EQ(decode("ISO-8859-1", {0x41, 0xE9, 0xFF}), "A\xC3\xA9\xC3\xBF");

    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(encode("ISO-8859-1", decode("ISO-8859-1", all)), all);
    // Text that is not valid UTF-8 is one unencodable character per bad sequence.
    EXPECT_EQ(encode("US-ASCII", "a\xFF" "b\xE2\x82"), (Bytes{'a', '?', 'b', '?'}));
}

TEST(ClsCharset, BadUtf8DecodesToOneReplacementPerMaximalBadSequence) {
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{0x41, 0xC3, 0xA9}, "A\xC3\xA9"},
        {{0xC3}, kFFFD},                                         // cut short at the end
        {{0xE2, 0x82, 0x41}, kFFFD + "A"},                       // cut short before a letter
        {{0xC0, 0xAF}, kFFFD + kFFFD},                           // overlong
        {{0xE0, 0x80, 0xAF}, kFFFD + kFFFD + kFFFD},             // overlong three-byte form
        {{0xED, 0xA0, 0x80}, kFFFD + kFFFD + kFFFD},             // encoded surrogate
        {{0xF4, 0x90, 0x80, 0x80}, kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {{0x80}, kFFFD},
        {{0xEF, 0xBF, 0xBD}, kFFFD},                             // a real U+FFFD stays one
    };
    for (const auto& [bytes, want] : cases) {
        EXPECT_EQ(decode("UTF-8", bytes), want);
        const std::string s(bytes.begin(), bytes.end());
        EXPECT_EQ(cls::utf8::isValid(s), s == want);
        EXPECT_EQ(cls::utf8::sanitize(s), want);
    }
    EXPECT_EQ(encode("UTF-8", "a\xC0\xAF"), (Bytes{'a', 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}));
}
