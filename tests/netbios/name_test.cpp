// NetBIOS names: the first-level encoding with scope and type, upper-casing, the Mac OS
// Roman conversion, hash and equality, and decoding that stays inside its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/ConfigKeys.hpp"
#include "netbios/Name.hpp"
#include "netbios/NbtException.hpp"
#include "platform/cls/System.hpp"

using rivorido::netbios::Name;
using rivorido::netbios::NbtException;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes encode(const Name& n) {
    Bytes out(static_cast<std::size_t>(n.wireLength()), 0xEE);
    EXPECT_EQ(n.writeWireFormat(out, 0), static_cast<int>(out.size()));
    return out;
}

}  // namespace

TEST(Name, EncodesKnownBytesAndDecodesThemBack) {
    const struct {
        const char* what;
        std::string text;
        int type;
        std::optional<std::string> scope;
        Bytes wire;
        std::string decoded;
        std::optional<std::string> decodedScope;
    } cases[] = {
        {"lower case, filled with blanks", "fileserver", 0x20, std::nullopt,
         cat({{0x20}, bytesOf("EGEJEMEFFDEFFCFGEFFC" "CACACACACA" "CA"), {0x00}}), "FILESERVER", std::nullopt},
        {"blanks of the wildcard server name back off", "*SMBSERVER     ", 0x20, std::nullopt,
         cat({{0x20}, bytesOf("CKFDENECFDEFFCFGEFFC" "CACACACACA" "CA"), {0x00}}), "*SMBSERVER", std::nullopt},
        {"twenty characters are cut to fifteen", "abcdefghijklmnopqrst", 0x00, std::nullopt,
         cat({{0x20}, bytesOf("EBECEDEEEFEGEHEIEJEKELEMENEOEP" "AA"), {0x00}}), "ABCDEFGHIJKLMNO", std::nullopt},
        {"Mac OS Roman letter, upper-cased first", "caf\xC3\xA9", 0x1D, std::nullopt,
         cat({{0x20}, bytesOf("EDEBEGIDCACACACACACACACACACACA" "BN"), {0x00}}), "CAF\xC3\x89", std::nullopt},
        {"two-label scope", "nas", 0x00, std::string("a.bc"),
         cat({{0x20}, bytesOf("EOEBFDCACACACACACACACACACACACA" "AA"), {1, 'a', 2, 'b', 'c', 0}}), "NAS",
         std::string("a.bc")},
        {"dotted scope", "nas", 0x00, std::string("corp.example"),
         cat({{0x20}, bytesOf("EOEBFDCACACACACACACACACACACACA" "AA"),
              {4, 'c', 'o', 'r', 'p', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}}),
         "NAS", std::string("corp.example")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Name n(c.text, c.type, c.scope);
        EXPECT_EQ(encode(n), c.wire);

        // Decoding from inside a larger buffer consumes exactly the encoded bytes.
        Bytes framed = cat({{0x55, 0x55}, c.wire, {0x77}});
        Name back;
        EXPECT_EQ(back.readWireFormat(framed, 2), static_cast<int>(c.wire.size()));
        EXPECT_EQ(back.name, c.decoded);
        EXPECT_EQ(back.hexCode, c.type);
        EXPECT_EQ(back.scope, c.decodedScope);
    }
}

TEST(Name, ScopeAloneReturnsItsLength) {
    const Name n("x", 0, std::string("a.bc"));
    Bytes out(6);
    EXPECT_EQ(n.writeScopeWireFormat(out, 0), 6);
    EXPECT_EQ(out, (Bytes{1, 'a', 2, 'b', 'c', 0}));
    Name back;
    EXPECT_EQ(back.readScopeWireFormat(out, 0), 6);
    EXPECT_EQ(back.scope, "a.bc");
    const Bytes none = {0};
    EXPECT_EQ(back.readScopeWireFormat(none, 0), 1);
    EXPECT_EQ(back.scope, std::nullopt);
}

TEST(Name, FifteenBlanksStayFifteenBlanks) {
    Bytes wire = cat({{0x20}, bytesOf("CACACACACACACACACACACACACACACA" "AA"), {0x00}});
    Name n;
    EXPECT_EQ(n.readWireFormat(wire, 0), 34);
    EXPECT_EQ(n.name, std::string(15, ' '));
}

TEST(Name, UpperCasingIsFullUnicodeAndIndependentOfTheLocale) {
    EXPECT_EQ(Name("stra\xC3\x9F" "e", 0, std::nullopt).name, "STRASSE");
    EXPECT_EQ(Name("\xC3\xA6sir", 0, std::nullopt).name, "\xC3\x86SIR");  // æ -> Æ
    EXPECT_EQ(Name("\xCF\x80", 0, std::nullopt).name, "\xCE\xA0");      // π -> Π
}

TEST(Name, ANameOutsideMacRomanGoesOutAsBlanksNotAsOldBufferBytes) {
    const Name n("\xE6\x97\xA5\xE6\x9C\xAC", 0x20, std::nullopt);  // 日本
    Bytes out(34, 0xEE);
    EXPECT_EQ(n.writeWireFormat(out, 0), 34);
    EXPECT_EQ(out, cat({{0x20}, bytesOf("CACACACACACACACACACACACACACACACA"), {0x00}}));
}

TEST(Name, ANameLongerThanFifteenBytesAfterUpperCasingNeverRunsOverTheType) {
    // Eight ß become sixteen S.
    const Name n("\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F\xC3\x9F", 0x20, std::nullopt);
    ASSERT_EQ(n.name, std::string(16, 'S'));
    Bytes out = encode(n);
    EXPECT_EQ(out.size(), 34u);
    EXPECT_EQ(out[31], 'C');
    EXPECT_EQ(out[32], 'A');
    EXPECT_EQ(out[33], 0);
}

TEST(Name, HashIncludesTheSourceHashButEqualityDoesNot) {
    Name a("server", 0x20, std::nullopt), b("SERVER", 0x20, std::nullopt);
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    b.srcHashCode = 0x0A000001;
    EXPECT_TRUE(a.equals(b));
    EXPECT_NE(a.hashCode(), b.hashCode());

    EXPECT_FALSE(a.equals(Name("server", 0x00, std::nullopt)));
    EXPECT_FALSE(a.equals(Name("server", 0x20, std::string("corp"))));
    EXPECT_TRUE(Name("s", 0, std::string("corp")).equals(Name("s", 0, std::string("corp"))));
    // The class library's string hash of "SERVER", plus 65599 times the type.
    EXPECT_EQ(a.hashCode(), static_cast<std::int32_t>(static_cast<std::uint32_t>(-1852497085) + 65599u * 0x20u));
}

TEST(Name, TextForms) {
    EXPECT_EQ(Name("printer", 0x20, std::nullopt).toString(), "PRINTER<20>");
    EXPECT_EQ(Name(std::string("\x01\x02__MSBROWSE__\x02"), 0x01, std::nullopt).toString(), "..__MSBROWSE__.<01>");
    EXPECT_EQ(Name("\x01" "ab", 0x01, std::nullopt).toString(), "..B<01>");
    EXPECT_EQ(Name("nas", 0x1D, std::string("corp.example")).toString(), "NAS<1D>.corp.example");
    EXPECT_EQ(Name().toString(), "null<00>");
}

TEST(Name, DecodingNeverReadsPastTheGivenBytes) {
    const Bytes good = cat({{0x20}, bytesOf("EOEBFDCACACACACACACACACACACACA" "AA"), {2, 'a', 'b', 0}});
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        Name n;
        EXPECT_THROW(n.readWireFormat(part, 0), NbtException);
    }
    // A label length that points past the end.
    Bytes bad = good;
    bad[33] = 0x40;
    Name n;
    try {
        n.readWireFormat(bad, 0);
        FAIL() << "no failure";
    } catch (const NbtException& e) {
        EXPECT_EQ(e.getMessage(), "ERR_NAM_SRVC/FMT_ERR: Format Error");
    }
    EXPECT_THROW(n.readWireFormat(good, -1), NbtException);
    EXPECT_THROW(n.readWireFormat(good, static_cast<int>(good.size()) + 1), NbtException);
}

TEST(Name, WritingWithoutRoomWritesNothing) {
    Bytes small(33, 0xEE);
    EXPECT_ANY_THROW(Name("nas", 0, std::nullopt).writeWireFormat(small, 0));
    EXPECT_EQ(small, Bytes(33, 0xEE));
}

// Each case runs in its own process, so the scope setting can be made before the first use.
TEST(Name, DefaultScopeComesFromTheSettingsAndAppliesWhenNoneIsGiven) {
    cls::System::setProperty(rivorido::config::NETBIOS_SCOPE, "corp.example");
    EXPECT_EQ(Name::DEFAULT_SCOPE(), "corp.example");
    EXPECT_EQ(Name("nas", 0, std::nullopt).scope, "corp.example");
    EXPECT_EQ(Name("nas", 0, std::string("")).scope, "corp.example");
    EXPECT_EQ(Name("nas", 0, std::string("other")).scope, "other");
}

TEST(Name, WithoutTheSettingThereIsNoScope) {
    EXPECT_EQ(Name::DEFAULT_SCOPE(), std::nullopt);
    EXPECT_EQ(Name("nas", 0, std::nullopt).scope, std::nullopt);
}
