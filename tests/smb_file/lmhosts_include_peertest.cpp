// An lmhosts #INCLUDE of an smb URL is read from the server through CifsFile with the default
// credentials of the settings.
#include <gtest/gtest.h>

#include <string>

#include "net/ConfigKeys.hpp"
#include "netbios/Lmhosts.hpp"
#include "net/Config.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "tests/smb_file/FilePeer.hpp"

namespace {

TEST(SambaFile, LmhostsIncludeIsReadFromTheServer) {
    // The default credentials are read once, before any other credentials are made.
    const auto env = bhpeer::PeerEnv::require("BH_PEER_SAMBA_FILE_ENV");
    rivorido::Config::setProperty(rivorido::config::SMB_CLIENT_USERNAME, env.get("USER"));
    rivorido::Config::setProperty(rivorido::config::SMB_CLIENT_PASSWORD, env.get("PASSWORD"));
    rivorido::Config::setProperty(rivorido::config::SMB_CLIENT_DOMAIN, env.get("WORKGROUP"));
    smbpeer::FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "lmhosts-include");
    peer.put("LMHOSTS", {'1', '0', '.', '0', '.', '0', '.', '7', '7', ' ', 'f', 'r', 'o', 'm', 's', 'r', 'v', '\n'});
    const int port = peer.port();
    const auto previous = rivorido::CifsTransport::setPortMap([port](int p) { return p == 445 ? port : p; });
    const std::string local = peer.env.get("DIR") + "/lmhosts-local";
    smbpeer::writeDisk(local, [&] {
        const std::string text = "10.0.0.1 localname\n#INCLUDE \\\\" + peer.host() + "\\" + peer.env.get("SHARE") + "\\LMHOSTS\n";
        return smbpeer::Bytes(text.begin(), text.end());
    }());
    rivorido::Config::setProperty(rivorido::config::NETBIOS_LMHOSTS, local);
    const auto a = rivorido::netbios::Lmhosts::getByName("fromsrv");
    ASSERT_NE(a, nullptr) << peer.env.logs();
    EXPECT_EQ(a->getHostAddress(), "10.0.0.77");
    EXPECT_NE(rivorido::netbios::Lmhosts::getByName("localname"), nullptr);
    rivorido::CifsTransport::setPortMap(previous);
}

}  // namespace
