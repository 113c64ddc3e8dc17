#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/InetAddress.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/cls/Exceptions.hpp"

using namespace brivex::net;

namespace {

std::string hexOf(const std::optional<Bytes>& b) {
    if (!b) return "absent";
    std::string s;
    char buf[4];
    for (auto x : *b) {
        std::snprintf(buf, sizeof buf, "%02x", x);
        s += buf;
    }
    return s;
}

// Installs a lookup for the test's life; it counts its calls and answers from a table.
class FakeLookup {
public:
    explicit FakeLookup(std::vector<std::pair<std::string, std::vector<std::string>>> table)
        : table_(std::move(table)) {
        previous_ = setHostLookup([this](std::string_view host) -> std::optional<std::vector<std::string>> {
            ++calls;
            asked.emplace_back(host);
            for (const auto& [name, ips] : table_)
                if (name == host) return ips;
            return std::nullopt;
        });
    }
    ~FakeLookup() { setHostLookup(std::move(previous_)); }
    int calls = 0;
    std::vector<std::string> asked;

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> table_;
    HostLookup previous_;
};

// Another layer's address kind (the NetBIOS address) with its own, stricter equality.
class OtherAddress : public ForeignInetAddress {
public:
    explicit OtherAddress(Bytes b) : b_(std::move(b)) {}
    Bytes getAddress() const override { return b_; }
    bool equals(const InetAddress*) const { return false; }

private:
    Bytes b_;
};

}  // namespace

TEST(IPAddressUtil, TextToNumericFormatV4) {
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "absent"},           {"1.2.3.", "absent"},         {"1..2.3", "absent"},
        {".1.2.3", "absent"},     {"256.1.1.1", "absent"},      {"1.2.3.4.5", "absent"},
        {"-1.2.3.4", "absent"},   {"+1.2.3.4", "absent"},       {" 1.2.3.4", "absent"},
        {"1.2.3.4x", "absent"},   {"4294967295", "ffffffff"},   {"4294967296", "absent"},
        {"10.258", "0a000102"},   {"10.16777215", "0affffff"},  {"10.16777216", "absent"},
        {"1.2.65535", "0102ffff"}, {"1.2.65536", "absent"},     {"192.168.1.20", "c0a80114"},
        {"0.0.0.0", "00000000"},  {"01.2.3.4", "01020304"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(IPAddressUtil::textToNumericFormatV4(c.text)), c.hex) << c.text;
}

TEST(IPAddressUtil, TextToNumericFormatV6) {
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {
        {"::", "00000000000000000000000000000000"},
        {"::1", "00000000000000000000000000000001"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"fe80::1%eth0", "fe800000000000000000000000000001"},
        {"::ffff:10.0.0.1", "0a000001"},
        {"::ffff:0a00:0001", "0a000001"},
        {"1::2::3", "absent"},
        {"x%", "absent"},
        {"1%", "absent"},
        {":", "absent"},
        {":1::2", "absent"},
        {"1:2:3:4:5:6:7:8:9", "absent"},
        {"1:2:3:4:5:6:7:", "absent"},
        {"12345::1", "absent"},
        {"::1.2.3", "absent"},
        {"1:2:3:4:5:6:7:8::", "absent"},
        {"::g", "absent"},
        {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(IPAddressUtil::textToNumericFormatV6(c.text)), c.hex) << c.text;
    EXPECT_TRUE(IPAddressUtil::isIPv6LiteralAddress("::1"));
    EXPECT_FALSE(IPAddressUtil::isIPv4LiteralAddress("::1"));
}

TEST(InetAddress, LiteralsNeverReachTheLookup) {
    FakeLookup lookup({});
    const auto local = InetAddress::getAllByName(std::nullopt);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].getHostAddress(), "127.0.0.1");
    EXPECT_EQ(local[0].getHostName(), "localhost");

    const auto lit = InetAddress::getAllByName("192.168.1.20");
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0].getHostName(), "192.168.1.20");
    EXPECT_EQ(lit[0].getHostAddress(), "192.168.1.20");
    EXPECT_EQ(lookup.calls, 0);
}

TEST(InetAddress, NamesGoToTheLookupInItsOrder) {
    FakeLookup lookup({{"fileserver", {"10.0.0.7", "10.0.0.3"}}, {"10.258", {"10.0.1.2"}}, {"", {"10.9.9.9"}}});
    const auto all = InetAddress::getAllByName("fileserver");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].getHostName(), "10.0.0.7");
    EXPECT_EQ(all[1].getHostName(), "10.0.0.3");
    EXPECT_EQ(InetAddress::getByName("fileserver").getHostAddress(), "10.0.0.7");
    // Short forms and leading zeros are no literals here, and an empty text is a name too.
    EXPECT_EQ(InetAddress::getByName("10.258").getHostAddress(), "10.0.1.2");
    EXPECT_EQ(InetAddress::getByName("").getHostAddress(), "10.9.9.9");
    EXPECT_THROW(InetAddress::getByName("010.0.0.1"), UnknownHostException);
    EXPECT_EQ(lookup.asked, (std::vector<std::string>{"fileserver", "fileserver", "10.258", "", "010.0.0.1"}));
}

TEST(InetAddress, UnknownNameFailsWithoutMessage) {
    FakeLookup lookup({{"empty", {}}, {"bogus", {"not-an-ip"}}});
    for (const char* name : {"nobody-knows", "empty"}) {
        try {
            InetAddress::getByName(name);
            FAIL() << name;
        } catch (const UnknownHostException& e) {
            EXPECT_EQ(e.toString(), "brivex.net.UnknownHostException");
        }
    }
    try {
        InetAddress::getByName("bogus");
        FAIL();
    } catch (const UnknownHostException& e) {
        EXPECT_EQ(e.toString(), "brivex.net.UnknownHostException: addr is of illegal length");
    }
}

TEST(InetAddress, SystemLookupAnswersLocalhost) {
    // /etc/hosts answers; nothing leaves the machine.
    const auto ips = systemHostLookup("localhost");
    ASSERT_TRUE(ips.has_value());
    EXPECT_NE(std::find(ips->begin(), ips->end(), "127.0.0.1"), ips->end());
    EXPECT_FALSE(systemHostLookup("").has_value());
}

TEST(InetAddress, GetByAddress) {
    const Bytes four{10, 0, 0, 1};
    const auto a = InetAddress::getByAddress(std::string("[10.0.0.1]"), std::span<const std::uint8_t>(four));
    EXPECT_EQ(a.getHostName(), "10.0.0.1");
    EXPECT_EQ(a.getAddress(), four);

    const Bytes mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1};
    const auto m = InetAddress::getByAddress(std::nullopt, std::span<const std::uint8_t>(mapped));
    EXPECT_EQ(m.getHostAddress(), "10.0.0.1");
    EXPECT_FALSE(m.getHostName().has_value());

    Bytes v6 = mapped;
    v6[0] = 0xFE;
    EXPECT_THROW(InetAddress::getByAddress(std::nullopt, std::span<const std::uint8_t>(v6)), cls::RuntimeException);
    const Bytes five{1, 2, 3, 4, 5};
    for (auto addr : {std::optional<std::span<const std::uint8_t>>(five), std::optional<std::span<const std::uint8_t>>()}) {
        try {
            InetAddress::getByAddress(std::string("h"), addr);
            FAIL();
        } catch (const UnknownHostException& e) {
            EXPECT_EQ(e.getMessage(), "addr is of illegal length");
        }
    }
    // Only four bytes set the value.
    EXPECT_EQ(InetAddress(std::string("x"), std::span<const std::uint8_t>(five)).getAddressValue(), 0);
}

TEST(InetAddress, TextsAndEquality) {
    const Bytes b{192, 168, 200, 254};
    const InetAddress a(std::string("one"), std::span<const std::uint8_t>(b));
    const InetAddress c(std::string("two"), std::span<const std::uint8_t>(b));
    EXPECT_EQ(a.getHostAddress(), "192.168.200.254");
    EXPECT_EQ(a.toString(), "192.168.200.254");
    EXPECT_TRUE(a.equals(&c));
    EXPECT_EQ(a.hashCode(), c.hashCode());
    EXPECT_FALSE(a.equals(static_cast<const InetAddress*>(nullptr)));
    const InetAddress lh = InetAddress::getLocalHost();
    EXPECT_FALSE(a.equals(&lh));

    const OtherAddress same(b), shorter(Bytes{192, 168, 200});
    EXPECT_TRUE(a.equals(&same));
    EXPECT_FALSE(same.equals(&a));  // one way only
    EXPECT_FALSE(a.equals(&shorter));
    EXPECT_FALSE(a.equals(static_cast<const ForeignInetAddress*>(nullptr)));

    EXPECT_EQ(InetAddress().getHostAddress(), "0.0.0.0");
    EXPECT_FALSE(InetAddress().getHostName().has_value());
    EXPECT_EQ(InetAddress::getLocalHost().getFamily(), 1);
    EXPECT_FALSE(InetAddress::getLocalHostName().empty());
}

TEST(InetSocketAddress, ResolvedUnresolvedAndChecks) {
    FakeLookup lookup({});
    const InetSocketAddress local(std::optional<InetAddress>(), 445);
    EXPECT_EQ(local.getAddress()->getHostAddress(), "127.0.0.1");
    EXPECT_EQ(local.getPort(), 445);
    EXPECT_EQ(local.toString(), "127.0.0.1:445");
    EXPECT_EQ(InetSocketAddress(139).getHostName(), "localhost");

    const InetSocketAddress lit("10.0.0.5", 139);
    EXPECT_FALSE(lit.isUnresolved());
    EXPECT_EQ(lit.getHostString(), "10.0.0.5");

    const InetSocketAddress unknown("nas-upstairs", 445);
    EXPECT_TRUE(unknown.isUnresolved());
    EXPECT_EQ(unknown.getHostName(), "nas-upstairs");
    EXPECT_EQ(unknown.getHostString(), "nas-upstairs");
    EXPECT_EQ(unknown.toString(), "nas-upstairs:445");

    const Bytes b{10, 0, 0, 9};
    EXPECT_EQ(InetSocketAddress(InetAddress(std::nullopt, std::span<const std::uint8_t>(b)), 1).getHostString(),
              "10.0.0.9");

    const struct {
        std::function<void()> make;
        const char* message;
    } failures[] = {
        {[] { InetSocketAddress(std::optional<InetAddress>(), 70000); }, "port out of range:70000"},
        {[] { InetSocketAddress(-1); }, "port out of range:-1"},
        {[] { InetSocketAddress::forHost(std::nullopt, 80); }, "hostname can't be null"},
        {[] { InetSocketAddress("10.0.0.1", 65536); }, "port out of range:65536"},
    };
    for (const auto& f : failures) {
        try {
            f.make();
            ADD_FAILURE() << f.message;
        } catch (const cls::IllegalArgumentException& e) {
            EXPECT_EQ(e.getMessage(), f.message);
        }
    }
    // Holder equality: same address and port; unresolved names ignoring case.
    EXPECT_TRUE(InetSocketAddress("NAS-Upstairs", 445).holder().equals(unknown.holder()));
    EXPECT_FALSE(InetSocketAddress("nas-upstairs", 446).holder().equals(unknown.holder()));
    EXPECT_TRUE(InetSocketAddress("10.0.0.5", 139).holder().equals(lit.holder()));
    EXPECT_EQ(InetSocketAddress("NAS-Upstairs", 445).holder().hashCode(), unknown.holder().hashCode());
}
