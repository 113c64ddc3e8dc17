// Target texts and the walk over the target list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "netbios/nbtscan/targets.hpp"
#include "tests/netbios/nbtscan_fixture.hpp"

namespace {

using namespace rivorido::netbios::nbtscan;
using nbttest::ip;

// Literals, plus one name the test's resolver knows.
bool resolver(const std::string& text, std::uint32_t& address) {
    if (text == "nas") {
        address = ip("10.1.1.1");
        return true;
    }
    return nbttest::literalOnly(text, address);
}

struct Range {
    std::string first, last, description;
    bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << r.first << "-" << r.last << " (" << r.description << ")";
}

struct TargetCase {
    std::string text;
    std::vector<Range> ranges;  // expected when error is empty
    std::string error;
};

// Names the case by its text in test listings.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NbtscanParseTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(NbtscanParseTarget, GivesTheRangesOrTheError) {
    const TargetCase& c = GetParam();
    TargetList list(resolver);
    list.target_init();
    std::string errbuf;
    const bool ok = list.parse_target_range(c.text, errbuf);
    std::vector<Range> got;
    for (const TargetRange& r : list.ranges()) {
        got.push_back({dottedQuad(r.first), dottedQuad(r.last), r.description});
        EXPECT_EQ(r.count, std::uint64_t{r.last} - r.first + 1);
        EXPECT_EQ(r.remaining, r.count);
        EXPECT_EQ(r.responded.size(), r.count);
    }
    if (c.error.empty()) {
        EXPECT_TRUE(ok) << errbuf;
        EXPECT_EQ(errbuf, "-no error-");
        EXPECT_EQ(got, c.ranges);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(errbuf, c.error);
        EXPECT_TRUE(got.empty()) << "an invalid text adds nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    NbtscanTexts, NbtscanParseTarget,
    ::testing::Values(
        TargetCase{"192.168.1.5", {{"192.168.1.5", "192.168.1.5", "192.168.1.5"}}, ""},
        TargetCase{"nas", {{"10.1.1.1", "10.1.1.1", "nas"}}, ""},
        TargetCase{"192.168.1.0/24", {{"192.168.1.1", "192.168.1.254", "-range-"}}, ""},
        TargetCase{"192.168.1.77/24", {{"192.168.1.1", "192.168.1.254", "-range-"}}, ""},
        TargetCase{"192.168.1.0//24", {{"192.168.1.0", "192.168.1.255", "-range-"}}, ""},
        TargetCase{"192.168.1.7/32", {{"192.168.1.7", "192.168.1.7", "-range-"}}, ""},
        TargetCase{"10.0.9.9/16", {{"10.0.0.1", "10.0.255.254", "-range-"}}, ""},
        TargetCase{"192.168.1.0/31", {}, ""},
        TargetCase{"192.168.1.0//31", {{"192.168.1.0", "192.168.1.1", "-range-"}}, ""},
        TargetCase{"255.255.255.255/24", {{"255.255.255.1", "255.255.255.254", "-range-"}}, ""},
        TargetCase{"10.0.0.1-5,9", {{"10.0.0.1", "10.0.0.5", "-range-"}, {"10.0.0.9", "10.0.0.9", "-range-"}}, ""},
        TargetCase{"10.0.0.7-7", {{"10.0.0.7", "10.0.0.7", "-range-"}}, ""},
        TargetCase{"192.168.1.0/8", {}, "subnet /8 is too large (16 max)"},
        TargetCase{"192.168.1.0/33", {}, "net bits [33] must be 1..32"},
        TargetCase{"192.168.1.0/0", {}, "net bits [0] must be 1..32"},
        TargetCase{"192.168.1.0/99999999999", {}, "net bits [999999999] must be 1..32"},
        TargetCase{"192.168.1.0/x", {}, "net bitcount [x] is invalid"},
        TargetCase{"192.168.1.0/", {}, "net bitcount [] is invalid"},
        TargetCase{"192.168.1.0///24", {}, "net bitcount [/24] is invalid"},
        TargetCase{"printer/24", {}, "[printer] is invalid IP address"},
        TargetCase{"10.0.0.5-1", {}, "10.0.0.5-1 has a bad octet range"},
        TargetCase{"10.0.0.1-300", {}, "10.0.0.1-300 has a bad octet range"},
        TargetCase{"10.0.0.1-", {}, "10.0.0.1- has a bad octet range"},
        TargetCase{"10.0.0.300", {}, "invalid octet \"300\" in range"},
        TargetCase{"10.0.0.1,x", {}, "invalid octet \"x\" in range"},
        TargetCase{"10.0.0.1,", {}, "invalid octet \"\" in range"},
        TargetCase{"192.168.1.5.", {}, "invalid octet \"5.\" in range"},
        TargetCase{"10.0.0", {}, "[10.0.0] is an invalid target (bad IP/hostname)"},
        TargetCase{"10.0.0.x", {}, "[10.0.0.x] is an invalid target (bad IP/hostname)"},
        TargetCase{"10.0.256.1,2", {}, "[10.0.256.1,2] is an invalid target (bad IP/hostname)"},
        TargetCase{"", {}, "[] is an invalid target (bad IP/hostname)"}));

TEST(NbtscanTargetCallback, ReportsEveryRangeToTheCallbackAndStopsWhenItRefuses) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::string errbuf;
    EXPECT_TRUE(parse_target(
        "10.0.0.1-3,7", errbuf,
        [&](std::uint32_t a, std::uint32_t b, const std::string* d) {
            EXPECT_EQ(d, nullptr);
            seen.emplace_back(a, b);
            return true;
        },
        resolver));
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{ip("10.0.0.1"), ip("10.0.0.3")},
                                                                          {ip("10.0.0.7"), ip("10.0.0.7")}}));
    EXPECT_FALSE(parse_target(
        "10.0.0.1", errbuf, [](std::uint32_t, std::uint32_t, const std::string*) { return false; }, resolver));
    EXPECT_EQ(errbuf, "add_target failed");
}

TEST(NbtscanParseInaddr, TakesExactlyFourDecimalOctets) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"192.168.1.5", "192.168.1.5"}, {"0.0.0.0", "0.0.0.0"},     {"010.1.2.3", "10.1.2.3"},
        {"192.168.1.5.", std::nullopt}, {"1.2.3.4.5", std::nullopt}, {"192.168.1.300", std::nullopt},
        {"1.2.3", std::nullopt},        {" 1.2.3.4", std::nullopt},  {"1.2.3.4 ", std::nullopt},
        {"1..2.3", std::nullopt},       {"a.b.c.d", std::nullopt},   {"", std::nullopt}};
    for (const auto& [text, want] : cases) {
        std::uint32_t a = 0;
        const bool ok = parse_inaddr(text, a);
        EXPECT_EQ(ok, want.has_value()) << text;
        if (ok && want) {
            EXPECT_EQ(dottedQuad(a), *want) << text;
        }
    }
}

std::vector<std::string> walk(TargetList& list) {
    std::vector<std::string> out;
    std::uint32_t a = 0;
    for (int i = 0; i < 1000 && list.next_target(a); ++i) out.push_back(dottedQuad(a));
    return out;
}

TEST(NbtscanTargetWalk, PassesSkipAnsweredAddressesAndEndWithTheTries) {
    TargetList list(resolver);
    list.target_init();
    std::string errbuf;
    ASSERT_TRUE(list.parse_target_range("10.0.0.1-3", errbuf));
    ASSERT_TRUE(list.parse_target_range("10.0.1.9", errbuf));
    list.set_tries(2);

    std::uint32_t a = 0;
    ASSERT_TRUE(list.next_target(a));
    EXPECT_EQ(dottedQuad(a), "10.0.0.1");
    EXPECT_TRUE(list.target_responded(ip("10.0.0.1")));
    EXPECT_TRUE(list.target_responded(ip("10.0.1.9")));
    EXPECT_FALSE(list.target_responded(ip("10.0.1.9"))) << "a second answer";
    EXPECT_TRUE(list.target_responded(ip("10.9.9.9"))) << "an address of no range";
    EXPECT_EQ(list.ranges()[0].remaining, 2u);
    EXPECT_EQ(list.ranges()[1].remaining, 0u);

    // The rest of the first pass still walks in order, then the second pass only what is open.
    EXPECT_EQ(walk(list), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.2", "10.0.0.3"}));
    EXPECT_FALSE(list.next_target(a));
}

TEST(NbtscanTargetWalk, EndsWhenEverythingAnsweredOrNoTriesAreLeft) {
    TargetList list(resolver);
    std::string errbuf;
    ASSERT_TRUE(list.parse_target_range("10.0.0.1-2", errbuf));
    list.set_tries(0);
    EXPECT_TRUE(walk(list).empty());

    list.set_tries(1000000000);
    list.target_responded(ip("10.0.0.1"));
    list.target_responded(ip("10.0.0.2"));
    EXPECT_TRUE(walk(list).empty());

    TargetList empty(resolver);
    empty.target_init();
    EXPECT_TRUE(empty.target_responded(ip("10.0.0.1")));
    EXPECT_TRUE(walk(empty).empty());
}

TEST(NbtscanTargetWalk, InitStartsANewList) {
    TargetList list(resolver);
    std::string errbuf;
    ASSERT_TRUE(list.parse_target_range("10.0.0.1", errbuf));
    list.set_tries(5);
    list.target_init();
    EXPECT_TRUE(list.ranges().empty());
    ASSERT_TRUE(list.parse_target_range("10.0.0.2", errbuf));
    EXPECT_EQ(walk(list), std::vector<std::string>{"10.0.0.2"}) << "one pass after init";
}

}  // namespace
