#include "core/ErrorUtils.hpp"
#include "core/StringUtils.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using bh::StringUtils;

namespace {

using Opt = std::optional<std::string_view>;

TEST(IsEmptyTest, NoneNullAndZeroLengthOrCountAreEmpty) {
    EXPECT_TRUE(bh::IsEmpty(std::string()));
    EXPECT_TRUE(bh::IsEmpty(""));
    EXPECT_TRUE(bh::IsEmpty(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(bh::IsEmpty(std::vector<int>{}));
    EXPECT_TRUE(bh::IsEmpty(std::map<std::string, std::string>{}));
    EXPECT_TRUE(bh::IsEmpty(std::monostate{}));
    EXPECT_TRUE(bh::IsEmpty(std::nullopt));
    EXPECT_TRUE(bh::IsEmpty(nullptr));
    EXPECT_TRUE(bh::IsEmpty(std::optional<std::string>{}));
    EXPECT_TRUE(bh::IsEmpty(std::optional<std::string>{""}));
    EXPECT_TRUE(bh::IsEmpty(std::shared_ptr<std::string>{}));
    EXPECT_TRUE(bh::IsEmpty(std::make_shared<std::vector<int>>()));

    EXPECT_FALSE(bh::IsEmpty(std::string("a")));
    EXPECT_FALSE(bh::IsEmpty("a"));
    EXPECT_FALSE(bh::IsEmpty(0));
    EXPECT_FALSE(bh::IsEmpty(42.5));
    EXPECT_FALSE(bh::IsEmpty(std::vector<int>{1}));
    EXPECT_FALSE(bh::IsEmpty(std::optional<int>{0}));
    EXPECT_FALSE(bh::IsEmpty(std::make_shared<std::string>("a")));
}

struct AffixCase {
    std::string s;
    Opt arg;
    bool starts, ends, startsIC, endsIC, contains;
};

TEST(StringUtilsTest, PrefixSuffixAndContainsTable) {
    const std::vector<AffixCase> cases = {
        {"smb://Host/Share", "smb://", true, false, true, false, true},
        {"smb://Host/Share", "SMB://", false, false, true, false, false},
        {"smb://Host/Share", "/share", false, false, false, true, false},
        {"smb://Host/Share", "/Share", false, true, false, true, true},
        {"smb://Host/Share", std::nullopt, false, false, false, false, false},
        {"Straße.TXT", "STRASSE", false, false, true, false, false},
        {"ÉTÉ.txt", "été", false, false, true, false, false},
        {"a.JPG", ".jpg", false, false, false, true, false},
        {"abc", "abcd", false, false, false, false, false},
        {"abc", "abc", true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s + " / " + (c.arg ? std::string(*c.arg) : "(none)"));
        EXPECT_EQ(StringUtils::startsWith(c.s, c.arg), c.starts);
        EXPECT_EQ(StringUtils::endsWith(c.s, c.arg), c.ends);
        EXPECT_EQ(StringUtils::startsWithIgnoreCase(c.s, c.arg), c.startsIC);
        EXPECT_EQ(StringUtils::endsWithIgnoreCase(c.s, c.arg), c.endsIC);
        EXPECT_EQ(StringUtils::contains(c.s, c.arg), c.contains);
    }
}

TEST(StringUtilsTest, EqualIgnoringCaseUsesUnicodeFolding) {
    const std::vector<std::tuple<std::string, Opt, bool>> cases = {
        {"Documents", "DOCUMENTS", true},
        {"straße", "STRASSE", true},
        {"Ωmega", "ωMEGA", true},
        {"abc", "abd", false},
        {"abc", std::nullopt, false},
        {"", "", true},
    };
    for (const auto& [a, b, equal] : cases) {
        SCOPED_TRACE(a);
        EXPECT_EQ(StringUtils::isEqualToStringIgnoreCase(a, b), equal);
        EXPECT_EQ(StringUtils::equalsIgnoreCase(a, b), equal);
    }
    EXPECT_TRUE(StringUtils::isEmpty(""));
    EXPECT_FALSE(StringUtils::isEmpty(" "));
}

TEST(StringUtilsTest, TrimRemovesUnicodeWhiteSpaceAndLineBreaks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t\n host name \r\n", "host name"},
        {"\u00A0x\u3000", "x"},
        {"\u2028\u0085x y\u2029\v\f", "x y"},
        {"   ", ""},
        {"", ""},
        {"é", "é"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(StringUtils::trim(in), out) << in;
    }
}

TEST(StringUtilsTest, MatchPatternTable) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"first\nsecond", "first.second", true},  // "." crosses line breaks
        {"a\r\nb", "^a.b$", true},  // a CR LF pair counts as one line break
        {"abc", "^b", false},
        {"xyz abc", "b", true},
        {"abc", "(", false},  // does not compile
        {"café", "é$", true},
        {"", ".*", true},
    };
    for (const auto& [text, pattern, match] : cases) {
        EXPECT_EQ(StringUtils::matchPattern(text, pattern), match) << text << " ~ " << pattern;
    }
}

TEST(StringUtilsTest, DirectPathJoinAndRemoveKeepRepeatedSlashes) {
    const std::vector<std::pair<std::string, std::string>> removes = {
        {"smb://host/share/dir", "smb://host/share"},
        {"smb://host/share/dir/", "smb://host/share"},
        {"smb://host", "smb:/"},
        {"a//b", "a/"},
        {"name", "name"},
        {"name/", "name"},
        {"/a", ""},
    };
    for (const auto& [in, out] : removes) {
        EXPECT_EQ(StringUtils::stringByDeletingLastPathComponentDirectly(in), out) << in;
    }

    const std::vector<std::tuple<std::string, Opt, std::string>> joins = {
        {"smb://h/share", "//x", "smb://h/share/x"},
        {"smb://h/share/", "x", "smb://h/share/x"},
        {"smb://h/share", std::nullopt, "smb://h/share"},
        {"smb://", "host", "smb://host"},
        {"a", "/", "a//"},
        {"a/", "//", "a//"},
        {"a", "b//c/", "a/b//c/"},
        {"", "x", "/x"},
    };
    for (const auto& [base, comp, out] : joins) {
        EXPECT_EQ(StringUtils::stringByAppendingPathComponentDirectly(base, comp), out) << base;
    }
}

TEST(StringUtilsTest, UrlEscaping) {
    EXPECT_EQ(StringUtils::stringByEscapingForURL("a b/é"), "a%20b/%C3%A9");
    EXPECT_EQ(StringUtils::stringByEscapingForURL("http://u@h:1/p;x?q=1&r=a+b,$#f"), "http://u@h:1/p;x?q=1&r=a+b,$#f");
    EXPECT_EQ(StringUtils::stringByEscapingForURL("-_.!~*'()"), "-_.!~*'()");
    EXPECT_EQ(StringUtils::stringByEscapingForURL("<>\"{}|\\^`"), "%3C%3E%22%7B%7D%7C%5C%5E%60");
    EXPECT_EQ(StringUtils::stringByEscapingForURL(std::string("\x01\x7f", 2)), "%01%7F");

    EXPECT_EQ(StringUtils::stringByEscapingForURLArgument("!*'();:@&=+$,/?%#[]"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    EXPECT_EQ(StringUtils::stringByEscapingForURLArgument("a b-c_d.e~f é"), "a%20b-c_d.e~f%20%C3%A9");
}

TEST(StringUtilsTest, UrlUnescaping) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a+b%20c", "a b c"},
        {"%C3%A9t%c3%a9", "été"},
        {"100%25", "100%"},
        {"%2B", "+"},
        {"plain", "plain"},
        {"%zz", std::nullopt},
        {"%4", std::nullopt},
        {"%", std::nullopt},
        {"%FF", std::nullopt},       // not UTF-8
        {"%C0%AF", std::nullopt},    // overlong
        {"%ED%A0%80", std::nullopt},  // a surrogate
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(StringUtils::stringByUnescapingFromURL(in), out) << in;
        EXPECT_EQ(StringUtils::stringByUnescapingFromURLArgument(in), out) << in;
    }
}

TEST(StringUtilsTest, ProtocolSymbolAndRelativePath) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> deletes = {
        {"a://b://c", "c"},
        {"ftp://h/a", "h/a"},
        {"no-scheme/x", "no-scheme/x"},
        {"ftp://", ""},
    };
    for (const auto& [in, out] : deletes) {
        EXPECT_EQ(StringUtils::stringByDeletingProtocolSymbol(in), out) << in;
    }
    const std::vector<std::pair<std::string, std::optional<std::string>>> relatives = {
        {"ftp://h/a/b/", "/a/b"},
        {"ftp://h", std::nullopt},
        {"ftp://h/", "/"},
        {"/x/", "/x"},
        {"smb://nas/share/dir", "/share/dir"},
    };
    for (const auto& [in, out] : relatives) {
        EXPECT_EQ(StringUtils::relativePath(in), out) << in;
    }
}

TEST(StringUtilsTest, HtmlEscapingTables) {
    // {input, small-table form, full-table ASCII form}
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"é<", "é&lt;", "&eacute;&lt;"},
        {"\"a\" & 'b' >", "&quot;a&quot; &amp; &apos;b&apos; &gt;", "&quot;a&quot; &amp; &apos;b&apos; &gt;"},
        {"€ Œ —", "&euro; &OElig; &mdash;", "&euro; &OElig; &mdash;"},
        {"© ♦\u00A0", "© ♦\u00A0", "&copy; &diams;&nbsp;"},
        {"中", "中", "&#20013;"},
        {"😀", "😀", "&#55357;&#56832;"},  // UTF-16 code units
        {"", "", ""},
        {"plain", "plain", "plain"},
    };
    for (const auto& [in, html, ascii] : cases) {
        EXPECT_EQ(StringUtils::stringByEscapingForHTML(in), html) << in;
        EXPECT_EQ(StringUtils::stringByEscapingForAsciiHTML(in), ascii) << in;
    }
}

TEST(StringUtilsTest, HtmlUnescapingTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&lt;b&gt; &#65;&#x42; &bogus; &#0;", "<b> AB &bogus; &#0;"},
        {"no entities", "no entities"},
        {"&thetasym;", "\u03D1"},        // 10 characters: the longest accepted
        {"&#0000065;", "A"},             // 10 characters
        {"&#00000065;", "&#00000065;"},  // 11 characters: left alone
        {"&#9;", "\t"},                  // 4 characters: the shortest accepted
        {"&#X41;&#x6a;", "Aj"},
        {"&#65534;", "\uFFFE"},
        {"&#65535;", "&#65535;"},
        {"&#xZZ;", "&#xZZ;"},
        {"&#x;", "&#x;"},
        {"&#-5;", "&#-5;"},
        {"&amp;lt;", "&lt;"},             // one pass only
        {"a & b; c", "a & b; c"},
        {"&lt", "&lt"},
        {"&lt&gt;", "&lt>"},              // the first candidate stops at the next "&"
        {"&LT;", "&LT;"},                 // names are case-sensitive
        {"&apos;&eacute;&euro;", "'é€"},
        {"&#55357;&#56832;", "😀"},        // a surrogate pair written as two units
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(StringUtils::stringByUnescapingFromHTML(in), out) << in;
    }
}

TEST(StringUtilsTest, EscapeThenUnescapeGivesTheTextBack) {
    const std::string text = "<a href=\"x\">Œuvre & café — 中文 😀 ©</a>";
    EXPECT_EQ(StringUtils::stringByUnescapingFromHTML(StringUtils::stringByEscapingForAsciiHTML(text)), text);
    EXPECT_EQ(StringUtils::stringByUnescapingFromHTML(StringUtils::stringByEscapingForHTML(text)), text);
}

class FixedFont : public bh::Font {
public:
    bh::TextSize measure(std::string_view text) const override {
        return {static_cast<double>(text.size()) * 7.25, 12.01};
    }
};

TEST(StringUtilsTest, TextSizeIsRoundedUp) {
    EXPECT_EQ(StringUtils::sizeWithFontByBrivex("abcd", FixedFont()), (bh::TextSize{29, 13}));
    EXPECT_EQ(StringUtils::sizeWithFontByBrivex("abc", FixedFont()), (bh::TextSize{22, 13}));
}

TEST(StringUtilsTest, PlatformPathRules) {
    const std::vector<std::tuple<std::string, std::string, std::string>> joins = {
        {"root", "ftp://h/dir/f.txt", "root/ftp:/h/dir/f.txt"},
        {"root", "/docs/f.txt", "root/docs/f.txt"},
        {"root/", "dir/", "root/dir"},
        {"/", "x", "/x"},
        {"", "x", "x"},
        {"a", "", "a"},
        {"/", "", "/"},
        {"a//b", "c", "a/b/c"},
    };
    for (const auto& [base, comp, out] : joins) {
        EXPECT_EQ(StringUtils::stringByAppendingPathComponent(base, comp), out) << base << " + " << comp;
    }
    const std::vector<std::tuple<std::string, std::string, std::string>> parts = {
        // path, last component, extension
        {"smb://host/share/a.txt", "a.txt", "txt"},
        {"/docs/dir/", "dir", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"x.key.zip", "x.key.zip", "zip"},
        {"/a.b/c", "c", ""},
        {"notes.", "notes.", ""},
    };
    for (const auto& [path, last, ext] : parts) {
        EXPECT_EQ(StringUtils::lastPathComponent(path), last) << path;
        EXPECT_EQ(StringUtils::pathExtension(path), ext) << path;
    }
    EXPECT_EQ(StringUtils::lowercaseString("ÉTÉ.PDF"), "été.pdf");
}

TEST(ErrorUtilsTest, ErrorsOfTheCoreDomain) {
    const bh::Error withText = bh::ErrorUtils::errorWithDescription(std::string("Cannot init context"), 1001);
    EXPECT_EQ(withText.domain, "BH");
    EXPECT_EQ(withText.code, 1001);
    EXPECT_EQ(withText.description, "Cannot init context");
    EXPECT_EQ(withText.localizedDescription(), "Cannot init context");
    EXPECT_TRUE(withText.userInfo.empty());

    const bh::Error bare = bh::ErrorUtils::errorWithDescription(std::nullopt, 6301);
    EXPECT_EQ(bare.domain, "BH");
    EXPECT_EQ(bare.code, 6301);
    EXPECT_FALSE(bare.description.has_value());
    EXPECT_TRUE(bare.userInfo.empty());
    EXPECT_EQ(bare.localizedDescription(), "The operation couldn't be completed. (BH error 6301.)");
}

}  // namespace
