// samr's chain (connect, domain, aliases, alias, members) against a local group made with
// net groupmap; netdfs's fault on a server without DFS management; a refused bind; a pipe the
// server does not have.
#include <gtest/gtest.h>

#include <regex>

#include "rpc/DcerpcBinding.hpp"
#include "rpc/DcerpcException.hpp"
#include "rpc/ndr/UnicodeString.hpp"
#include "rpc/netdfs/MsrpcDfsRootEnum.hpp"
#include "rpc/samr/SamrHandles.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "smb/security/SID.hpp"
#include "smb/status/CifsException.hpp"
#include "tests/rpc_peer/RpcPeer.hpp"

namespace {

using rivorido::CifsException;
using rivorido::SID;
using rivorido::rpc::DcerpcBinding;
using rivorido::rpc::DcerpcError;
using rivorido::rpc::DcerpcException;
using namespace rivorido::rpc;

constexpr std::int32_t kMaximumAllowed = 0x02000000;

std::string firstSid(const std::string& text) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex("S-1-5-21-[0-9-]+"))) return m.str();
    return {};
}

TEST(SambaSamr, LocalGroupAndItsMemberThroughTheHandleChain) {
    rpcpeer::Peer peer;
    const std::string domainSid = firstSid(peer.tool({"net", "getlocalsid"}).output);
    ASSERT_FALSE(domainSid.empty());
    std::string userSid = firstSid(peer.tool({"pdbedit", "-L", "-v", peer.env.get("USER")}).output);
    ASSERT_FALSE(userSid.empty());
    userSid = userSid.substr(0, userSid.find_last_not_of("\r\n ") + 1);
    if (peer.tool({"net", "groupmap", "list"}).output.find("bhalias") == std::string::npos) {
        auto add = peer.tool({"net", "groupmap", "add", "ntgroup=bhalias", "unixgroup=users", "type=local"});
        ASSERT_EQ(add.exitCode, 0) << add.output;
    }
    const std::string aliasSid = firstSid(peer.tool({"net", "groupmap", "list", "ntgroup=bhalias"}).output);
    ASSERT_FALSE(aliasSid.empty());
    peer.tool({"net", "groupmap", "addmem", aliasSid, userSid});

    auto handle = peer.handle("samr");
    SamrPolicyHandle policy(*handle, "\\\\" + peer.host(), kMaximumAllowed);
    SID domain(domainSid);
    SamrDomainHandle domainHandle(*handle, policy, kMaximumAllowed, domain);
    auto sam = std::make_shared<samr::SamrSamArray>();
    MsrpcEnumerateAliasesInDomain aliases(domainHandle, 0x10, sam);
    handle->sendrecv(aliases);
    EXPECT_EQ(aliases.retval, 0);
    ASSERT_TRUE(sam->entries.has_value());
    std::int32_t rid = -1;
    for (const auto& e : *sam->entries)
        if (UnicodeString(e.name, false).toString() == "bhalias") rid = e.idx;
    ASSERT_EQ(std::to_string(static_cast<std::uint32_t>(rid)), aliasSid.substr(aliasSid.rfind('-') + 1));

    SamrAliasHandle alias(*handle, domainHandle, kMaximumAllowed, rid);
    auto members = std::make_shared<lsarpc::LsarSidArray>();
    MsrpcGetMembersInAlias get(alias, members);
    handle->sendrecv(get);
    EXPECT_EQ(get.retval, 0);
    ASSERT_TRUE(members->sids.has_value());
    ASSERT_EQ(members->num_sids, 1);
    const auto& member = *(*members->sids)[0].sid;
    SID asSid(SID(domainSid), static_cast<std::uint32_t>(std::stoul(userSid.substr(userSid.rfind('-') + 1))));
    EXPECT_EQ(member.sub_authority, asSid.sub_authority);
    handle->close();

    // A domain the server does not have is refused with its status.
    auto second = peer.handle("samr");
    SamrPolicyHandle p2(*second, std::nullopt, kMaximumAllowed);
    EXPECT_THROW(SamrDomainHandle(*second, p2, kMaximumAllowed, SID("S-1-5-21-1-2-3")), CifsException);
}

TEST(SambaNetdfs, EnumerationIsAnOperationRangeFault) {
    rpcpeer::Peer peer;
    auto handle = peer.handle("netdfs");
    MsrpcDfsRootEnum rpc(peer.host());
    try {
        handle->sendrecv(rpc);
        FAIL() << "no fault";
    } catch (const DcerpcException& e) {
        EXPECT_EQ(e.getErrorCode(), DcerpcError::DCERPC_FAULT_OP_RNG_ERROR);
        EXPECT_EQ(e.getMessage().value_or(""), "DCERPC_FAULT_OP_RNG_ERROR");
    }
    EXPECT_EQ(handle->state, 1);  // bound; only the call failed
    handle->close();
}

TEST(SambaBind, UnknownSyntaxIsRefusedAndTheNextCallBindsAgain) {
    rpcpeer::Peer peer;
    DcerpcBinding::addInterface("winreg", "deadbeef-1234-5678-9abc-0123456789ab:1.0");
    auto handle = peer.handle("winreg");
    for (int attempt = 0; attempt < 2; ++attempt) {
        MsrpcShareEnum rpc(peer.host());
        try {
            handle->sendrecv(rpc);
            FAIL() << "bound";
        } catch (const DcerpcException& e) {
            const std::string m = e.getMessage().value_or("");
            EXPECT_TRUE(m.rfind("DCERPC_BIND_ERR_", 0) == 0 || m.rfind("0x", 0) == 0) << m;
        }
        EXPECT_EQ(handle->state, 0);
    }
    handle->close();
}

TEST(SambaBind, PipeTheServerDoesNotHaveFailsWithItsStatus) {
    rpcpeer::Peer peer;
    DcerpcBinding::addInterface("bhnosuchpipe", srvsvc::getSyntax());
    auto handle = peer.handle("bhnosuchpipe");
    MsrpcShareEnum rpc(peer.host());
    try {
        handle->sendrecv(rpc);
        FAIL() << "opened";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC0000034u) << e.toString();
    }
    EXPECT_EQ(handle->state, 0);
    handle->close();
}

}  // namespace
