#include "rpc/samr/SamrHandles.hpp"

#include "rpc/DcerpcException.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "smb/status/CifsException.hpp"

namespace rivorido::rpc {

SamrPolicyHandle::SamrPolicyHandle(DcerpcHandle& handle, std::optional<std::string> server, std::int32_t access) {
    if (!server) server = "\\\\";
    std::int32_t retval;
    try {
        MsrpcSamrConnect4 rpc(server, access, *this);
        handle.sendrecv(rpc);
        retval = rpc.retval;
    } catch (const DcerpcException& de) {
        if (de.getErrorCode() != DcerpcError::DCERPC_FAULT_OP_RNG_ERROR) throw;
        MsrpcSamrConnect2 rpc(server, access, *this);
        handle.sendrecv(rpc);
        retval = rpc.retval;
    }
    // A refused connect would leave a handle that every later call fails on.
    if (retval != 0) throw CifsException(retval, nullptr);
}

SamrDomainHandle::SamrDomainHandle(DcerpcHandle& handle, SamrPolicyHandle& policy, std::int32_t access,
                                   const rpc::sid_t& sid) {
    MsrpcSamrOpenDomain rpc(policy, access, sid, *this);
    handle.sendrecv(rpc);
    if (rpc.retval != 0) throw CifsException(rpc.retval, nullptr);
}

SamrAliasHandle::SamrAliasHandle(DcerpcHandle& handle, SamrDomainHandle& domain, std::int32_t access,
                                 std::int32_t rid) {
    MsrpcSamrOpenAlias rpc(domain, access, rid, *this);
    handle.sendrecv(rpc);
    if (rpc.retval != 0) throw CifsException(rpc.retval, nullptr);
}

}  // namespace rivorido::rpc
