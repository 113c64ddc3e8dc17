#include "core/ServerInfo.hpp"
#include "core/ServerInfoService.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bh::ServerInfo;
using bh::ServerInfoService;

std::shared_ptr<ServerInfo> withProp(const std::string& key, std::optional<std::string> value, int type = 3) {
    auto info = std::make_shared<ServerInfo>();
    info->setProtocolType(type);
    info->setValue(std::move(value), key);
    return info;
}

TEST(ServerInfo, NewRecordIsEmpty) {
    ServerInfo info;
    EXPECT_TRUE(info.props().empty());
    EXPECT_EQ(info.serverID(), "");
    EXPECT_EQ(info.protocolType(), 0);
    EXPECT_EQ(info.displayName(), std::nullopt);
    EXPECT_FALSE(info.isNearbyServer());
    EXPECT_EQ(info.davSession(), nullptr);
    EXPECT_EQ(info.supportMLSD(), std::nullopt);
    EXPECT_EQ(info.rootFolderPath(), std::nullopt);
}

TEST(ServerInfo, PropertyAccess) {
    ServerInfo info;
    info.setValue("a", "K");
    EXPECT_EQ(info.valueForKey("K"), "a");
    info.setValue("b", "K");
    EXPECT_EQ(info.valueForKey("K"), "b");
    info.setValue(std::nullopt, "K");  // a missing value removes the key
    EXPECT_EQ(info.valueForKey("K"), std::nullopt);
    info.setValue("c", "L");
    info.removeObjectForKey("L");
    EXPECT_TRUE(info.props().empty());
}

TEST(ServerInfo, Description) {
    ServerInfo info;
    info.setProtocolType(6);
    info.setServerID("5C1D-77");
    info.setValue("secret", "SMB_PASSWORD_KEY_2");
    EXPECT_EQ(info.description(), "ServerInfo:protocalType=6, account=5C1D-77");
}

TEST(ServerInfo, ServerOSType) {
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 0},
        {"Windows 10 Pro 19045", 1},
        {"WINDOWS SERVER", 1},
        {"Darwin", 3},
        {"Darwin Unix", 3},  // test order, not the number, decides
        {"Linux", 2},
        {"linux unix", 2},
        {"Unix", 4},
        {"apple", 5},
        {"WDNAS", 6},
        {"ToshibaNAS", 7},
        {"toshibanas WDNAS", 6},
        {"Samba", 0},
        {"", 0},
    };
    for (const auto& [os, type] : cases) EXPECT_EQ(withProp("SMB_SERVER_OS_TYPE", os)->serverOSType(), type) << os.value_or("(none)");
}

TEST(ServerInfo, BasePath) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"smb://nas/share/dir/", "/share/dir"},
        {"smb://nas", "/"},
        {"smb://nas/", "/"},
        {"smb://nas/a%20b", "/a b"},
        {"https://user:pw@dav.example.test:8443/remote.php/dav%20files/?x=1#top", "/remote.php/dav files"},
        {"https://[::1]:8080/dav/", "/dav"},
        {"http://host/p%C3%A4th", "/p\xC3\xA4th"},
        {"nas.local/share", "nas.local/share"},  // no scheme: all of it is a relative path
        {"", "/"},
        {"smb://nas/a b", "/"},        // not a URL
        {"smb://nas/%zz", "/"},         // broken escape
        {"smb://nas:44x/share", "/"},   // port that is no number
        {"http://h/%FF", "/"},          // decodes to bytes that are no text
    };
    for (const auto& [address, path] : cases)
        EXPECT_EQ(withProp("SMB_SERVER_ADDR_KEY", address)->basePath(), path) << address.value_or("(none)");

    ServerInfo info;
    info.setBasePath("/kept");
    info.setValue("smb://nas/x", "SMB_SERVER_ADDR_KEY");
    EXPECT_EQ(info.basePath(), "/x");
}

TEST(ServerInfo, SupportMediaStream) {
    struct Case {
        int type;
        bool nearby;
        std::optional<std::string> sharePoint;
        bool expected;
    };
    const Case cases[] = {
        {0, false, std::nullopt, false}, {3, true, std::nullopt, false}, {3, false, std::nullopt, true},
        {1, false, "YES", true},         {7, false, std::nullopt, true}, {6, false, std::nullopt, true},
        {6, false, "YES", false},        {6, false, "yes", false},       {6, false, "NO", true},
        {6, false, "YES ", true},        {6, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto info = withProp("DAV_IS_SHAIREPOINT_SERVER", c.sharePoint, c.type);
        info->setIsNearbyServer(c.nearby);
        EXPECT_EQ(info->supportMediaStream(), c.expected) << c.type << " " << c.sharePoint.value_or("(none)");
    }
}

TEST(ServerInfo, FtpProtocol) {
    const std::pair<std::optional<std::string>, int> reading[] = {
        {std::nullopt, 0},
        {"SETTING_PROTOCOL_FTP", 0},
        {"SETTING_PROTOCOL_SFTP", 1},
        {"SETTING_PROTOCOL_FTPS", 2},
        {"SETTING_PROTOCOL_FTPES", 0},
        {"SETTING_PROTOCOL_FTPES_IF_AVAILABLE", 0},
        {"setting_protocol_sftp", 0},
    };
    for (const auto& [text, value] : reading)
        EXPECT_EQ(withProp("SETTING_FTP_PROTOCOL_KEY", text)->ftpProtocol(), value) << text.value_or("(none)");

    const std::pair<int, std::string> writing[] = {
        {2, "SETTING_PROTOCOL_FTPS"}, {1, "SETTING_PROTOCOL_SFTP"}, {0, "SETTING_PROTOCOL_FTP"},
        {3, "SETTING_PROTOCOL_FTP"},  {-1, "SETTING_PROTOCOL_FTP"},
    };
    for (const auto& [value, text] : writing) {
        ServerInfo info;
        info.setFtpProtocol(value);
        EXPECT_EQ(info.valueForKey("SETTING_FTP_PROTOCOL_KEY"), text);
    }
}

TEST(ServerInfo, BooleanReadingOfTexts) {
    const std::pair<std::string, bool> cases[] = {
        {"YES", true}, {"yes", true}, {" yes", true}, {"\ttrue", true}, {"T", true}, {"1", true},
        {"9", true},   {"12", true},  {"NO", false},  {"no", false},    {"0", false}, {"01", false},
        {"", false},   {"  ", false}, {"false", false}, {"-1", false},  {"on", false},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(bh::textBoolValue(text), value) << "'" << text << "'";
}

// ---- sorting for the location list ----

std::vector<std::string> sortedNames(const std::vector<std::pair<std::string, std::optional<std::string>>>& input) {
    ServerInfoService::List list;
    for (const auto& [name, sortId] : input) {
        auto info = withProp("CONNECTION_SORT_ID", sortId);
        info->setDisplayName(name);
        list.push_back(info);
    }
    ServerInfoService::sortConnections(list);
    std::vector<std::string> names;
    for (const auto& info : list) names.push_back(info->displayName().value_or(""));
    return names;
}

TEST(ConnectionSort, KeyedInNaturalOrderThenKeylessInLoadOrder) {
    EXPECT_EQ(sortedNames({{"ten", "10"}, {"two", "2"}, {"one", "1"}}),
              (std::vector<std::string>{"one", "two", "ten"}));
    EXPECT_EQ(sortedNames({{"k1", std::nullopt}, {"ten", "10"}, {"k2", std::nullopt}, {"one", "1"},
                           {"k3", std::nullopt}, {"two", "2"}}),
              (std::vector<std::string>{"one", "two", "ten", "k1", "k2", "k3"}));
    // Equal keys keep their load order.
    EXPECT_EQ(sortedNames({{"b", "5"}, {"a", "5"}, {"c", "05"}}), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(ConnectionSort, NaturalCompare) {
    struct Case {
        std::string a, b;
        int sign;
    };
    const Case cases[] = {
        {"2", "10", -1},       {"a2", "A10", -1},    {"abc", "ABC", 0},     {"x9y", "x10y", -1},
        {"007", "7", 0},       {"1", "1a", -1},      {"", "0", -1},         {"", "", 0},
        {"a", "b", -1},        {"Z", "a", 1},        {"9", "a", -1},        {"item 20", "Item 3", 1},
        {"\xC3\x84", "\xC3\xA4", 0},                 {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const auto& c : cases) {
        const int got = ServerInfoService::naturalCompare(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        const int back = ServerInfoService::naturalCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

}  // namespace
