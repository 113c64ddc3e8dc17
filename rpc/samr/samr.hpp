#pragma once
// The security account manager interface (pipe \PIPE\samr): connect, open a domain, list its
// aliases, open one and list its members.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rpc/DcerpcMessage.hpp"
#include "rpc/lsarpc/lsarpc.hpp"
#include "rpc/ndr/NdrObject.hpp"
#include "rpc/ndr/rpc.hpp"

namespace rivorido::rpc {

class samr {
public:
    static std::string getSyntax() { return "12345778-1234-abcd-ef00-0123456789ac:1.0"; }

    static constexpr std::int32_t ACB_DISABLED = 0x00000001;
    static constexpr std::int32_t ACB_HOMDIRREQ = 0x00000002;
    static constexpr std::int32_t ACB_PWNOTREQ = 0x00000004;
    static constexpr std::int32_t ACB_TEMPDUP = 0x00000008;
    static constexpr std::int32_t ACB_NORMAL = 0x00000010;
    static constexpr std::int32_t ACB_MNS = 0x00000020;
    static constexpr std::int32_t ACB_DOMTRUST = 0x00000040;
    static constexpr std::int32_t ACB_WSTRUST = 0x00000080;
    static constexpr std::int32_t ACB_SVRTRUST = 0x00000100;
    static constexpr std::int32_t ACB_PWNOEXP = 0x00000200;
    static constexpr std::int32_t ACB_AUTOLOCK = 0x00000400;
    static constexpr std::int32_t ACB_ENC_TXT_PWD_ALLOWED = 0x00000800;
    static constexpr std::int32_t ACB_SMARTCARD_REQUIRED = 0x00001000;
    static constexpr std::int32_t ACB_TRUSTED_FOR_DELEGATION = 0x00002000;
    static constexpr std::int32_t ACB_NOT_DELEGATED = 0x00004000;
    static constexpr std::int32_t ACB_USE_DES_KEY_ONLY = 0x00008000;
    static constexpr std::int32_t ACB_DONT_REQUIRE_PREAUTH = 0x00010000;
    static constexpr std::int32_t SE_GROUP_MANDATORY = 0x00000001;
    static constexpr std::int32_t SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
    static constexpr std::int32_t SE_GROUP_ENABLED = 0x00000004;
    static constexpr std::int32_t SE_GROUP_OWNER = 0x00000008;
    static constexpr std::int32_t SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;
    static constexpr std::int32_t SE_GROUP_RESOURCE = 0x20000000;
    static constexpr std::int32_t SE_GROUP_LOGON_ID = static_cast<std::int32_t>(0xC0000000u);

    class SamrSamEntry : public NdrObject {
    public:
        std::int32_t idx = 0;
        rpc::unicode_string name;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class SamrSamArray : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<SamrSamEntry>> entries;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class SamrRidWithAttribute : public NdrObject {
    public:
        std::int32_t rid = 0;
        std::int32_t attributes = 0;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    class SamrRidWithAttributeArray : public NdrObject {
    public:
        std::int32_t count = 0;
        std::optional<std::vector<SamrRidWithAttribute>> rids;
        void encode(NdrBuffer& dst) override;
        void decode(NdrBuffer& src) override;
    };

    // Handles are the caller's and must outlive the message.

    class SamrCloseHandle : public DcerpcMessage {
    public:
        explicit SamrCloseHandle(rpc::policy_handle* handle) : handle(handle) {}
        int getOpnum() const override { return 0x01; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* handle;
    };

    class SamrOpenDomain : public DcerpcMessage {
    public:
        SamrOpenDomain(rpc::policy_handle* handle, std::int32_t access_mask, rpc::sid_t sid,
                       rpc::policy_handle* domain_handle)
            : handle(handle), access_mask(access_mask), sid(std::move(sid)), domain_handle(domain_handle) {}
        int getOpnum() const override { return 0x07; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* handle;
        std::int32_t access_mask;
        rpc::sid_t sid;
        rpc::policy_handle* domain_handle;
    };

    class SamrEnumerateAliasesInDomain : public DcerpcMessage {
    public:
        SamrEnumerateAliasesInDomain(rpc::policy_handle* domain_handle, std::int32_t resume_handle,
                                     std::int32_t acct_flags, std::shared_ptr<SamrSamArray> sam,
                                     std::int32_t num_entries)
            : domain_handle(domain_handle), resume_handle(resume_handle), acct_flags(acct_flags), sam(std::move(sam)),
              num_entries(num_entries) {}
        int getOpnum() const override { return 0x0f; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* domain_handle;
        std::int32_t resume_handle;
        std::int32_t acct_flags;
        std::shared_ptr<SamrSamArray> sam;
        std::int32_t num_entries;
    };

    class SamrOpenAlias : public DcerpcMessage {
    public:
        SamrOpenAlias(rpc::policy_handle* domain_handle, std::int32_t access_mask, std::int32_t rid,
                      rpc::policy_handle* alias_handle)
            : domain_handle(domain_handle), access_mask(access_mask), rid(rid), alias_handle(alias_handle) {}
        int getOpnum() const override { return 0x1b; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* domain_handle;
        std::int32_t access_mask;
        std::int32_t rid;
        rpc::policy_handle* alias_handle;
    };

    class SamrGetMembersInAlias : public DcerpcMessage {
    public:
        SamrGetMembersInAlias(rpc::policy_handle* alias_handle, std::shared_ptr<lsarpc::LsarSidArray> sids)
            : alias_handle(alias_handle), sids(std::move(sids)) {}
        int getOpnum() const override { return 0x21; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        rpc::policy_handle* alias_handle;
        std::shared_ptr<lsarpc::LsarSidArray> sids;
    };

    class SamrConnect2 : public DcerpcMessage {
    public:
        SamrConnect2(std::optional<std::string> system_name, std::int32_t access_mask, rpc::policy_handle* handle)
            : system_name(std::move(system_name)), access_mask(access_mask), handle(handle) {}
        int getOpnum() const override { return 0x39; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        std::optional<std::string> system_name;
        std::int32_t access_mask;
        rpc::policy_handle* handle;
    };

    class SamrConnect4 : public DcerpcMessage {
    public:
        SamrConnect4(std::optional<std::string> system_name, std::int32_t unknown, std::int32_t access_mask,
                     rpc::policy_handle* handle)
            : system_name(std::move(system_name)), unknown(unknown), access_mask(access_mask), handle(handle) {}
        int getOpnum() const override { return 0x3e; }
        void encode_in(NdrBuffer& buf) override;
        void decode_out(NdrBuffer& buf) override;
        std::int32_t retval = 0;
        std::optional<std::string> system_name;
        std::int32_t unknown;
        std::int32_t access_mask;
        rpc::policy_handle* handle;
    };
};

}  // namespace rivorido::rpc
