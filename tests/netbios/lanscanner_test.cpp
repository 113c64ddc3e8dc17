// The LAN scanner: the scan cache and the lookups that ask it first (InetAddress's host
// lookup included), the Wi-Fi address and target, and scans against scripted nodes on
// loopback inside a private network namespace, spoofed answers among them. Scans start only
// after the namespace guard agrees.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/InetAddress.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtInfo.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "tests/netbios/NodeStatusResponder.hpp"
#include "tests/netbios/PrivateNetwork.hpp"
#include "tests/support/TempDir.hpp"

using namespace rivorido::netbios;
using brivex::net::InetAddress;
using bhtest::nbt::Node;
using bhtest::nbt::NodeName;
using bhtest::nbt::Responders;
namespace dispatch = platform::dispatch;

namespace {

std::shared_ptr<NbtInfo> info(const std::string& name, const std::string& ip) {
    auto i = std::make_shared<NbtInfo>();
    i->computerName = name;
    i->domainName = "WORKGROUP";
    i->ip = ip;
    i->hasSharing = true;
    return i;
}

// A resolver that knows a fixed table and records what it was asked.
struct FakeResolver {
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    explicit FakeResolver(std::map<std::string, std::vector<std::string>> table) {
        auto list = asked;
        NbtScanner::setResolver([list, table](const std::string& host) {
            list->push_back(host);
            NbtScanner::Resolution r;
            if (auto it = table.find(host); it != table.end()) r.addresses = it->second;
            else r.error = "Name or service not known";
            return r;
        });
    }
    ~FakeResolver() { NbtScanner::setResolver({}); }
};

// A sysfs tree where the named interfaces are wireless; the earlier root comes back after it.
struct WirelessSysfs {
    explicit WirelessSysfs(std::initializer_list<const char*> names) {
        for (const char* n : names) std::filesystem::create_directories(dir.sub(std::string("class/net/") + n + "/wireless"));
        previous = NetworkHelper::setSysfsRoot(dir.path());
    }
    ~WirelessSysfs() { NetworkHelper::setSysfsRoot(previous); }
    bhtest::TempDir dir;
    std::string previous;
};

// The listed interfaces, en0 and en1 being Wi-Fi ones.
struct FakeInterfaces {
    WirelessSysfs wifi{"en0", "en1"};
    explicit FakeInterfaces(std::vector<NetworkHelper::InterfaceAddress> list) {
        NetworkHelper::setInterfaceSource([list] { return std::optional(list); });
    }
    ~FakeInterfaces() { NetworkHelper::setInterfaceSource({}); }
};

NetworkHelper::InterfaceAddress v4(const std::string& name, const std::string& address) {
    return {name, AF_INET, address};
}

std::vector<NodeName> sharing(const std::string& name, const std::string& group = "WORKGROUP") {
    return {{name, 0x00, false}, {name, 0x20, false}, {group, 0x00, true}, {group, 0x1E, true}};
}

std::optional<std::string> cachedIp(const std::string& name) { return NbtScanner::ipAddressWithNetbiosName(name); }

// Runs one scan of `target` and pumps the main queue until its handler ran.
NbtScanner::InfoList scan(const std::string& target) {
    auto scanner = NbtScanner::create();
    scanner->timeout_secs = 1;
    scanner->write_sleep_msecs = 0;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<NbtScanner::InfoList>();
    EXPECT_TRUE(bhtest::netns::scanAllowed()) << bhtest::netns::scanRefusal();
    if (!bhtest::netns::scanAllowed()) return {};
    scanner->scanNetwork(target, [done, result](const NbtScanner::InfoList& l) {
        EXPECT_TRUE(dispatch::isMainThread());
        *result = l;
        *done = true;
    });
    EXPECT_TRUE(dispatch::runUntil([&] { return done->load(); }, std::chrono::seconds(20)));
    return *result;
}

}  // namespace

// ---- the cache and the lookups

TEST(LanScanner, MergeAddsNewComputersAndUpdatesAddresses) {
    platform::log::Capture log;
    NbtScanner::mergeFoundedInfo({info("NAS", "192.168.1.20")});
    auto later = info("nas", "192.168.1.21");
    later->hasIIS = true;
    NbtScanner::mergeFoundedInfo({later, info("PRINTER", "192.168.1.30")});
    NbtScanner::mergeFoundedInfo({info("NAS", "192.168.1.21")});  // unchanged: no log
    NbtScanner::mergeFoundedInfo({});

    auto& cache = NbtScanner::cachedComputerInfo();
    cls::Synchronized g(cache.monitor);
    ASSERT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.entries[0]->computerName, "NAS");
    EXPECT_EQ(cache.entries[0]->ip, "192.168.1.21");
    EXPECT_FALSE(cache.entries[0]->hasIIS) << "other facts stay as first found";
    EXPECT_EQ(log.count("{NBT} Update table: NAS , old: 192.168.1.20, new: 192.168.1.21"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(cache.entries[1]->description(), "Computer:PRINTER, IP:192.168.1.30, domain:WORKGROUP");
}

TEST(LanScanner, NamesMatchWithoutCaseAndWithOrWithoutLocal) {
    NbtScanner::mergeFoundedInfo({info("NAS", "192.168.1.20"), info("Printer.local", "192.168.1.30")});
    for (const char* name : {"NAS.local", "nas", "Nas.LOCAL", "NAS"}) EXPECT_EQ(cachedIp(name), "192.168.1.20") << name;
    EXPECT_EQ(cachedIp("printer.local"), "192.168.1.30");
    EXPECT_EQ(cachedIp("nas.lan"), std::nullopt);
    EXPECT_EQ(cachedIp(".local"), std::nullopt);
    EXPECT_EQ(NbtScanner::lookUpNbtInfoFromCache("nas.LOCAL")->computerName, "NAS");
    EXPECT_EQ(NbtScanner::lookUpNbtInfoFromCache("other"), nullptr);

    platform::log::Capture log;
    NbtScanner::clearNbtNameCache();
    EXPECT_EQ(cachedIp("nas"), std::nullopt);
    EXPECT_TRUE(log.contains("{NBT}: ========= Clear NBT cache ..."));
}

TEST(LanScanner, HostListsComeFromLiteralsTheCacheAndThenTheResolver) {
    FakeResolver resolver({{"printer", {"10.0.0.30", "10.0.0.31"}}, {"files.example", {"10.0.0.40"}}});
    NbtScanner::mergeFoundedInfo({info("NAS", "192.168.1.20")});
    using List = std::optional<std::vector<std::string>>;

    EXPECT_EQ(NbtScanner::ipListWithHostName("192.168.1.20"), List({"192.168.1.20"}));
    EXPECT_EQ(NbtScanner::ipListWithHostName("NAS.local"), List({"192.168.1.20"}));
    EXPECT_EQ(NbtScanner::ipListWithHostName("nas"), List({"192.168.1.20"}));
    EXPECT_TRUE(resolver.asked->empty()) << "literals and cached names ask no resolver";

    EXPECT_EQ(NbtScanner::ipListWithHostName("printer.local"), List({"10.0.0.30", "10.0.0.31"}));
    EXPECT_EQ(*resolver.asked, (std::vector<std::string>{"printer.local", "printer"}));

    resolver.asked->clear();
    EXPECT_EQ(NbtScanner::ipListWithHostName("files.example"), List({"10.0.0.40"}));
    EXPECT_EQ(*resolver.asked, (std::vector<std::string>{"files.example"}));

    resolver.asked->clear();
    EXPECT_EQ(NbtScanner::ipListWithHostName("nowhere"), std::nullopt);
    EXPECT_EQ(*resolver.asked, (std::vector<std::string>{"nowhere", "nowhere.local"}));
    EXPECT_EQ(NbtScanner::ipListWithHostName(std::nullopt), std::nullopt);
    // Not strict literals: asked as names.
    resolver.asked->clear();
    EXPECT_EQ(NbtScanner::ipListWithHostName("192.168.001.020"), std::nullopt);
    EXPECT_EQ(resolver.asked->front(), "192.168.001.020");
}

TEST(LanScanner, InetAddressLooksNamesUpThroughTheScanCache) {
    FakeResolver resolver(std::map<std::string, std::vector<std::string>>{});
    NbtScanner::mergeFoundedInfo({info("NAS", "192.168.1.20")});
    const auto all = InetAddress::getAllByName(std::string_view("nas.local"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].getHostAddress(), "192.168.1.20");
    EXPECT_EQ(all[0].getHostName(), "192.168.1.20") << "the name looked up is not kept";
    EXPECT_THROW(InetAddress::getByName(std::string_view("nowhere")), brivex::net::UnknownHostException);
    EXPECT_EQ(*resolver.asked, (std::vector<std::string>{"nowhere", "nowhere.local"}));
    // The NetBIOS name service answers from the same cache.
    EXPECT_EQ(NbtAddress::getByName("NAS")->getHostAddress(), "192.168.1.20");
}

TEST(LanScanner, WifiAddressIsTheFirstOfEn0OrEn1) {
    const struct {
        const char* what;
        std::vector<NetworkHelper::InterfaceAddress> list;
        const char* expected;
    } cases[] = {
        {"en0 first", {v4("lo", "127.0.0.1"), v4("en0", "10.0.5.200"), v4("en1", "10.0.6.1")}, "10.0.5.200"},
        {"en1 first in the list", {v4("en1", "10.0.6.1"), v4("en0", "10.0.5.200")}, "10.0.6.1"},
        {"only en1", {v4("eth0", "10.0.0.1"), v4("en1", "10.0.6.1")}, "10.0.6.1"},
        {"IPv6 on en0 does not count", {{"en0", AF_INET6, "fe80::1"}, {"en0", AF_PACKET, ""}}, "error"},
        {"no Wi-Fi names", {v4("eth0", "10.0.0.1"), v4("wlan0", "10.0.0.2")}, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInterfaces fake(c.list);
        EXPECT_EQ(NetworkHelper::localWifiIPAddress(), c.expected);
    }
    NetworkHelper::setInterfaceSource([] { return std::optional<std::vector<NetworkHelper::InterfaceAddress>>(); });
    EXPECT_EQ(NetworkHelper::localWifiIPAddress(), "error");
    NetworkHelper::setInterfaceSource({});
}

TEST(LanScanner, NoWifiAddressOnAWiredInterface) {
    FakeInterfaces fake({v4("lo", "127.0.0.1"), v4("en0", "10.231.7.2"), v4("en1", "10.0.6.1")});
    {
        WirelessSysfs sysfs{};  // a veth or a cable named en0: the scan has no target
        EXPECT_EQ(NetworkHelper::localWifiIPAddress(), "error");
    }
    {
        WirelessSysfs sysfs{"en1"};
        EXPECT_EQ(NetworkHelper::localWifiIPAddress(), "10.0.6.1");
        EXPECT_FALSE(NetworkHelper::isWireless("../net/en1"));
    }
    NetworkHelper::setSysfsRoot("");
    if (!std::filesystem::exists("/sys/class/net/en0/wireless") && !std::filesystem::exists("/sys/class/net/en1/wireless")) {
        EXPECT_EQ(NetworkHelper::localWifiIPAddress(), "error") << "the machine's own /sys";
    }
}

TEST(LanScanner, ScanTargetIsTheSlash24OfTheWifiAddress) {
    EXPECT_EQ(NbtScanner::scanTargetForAddress("10.0.5.200"), "10.0.5.0/24");
    EXPECT_EQ(NbtScanner::scanTargetForAddress("192.168.1.37"), "192.168.1.0/24");
    EXPECT_EQ(NbtScanner::scanTargetForAddress("error"), std::nullopt);
    EXPECT_EQ(NbtScanner::scanTargetForAddress("1.2.3"), std::nullopt);
    EXPECT_EQ(NbtScanner::scanTargetForAddress("1.2.3.4.5"), std::nullopt);
}

TEST(LanScanner, AddressHelpers) {
    EXPECT_TRUE(NetworkHelper::isIpAddress("192.168.1.20"));
    for (const char* t : {"192.168.1", "192.168.1.256", "192.168.01.2", " 192.168.1.2", "nas"})
        EXPECT_FALSE(NetworkHelper::isIpAddress(t)) << t;
    EXPECT_FALSE(NetworkHelper::isIpAddress(std::nullopt));
    EXPECT_TRUE(NetworkHelper::compareString1("NAS", "nas"));
    EXPECT_FALSE(NetworkHelper::compareString1("NAS", "nas2"));
    sockaddr_in a{};
    ASSERT_TRUE(NetworkHelper::addressFromString("10.0.0.7", a));
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x0A000007u);
    EXPECT_FALSE(NetworkHelper::addressFromString("", a));
    EXPECT_FALSE(NetworkHelper::addressFromString("10.0.0", a));
    FakeResolver resolver(std::map<std::string, std::vector<std::string>>{{"nas", {"10.0.0.7"}}});
    EXPECT_EQ(NetworkHelper::getIPAddressForHost("nas"), "10.0.0.7");
    EXPECT_EQ(NetworkHelper::getIPAddressForHost("nowhere"), std::nullopt);
}

// ---- scans inside a private namespace

TEST(LanScannerNetns, AScanMergesTheSharingHostsOnly) {
    BH_ENTER_PRIVATE_NETWORK();
    Responders nodes({
        {"127.0.0.10", sharing("NAS"), "", 0, 1, {}},
        {"127.0.0.11", sharing("nas"), "", 0, 1, {}},  // the same name again
        {"127.0.0.12", {{"PRINTER", 0x00, false}, {"WORKGROUP", 0x00, true}}, "", 0, 1, {}},
    });
    ASSERT_TRUE(nodes.ready());
    platform::log::Capture log;
    const auto found = scan("127.0.0.10-12");
    ASSERT_EQ(found.size(), 1u) << "NAS and nas are one computer";
    EXPECT_EQ(found[0]->computerName, "NAS");
    EXPECT_EQ(found[0]->domainName, "WORKGROUP");
    EXPECT_EQ(found[0]->ip, "127.0.0.10");
    EXPECT_TRUE(found[0]->hasSharing);
    EXPECT_FALSE(found[0]->hasUnknown);
    EXPECT_EQ(cachedIp("nas.local"), "127.0.0.10");
    EXPECT_EQ(cachedIp("printer"), std::nullopt);
    EXPECT_TRUE(log.contains("Found computer PRINTER(127.0.0.12), but no sharing on it, ignore it")) << [&] {
        std::string all;
        for (const auto& l : log.lines()) all += l + "\n";
        return all;
    }();
    EXPECT_EQ(nodes.queries(), 3);
}

TEST(LanScannerNetns, AnswersFromUnqueriedAddressesOrWithOtherIdsAreIgnored) {
    BH_ENTER_PRIVATE_NETWORK();
    Responders nodes({
        {"127.0.0.10", sharing("EVIL"), "127.0.0.20", 0, 1, {}},  // answers from an address never queried
        {"127.0.0.11", sharing("EVIL2"), "", 1, 1, {}},           // answers with an id it was not sent
        {"127.0.0.12", sharing("EVIL3"), "", 0x7FFF, 1, {}},
        {"127.0.0.13", sharing("GOOD"), "", 0, 1, {}},
    });
    ASSERT_TRUE(nodes.ready());
    const auto found = scan("127.0.0.10-13");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->computerName, "GOOD");
    for (const char* name : {"EVIL", "EVIL2", "EVIL3"}) EXPECT_EQ(cachedIp(name), std::nullopt) << name;
    EXPECT_EQ(cachedIp("good"), "127.0.0.13");
}

TEST(LanScannerNetns, BackgroundScanCoversTheWifiNetwork) {
    BH_ENTER_PRIVATE_NETWORK();
    FakeInterfaces wifi({v4("lo", "127.0.0.1"), v4("en0", "127.0.0.5")});
    Responders nodes({{"127.0.0.10", sharing("NASBOX", "TESTGRP"), "", 0, 1, {}},
                      {"127.0.0.200", sharing("BACKUP", "TESTGRP"), "", 0, 1, {}}});
    ASSERT_TRUE(nodes.ready());
    ASSERT_TRUE(bhtest::netns::scanAllowed()) << bhtest::netns::scanRefusal();
    NbtScanner::backgroudScan(true);
    EXPECT_TRUE(dispatch::runUntil([] { return cachedIp("NASBOX") && cachedIp("BACKUP"); }, std::chrono::seconds(30)));
    EXPECT_EQ(cachedIp("nasbox.local"), "127.0.0.10");
    EXPECT_EQ(cachedIp("Backup"), "127.0.0.200");
    EXPECT_EQ(InetAddress::getByName(std::string_view("NasBox")).getHostAddress(), "127.0.0.10");
    EXPECT_EQ(NbtAddress::getByName("nasbox")->getHostAddress(), "127.0.0.10");
    const auto entry = NbtScanner::lookUpNbtInfoFromCache("NASBOX");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->domainName, "TESTGRP");
}

TEST(LanScannerNetns, WithoutAWifiAddressNoScanStarts) {
    BH_ENTER_PRIVATE_NETWORK();
    FakeInterfaces wired({v4("lo", "127.0.0.1"), v4("eth0", "127.0.0.5")});
    Responders nodes({{"127.0.0.10", sharing("NASBOX"), "", 0, 1, {}}});
    ASSERT_TRUE(nodes.ready());
    ASSERT_TRUE(bhtest::netns::scanAllowed()) << bhtest::netns::scanRefusal();
    platform::log::Capture log;
    NbtScanner::backgroudScan(false);
    EXPECT_EQ(log.count("{NBT} Cannot get correct local IP"), 1u);
    // Anything queued on the scan queue has run once this does.
    NbtScanner::scanq().sync([] {});
    dispatch::drainMain();
    EXPECT_EQ(nodes.queries(), 0);
}

TEST(LanScannerNetns, AnInvalidTargetScansNothing) {
    BH_ENTER_PRIVATE_NETWORK();
    platform::log::Capture log;
    EXPECT_TRUE(scan("127.0.0.0/8").empty());
    EXPECT_TRUE(log.contains("ERROR: invalid target specification: subnet /8 is too large (16 max)"));
}

TEST(LanScannerGuard, RefusesOutsideAPrivateNamespace) {
    // The test program starts in the namespace it was run in; the guard must say no there.
    if (bhtest::netns::namespaceOf("/proc/thread-self/ns/net") != bhtest::netns::initialNamespace())
        GTEST_SKIP() << "an earlier case of this process left the first namespace";
    EXPECT_FALSE(bhtest::netns::scanAllowed());
    EXPECT_FALSE(bhtest::netns::scanRefusal().empty());
}
