#pragma once
// The samr handles, each opened on the server by its constructor (closing sends nothing), and
// the prepared messages that use them. All calls go over the one DCE/RPC handle given.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rpc/samr/samr.hpp"

namespace rivorido::rpc {

class DcerpcHandle;

class SamrPolicyHandle : public rpc::policy_handle {
public:
    // Connect4, or Connect2 when the server does not know Connect4 (DCERPC_FAULT_OP_RNG_ERROR).
    // A non-zero status of the connect is a CifsException with it.
    SamrPolicyHandle(DcerpcHandle& handle, std::optional<std::string> server, std::int32_t access);
    void close() {}
};

class SamrDomainHandle : public rpc::policy_handle {
public:
    // CifsException with the NT status when the server refuses.
    SamrDomainHandle(DcerpcHandle& handle, SamrPolicyHandle& policy, std::int32_t access, const rpc::sid_t& sid);
    void close() {}
};

class SamrAliasHandle : public rpc::policy_handle {
public:
    // CifsException with the NT status when the server refuses.
    SamrAliasHandle(DcerpcHandle& handle, SamrDomainHandle& domain, std::int32_t access, std::int32_t rid);
    void close() {}
};

template <class Base>
class Prepared : public Base {
public:
    template <class... A>
    explicit Prepared(A&&... a) : Base(std::forward<A>(a)...) {
        this->ptype = 0;
        this->flags = DcerpcConstants::DCERPC_FIRST_FRAG | DcerpcConstants::DCERPC_LAST_FRAG;
    }
};

class MsrpcSamrConnect2 : public Prepared<samr::SamrConnect2> {
public:
    MsrpcSamrConnect2(std::optional<std::string> server, std::int32_t access, SamrPolicyHandle& policy)
        : Prepared(std::move(server), access, &policy) {}
};

class MsrpcSamrConnect4 : public Prepared<samr::SamrConnect4> {
public:
    MsrpcSamrConnect4(std::optional<std::string> server, std::int32_t access, SamrPolicyHandle& policy)
        : Prepared(std::move(server), 2, access, &policy) {}
};

class MsrpcSamrOpenDomain : public Prepared<samr::SamrOpenDomain> {
public:
    MsrpcSamrOpenDomain(SamrPolicyHandle& policy, std::int32_t access, const rpc::sid_t& sid, SamrDomainHandle& domain)
        : Prepared(&policy, access, sid, &domain) {}
};

class MsrpcSamrOpenAlias : public Prepared<samr::SamrOpenAlias> {
public:
    MsrpcSamrOpenAlias(SamrDomainHandle& domain, std::int32_t access, std::int32_t rid, SamrAliasHandle& alias)
        : Prepared(&domain, access, rid, &alias) {}
};

class MsrpcEnumerateAliasesInDomain : public Prepared<samr::SamrEnumerateAliasesInDomain> {
public:
    MsrpcEnumerateAliasesInDomain(SamrDomainHandle& domain, std::int32_t acct_flags,
                                  std::shared_ptr<samr::SamrSamArray> sam)
        : Prepared(&domain, 0, acct_flags, std::move(sam), 0) {}
};

class MsrpcGetMembersInAlias : public Prepared<samr::SamrGetMembersInAlias> {
public:
    MsrpcGetMembersInAlias(SamrAliasHandle& alias, std::shared_ptr<lsarpc::LsarSidArray> sids)
        : Prepared(&alias, std::move(sids)) {}
};

}  // namespace rivorido::rpc
