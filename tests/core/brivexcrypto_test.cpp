/*
 * Checks the text cipher against results made independently with openssl, along with the Base64
 * and UTF-8 helpers it builds on. Encryption goes from text to AES-CBC bytes to folded Base64, and
 * decryption runs the same path backwards, with a different outcome for each stage that can fail.
 * Key and IV come from two settings read when the object is constructed, so the tests put their
 * environment guards in place first and then make a new object. Failures inside the cipher are
 * observed through captured log lines.
 */
#include "core/Base64Lines.hpp"
#include "core/BrivexCrypto.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bh::BrivexCrypto;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// rfind with start position 0 can match only at the beginning of the line, so a prefix found later
// in a line is not counted.
std::size_t countStartingWith(const platform::log::Capture& cap, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : cap.lines())
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Fixed outputs from another implementation catch a mistake made the same way in both directions,
// which a round trip would miss. CBC padding adds at least one byte: empty text still fills one
// 16-byte block, and 16 bytes of text become 32.
struct Vector {
    std::string plain;
    std::string stored;
};

// Made with `openssl enc -aes-128-cbc -K <hex of the default key> -iv <hex of the default IV> -base64`,
// the long ones folded to 64-character CR LF lines.
const std::vector<Vector> kDefaultVectors = {
    {"", "3LI3Zkp0c783pVTm20MYpw=="},
    {"secret", "9BV72oxQiCIm4SC8mTAKLH=="},
    {"p\xC3\xA4ssw\xC3\xB6rd", "gUHxapWOE5I8Wtl4KpRgRw=="},
    {"0123456789abcdef", "QqZ1VaGlTNIXtf3an4jwy7fGTZ2r6HlVC30LAJnfzz8="},
    // 40 bytes: 48 cipher bytes, exactly one 64-character line.
    {std::string(40, 'y'), "Oz0JIt2PqB/EvgcfQziQbhb5oJ9UDHBemkAQtOXov+Nkfr4tCPfZr/bJD+39GyEl"},
    // 48 bytes: 64 cipher bytes, 88 characters in two lines.
    {std::string(48, 'x'),
     "NmQ9Ryb0nohLPyOeT5PHQi3EP5omNjYQROMlH+3hQ9LvH9s+FWiHr2ScuWMaU+ii\r\nUBPOqxlmRuIges5fdS50Zg=="},
};

TEST(BrivexCrypto, DefaultSettingsMatchOpensslBothWays) {
    bhtest::EnvGuard key(BrivexCrypto::kKeySetting, nullptr);
    bhtest::EnvGuard iv(BrivexCrypto::kIvSetting, nullptr);
    for (const auto& v : kDefaultVectors) {
        SCOPED_TRACE(v.stored);
        EXPECT_EQ(BrivexCrypto().encryptString(v.plain), v.stored);
        EXPECT_EQ(BrivexCrypto().decryptString(v.stored), v.plain);
    }
}

TEST(BrivexCrypto, EmptySettingsFallBackToDefaults) {
    bhtest::EnvGuard key(BrivexCrypto::kKeySetting, "");
    bhtest::EnvGuard iv(BrivexCrypto::kIvSetting, "");
    EXPECT_EQ(BrivexCrypto().encryptString("secret"), "9BV72oxQiCIm4SC8mTAKLH==");
}

// A break goes between lines, not after a full last one. 40 bytes pad to 48, which is 64
// characters and no break. 48 bytes pad to 64, which is 88 characters: 64, then CR LF, then 24.
TEST(BrivexCrypto, LineBreaksOnlyBetweenFullLines) {
    const std::string one = BrivexCrypto().encryptString(std::string(40, 'y'));
    EXPECT_EQ(one.size(), 64u);
    EXPECT_EQ(one.find_first_of("\r\n"), std::string::npos);

    const std::string two = BrivexCrypto().encryptString(std::string(48, 'x'));
    ASSERT_EQ(two.size(), 64u + 2 + 24);
    EXPECT_EQ(two.substr(64, 2), "\r\n");
    EXPECT_EQ(two.find_first_of("\r\n", 66), std::string::npos);
}

// Stored text may have been refolded or indented, so the decoder has to give the same bytes for
// unbroken text, bare LF, CR LF with a trailing break, and stray blanks or tabs.
TEST(BrivexCrypto, DecoderSkipsCharactersOutsideTheAlphabet) {
    const std::string a = "NmQ9Ryb0nohLPyOeT5PHQi3EP5omNjYQROMlH+3hQ9LvH9s+FWiHr2ScuWMaU+ii";
    const std::string b = "UBPOqxlmRuIges5fdS50Zg==";
    for (const std::string& text : {a + b, a + "\n" + b, a + "\r\n" + b + "\r\n", " " + a + "\t\n " + b + " "}) {
        EXPECT_EQ(BrivexCrypto().decryptString(text), std::string(48, 'x'));
    }
}

TEST(BrivexCrypto, RoundTripKeepsText) {
    // The literal is split before "e" because a hex escape takes in every hex digit that follows
    // it. The explicit length 8 keeps the NUL and the three letters after it in the string.
    for (const std::string& text : {std::string(), std::string("a"), std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"),
                                    std::string("\xF0\x9F\x94\x91 key"), std::string(100, 'z'),
                                    std::string("with\0nul", 8)}) {
        EXPECT_EQ(BrivexCrypto().decryptString(BrivexCrypto().encryptString(text)), text);
    }
}

TEST(BrivexCrypto, WrongKeyGivesEmptyAndLogsWithoutSecrets) {
    platform::log::Capture cap;
    // "secret" under the key "Another-key-0000" (openssl), read with the default key.
    const std::string foreign = "lX3tNWgOMB+V2CbNDkzUXg==";
    EXPECT_EQ(BrivexCrypto().decryptString(foreign), std::string());
    // An ASSERT, since front() on an empty list of lines would be undefined.
    ASSERT_EQ(countStartingWith(cap, "Decryptor failed: "), 1u);
    const std::string line = cap.lines().front();
    for (const char* secret : {"Qm7@vLr2#pZe!w4T", "hB5%kN8^yR3&cX6j", "lX3tNWgOMB", "secret"})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The texts cover a length that is not a multiple of four, padding in the middle, padding alone,
// too much padding and one leftover symbol. The result is an engaged empty string, and the absent
// log line shows the cipher was not reached.
TEST(BrivexCrypto, TextThatIsNotBase64GivesEmptyWithoutDeciphering) {
    platform::log::Capture cap;
    for (const char* text : {"abc", "QUJD=QUJD", "=", "QQ===", "QUJDR"}) {
        EXPECT_EQ(BrivexCrypto().decryptString(text), std::string()) << text;
    }
    EXPECT_EQ(countStartingWith(cap, "Decryptor failed: "), 0u);
}

TEST(BrivexCrypto, BadBlockLengthFailsInTheCipher) {
    platform::log::Capture cap;
    // CBC input must be a multiple of 16 bytes. Here 15 raw bytes and the 3 decoded from "QUJD"
    // are both refused, which makes two log lines. decryptData reports this with no value,
    // decryptString with an empty string.
    EXPECT_FALSE(BrivexCrypto().decryptData(std::vector<std::uint8_t>(15, 1)));
    EXPECT_EQ(BrivexCrypto().decryptString("QUJD"), std::string());  // 3 bytes
    EXPECT_EQ(countStartingWith(cap, "Decryptor failed: "), 2u);
}

// Here deciphering succeeds but the bytes are not text, so decryptString gives no value at all,
// unlike the empty string it gives for a cipher failure. decryptData still returns the bytes, as
// it does not look at their encoding.
TEST(BrivexCrypto, PlaintextThatIsNotUtf8GivesNone) {
    // 0xFF 0xFE enciphered by openssl with the default key and IV.
    const std::string stored = "4JdXGthkymqRu11EWrZpUw==";
    EXPECT_EQ(BrivexCrypto().decryptString(stored), std::nullopt);
    const auto raw = BrivexCrypto().encryptData(std::vector<std::uint8_t>{0xFF, 0xFE});
    ASSERT_TRUE(raw);
    EXPECT_EQ(bh::base64EncodeLines(*raw), stored);
    EXPECT_EQ(BrivexCrypto().decryptData(*raw), (std::vector<std::uint8_t>{0xFF, 0xFE}));
}

struct KeyCase {
    const char* key;
    const char* iv;
    const char* plain;
    const char* stored;  // from openssl enc with the sized key and IV
};

TEST(BrivexCrypto, KeyLengthChoosesAesSize) {
    const KeyCase cases[] = {
        // 3 characters: zero-padded to 16 (openssl -aes-128-cbc -K 616263000...).
        {"abc", "hB5%kN8^yR3&cX6j", "secret", "P160Y5d42bK+5FnVsro0Pl=="},
        // 20 characters: AES-192, key zero-padded to 24; the 8-character IV zero-padded.
        {"Twenty-char-key-1234", "short-iv", "secret", "NAqZI0dEIsKuHb1YK3Hudg=="},
        {"Twenty-char-key-1234", "short-iv", "p\xC3\xA4ssw\xC3\xB6rd", "91aDOJJ0yfDpkIWFG/CThA=="},
        // 40 characters: AES-256 with the key cut to 32; the IV's first 16 of its 30.
        {"forty-character-key-for-aes256-cut-here!", "iv-text-of-thirty-characters!!", "secret",
         "YygUSL+lFkPRa9r3BMxBig=="},
    };
    // The guards last for one pass of the loop, so both temporaries below them are made under the
    // same key and IV.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        bhtest::EnvGuard key(BrivexCrypto::kKeySetting, c.key);
        bhtest::EnvGuard iv(BrivexCrypto::kIvSetting, c.iv);
        EXPECT_EQ(BrivexCrypto().encryptString(c.plain), c.stored);
        EXPECT_EQ(BrivexCrypto().decryptString(c.stored), c.plain);
    }
}

// The first object is built before the guards and must keep its earlier key and IV; only the one
// made afterwards picks up the new settings.
TEST(BrivexCrypto, SettingIsReadWhenTheObjectIsMade) {
    std::optional<BrivexCrypto> before;
    before.emplace();
    bhtest::EnvGuard key(BrivexCrypto::kKeySetting, "Twenty-char-key-1234");
    bhtest::EnvGuard iv(BrivexCrypto::kIvSetting, "short-iv");
    EXPECT_EQ(before->encryptString("secret"), "9BV72oxQiCIm4SC8mTAKLH==");
    EXPECT_EQ(BrivexCrypto().encryptString("secret"), "NAqZI0dEIsKuHb1YK3Hudg==");
    EXPECT_EQ(before->algo(), 0u);
    EXPECT_EQ(before->opts(), 1u);
}

// "/+8=" covers the last two symbols of the alphabet: FF EF splits into the values 63, 62 and 60.
// Decoding skips foreign characters but is strict about padding: it must be complete, come last
// and not exceed what the group needs, so "Zg", "Zg==Zg==" and "Zm9v=" are refused.
TEST(Base64Lines, EncodesPaddingAndDecodesStrictly) {
    const std::pair<std::string, std::string> encoded[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                           {"\xFF\xEF", "/+8="}};
    for (const auto& [plain, text] : encoded) {
        EXPECT_EQ(bh::base64EncodeLines(bytesOf(plain)), text);
        EXPECT_EQ(bh::base64DecodeIgnoringUnknown(text), bytesOf(plain));
    }
    for (const char* bad : {"Zg=", "Zg", "Z", "Zm9v=", "Zg==Zg==", "Z===", "Zm=8"})
        EXPECT_EQ(bh::base64DecodeIgnoringUnknown(bad), std::nullopt) << bad;
    EXPECT_EQ(bh::base64DecodeIgnoringUnknown("Z\r\ng=\n="), bytesOf("f"));
}

// The refused inputs are a sequence cut short, two overlong forms of "/" (C0 AF and E0 80 AF), the
// surrogate U+D800, U+110000, which is one past the last code point, and a byte that UTF-8 does
// not use.
TEST(BrivexCrypto, Utf8Validation) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},          {"\xC3\xA4", true},         {"\xF0\x9F\x94\x91", true},
        {"\xC3", false},          {"\xC0\xAF", false},        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false}, {"\xFF", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(bh::isValidUtf8(bytesOf(text)), valid);
}

}  // namespace
