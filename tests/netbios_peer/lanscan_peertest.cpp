// The LAN scanner and the name-service codec against a real nmbd, inside the namespace of
// the samba_netns peer: a background scan finds the server, and host lookups by its name
// are answered from the scan cache. Scans start only after the namespace guard agrees.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "net/InetAddress.hpp"
#include "netbios/NameServicePacket.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtScanner.hpp"
#include "netbios/TextCase.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "tests/netbios/PrivateNetwork.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/support/TempDir.hpp"

using namespace rivorido::netbios;
using bhpeer::PeerEnv;

namespace {

// Names the environment variable that holds the path of the peer's env file; the namespace itself
// is named inside that file.
const char* const kNamespace = "BH_PEER_SAMBA_NETNS_ENV";

// Enters the peer's namespace before any thread exists, so the scan queue's threads are
// made inside it too.
PeerEnv enterPeerNamespace() {
    const PeerEnv env = PeerEnv::require(kNamespace);
    // Entering a namespace moves only the calling thread, and threads created later inherit it. A
    // thread that already ran would stay outside and send its traffic on the host's network.
    EXPECT_EQ(bhtest::netns::threadCount(), 1);
    env.enterNamespace();
    return env;
}

std::uint32_t ipValue(const std::string& dotted) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
    return ntohl(a.s_addr);
}

}  // namespace

TEST(NetbiosNamespace, BackgroundScanFindsTheServerAndLookupsUseIt) {
    const PeerEnv env = enterPeerNamespace();
    // A fatal assertion, so nothing is sent when the guard says no.
    ASSERT_TRUE(bhtest::netns::scanAllowed()) << bhtest::netns::scanRefusal();
    const std::string name = env.get("NETBIOS_NAME"), group = env.get("WORKGROUP"), host = env.get("HOST");

    // The scan covers the /24 of the Wi-Fi address; here the client end of the veth pair,
    // taken for a wireless en0.
    bhtest::TempDir sysfs;
    // Linux marks a wireless interface by a `wireless` directory under its sysfs entry. The
    // temporary tree gives one to en0 and has no entry for lo.
    std::filesystem::create_directories(sysfs.sub("class/net/en0/wireless"));
    // Both the sysfs root and the interface source have to be in place before the scan starts.
    NetworkHelper::setSysfsRoot(sysfs.path());
    // The client address is captured by value, so the installed function does not depend on this
    // test's `env`.
    NetworkHelper::setInterfaceSource([client = env.get("CLIENT_ADDR")] {
        return std::optional(std::vector<NetworkHelper::InterfaceAddress>{{"lo", AF_INET, "127.0.0.1"},
                                                                           {"en0", AF_INET, client}});
    });
    NbtScanner::backgroudScan(true);
    // The scan runs in the background, so the test waits until the server's name resolves, for at
    // most 30 seconds, and adds the server's logs if it never does.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return NbtScanner::ipAddressWithNetbiosName(name).has_value(); },
                                             std::chrono::seconds(30)))
        << env.logs();

    const auto entry = NbtScanner::lookUpNbtInfoFromCache(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->computerName, name);
    EXPECT_EQ(entry->domainName, group);
    EXPECT_EQ(entry->ip, host);
    EXPECT_TRUE(entry->hasSharing);
    EXPECT_FALSE(entry->isDC);
    EXPECT_FALSE(entry->hasIIS);
    EXPECT_FALSE(entry->hasUnknown) << "every name nmbd registers has a description";

    // The scan stored the name as the server spells it; the lookups below use lower case, once
    // with a ".local" suffix, and must still find the same host.
    const std::string lower = text::toLower(name);
    EXPECT_EQ(NbtScanner::ipAddressWithNetbiosName(lower + ".local"), host);
    EXPECT_EQ(NbtScanner::ipListWithHostName(lower), std::optional(std::vector<std::string>{host}));
    EXPECT_EQ(brivex::net::InetAddress::getByName(std::string_view(lower)).getHostAddress(), host);
    EXPECT_EQ(NbtAddress::getByName(lower)->getHostAddress(), host);
}

TEST(NetbiosNamespace, NodeStatusCodecReadsNmbdsAnswer) {
    const PeerEnv env = enterPeerNamespace();
    ASSERT_TRUE(bhtest::netns::scanAllowed()) << bhtest::netns::scanRefusal();
    const std::string host = env.get("HOST");

    NodeStatusRequest request(Name(NbtAddress::ANY_HOSTS_NAME(), 0x00, std::nullopt));
    // A fixed transaction id, so the answer can be matched to this request further down.
    request.nameTrnId = 0x4242;
    std::vector<std::uint8_t> out(576);
    const int n = request.writeWireFormat(out, 0);
    // 12 header bytes, a 34-byte encoded name, and two bytes each for question type and class.
    ASSERT_EQ(n, 50);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(137);
    to.sin_addr.s_addr = htonl(ipValue(host));
    // One `recv` takes one datagram, and whatever exceeds the buffer is lost.
    std::vector<std::uint8_t> answer(1024);
    long got = -1;
    // UDP may lose the request or the answer, so each try sends the same bytes again.
    for (int attempt = 0; attempt < 3 && got < 0; ++attempt) {  // bounded: three tries of 3 s
        ::sendto(fd, out.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) == 1) got = ::recv(fd, answer.data(), answer.size(), 0);
    }
    ::close(fd);
    ASSERT_GT(got, 0) << env.logs();
    // Cut to what arrived, so the decoder never sees the unused zeros and its result can be
    // compared with `got`.
    answer.resize(static_cast<std::size_t>(got));

    // Starts with the unknown name. The response shares this object and fills it in while
    // decoding, which is why `query` prints the server's real name afterwards.
    auto query = std::make_shared<NbtAddress>(NbtAddress::UNKNOWN_NAME(), static_cast<std::int32_t>(ipValue(host)),
                                              false, NbtAddress::B_NODE);
    NodeStatusResponse response(query);
    EXPECT_EQ(response.readWireFormat(answer, 0), got);
    EXPECT_EQ(response.nameTrnId, 0x4242);
    EXPECT_TRUE(response.isResponse);
    EXPECT_EQ(query->toString(), env.get("NETBIOS_NAME") + "<00>/" + host);
    std::vector<std::string> names;
    for (const auto& a : response.addressArray) names.push_back(a->hostName().toString());
    // Suffix <20> is the name a file server registers; <00> with the workgroup is the group entry.
    // The order of the answer's list is not relied on.
    EXPECT_NE(std::find(names.begin(), names.end(), env.get("NETBIOS_NAME") + "<20>"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), env.get("WORKGROUP") + "<00>"), names.end());
    // The statistics block follows the name list, so its full size shows that the list was read to
    // its proper end.
    EXPECT_EQ(response.stats.size(), 46u);
}
