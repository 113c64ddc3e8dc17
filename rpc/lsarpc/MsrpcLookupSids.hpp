#pragma once
// LsarLookupSids at level 1 for a list of SIDs; names and domains come back in place.
#include <memory>
#include <span>

#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/lsarpc.hpp"
#include "smb/security/SID.hpp"

namespace rivorido::rpc {

// The SID array of a request, one pointer per SID.
class LsarSidArrayX : public lsarpc::LsarSidArray {
public:
    explicit LsarSidArrayX(std::span<const SID> list) {
        num_sids = static_cast<std::int32_t>(list.size());
        sids.emplace();
        sids->reserve(list.size());
        for (const SID& s : list) {
            lsarpc::LsarSidPtr p;
            p.sid = std::make_shared<rpc::sid_t>(static_cast<const rpc::sid_t&>(s));
            sids->push_back(std::move(p));
        }
    }
};

class MsrpcLookupSids : public lsarpc::LsarLookupSids {
public:
    // `policy` must outlive the call.
    MsrpcLookupSids(LsaPolicyHandle& policy, std::span<const SID> list)
        : LsarLookupSids(&policy, std::make_shared<LsarSidArrayX>(list), std::make_shared<lsarpc::LsarRefDomainList>(),
                         std::make_shared<lsarpc::LsarTransNameArray>(), 1, static_cast<std::int32_t>(list.size())),
          lookedUp(list) {
        ptype = 0;
        flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
    }

    // The SIDs asked for, in the order of the answer's names.
    std::span<const SID> lookedUp;
};

}  // namespace rivorido::rpc
