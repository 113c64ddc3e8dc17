#pragma once
// LsarOpenPolicy2 with the object attributes every client sends: length 24 and a QoS of
// impersonation, dynamic tracking.
#include <memory>

#include "rpc/lsarpc/lsarpc.hpp"

namespace rivorido::rpc {

class MsrpcLsarOpenPolicy2 : public lsarpc::LsarOpenPolicy2 {
public:
    MsrpcLsarOpenPolicy2(std::optional<std::string> server, std::int32_t access, rpc::policy_handle& policy)
        : LsarOpenPolicy2(std::move(server), attributes(), access, &policy) {
        ptype = 0;
        flags = DCERPC_FIRST_FRAG | DCERPC_LAST_FRAG;
    }

private:
    static std::shared_ptr<lsarpc::LsarObjectAttributes> attributes() {
        auto a = std::make_shared<lsarpc::LsarObjectAttributes>();
        a->length = 24;
        auto qos = std::make_shared<lsarpc::LsarQosInfo>();
        qos->length = 12;
        qos->impersonation_level = 2;
        qos->context_mode = 1;
        qos->effective_only = 0;
        a->security_quality_of_service = std::move(qos);
        return a;
    }
};

}  // namespace rivorido::rpc
