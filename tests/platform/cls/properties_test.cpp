/*
 * Checks a string table that is read from and written to a line-based text format and can fall
 * back on a chain of default tables. Loading is tested against hand-written text, and storing by
 * loading the result again and comparing whole maps, so an extra entry fails as surely as a
 * missing one. Other tests cover lookups through the defaults, listing, copying, and input that is
 * malformed or breaks off. Text inside the program is UTF-8, while the stored form is plain ASCII
 * with escapes.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Properties.hpp"
#include "platform/cls/Streams.hpp"
#include "tests/support/TempDir.hpp"

using cls::Properties;
using Map = std::map<std::string, std::string, std::less<>>;

TEST(ClsProperties, LoadReadsEveryLineForm) {
    Properties p;
    // The backslashes are doubled for C++. The comment ending in a backslash does not continue, so
    // `eq` on the next line is still an entry. A continued line loses its leading blanks: "multi",
    // "line" and "value" join without gaps. Two backslashes at a line's end are one escaped
    // backslash, so `after` starts a new entry.
    p.load(
        "# a comment\n"
        "! another comment\n"
        "   # indented comment \\\n"
        "eq=one\n"
        "colon:two\n"
        "blank three\n"
        "  spaced   =   four  \n"
        "blankthen = five\n"
        "blankcolon  :six\n"
        "cont=multi\\\n"
        "      line\\\n"
        "\tvalue\n"
        "even=ends in backslash\\\\\n"
        "after=even\n"
        "key\\ with\\ blanks=x\n"
        "key\\=with\\:seps=y\n"
        "esc=tab\\there\\nnew\\rcr\\fff\\\\bs\\q\n"
        "uni=\\u00e9\\u20AC\n"
        "pair=\\uD83D\\uDE00\n"
        "lonely=\\uD83Dx\n"
        "utf8=caf\xC3\xA9\n"
        "empty=\n"
        "onlykey\n"
        "\\#hash=not a comment\n"
        "crlf=a\r\n"
        "\n"
        "cr=b\r"
        "last=no newline");
    // Blanks around the separator are dropped but those at the end of a value stay, as in "four
    // ". Two surrogate escapes that form a pair become one four-byte character; a surrogate on its
    // own becomes the replacement character U+FFFD. An unknown escape such as \q just loses its
    // backslash.
    const Map want{
        {"eq", "one"},
        {"colon", "two"},
        {"blank", "three"},
        {"spaced", "four  "},
        {"blankthen", "five"},
        {"blankcolon", "six"},
        {"cont", "multilinevalue"},
        {"even", "ends in backslash\\"},
        {"after", "even"},
        {"key with blanks", "x"},
        {"key=with:seps", "y"},
        {"esc", "tab\there\nnew\rcr\fff\\bsq"},
        {"uni", "\xC3\xA9\xE2\x82\xAC"},
        {"pair", "\xF0\x9F\x98\x80"},
        {"lonely", "\xEF\xBF\xBDx"},
        {"utf8", "caf\xC3\xA9"},
        {"empty", ""},
        {"onlykey", ""},
        {"#hash", "not a comment"},
        {"crlf", "a"},
        {"cr", "b"},
        {"last", "no newline"},
    };
    EXPECT_EQ(p.entries(), want);
}

TEST(ClsProperties, StoreThenLoadGivesBackEveryEntry) {
    Properties p;
    // Each entry holds something that would be read differently if written raw: separators or
    // comment signs in a key, blanks at the start of a value, line breaks, a final backslash, or
    // an empty key.
    const Map entries{
        {"plain", "value"},
        {"key with blanks", "  leading and trailing  "},
        {"seps=:#!", "=:#! inside"},
        {"#starts", "!also"},
        {"ctl", "tab\tnl\ncr\rff\f"},
        {"back\\slash", "ends with \\"},
        {"latin", "caf\xC3\xA9"},
        {"euro \xE2\x82\xAC", "\xE2\x82\xAC 5"},
        {"emoji", "\xF0\x9F\x98\x80!"},
        {"empty", ""},
        {"", "empty key"},
    };
    for (const auto& [k, v] : entries) p.setProperty(k, v);

    const std::string text = p.store(std::string_view("Settings"));
    // Accented letters, the emoji and control characters such as tab must therefore appear as
    // escapes, with line feed as the one exception.
    for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    // rfind with position 0 is a prefix test: the header line comes first, and another comment
    // line follows it.
    EXPECT_EQ(text.rfind("#Settings\n#", 0), 0u);

    Properties back;
    back.load(text);
    EXPECT_EQ(back.entries(), entries);

    // The same through streams.
    cls::io::ByteArrayOutputStream out;
    p.store(out, std::nullopt);
    const std::string streamed = out.toString();
    EXPECT_EQ(streamed.front(), '#');  // only the date comment
    EXPECT_EQ(streamed.find("Settings"), std::string::npos);
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("p.properties"), streamed);
    cls::io::FileInputStream in(dir.sub("p.properties"));
    Properties fromFile;
    fromFile.load(in);
    EXPECT_EQ(fromFile.entries(), entries);
}

TEST(ClsProperties, AHeaderWithLineBreaksStaysAComment) {
    Properties p;
    p.setProperty("real", "1");
    Properties back;
    // The header contains all three kinds of line break. Without a comment sign on each new line,
    // `evil` and `x` would come back as entries; a line that already starts with ! stays a comment
    // too.
    back.load(p.store(std::string_view("line one\nevil=1\r\n!kept\rx=2")));
    EXPECT_EQ(back.entries(), (Map{{"real", "1"}}));
}

TEST(ClsProperties, GetIgnoresDefaultsAndGetPropertyConsultsThem) {
    auto base = std::make_shared<Properties>();
    base->setProperty("deep", "from base");
    base->setProperty("shadowed", "base");
    // Builds the chain top, mid, base: a lookup in `top` that finds nothing moves on to `mid` and
    // then to `base`.
    auto mid = std::make_shared<Properties>(base);
    mid->setProperty("middle", "from mid");
    Properties top(mid);
    top.setProperty("shadowed", "top");

    EXPECT_FALSE(top.get("deep").has_value());
    EXPECT_EQ(top.getProperty("deep"), "from base");
    EXPECT_EQ(top.getProperty("middle"), "from mid");
    EXPECT_EQ(top.getProperty("shadowed"), "top");
    EXPECT_EQ(top.get("shadowed"), "top");
    EXPECT_FALSE(top.getProperty("absent").has_value());
    EXPECT_EQ(top.getProperty("absent", "dflt"), "dflt");
    // The fallback argument ranks below the whole chain, so a value two tables down still wins.
    EXPECT_EQ(top.getProperty("deep", "dflt"), "from base");

    EXPECT_EQ(top.keys(), (std::vector<std::string>{"shadowed"}));
    // Names from the whole chain are merged in sorted order, and `shadowed` appears once although
    // two tables hold it.
    EXPECT_EQ(top.propertyNames(), (std::vector<std::string>{"deep", "middle", "shadowed"}));
    EXPECT_FALSE(top.containsKey("deep"));
    EXPECT_EQ(top.size(), 1u);

    // store writes only the map's own entries.
    Properties back;
    back.load(top.store(std::nullopt));
    EXPECT_EQ(back.entries(), (Map{{"shadowed", "top"}}));

    // Changing or removing an entry returns the value it had. Once the own entry is gone, the one
    // in `base` shows through again.
    EXPECT_EQ(top.setProperty("shadowed", "again"), "top");
    EXPECT_EQ(top.remove("shadowed"), "again");
    EXPECT_EQ(top.getProperty("shadowed"), "base");
}

TEST(ClsProperties, ListShowsEveryNameWithItsValue) {
    auto defaults = std::make_shared<Properties>();
    defaults->setProperty("b.default", "2");
    Properties p(defaults);
    p.setProperty("a.own", "1");
    p.setProperty("c.own", "x=y");
    cls::io::ByteArrayOutputStream buffer;
    cls::io::PrintStream ps(buffer);
    p.list(ps);
    // Defaults are sorted in among the own entries, and values are printed without escapes: the =
    // inside "x=y" stays bare.
    EXPECT_EQ(buffer.toString(), "-- listing properties --\na.own=1\nb.default=2\nc.own=x=y\n");
}

TEST(ClsProperties, ABadUnicodeEscapeIsRefused) {
    // Covers an escape cut short by the end of the text, one with a bad digit in the middle, and
    // one without any hex digit.
    for (const char* text : {"k=\\u12", "k=\\u12G4", "k=\\uZZZZ"}) {
        Properties p;
        EXPECT_THROW(p.load(std::string_view(text)), cls::IllegalArgumentException) << text;
    }
}

namespace {
// Hands out its text in small pieces, then fails.
class FailingInput : public cls::io::InputStream {
public:
    explicit FailingInput(std::string text) : text_(std::move(text)) {}
    using InputStream::read;
    int read() override {
        // The end of the text is an error here, not the usual -1, so a reader cannot take it for a
        // normal end.
        if (pos_ >= text_.size()) throw cls::io::IOException("device error");
        // Without the cast, a byte of 0x80 or more could come out negative where char is signed,
        // and 0xFF would look like the end marker -1.
        return static_cast<unsigned char>(text_[pos_++]);
    }
    int read(std::span<std::uint8_t> b) override {
        if (pos_ >= text_.size()) throw cls::io::IOException("device error");
        // At most 3 bytes per call, so lines arrive split over several reads and the loader has to
        // join them.
        std::size_t n = std::min<std::size_t>({b.size(), 3, text_.size() - pos_});
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(text_[pos_++]);
        return static_cast<int>(n);
    }

private:
    std::string text_;
    // Index of the next byte to hand out, shared by both read forms; it does not go beyond the
    // text's size.
    std::size_t pos_ = 0;
};
}  // namespace

TEST(ClsProperties, AReadFailureKeepsTheEntriesReadBeforeIt) {
    // The third line has no line break before the error strikes, so it is incomplete and must not
    // become an entry.
    FailingInput in("first=1\nsecond=2\nthird=cut off");
    Properties p;
    try {
        p.load(in);
        FAIL() << "no failure";
    } catch (const cls::io::IOException& e) {
        EXPECT_EQ(e.toString(), "cls.io.IOException: device error");
    }
    EXPECT_EQ(p.entries(), (Map{{"first", "1"}, {"second", "2"}}));
}

TEST(ClsProperties, CopiesAreIndependent) {
    Properties a;
    a.setProperty("k", "1");
    Properties b(a);
    b.setProperty("k", "2");
    EXPECT_EQ(a.get("k"), "1");
    // Assignment replaces the contents but does not tie the tables together: clearing `a`
    // afterwards leaves the entry in `b`.
    a = b;
    EXPECT_EQ(a.get("k"), "2");
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 1u);
}
