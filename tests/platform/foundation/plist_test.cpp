/*
 * Checks the property list reader and writer against a value tree spelled out by hand. Fixture
 * files test the reader alone, while round trips through toXml and parse test both directions
 * together. Reading and writing report failure through an empty or false result, so bad input is
 * checked with EXPECT_FALSE. The file test adds that a refused value leaves the old file readable.
 */
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.hpp"
#include "tests/support/TempDir.hpp"

namespace plist = platform::foundation::plist;
namespace fs = std::filesystem;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

const std::string kFixtures = std::string(BH_TEST_FIXTURES) + "/foundation/";

// What make_fixtures.py wrote, spelled out independently of the reader.
Value expectedTypes() {
    // Dates count microseconds from 1970, hence the factor of 1000000. The 1990 date lies before
    // 2001, where binary property lists start counting, so it is stored there as a negative
    // number: 644241600 - 978307200 = -334065600 seconds. The large integer, 2^40 + 5, does not
    // fit in 32 bits.
    return Dictionary{
        {"bool true", true},
        {"bool false", false},
        {"int small", 7},
        {"int negative", -42},
        {"int large", std::int64_t{(1LL << 40) + 5}},
        {"int min", std::numeric_limits<std::int64_t>::min()},
        {"real", 0.25},
        {"real negative", -1.5e10},
        {"text", "Gr\u00fc\u00dfe \u2603 <&>"},
        {"text empty", ""},
        {"data", plist::Data{0, 1, 2, 0xFE, 0xFF}},
        {"date", plist::Date{1577934245LL * 1000000}},          // 2020-01-02T03:04:05Z
        {"date before 2001", plist::Date{644241600LL * 1000000}},  // 1990-06-01T12:00:00Z
        {"array", Array{"a", 1, false, Array{2.5}, Dictionary{{"inner", "x"}}}},
        {"dict", Dictionary{{"k", "v"}, {"empty", Dictionary{}}}},
    };
}

// The span only refers to the string's bytes, so the string has to outlive its use.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

namespace platform::foundation::plist {
// Readable failure messages.
void PrintTo(const Value& v, std::ostream* os) {
    // toXml can refuse a value, so the message needs a fallback. googletest finds this function by
    // argument-dependent lookup, which is why it sits in the namespace of Value.
    auto xml = toXml(v);
    *os << (xml ? *xml : std::string("<not writable>"));
}
}  // namespace platform::foundation::plist

TEST(PropertyList, ReadsBinaryAndXmlFromAnotherWriter) {
    for (const char* name : {"types-binary.plist", "types-xml.plist"}) {
        auto v = plist::readFile(kFixtures + name);
        ASSERT_TRUE(v) << name;
        EXPECT_EQ(*v, expectedTypes()) << name;
    }
}

TEST(PropertyList, XmlRoundTripKeepsEveryType) {
    Value original = expectedTypes();
    auto xml = plist::toXml(original);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<plist version=\"1.0\">"), std::string::npos);
    auto back = plist::parse(bytesOf(*xml));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);

    // Other roots, and reals to the last bit; XML dates hold whole seconds, so fractions go.
    Value other = Array{plist::Date{1577934245LL * 1000000 + 250000}, plist::Date{-5LL * 1000000 - 500000}, 0.1,
                        1.0 / 3, "x"};
    // The temporary XML string lives until the end of this full expression, long enough for parse
    // to read the span.
    auto again = plist::parse(bytesOf(*plist::toXml(other)));
    ASSERT_TRUE(again);
    // Fractions are cut toward zero on both sides of 1970: 1577934245.25 s becomes 1577934245, and
    // -5.5 s becomes -5, where rounding down would give -6.
    EXPECT_EQ(*again, (Array{plist::Date{1577934245LL * 1000000}, plist::Date{-5LL * 1000000}, 0.1, 1.0 / 3, "x"}));
}

TEST(PropertyList, GarbageAndEmptyGiveNothing) {
    EXPECT_FALSE(plist::parse({}));
    // Plain text, a binary header without a usable body, XML that ends inside a dict, and NUL
    // bytes. The last needs an explicit length, since a bare literal would end at its first NUL
    // and give an empty string.
    const std::string cases[] = {
        "not a property list",
        "bplist00\x01\x02\x03",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        std::string("\0\0\0\0", 4),
    };
    for (const auto& c : cases) EXPECT_FALSE(plist::parse(bytesOf(c))) << c;
    EXPECT_FALSE(plist::readFile(kFixtures + "no-such-file.plist"));
}

TEST(PropertyList, BinaryKeyHoldingNulIsRefusedNotFatal) {
    EXPECT_FALSE(plist::readFile(kFixtures + "nul-key-binary.plist"));
}

TEST(PropertyList, ValuesTheFormatCannotHoldAreNotWritten) {
    // XML 1.0 cannot express a NUL, not even as a character reference, so a string or key holding
    // one makes the whole conversion fail.
    EXPECT_FALSE(plist::toXml(Dictionary{{"k", std::string("a\0b", 3)}}));
    EXPECT_FALSE(plist::toXml(Dictionary{{std::string("k\0", 2), 1}}));
    // 2^60 microseconds is about 36500 years, which puts the date far beyond four-digit years; the
    // minimum below lies even further off in the other direction.
    EXPECT_FALSE(plist::toXml(Array{plist::Date{std::int64_t{1} << 60}}));
    EXPECT_FALSE(plist::toXml(Array{plist::Date{std::numeric_limits<std::int64_t>::min()}}));
}

TEST(PropertyList, WriteXmlFileIsAtomic) {
    bhtest::TempDir tmp;
    std::string path = tmp.sub("meta.plist");
    bhtest::writeFile(path, "old content that is longer than nothing");
    Value v = Dictionary{{"ParentFolderName", "Docs"}, {"DocumentPickerMode", 2}};
    ASSERT_TRUE(plist::writeXmlFile(path, v));
    EXPECT_EQ(plist::readFile(path), v);
    // A value that cannot be written leaves the file as it was.
    EXPECT_FALSE(plist::writeXmlFile(path, Dictionary{{"k", std::string("\0", 1)}}));
    EXPECT_EQ(plist::readFile(path), v);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++files;
    // One entry means that neither the good write nor the refused one left a temporary file.
    EXPECT_EQ(files, 1u);
}

TEST(PropertyList, TypedAccess) {
    Value v = Dictionary{{"n", 5}};
    ASSERT_TRUE(v.is<Dictionary>());
    EXPECT_EQ(v.get<Array>(), nullptr);
    const Value& n = v.get<Dictionary>()->at("n");
    ASSERT_NE(n.get<std::int64_t>(), nullptr);
    EXPECT_EQ(*n.get<std::int64_t>(), 5);
    // Equality compares the type as well as the number, and the tree comparisons above rely on
    // this to notice an integer read back as a bool or a real.
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value(1), Value(1.0));
}
