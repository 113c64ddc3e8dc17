#pragma once
// LsarQueryInformationPolicy of one level into an information object the caller supplies.
#include <memory>

#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/lsarpc.hpp"

namespace rivorido::rpc {

class MsrpcQueryInformationPolicy : public lsarpc::LsarQueryInformationPolicy {
public:
    MsrpcQueryInformationPolicy(LsaPolicyHandle& policy, int level, std::shared_ptr<NdrObject> info)
        : LsarQueryInformationPolicy(&policy, level, std::move(info)) {
        ptype = 0;
        flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
    }
};

}  // namespace rivorido::rpc
