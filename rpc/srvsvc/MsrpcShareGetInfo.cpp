#include "rpc/srvsvc/MsrpcShareGetInfo.hpp"

#include <algorithm>

#include "smb/security/SecurityDescriptor.hpp"

namespace rivorido::rpc {

MsrpcShareGetInfo::MsrpcShareGetInfo(const std::string& server, const std::string& sharename)
    : ShareGetInfo(server, sharename, 502, std::make_shared<srvsvc::ShareInfo502>()) {
    ptype = 0;
    flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
}

std::optional<std::vector<ACE>> MsrpcShareGetInfo::getSecurity() const {
    const auto* info502 = dynamic_cast<const srvsvc::ShareInfo502*>(info.get());
    if (!info502 || !info502->security_descriptor) return std::nullopt;
    const std::vector<std::uint8_t>& sd = *info502->security_descriptor;
    const std::size_t length = std::min(static_cast<std::size_t>(std::max(info502->sd_size, 0)), sd.size());
    SecurityDescriptor descriptor(sd, 0, length);
    if (!descriptor.aces) return std::vector<ACE>();
    return descriptor.aces;
}

}  // namespace rivorido::rpc
