// Server name resolution: literals, the resolver order, the scan cache in the host-lookup and
// local-network steps, the bounded NetBIOS lookup, called names and equality. No name leaves
// the process: the scanner's system resolver is replaced by a counting stub in every case.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtInfo.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/UniAddress.hpp"

namespace {

using brivex::net::InetAddress;
using brivex::net::UnknownHostException;
using rivorido::UniAddress;
using rivorido::netbios::NbtAddress;
using rivorido::netbios::NbtScanner;

// Replaces the system resolver for the test and counts what it is asked.
struct NoResolver {
    NoResolver() {
        NbtScanner::clearNbtNameCache();
        NbtScanner::setResolver([this](const std::string& host) {
            std::lock_guard g(m);
            asked.push_back(host);
            return NbtScanner::Resolution{{}, "unknown host"};
        });
    }
    ~NoResolver() { NbtScanner::setResolver({}); }
    std::size_t count() {
        std::lock_guard g(m);
        return asked.size();
    }
    std::mutex m;
    std::vector<std::string> asked;
};

void seed(const std::string& name, const std::string& ip) {
    auto info = std::make_shared<rivorido::netbios::NbtInfo>();
    info->computerName = name;
    info->domainName = "TESTGRP";
    info->ip = ip;
    info->hasSharing = true;
    NbtScanner::mergeFoundedInfo({info});
}

std::optional<std::string> messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UnknownHostException& e) {
        return e.getMessage().value_or("<none>");
    }
    return std::nullopt;
}

TEST(UniAddressText, DotQuadAndDigits) {
    struct Row {
        const char* text;
        bool dotQuad;
        bool digits;
    };
    for (const Row& r : {Row{"10.0.0.1", true, false}, Row{"999.1.1.1", true, false}, Row{"10.0.0.7.", false, false},
                         Row{"1.2.3", false, false}, Row{"1..2.3", false, false}, Row{"1.2.3.4.5", false, false},
                         Row{".1.2.3", false, false}, Row{"1.2.3.x", false, false}, Row{"", false, true},
                         Row{"12345", false, true}, Row{"12a45", false, false},
                         // Arabic-Indic and full-width digits count as digits.
                         Row{"\u0661\u0660.\u0660.\u0660.\u0661", true, false}, Row{"\uFF11\uFF12", false, true},
                         Row{"\u00B2", false, false}}) {
        EXPECT_EQ(UniAddress::isDotQuadIP(r.text), r.dotQuad) << r.text;
        EXPECT_EQ(UniAddress::isAllDigits(r.text), r.digits) << r.text;
    }
}

TEST(UniAddressResolve, ADotQuadIsTakenAsItIs) {
    NoResolver resolver;
    seed("10.0.0.7", "127.0.0.99");  // a cached name that looks like it must not be asked
    const UniAddress a = UniAddress::getByName("10.0.0.7");
    EXPECT_TRUE(a.isNbtAddress());
    EXPECT_EQ(a.getHostAddress(), "10.0.0.7");
    EXPECT_EQ(a.getHostName(), "10.0.0.7");
    EXPECT_EQ(resolver.count(), 0u);
    // Not a dotted quad: the resolvers are asked.
    (void)messageOf([] { UniAddress::getByName("unknown-7"); });
    EXPECT_GT(resolver.count(), 0u);
}

TEST(UniAddressResolve, MissingOrEmptyNameHasNoMessage) {
    EXPECT_EQ(messageOf([] { UniAddress::getAllByName(std::nullopt, false); }), "<none>");
    EXPECT_EQ(messageOf([] { UniAddress::getByName(""); }), "<none>");
    EXPECT_THROW(UniAddress(std::shared_ptr<NbtAddress>()), cls::IllegalArgumentException);
}

TEST(UniAddressResolve, TheDefaultOrderFindsACachedNameThroughTheHostLookup) {
    NoResolver resolver;
    EXPECT_EQ(UniAddress::resolveOrder(),
              (std::vector<int>{UniAddress::RESOLVER_LMHOSTS, UniAddress::RESOLVER_DNS, UniAddress::RESOLVER_BCAST}));
    seed("NASBOX", "127.0.0.5");
    const std::vector<UniAddress> all = UniAddress::getAllByName("nasbox", true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].isNbtAddress());
    EXPECT_EQ(all[0].getHostAddress(), "127.0.0.5");
    // The host lookup gives the IP text as host text.
    EXPECT_EQ(std::get<InetAddress>(all[0].getAddress()).getHostName(), "127.0.0.5");
    EXPECT_EQ(resolver.count(), 0u);
}

TEST(UniAddressResolve, AllDigitsSkipTheHostLookupAndTheScanCacheKeepsTheName) {
    NoResolver resolver;
    seed("12345", "127.0.0.6");
    const UniAddress a = UniAddress::getByName("12345");
    EXPECT_EQ(a.getHostAddress(), "127.0.0.6");
    EXPECT_EQ(std::get<InetAddress>(a.getAddress()).getHostName(), "12345");
    EXPECT_EQ(resolver.count(), 0u);
}

TEST(UniAddressResolve, LongNamesSkipTheLocalNetworkStep) {
    NoResolver resolver;
    seed("1234567890123456", "127.0.0.8");  // 16 characters, all digits: no host lookup either
    EXPECT_EQ(messageOf([] { UniAddress::getByName("1234567890123456", true); }), "1234567890123456");
    seed("123456789012345", "127.0.0.8");  // 15 are fine
    EXPECT_EQ(UniAddress::getByName("123456789012345").getHostAddress(), "127.0.0.8");
}

TEST(UniAddressResolve, AnUnknownNameFailsWithTheNameWithinTheResponseTimeOut) {
    NoResolver resolver;
    rivorido::CifsFile::setResponseTimeout(300);
    for (const bool workgroup : {false, true}) {
        EXPECT_EQ(messageOf([&] { UniAddress::getAllByName("nobody-here", workgroup); }), "nobody-here");
    }
}

// A name service client whose answer waits for the test.
class GatedClient : public rivorido::netbios::NameServiceClient {
public:
    NbtAddress::Ptr getByName(const rivorido::netbios::Name& name, const InetAddress*) override {
        ++calls;
        lastType = name.hexCode;
        gate.wait();
        ++returned;
        if (fail) throw UnknownHostException("no such name");
        return std::make_shared<NbtAddress>(name, 0x7F000009, false, NbtAddress::B_NODE);
    }
    std::shared_future<void> gate;
    bool fail = false;
    std::atomic<int> calls{0};
    std::atomic<int> returned{0};
    std::atomic<int> lastType{0};
};

TEST(UniAddressLookup, BoundedByTheResponseTimeOutAndALateAnswerIsDropped) {
    std::promise<void> open;
    auto client = std::make_shared<GatedClient>();
    client->gate = open.get_future().share();
    NbtAddress::setClient(client);
    rivorido::CifsFile::setResponseTimeout(200);
    const InetAddress bcast = InetAddress::getByName(std::string_view("255.255.255.255"));
    EXPECT_EQ(messageOf([&] { UniAddress::lookupServerOrWorkgroup("WORKGROUP", &bcast); }),
              "Unknow Host, Request timeout");
    EXPECT_EQ(client->lastType.load(), 0x1D);
    open.set_value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client->returned.load() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(client->returned.load(), 1);
    NbtAddress::setClient(nullptr);
}

TEST(UniAddressLookup, AnAnswerOrTheFailuresMessage) {
    std::promise<void> open;
    open.set_value();
    auto client = std::make_shared<GatedClient>();
    client->gate = open.get_future().share();
    NbtAddress::setClient(client);
    rivorido::CifsFile::setResponseTimeout(5000);
    const auto found = UniAddress::lookupServerOrWorkgroup("SERVER1", nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getHostAddress(), "127.0.0.9");
    client->fail = true;
    // The failure's message as the NetBIOS lookup words it.
    EXPECT_EQ(messageOf([] { UniAddress::lookupServerOrWorkgroup("SERVER2", nullptr); }), "SERVER2<1D>");
    NbtAddress::setClient(nullptr);
}

TEST(UniAddressOrder, SettingIsParsedAndUnknownEntriesLogged) {
    auto sink = std::make_shared<cls::io::ByteArrayOutputStream>();
    rivorido::util::LogStream::setInstance(std::make_shared<cls::io::PrintStream>(sink));
    rivorido::util::LogStream::setLevel(2);
    cls::System::setProperty("rivorido.resolveOrder", "dns, Bcast,foo,WINS");
    EXPECT_EQ(UniAddress::resolveOrder(), (std::vector<int>{UniAddress::RESOLVER_DNS, UniAddress::RESOLVER_BCAST}));
    const std::string log = sink->toString();
    EXPECT_NE(log.find("unknown resolver method: foo\n"), std::string::npos) << log;
    EXPECT_NE(log.find("UniAddress resolveOrder specifies WINS however the rivorido.netbios.wins property has not "
                       "been set"),
              std::string::npos)
        << log;
}

TEST(UniAddressOrder, AtMostFourEntries) {
    cls::System::setProperty("rivorido.resolveOrder", "LMHOSTS,DNS,BCAST,DNS,BCAST");
    EXPECT_EQ(UniAddress::resolveOrder().size(), 4u);
}

TEST(UniAddressOrder, OnlyTheLocalNetworkStepKeepsTheGivenName) {
    NoResolver resolver;
    cls::System::setProperty("rivorido.resolveOrder", "BCAST");
    seed("FILER", "127.0.0.7");
    const UniAddress a = UniAddress::getByName("filer");
    EXPECT_EQ(std::get<InetAddress>(a.getAddress()).getHostName(), "filer");
    EXPECT_EQ(a.getHostName(), "127.0.0.7");  // an InetAddress's host name is its IP text here
    EXPECT_EQ(resolver.count(), 0u);
}

TEST(UniAddressValue, CalledNamesAndEquality) {
    UniAddress a(InetAddress::getByName(std::string_view("127.0.0.1")));
    EXPECT_EQ(a.firstCalledName(), "*SMBSERVER     ");
    EXPECT_EQ(a.nextCalledName(), std::nullopt);
    EXPECT_EQ(a.firstCalledName(), "*SMBSERVER     ");  // a new attempt starts again

    const UniAddress b(InetAddress(std::string("other"), 0x7F000001));
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.hashCode(), b.hashCode());
    EXPECT_EQ(a.toString(), "127.0.0.1");
    const UniAddress nbt(NbtAddress::getByName("127.0.0.1"));
    EXPECT_TRUE(a.equals(nbt));
    EXPECT_FALSE(nbt.equals(a));  // one way only, as the wrapped classes decide
    EXPECT_FALSE(a.equals(UniAddress(InetAddress::getByName(std::string_view("127.0.0.2")))));
}

}  // namespace
