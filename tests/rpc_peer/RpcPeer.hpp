#pragma once
// The loopback Samba of a peer fixture as DCE/RPC handles see it.
#include <memory>
#include <string>
#include <vector>

#include "rpc/DcerpcHandle.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "tests/peers/PeerEnv.hpp"

namespace rpcpeer {

struct Peer {
    bhpeer::PeerEnv env;
    std::shared_ptr<rivorido::NtlmPasswordAuthentication> auth;

    explicit Peer(const char* variable = "BH_PEER_SAMBA_RPC_ENV") : env(bhpeer::PeerEnv::require(variable)) {
        auth = std::make_shared<rivorido::NtlmPasswordAuthentication>(env.get("WORKGROUP"), env.get("USER"),
                                                                      env.get("PASSWORD"));
    }
    int port() const { return env.port("PORT"); }
    std::string host() const { return env.get("HOST"); }
    std::unique_ptr<rivorido::rpc::DcerpcHandle> handle(const std::string& pipe) const {
        return rivorido::rpc::DcerpcHandle::getHandle("ncacn_np:" + host() + "[\\PIPE\\" + pipe + "]", auth, port());
    }
    // A Samba tool on this peer's configuration (argv[0] the tool, then "-s CONF", then the rest).
    bhpeer::CommandResult tool(std::vector<std::string> argv) const {
        argv.insert(argv.begin() + 1, {"-s", env.get("CONF")});
        return bhpeer::runCommand(argv);
    }
};

}  // namespace rpcpeer
