// NetBIOS addresses: literals, the called-name sequence, the name cache in front of the
// name service client (which answers from the scan cache), and equality with InetAddress.
// Each case runs in a process of its own, so the class set-up (cache policy, local name)
// starts afresh in each.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/ConfigKeys.hpp"
#include "net/InetAddress.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtInfo.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/cls/System.hpp"

using namespace rivorido::netbios;
using brivex::net::InetAddress;
using brivex::net::UnknownHostException;

namespace {

// Counts the names it is asked for and answers as the built-in client does.
class CountingClient : public NameServiceClient {
public:
    NbtAddress::Ptr getByName(const Name& name, const InetAddress* server) override {
        {
            std::lock_guard g(m);
            asked.push_back(name.name.value_or(""));
        }
        if (gate.valid()) gate.wait();
        return NameServiceClient::getByName(name, server);
    }
    std::vector<std::string> names() {
        std::lock_guard g(m);
        return asked;
    }
    std::mutex m;
    std::vector<std::string> asked;
    std::shared_future<void> gate;
};

struct ClockAt {
    std::shared_ptr<std::atomic<std::int64_t>> t = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    ClockAt() {
        auto p = t;
        NbtAddress::setClock([p] { return p->load(); });
    }
    ~ClockAt() { NbtAddress::setClock({}); }
    void advance(std::int64_t ms) { *t += ms; }
};

void seedScanCache(const std::string& name, const std::string& ip) {
    auto info = std::make_shared<NbtInfo>();
    info->computerName = name;
    info->domainName = "WORKGROUP";
    info->ip = ip;
    info->hasSharing = true;
    NbtScanner::mergeFoundedInfo({info});
}

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UnknownHostException& e) {
        return e.getMessage().value_or("<no message>");
    }
    return "<no failure>";
}

}  // namespace

TEST(NbtAddress, ALiteralNamesItselfAndIsCalledByTheWildcardName) {
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    auto a = NbtAddress::getByName("192.168.1.5");
    EXPECT_EQ(a->hostName(), NbtAddress::UNKNOWN_NAME());
    EXPECT_EQ(a->getNameType(), 0x00);
    EXPECT_EQ(a->getHostName(), "192.168.1.5");
    EXPECT_EQ(a->getHostAddress(), "192.168.1.5");
    EXPECT_EQ(a->getAddress(), (std::vector<std::uint8_t>{0xC0, 0xA8, 0x01, 0x05}));
    EXPECT_EQ(a->toString(), "0.0.0.0<00>/192.168.1.5");
    EXPECT_EQ(a->firstCalledName(), "*SMBSERVER     ");
    EXPECT_EQ(a->nextCalledName(), std::nullopt);
    EXPECT_EQ(a->nextCalledName(), std::nullopt);
    EXPECT_TRUE(client->names().empty()) << "a literal asks nobody";
    EXPECT_EQ(a->getInetAddress().getHostAddress(), "192.168.1.5");
}

TEST(NbtAddress, PartsLongerThanThreeDigitsAreLiteralsUpTo255) {
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    const std::pair<const char*, const char*> cases[] = {
        {"0010.0.0.1", "10.0.0.1"}, {"192.168.001.0005", "192.168.1.5"}, {"0000000255.0.0.0", "255.0.0.0"}};
    for (const auto& [text, address] : cases) {
        SCOPED_TRACE(text);
        auto a = NbtAddress::getByName(text);
        EXPECT_EQ(a->hostName(), NbtAddress::UNKNOWN_NAME());
        EXPECT_EQ(a->getHostAddress(), address);
    }
    EXPECT_TRUE(client->names().empty()) << "a literal asks nobody";
    // The value still counts, also where it would overflow.
    ClockAt clock;
    for (const char* text : {"0256.0.0.1", "1.2.3.99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(NbtAddress::getByName(text), UnknownHostException);
    }
    EXPECT_EQ(client->names().size(), 2u);
}

TEST(NbtAddress, TextsThatAreNotLiteralsGoToTheNameQuery) {
    ClockAt clock;
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    const std::vector<std::string> texts = {"192.168.1.5.", "192.168.1", "1.2.3.4.5", "192.168.1.300", "192..1.5",
                                            "nas"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_THROW(NbtAddress::getByName(t), UnknownHostException);
    }
    // Names are cut to 15 characters and upper-cased on the way.
    EXPECT_EQ(client->names(),
              (std::vector<std::string>{"192.168.1.5.", "192.168.1", "1.2.3.4.5", "192.168.1.300", "192..1.5", "NAS"}));
}

TEST(NbtAddress, TheEmptyTextIsTheLocalHost) {
    NbtAddress::setLocalHostNameSource([] { return std::string("my-phone.example"); });
    auto local = NbtAddress::getByName("");
    EXPECT_EQ(local, NbtAddress::getLocalHost());
    EXPECT_EQ(NbtAddress::getLocalName().name, "MY-PHONE.EXAMPL");
    EXPECT_EQ(local->getHostAddress(), "127.0.0.1");
    // The local host carries node-status facts of its own.
    EXPECT_FALSE(local->isGroupAddress());
    EXPECT_TRUE(local->isActive());
    EXPECT_FALSE(local->isPermanent());
    EXPECT_EQ(local->getMacAddress(), std::vector<std::uint8_t>(6, 0));
}

TEST(NbtAddress, WithoutAHostNameTheLocalNameIsMadeUp) {
    NbtAddress::setLocalHostNameSource([] { return std::string(); });
    const auto name = NbtAddress::getLocalName();
    ASSERT_TRUE(name.name.has_value());
    EXPECT_TRUE(std::regex_match(*name.name, std::regex("BCIFS0_1_[0-9A-F]{2}"))) << *name.name;
    EXPECT_EQ(name.hexCode, 0x00);
}

TEST(NbtAddress, AScannedNameIsAnsweredAndThenCached) {
    ClockAt clock;
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    seedScanCache("NAS", "10.0.0.7");

    auto a = NbtAddress::getByName("nas");
    EXPECT_EQ(a->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(a->hostName(), NbtAddress::UNKNOWN_NAME());
    EXPECT_EQ(client->names().size(), 1u);

    clock.advance(29'999);
    EXPECT_EQ(NbtAddress::getByName("NAS")->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(client->names().size(), 1u) << "answered from the name cache";

    clock.advance(2);  // past 30 s: asked again
    EXPECT_EQ(NbtAddress::getByName("nas")->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(client->names().size(), 2u);
}

TEST(NbtAddress, AnUnknownNameStaysUnknownForThirtySeconds) {
    ClockAt clock;
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    EXPECT_EQ(failureOf([] { NbtAddress::getByName("nas"); }), "NAS<00>");
    seedScanCache("NAS", "10.0.0.7");  // found meanwhile
    clock.advance(30'000);
    EXPECT_EQ(failureOf([] { NbtAddress::getByName("nas"); }), "NAS<00>");
    EXPECT_EQ(client->names().size(), 1u);
    clock.advance(1);
    EXPECT_EQ(NbtAddress::getByName("nas")->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(failureOf([] { NbtAddress::getByName("server", 0x1D, std::nullopt); }), "SERVER<1D>");
}

TEST(NbtAddress, ConcurrentLookupsOfOneNameAskTheClientOnce) {
    ClockAt clock;
    auto client = std::make_shared<CountingClient>();
    std::promise<void> release;
    client->gate = release.get_future().share();
    NbtAddress::setClient(client);

    auto first = std::async(std::launch::async, [] { return failureOf([] { NbtAddress::getByName("nas"); }); });
    while (client->names().empty()) std::this_thread::yield();  // the first is inside the client
    auto second = std::async(std::launch::async, [] { return failureOf([] { NbtAddress::getByName("nas"); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give it time to queue behind the first
    release.set_value();
    EXPECT_EQ(first.get(), "NAS<00>");
    EXPECT_EQ(second.get(), "NAS<00>");
    EXPECT_EQ(client->names().size(), 1u);
}

TEST(NbtAddress, CachePolicyZeroAsksEveryTime) {
    cls::System::setProperty(rivorido::config::NETBIOS_CACHE_POLICY, "0");
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    seedScanCache("NAS", "10.0.0.7");
    EXPECT_EQ(NbtAddress::CACHE_POLICY(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NbtAddress::getByName("nas")->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(client->names().size(), 3u);
}

TEST(NbtAddress, CachePolicyForeverNeverExpires) {
    cls::System::setProperty(rivorido::config::NETBIOS_CACHE_POLICY, "-1");
    ClockAt clock;
    auto client = std::make_shared<CountingClient>();
    NbtAddress::setClient(client);
    seedScanCache("NAS", "10.0.0.7");
    NbtAddress::getByName("nas");
    clock.advance(365LL * 24 * 3600 * 1000);
    NbtAddress::getByName("nas");
    EXPECT_EQ(client->names().size(), 1u);
}

TEST(NbtAddress, CalledNamesOfANetbiosName) {
    const struct {
        const char* name;
        int type;
        std::vector<std::optional<std::string>> sequence;
    } cases[] = {
        {"server", 0x20, {"SERVER", "*SMBSERVER     ", std::nullopt}},
        {"workgroup", 0x1D, {"*SMBSERVER     ", std::nullopt}},
        {"domain", 0x1B, {"*SMBSERVER     ", std::nullopt}},
        {"10.0.0.7", 0x20, {"*SMBSERVER     ", std::nullopt}},
        {"10.0.0.7x", 0x20, {"10.0.0.7X", "*SMBSERVER     ", std::nullopt}},
        // A host really named like the wildcard does not make the walk go round.
        {"*SMBSERVER     ", 0x20, {"*SMBSERVER     ", "*SMBSERVER     ", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NbtAddress a(Name(c.name, c.type, std::nullopt), 0x0A000007, false, NbtAddress::B_NODE);
        EXPECT_EQ(a.firstCalledName(), c.sequence.front());
        for (std::size_t i = 1; i < c.sequence.size(); ++i) EXPECT_EQ(a.nextCalledName(), c.sequence[i]) << i;
    }
}

TEST(NbtAddress, NodeStatusQueriesFailWithTheNameInTheMessage) {
    EXPECT_EQ(failureOf([] { NbtAddress::getAllByAddress(NbtAddress::getByName("192.168.1.5")); }),
              "no name with type 0x00 with no scope for host 192.168.1.5");
    auto scoped = std::make_shared<NbtAddress>(Name("dc", 0x1D, std::string("corp")), 0x0A000001, false,
                                               NbtAddress::B_NODE);
    EXPECT_EQ(failureOf([&] { NbtAddress::getAllByAddress(scoped); }),
              "no name with type 0x1D with scope corp for host 10.0.0.1");
    EXPECT_EQ(failureOf([] { NbtAddress::getAllByName("nas", 0x20, std::nullopt, nullptr); }), "NAS");
    // Facts of a literal need a node status, which fails.
    auto literal = NbtAddress::getByName("192.168.1.5");
    EXPECT_THROW(literal->isGroupAddress(), UnknownHostException);
    EXPECT_THROW(literal->getMacAddress(), UnknownHostException);
    EXPECT_EQ(NbtAddress::getWINSAddress(), std::nullopt);
    EXPECT_EQ(NbtAddress::switchWINS(), std::nullopt);
}

TEST(NbtAddress, EqualityIsByAddressAndOneWayWithInetAddress) {
    NbtAddress a(Name("one", 0x20, std::nullopt), 0x0A000007, false, NbtAddress::B_NODE);
    NbtAddress b(Name("two", 0x00, std::nullopt), 0x0A000007, true, NbtAddress::H_NODE);
    NbtAddress c(Name("one", 0x20, std::nullopt), 0x0A000008, false, NbtAddress::B_NODE);
    EXPECT_TRUE(a.equals(&b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_FALSE(a.equals(&c));
    EXPECT_FALSE(a.equals(static_cast<const NbtAddress*>(nullptr)));

    const InetAddress inet = InetAddress::getByName("10.0.0.7");
    EXPECT_TRUE(inet.equals(static_cast<const brivex::net::ForeignInetAddress*>(&a)));
    EXPECT_FALSE(a.equals(&inet));
    const InetAddress other = InetAddress::getByName("10.0.0.8");
    EXPECT_FALSE(other.equals(static_cast<const brivex::net::ForeignInetAddress*>(&a)));
}

TEST(NbtAddress, CacheEntriesCanBeReplaced) {
    ClockAt clock;
    const Name n("printer", 0x20, std::nullopt);
    auto first = std::make_shared<NbtAddress>(n, 1, false, NbtAddress::B_NODE);
    auto second = std::make_shared<NbtAddress>(n, 2, false, NbtAddress::B_NODE);
    NbtAddress::cacheAddress(n, first);
    EXPECT_EQ(NbtAddress::getCachedAddress(n), first);
    NbtAddress::cacheAddress(n, second, NbtAddress::FOREVER);
    clock.advance(1'000'000);
    EXPECT_EQ(NbtAddress::getCachedAddress(n), second);
    NbtAddress::cacheAddressArray({first});
    EXPECT_EQ(NbtAddress::getCachedAddress(n), first);
    // A name looked up through another server is equal but hashes elsewhere: not found.
    Name viaServer = n;
    viaServer.srcHashCode = 42;
    EXPECT_EQ(NbtAddress::getCachedAddress(viaServer), nullptr);
}

namespace {

// A client whose node status names the file server FILES at the asked address.
class NodeStatusClient : public NameServiceClient {
public:
    std::vector<NbtAddress::Ptr> getNodeStatus(const NbtAddress::Ptr& address) override {
        ++asked;
        return {std::make_shared<NbtAddress>(Name("FILES", 0x00, std::nullopt), address->getAddressValue(), false,
                                             NbtAddress::B_NODE, false, false, true, false, std::vector<std::uint8_t>(6, 1)),
                std::make_shared<NbtAddress>(Name("FILES", 0x20, std::nullopt), address->getAddressValue(), false,
                                             NbtAddress::B_NODE, false, false, true, false, std::vector<std::uint8_t>(6, 1))};
    }
    int asked = 0;
};

}  // namespace

TEST(NbtAddress, ANodeStatusAnswerIsCachedAndGivesTheCalledName) {
    ClockAt clock;
    auto client = std::make_shared<NodeStatusClient>();
    NbtAddress::setClient(client);
    auto workgroup = std::make_shared<NbtAddress>(Name("workgroup", 0x1D, std::nullopt), 0x0A000007, true,
                                                  NbtAddress::B_NODE);
    EXPECT_EQ(workgroup->firstCalledName(), "*SMBSERVER     ");
    EXPECT_EQ(workgroup->nextCalledName(), "FILES") << "the first file server name of the node status";
    EXPECT_EQ(workgroup->nextCalledName(), std::nullopt);

    const auto all = NbtAddress::getAllByAddress(NbtAddress::getByName("10.0.0.7"));
    ASSERT_EQ(all.size(), 2u);
    const auto cached = NbtAddress::getCachedAddress(Name("files", 0x20, std::nullopt));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->getHostAddress(), "10.0.0.7");
    EXPECT_EQ(client->asked, 2);

    // An address that is not shared is asked about through a stand-in, never kept itself.
    NbtAddress onStack(NbtAddress::UNKNOWN_NAME(), 0x0A000008, false, NbtAddress::B_NODE);
    EXPECT_NO_THROW(onStack.isGroupAddress());
    EXPECT_EQ(client->asked, 3);
}
