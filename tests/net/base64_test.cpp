#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/Base64.hpp"
#include "net/MimeMap.hpp"

using rivorido::util::Base64;
using rivorido::util::MimeMap;
using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes of(std::string_view s) { return Bytes(s.begin(), s.end()); }
}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64::encode(of(plain)), encoded);
        EXPECT_EQ(Base64::decode(encoded), of(plain)) << encoded;
    }
}

TEST(Base64, RandomRoundTripsUseTheWholeAlphabet) {
    std::mt19937 rng(42);
    std::string seen;
    for (std::size_t len = 0; len < 200; ++len) {
        Bytes b(len);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        const std::string text = Base64::encode(b);
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(Base64::decode(text), b) << len;
        seen += text;
    }
    for (char c : Base64::ALPHABET) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

TEST(Base64, MalformedInputStaysInsideItsBuffers) {
    // The decoder checks nothing, but it must neither crash nor overrun: sizes follow the rule
    // length * 3 / 4 minus the padding count.
    const std::pair<const char*, std::size_t> cases[] = {
        {"=", 0}, {"A", 0}, {"==", 0}, {"Zg", 1}, {"Zm9vY", 3}, {"Zm9v!!!!", 6}, {"====", 1},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(Base64::decode(text).size(), size) << text;
    // A character outside the alphabet yields wrong bytes, not a failure.
    const Bytes b = Base64::decode("Zm9v!!!!");
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), of("foo"));
    EXPECT_EQ(Bytes(b.begin() + 3, b.end()), Bytes(3, 0xFF));
}

TEST(MimeMap, FirstRowThatListsTheExtensionWins) {
    const MimeMap map;
    const std::pair<const char*, const char*> cases[] = {
        {"PDF", "application/pdf"},
        {"xls", "application/vnd.ms-excel"},
        {"sh", "text/plain"},
        {"mp3", "audio/x-mpegurl"},
        {"mpg", "audio/mpeg"},
        {"jpe", "image/jpeg"},
        {"Movie", "video/x-sgi-movie"},
        {"", "application/access"},
        {"exe", "application/octet-stream"},
        {"nosuch", "application/octet-stream"},
        {"application/pdf", "application/octet-stream"},  // a type is not an extension
        {"Access", "application/octet-stream"},           // nor is a comment word
    };
    for (const auto& [ext, type] : cases) EXPECT_EQ(map.getMimeType(ext), type) << ext;
}

TEST(MimeMap, CallerDefaultMayBeNone) {
    const MimeMap map;
    EXPECT_EQ(map.getMimeType("nosuch", std::nullopt), std::nullopt);
    EXPECT_EQ(map.getMimeType("nosuch", "text/x-unknown"), "text/x-unknown");
    EXPECT_EQ(map.getMimeType("zip", std::nullopt), "application/zip");
    // Far longer than any table token: no match, no overrun.
    EXPECT_EQ(map.getMimeType(std::string(40, 'x'), std::nullopt), std::nullopt);
}

TEST(MimeMap, TableLinesEndWithLineFeedAndCommentsNeverMatch) {
    const MimeMap map;
    const std::string& t = map.table();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n');
    EXPECT_NE(t.find("\n#application/excel"), std::string::npos);
    EXPECT_NE(t.find("\n#application/x-sh"), std::string::npos);
}
