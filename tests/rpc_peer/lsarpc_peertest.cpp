// lsarpc against Samba: mixed known and unknown SIDs, all unknown, a long list whose request
// and answer both take several fragments, and SID resolution through the cache on the
// server's own port.
#include <gtest/gtest.h>

#include <unistd.h>

#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/MsrpcLookupSids.hpp"
#include "rpc/ndr/UnicodeString.hpp"
#include "smb/security/SID.hpp"
#include "smb/status/CifsException.hpp"
#include "tests/rpc_peer/RpcPeer.hpp"

namespace {

using rivorido::SID;
using rivorido::rpc::LsaPolicyHandle;
using rivorido::rpc::MsrpcLookupSids;
using rivorido::rpc::UnicodeString;

struct Lookup {
    std::uint32_t retval = 0;
    std::vector<int> types;
    std::vector<std::string> names;
};

Lookup lookup(const rpcpeer::Peer& peer, const std::vector<SID>& sids) {
    auto handle = peer.handle("lsarpc");
    LsaPolicyHandle policy(*handle, "\\\\" + peer.host(), 0x800);
    MsrpcLookupSids rpc(policy, sids);
    handle->sendrecv(rpc);
    handle->close();
    Lookup out;
    out.retval = static_cast<std::uint32_t>(rpc.retval);
    if (rpc.names->names)
        for (const auto& n : *rpc.names->names) {
            out.types.push_back(n.sid_type);
            out.names.push_back(UnicodeString(n.name, false).toString());
        }
    return out;
}

TEST(SambaLsarpc, MixedKnownAndUnknownSids) {
    rpcpeer::Peer peer;
    std::vector<SID> known{SID("S-1-1-0"), SID("S-1-22-1-0")};
    Lookup all = lookup(peer, known);
    EXPECT_EQ(all.retval, 0u);
    ASSERT_EQ(all.names.size(), 2u);
    EXPECT_EQ(all.names[0], "Everyone");
    EXPECT_EQ(all.types[0], SID::SID_TYPE_WKN_GRP);
    EXPECT_EQ(all.names[1], "root");

    Lookup mixed = lookup(peer, {SID("S-1-1-0"), SID("S-1-5-21-1-2-3-999")});
    EXPECT_EQ(mixed.retval, 0x107u);
    ASSERT_EQ(mixed.types.size(), 2u);
    EXPECT_EQ(mixed.types[1], SID::SID_TYPE_UNKNOWN);

    Lookup none = lookup(peer, {SID("S-1-5-21-1-2-3-999"), SID("S-1-5-21-1-2-3-998")});
    EXPECT_EQ(none.retval, 0xC0000073u);
}

TEST(SambaLsarpc, TwoHundredSidsTakeSeveralFragmentsBothWays) {
    rpcpeer::Peer peer;
    std::vector<SID> sids;
    for (int i = 0; i < 200; ++i) sids.emplace_back(i % 2 ? "S-1-1-0" : "S-1-22-2-0");
    Lookup many = lookup(peer, sids);
    EXPECT_EQ(many.retval, 0u);
    ASSERT_EQ(many.names.size(), 200u);
    EXPECT_EQ(many.names[1], "Everyone");
    EXPECT_EQ(many.names[198], "root");
}

TEST(SambaLsarpc, ResolveSidsFillsNamesOnTheServersPort) {
    rpcpeer::Peer peer;
    std::vector<SID> sids{SID("S-1-1-0"), SID("S-1-22-1-0"), SID("S-1-5-21-7-8-9-1001")};
    SID::resolveSids(peer.host(), peer.auth, sids, peer.port());
    EXPECT_EQ(sids[0].getAccountName(), "Everyone");
    EXPECT_EQ(sids[0].getType(), SID::SID_TYPE_WKN_GRP);
    EXPECT_EQ(sids[1].getAccountName(), "root");
    EXPECT_EQ(sids[1].getDomainName(), "Unix User");
    EXPECT_EQ(sids[1].toDisplayString(), "Unix User\\root");
    EXPECT_EQ(sids[2].getType(), SID::SID_TYPE_UNKNOWN);
    EXPECT_EQ(sids[2].getAccountName(), "1001");
    // Lazily, once: a server that does not answer leaves the names empty.
    SID lazy("S-1-22-1-0");
    lazy.setOrigin(peer.host(), peer.auth, peer.port());
    EXPECT_EQ(lazy.getAccountName(), "root");
    SID unreachable("S-1-5-21-4-4-4-4");
    unreachable.setOrigin("127.0.0.1", peer.auth, 1);
    EXPECT_EQ(unreachable.getType(), 0);
}

}  // namespace

#include "rpc/lsarpc/MsrpcQueryInformationPolicy.hpp"

namespace {

TEST(SambaLsarpc, AccountDomainIsTheServerWithItsMachineSid) {
    rpcpeer::Peer peer;
    auto handle = peer.handle("lsarpc");
    LsaPolicyHandle policy(*handle, "\\\\" + peer.host(), 0x02000000);
    auto info = std::make_shared<rivorido::rpc::lsarpc::LsarDomainInfo>();
    rivorido::rpc::MsrpcQueryInformationPolicy query(policy, rivorido::rpc::lsarpc::POLICY_INFO_ACCOUNT_DOMAIN, info);
    ASSERT_NO_THROW(handle->sendrecv(query)) << peer.env.logs();
    handle->close();
    EXPECT_EQ(query.retval, 0);
    EXPECT_EQ(UnicodeString(info->name, false).toString(), peer.env.get("NETBIOS_NAME"));
    ASSERT_NE(info->sid, nullptr);
    const std::string local = peer.tool({"net", "getlocalsid"}).output;
    SID sid("S-1-0-0");
    static_cast<rivorido::rpc::rpc::sid_t&>(sid) = *info->sid;
    EXPECT_NE(local.find(sid.toString()), std::string::npos) << local << " vs " << sid.toString();
}

}  // namespace
