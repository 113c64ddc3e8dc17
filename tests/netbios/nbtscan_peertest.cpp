// The scanner against a real nmbd, inside the namespace the peer harness made for it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "netbios/nbtscan/nbtscan.hpp"
#include "netbios/nbtscan/scan.hpp"
#include "tests/netbios/nbtscan_fixture.hpp"
#include "tests/peers/PeerEnv.hpp"

namespace {

using bhpeer::PeerEnv;
using namespace rivorido::netbios::nbtscan;

const char* const kNamespace = "BH_PEER_SAMBA_NETNS_ENV";

struct Output {
    int status;
    std::string out, err;
};

Output scanWithCommandLine(std::vector<const char*> args) {
    args.insert(args.begin(), "nbtscan");
    nbttest::MemFile out, err;
    Environment env;
    env.out = out.get();
    env.err = err.get();
    env.resolve = nbttest::literalOnly;
    const int status = nbtscan_run(static_cast<int>(args.size()), args.data(), env);
    return {status, out.text(), err.text()};
}

TEST(NbtscanNmbd, CommandLineShowsTheServerAndItsNameTable) {
    const PeerEnv env = PeerEnv::require(kNamespace);
    env.enterNamespace();
    const std::string host = env.get("HOST"), name = env.get("NETBIOS_NAME"), group = env.get("WORKGROUP");

    const Output line = scanWithCommandLine({"-n", "-m", "-T", "2", host.c_str()});
    EXPECT_EQ(line.status, 0);
    // Samba reports an all-zero adapter address.
    const std::regex one("^" + std::regex_replace(host, std::regex("\\."), "\\.") + " +" + group + "\\\\" + name +
                         " +00:00:00:00:00:00 SHARING\n$");
    EXPECT_TRUE(std::regex_match(line.out, one)) << line.out << line.err << env.logs();

    const Output full = scanWithCommandLine({"-n", "-f", "-T", "2", host.c_str()});
    const auto entry = [](std::string n, const char* rest) {
        n.resize(15, ' ');
        return "\n  " + n + rest + "\n";
    };
    for (const std::string& want : std::vector<std::string>{
             entry(name, "<00> UNIQUE Workstation Service"), entry(name, "<20> UNIQUE File Server Service"),
             entry(group, "<00> GROUP  Domain Name"), entry(group, "<1e> GROUP  Browser Service Elections"),
             "\n  00:00:00:00:00:00   ETHER\n\n"})
        EXPECT_NE(full.out.find(want), std::string::npos) << want << "not in:\n" << full.out;
}

TEST(NbtscanNmbd, LanScanOfTheServersNetworkFindsItsFileService) {
    const PeerEnv env = PeerEnv::require(kNamespace);
    env.enterNamespace();
    const std::string host = env.get("HOST");
    const std::string net = host.substr(0, host.rfind('.')) + ".0/24";

    std::vector<NbtStatRecord> found;
    ScanSettings s;
    s.timeout_secs = 1;
    s.write_sleep_msecs = 0;
    const ScanResult r = scanNodes(net, s, [&](const NbtStatRecord& a) { found.push_back(a); }, nbttest::literalOnly);
    EXPECT_EQ(r.sent, 254u);
    bool sawHost = false;
    for (const NbtStatRecord& a : found) {
        EXPECT_TRUE(a.answersQuery);
        EXPECT_EQ(a.computer, env.get("NETBIOS_NAME"));
        if (dottedQuad(a.senderAddress()) != host) continue;
        sawHost = true;
        EXPECT_EQ(a.domain, env.get("WORKGROUP"));
        EXPECT_TRUE(a.sharing);
        EXPECT_FALSE(a.dc);
        EXPECT_FALSE(a.iis);
    }
    EXPECT_TRUE(sawHost) << found.size() << " answers\n" << env.logs();
}

}  // namespace
