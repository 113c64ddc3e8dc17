// RAP share enumeration on \PIPE\LANMAN against a Samba that serves no RPC pipes, so the
// listing can only have come by that road.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/cls/IOExceptions.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "smb/cmd/NetServerEnum2.hpp"
#include "smb/cmd/NetShareEnum.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/rpc_peer/RpcPeer.hpp"

namespace {

using namespace rivorido;

std::shared_ptr<CifsTree> ipcTree(const rpcpeer::Peer& peer) {
    auto transport = CifsTransport::getSmbTransport(UniAddress::getByName(peer.host()), peer.port(), std::nullopt);
    return transport->getSmbSession(peer.auth)->getSmbTree(std::string("IPC$"), std::nullopt);
}

TEST(SambaRap, SharesComeByRapWhereNoPipeIsServed) {
    rpcpeer::Peer peer("BH_PEER_SAMBA_NORPC_ENV");
    // The srvsvc road is closed on this server.
    auto handle = peer.handle("srvsvc");
    rpc::MsrpcShareEnum rpc(peer.host());
    EXPECT_THROW(handle->sendrecv(rpc), cls::io::IOException);
    handle->close();

    auto tree = ipcTree(peer);
    NetShareEnum request;
    NetShareEnumResponse response;
    ASSERT_NO_THROW(tree->send(request, &response)) << peer.env.logs();
    EXPECT_EQ(response.status, 0);
    ASSERT_EQ(static_cast<std::size_t>(response.numEntries), response.shares.size());
    auto find = [&](const std::string& name) {
        return std::find_if(response.shares.begin(), response.shares.end(),
                            [&](const CifsShareInfo& s) { return s.netName == name; });
    };
    auto share = find(peer.env.get("SHARE"));
    ASSERT_NE(share, response.shares.end());
    EXPECT_EQ(share->getType(), CifsShareInfo::TYPE_SHARE);
    auto ipc = find("IPC$");
    ASSERT_NE(ipc, response.shares.end());
    EXPECT_EQ(ipc->getType(), CifsShareInfo::TYPE_NAMED_PIPE);
    EXPECT_NE(ipc->remark.find("IPC Service"), std::string::npos) << ipc->remark;
}

TEST(SambaRap, ServerEnumerationOfAWorkgroupEndsByItself) {
    rpcpeer::Peer peer("BH_PEER_SAMBA_NORPC_ENV");
    auto tree = ipcTree(peer);
    int sends = 0;
    std::vector<NetServerEnum2Response::ServerInfo1> servers;
    try {
        servers = enumerateServers(peer.env.get("WORKGROUP"), NetServerEnum2::SV_TYPE_ALL, true,
                                   [&](NetServerEnum2& rq, NetServerEnum2Response& rs) {
                                       ++sends;
                                       tree->send(rq, &rs);
                                   });
    } catch (const CifsException& e) {
        // A server that keeps no browse list may refuse; it must say so, once.
        EXPECT_NE(e.getNtStatus(), 0) << e.toString();
    }
    EXPECT_EQ(sends, 1);
    for (const auto& s : servers) EXPECT_EQ(s.getType(), 4);
}

}  // namespace

#include "smb/cmd/CifsCmdClose.hpp"
#include "smb/cmd/CifsCmdNTCreateAndX.hpp"
#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"
#include "smb/cmd/NtTransQuerySecurityDesc.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"

namespace {

TEST(SambaSecurityQuery, FileDescriptorHasTheOwnersEntries) {
    rpcpeer::Peer peer("BH_PEER_SAMBA_NORPC_ENV");
    auto transport = CifsTransport::getSmbTransport(UniAddress::getByName(peer.host()), peer.port(), std::nullopt);
    auto tree = transport->getSmbSession(peer.auth)->getSmbTree(peer.env.get("SHARE"), std::nullopt);
    CifsCmdNTCreateAndX open("\\hello.txt", 1, 0x20000, 7, 0x80, 0, nullptr);
    CifsCmdNTCreateAndXResponse opened;
    ASSERT_NO_THROW(tree->send(open, &opened)) << peer.env.logs();
    NtTransQuerySecurityDesc query(opened.fid, 0x04);
    NtTransQuerySecurityDescResponse answer;
    ASSERT_NO_THROW(tree->send(query, &answer)) << peer.env.logs();
    CifsCmdClose close(opened.fid, 0);
    CifsComBlankResponse closed;
    tree->send(close, &closed);
    ASSERT_TRUE(answer.securityDescriptor.has_value());
    EXPECT_GT(answer.length, 20);
    ASSERT_TRUE(answer.securityDescriptor->aces.has_value());
    ASSERT_FALSE(answer.securityDescriptor->aces->empty());
    bool unixUser = false;
    for (const auto& ace : *answer.securityDescriptor->aces)
        unixUser = unixUser || ace.getSID().toString().rfind("S-1-22-1-", 0) == 0 ||
                   ace.getSID().toString().rfind("S-1-5-21-", 0) == 0;
    EXPECT_TRUE(unixUser) << answer.securityDescriptor->toString();
}

}  // namespace

namespace {

// Only srvsvc carries a share name longer than RAP's 13-byte field: the name tells the roads apart.
TEST(SambaRoads, LongShareNameComesOnlyBySrvsvc) {
    rpcpeer::Peer peer;
    const std::string longName = peer.env.get("SHARE");
    ASSERT_GT(longName.size(), 12u);
    auto handle = peer.handle("srvsvc");
    rpc::MsrpcShareEnum rpc(peer.host());
    ASSERT_NO_THROW(handle->sendrecv(rpc)) << peer.env.logs();
    handle->close();
    const auto bySrvsvc = rpc.getEntries();
    EXPECT_NE(std::find_if(bySrvsvc.begin(), bySrvsvc.end(), [&](const CifsShareInfo& s) { return s.netName == longName; }),
              bySrvsvc.end());

    auto tree = ipcTree(peer);
    NetShareEnum request;
    NetShareEnumResponse response;
    ASSERT_NO_THROW(tree->send(request, &response)) << peer.env.logs();
    EXPECT_EQ(response.status, 0);
    EXPECT_GT(response.shares.size(), 100u);
    for (const auto& s : response.shares) {
        EXPECT_LE(s.netName.size(), 12u) << s.netName;
        EXPECT_NE(s.netName, longName);
    }
}

}  // namespace
