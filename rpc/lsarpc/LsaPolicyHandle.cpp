#include "rpc/lsarpc/LsaPolicyHandle.hpp"

#include "rpc/DcerpcHandle.hpp"
#include "rpc/lsarpc/MsrpcLsarOpenPolicy2.hpp"
#include "smb/status/CifsException.hpp"

namespace rivorido::rpc {

LsaPolicyHandle::LsaPolicyHandle(DcerpcHandle& handle, std::optional<std::string> server, std::int32_t access) {
    if (!server) server = "\\\\";
    MsrpcLsarOpenPolicy2 rpc(std::move(server), access, *this);
    handle.sendrecv(rpc);
    if (rpc.retval != 0) throw CifsException(rpc.retval, nullptr);
}

}  // namespace rivorido::rpc
