// Closing the action extension logs off every SMB session it opened and empties the pool of
// connections: Samba lists no session of the user afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "extensions/action/ActionViewController.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "tests/peers/PeerEnv.hpp"

namespace {

using bhpeer::PeerEnv;

// Session lines of `smbstatus -b` (one per session, with the client's address).
int sessionsOf(const PeerEnv& env) {
    const auto r = bhpeer::runCommand({"smbstatus", "-s", env.get("CONF"), "-b"});
    int n = 0;
    for (std::size_t at = 0; (at = r.output.find("(ipv4:", at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST(SambaCloseSessions, CloseSMBConnectionLogsOffAndEmptiesThePool) {
    const PeerEnv env = PeerEnv::require("BH_PEER_SAMBA_ENV");
    const int direct = env.port("PORT");
    const int netbios = env.port("NBSS_PORT");
    rivorido::CifsTransport::setPortMap([=](int p) { return p == 445 ? direct : p == 139 ? netbios : p; });
    const auto auth = std::make_shared<rivorido::NtlmPasswordAuthentication>(env.value("WORKGROUP"), env.get("USER"),
                                                                            env.get("PASSWORD"), false);
    const auto address = rivorido::UniAddress::getByName(env.get("HOST"));
    // Held here as a wrapper still holding its session would: the connections stay open, so
    // only the logoff can end the sessions.
    std::vector<std::shared_ptr<rivorido::CifsTransport>> held;
    for (const char* id : {"first", "second"}) {
        held.push_back(rivorido::CifsTransport::getSmbTransport(address, 0, std::string(id)));
        held.back()->getSmbSession(auth)->getSmbTree(env.get("SHARE"), std::nullopt)->treeConnect(nullptr, nullptr);
    }
    ASSERT_EQ(sessionsOf(env), 2) << bhpeer::runCommand({"smbstatus", "-s", env.get("CONF"), "-b"}).output;

    bh::ActionViewController::closeSMBConnection();
    EXPECT_TRUE(rivorido::CifsCmdConstants::CONNECTIONS().items.empty());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sessionsOf(env) > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sessionsOf(env), 0) << bhpeer::runCommand({"smbstatus", "-s", env.get("CONF"), "-b"}).output;
    for (const auto& t : held) t->disconnect(true);
    rivorido::CifsTransport::setPortMap(nullptr);
}

}  // namespace
