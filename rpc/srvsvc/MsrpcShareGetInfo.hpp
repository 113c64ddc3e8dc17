#pragma once
// NetrShareGetInfo at level 502: one share's information with its security descriptor.
#include <optional>
#include <string>
#include <vector>

#include "rpc/srvsvc/srvsvc.hpp"
#include "smb/security/ACE.hpp"

namespace rivorido::rpc {

class MsrpcShareGetInfo : public srvsvc::ShareGetInfo {
public:
    // The server name goes as given, without backslashes.
    MsrpcShareGetInfo(const std::string& server, const std::string& sharename);

    // The entries of the share's DACL; none when the server sent no descriptor. The decoder's
    // cls::io::IOException for a descriptor that does not hold together.
    std::optional<std::vector<ACE>> getSecurity() const;
};

}  // namespace rivorido::rpc
