// srvsvc against Samba: the share list (one answer of many fragments), share security set by
// sharesec, an unknown share, and many threads enumerating at once on their own handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcException.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "rpc/srvsvc/MsrpcShareGetInfo.hpp"
#include "smb/security/SID.hpp"
#include "tests/rpc_peer/RpcPeer.hpp"

namespace {

using rivorido::CifsShareInfo;
using rivorido::rpc::MsrpcShareEnum;
using rivorido::rpc::MsrpcShareGetInfo;

TEST(SambaSrvsvc, ShareListOfManyFragmentsHasEveryShare) {
    rpcpeer::Peer peer;
    auto handle = peer.handle("srvsvc");
    MsrpcShareEnum rpc(peer.host());
    ASSERT_NO_THROW(handle->sendrecv(rpc)) << peer.env.logs();
    handle->close();
    EXPECT_EQ(rpc.retval, 0);
    const auto entries = rpc.getEntries();
    ASSERT_GE(entries.size(), 152u);
    auto find = [&](const std::string& name) {
        return std::find_if(entries.begin(), entries.end(), [&](const CifsShareInfo& e) { return e.netName == name; });
    };
    auto share = find(peer.env.get("SHARE"));
    ASSERT_NE(share, entries.end());
    EXPECT_EQ(share->getType(), CifsShareInfo::TYPE_SHARE);
    auto ipc = find("IPC$");
    ASSERT_NE(ipc, entries.end());
    EXPECT_EQ(ipc->getType(), CifsShareInfo::TYPE_NAMED_PIPE);
    EXPECT_EQ(static_cast<std::uint32_t>(ipc->type), 0x80000003u);
    auto last = find("bulk150");
    ASSERT_NE(last, entries.end());
    EXPECT_EQ(last->remark, "bulk share 150 with a comment long enough to fill a fragment");
    EXPECT_EQ(last->getAttributes(), 0x11);
}

TEST(SambaSrvsvc, ShareSecuritySetBySharesecComesBack) {
    rpcpeer::Peer peer;
    const std::string acl = "S-1-5-32-544:ALLOWED/0/FULL,S-1-1-0:DENIED/0/CHANGE";
    auto set = peer.tool({"sharesec", "bulk007", "--replace=" + acl});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    auto handle = peer.handle("srvsvc");
    MsrpcShareGetInfo info(peer.host(), "bulk007");
    ASSERT_NO_THROW(handle->sendrecv(info)) << peer.env.logs();
    handle->close();
    EXPECT_EQ(info.retval, 0);
    auto* i502 = dynamic_cast<rivorido::rpc::srvsvc::ShareInfo502*>(info.info.get());
    ASSERT_NE(i502, nullptr);
    EXPECT_EQ(i502->netname.value_or(""), "bulk007");
    EXPECT_GT(i502->sd_size, 20) << i502->path.value_or("(no path)");
    auto aces = info.getSecurity();
    ASSERT_TRUE(aces.has_value());
    ASSERT_EQ(aces->size(), 2u);
    // Samba puts denials first.
    const auto& deny = (*aces)[0];
    const auto& allow = (*aces)[1];
    EXPECT_FALSE(deny.isAllow());
    EXPECT_EQ(deny.getSID().toString(), "S-1-1-0");
    EXPECT_TRUE(allow.isAllow());
    EXPECT_EQ(allow.getSID().toString(), "S-1-5-32-544");
    EXPECT_EQ(allow.getAccessMask(), 0x001F01FFu);
}

TEST(SambaSrvsvc, UnknownShareAnswersWithAWin32Status) {
    rpcpeer::Peer peer;
    auto handle = peer.handle("srvsvc");
    MsrpcShareGetInfo info(peer.host(), "no-such-share");
    ASSERT_NO_THROW(handle->sendrecv(info)) << peer.env.logs();
    EXPECT_NE(info.retval, 0);
    EXPECT_FALSE(info.getSecurity().has_value());
}

TEST(SambaSrvsvc, EightThreadsEnumerateOnTheirOwnHandles) {
    rpcpeer::Peer peer;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> good{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < kRounds; ++i) {
                    auto handle = peer.handle("srvsvc");
                    MsrpcShareEnum rpc(peer.host());
                    handle->sendrecv(rpc);
                    handle->close();
                    if (rpc.retval == 0 && rpc.getEntries().size() >= 152) ++good;
                }
            } catch (const cls::Throwable& e) {
                failures[static_cast<std::size_t>(t)] = e.toString();
            }
        });
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(good.load(), kThreads * kRounds);
}

}  // namespace

namespace {

TEST(SambaSrvsvc, ServerInformationAndTimeOfDay) {
    rpcpeer::Peer peer;
    auto handle = peer.handle("srvsvc");
    auto info = std::make_shared<rivorido::rpc::srvsvc::ServerInfo100>();
    rivorido::rpc::srvsvc::ServerGetInfo get("\\\\" + peer.host(), 100, info);
    get.ptype = 0;
    ASSERT_NO_THROW(handle->sendrecv(get)) << peer.env.logs();
    EXPECT_EQ(get.retval, 0);
    EXPECT_EQ(info->platform_id, 500);
    EXPECT_EQ(info->name.value_or(""), peer.env.get("NETBIOS_NAME"));
    auto tod = std::make_shared<rivorido::rpc::srvsvc::TimeOfDayInfo>();
    rivorido::rpc::srvsvc::RemoteTOD rt("\\\\" + peer.host(), tod);
    rt.ptype = 0;
    ASSERT_NO_THROW(handle->sendrecv(rt)) << peer.env.logs();
    handle->close();
    EXPECT_EQ(rt.retval, 0);
    EXPECT_GE(tod->year, 2024);
    EXPECT_GE(tod->month, 1);
    EXPECT_LE(tod->month, 12);
    EXPECT_LT(tod->hours, 24);
}

}  // namespace
