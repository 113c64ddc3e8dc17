#pragma once
// The local security authority interface (pipe \PIPE\lsarpc): policy handles, policy
// information and the translation of SIDs to names.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc/DcerpcMessage.hpp"
#include "rpc/ndr/NdrObject.hpp"
#include "rpc/ndr/rpc.hpp"

namespace rivorido::rpc {

class lsarpc {
public:
    static std::string getSyntax() { return "12345778-1234-abcd-ef00-0123456789ab:0.0"; }

    static constexpr int POLICY_INFO_AUDIT_EVENTS = 2;
    static constexpr int POLICY_INFO_PRIMARY_DOMAIN = 3;
    static constexpr int POLICY_INFO_ACCOUNT_DOMAIN = 5;
    static constexpr int POLICY_INFO_SERVER_ROLE = 6;
    static constexpr int POLICY_INFO_MODIFICATION = 9;
    static constexpr int POLICY_INFO_DNS_DOMAIN = 12;

    static constexpr int SID_NAME_USE_NONE = 0;
    static constexpr int SID_NAME_USER = 1;
    static constexpr int SID_NAME_DOM_GRP = 2;
    static constexpr int SID_NAME_DOMAIN = 3;
    static constexpr int SID_NAME_ALIAS = 4;
    static constexpr int SID_NAME_WKN_GRP = 5;
    static constexpr int SID_NAME_DELETED = 6;
    static constexpr int SID_NAME_INVALID = 7;
    static constexpr int SID_NAME_UNKNOWN = 8;

    class LsarQosInfo : public NdrObject {
    public:
        std::int32_t length = 0;
        int impersonation_level = 0;  // 16 bits
        int context_mode = 0;         // 8 bits
        int effective_only = 0;       // 8 bits
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarObjectAttributes : public NdrObject {
    public:
        std::int32_t length = 0;
        std::shared_ptr<NdrSmall> root_directory;
        std::shared_ptr<rpc::unicode_string> object_name;
        std::int32_t attributes = 0;
        // Sent as a plain word where the descriptor pointer goes; 0 means none.
        std::int32_t security_descriptor = 0;
        std::shared_ptr<LsarQosInfo> security_quality_of_service;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarDomainInfo : public NdrObject {
    public:
        rpc::unicode_string name;
        std::shared_ptr<rpc::sid_t> sid;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarDnsDomainInfo : public NdrObject {
    public:
        rpc::unicode_string name;
        rpc::unicode_string dns_domain;
        rpc::unicode_string dns_forest;
        rpc::uuid_t domain_guid;
        std::shared_ptr<rpc::sid_t> sid;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarSidPtr : public NdrObject {
    public:
        std::shared_ptr<rpc::sid_t> sid;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarSidArray : public NdrObject {
    public:
        std::int32_t num_sids = 0;
        std::optional<std::vector<LsarSidPtr>> sids;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarTranslatedSid : public NdrObject {
    public:
        std::int32_t sid_type = 0;  // 16 bits on the wire
        std::int32_t rid = 0;
        std::int32_t sid_index = 0;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarTransSidArray : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<LsarTranslatedSid>> sids;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarTrustInformation : public NdrObject {
    public:
        rpc::unicode_string name;
        std::shared_ptr<rpc::sid_t> sid;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarRefDomainList : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<LsarTrustInformation>> domains;
        std::int32_t max_count = 0;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarTranslatedName : public NdrObject {
    public:
        int sid_type = 0;  // 16 bits
        rpc::unicode_string name;
        std::int32_t sid_index = 0;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class LsarTransNameArray : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<LsarTranslatedName>> names;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    // The handles and arrays below are the caller's and must outlive the message.

    class LsarClose : public DcerpcMessage {
    public:
        explicit LsarClose(rpc::policy_handle* handle) : handle(handle) {}
        int getOpnum() const override { return 0x00; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* handle;
    };

    class LsarQueryInformationPolicy : public DcerpcMessage {
    public:
        LsarQueryInformationPolicy(rpc::policy_handle* handle, int level, std::shared_ptr<NdrObject> info)
            : handle(handle), level(level), info(std::move(info)) {}
        int getOpnum() const override { return 0x07; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* handle;
        int level;  // 16 bits
        std::shared_ptr<NdrObject> info;
    };

    class LsarQueryInformationPolicy2 : public LsarQueryInformationPolicy {
    public:
        using LsarQueryInformationPolicy::LsarQueryInformationPolicy;
        int getOpnum() const override { return 0x2e; }
    };

    class LsarLookupSids : public DcerpcMessage {
    public:
        LsarLookupSids(rpc::policy_handle* handle, std::shared_ptr<LsarSidArray> sids,
                       std::shared_ptr<LsarRefDomainList> domains, std::shared_ptr<LsarTransNameArray> names,
                       int level, std::int32_t count)
            : handle(handle), sids(std::move(sids)), domains(std::move(domains)), names(std::move(names)),
              level(level), count(count) {}
        int getOpnum() const override { return 0x0f; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* handle;
        std::shared_ptr<LsarSidArray> sids;
        std::shared_ptr<LsarRefDomainList> domains;
        std::shared_ptr<LsarTransNameArray> names;
        int level;  // 16 bits
        std::int32_t count;
    };

    class LsarOpenPolicy2 : public DcerpcMessage {
    public:
        LsarOpenPolicy2(std::optional<std::string> system_name, std::shared_ptr<LsarObjectAttributes> object_attributes,
                        std::int32_t desired_access, rpc::policy_handle* policy_handle)
            : system_name(std::move(system_name)), object_attributes(std::move(object_attributes)),
              desired_access(desired_access), policy_handle(policy_handle) {}
        int getOpnum() const override { return 0x2c; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        std::optional<std::string> system_name;
        std::shared_ptr<LsarObjectAttributes> object_attributes;
        std::int32_t desired_access;
        rpc::policy_handle* policy_handle;
    };
};

}  // namespace rivorido::rpc
