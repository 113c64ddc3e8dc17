// Trees against Samba: the service types of disk and IPC shares, an unknown share, a request
// answered chained with the tree connect, a tree the server no longer knows, and a DFS root
// share with its path rewrite. The loopback peers' ports stand in for 445 and 139.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "smb/status/CifsException.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/cmd/CifsCmdTreeDisconnect.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/smb/smb_wire_helpers.hpp"

namespace {

using bhpeer::PeerEnv;
using rivorido::CifsException;
using rivorido::CifsSession;
using rivorido::CifsTransport;
using rivorido::CifsTree;
using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerMessageBlock;

constexpr std::uint32_t kNameDeleted = 0xC00000C9u;
constexpr std::uint32_t kBadNetworkName = 0xC00000CCu;

// CHECK_DIRECTORY (0x10): buffer format 4 and the path; the answer has no words and no bytes.
class CheckDirectory : public smbtest::PlainMessage {
public:
    explicit CheckDirectory(std::string p = "\\") : PlainMessage(SMB_COM_CHECK_DIRECTORY) { path = std::move(p); }
    int writeBytesWireFormat(std::span<std::uint8_t> dst, int i) override {
        dst[static_cast<std::size_t>(i)] = 4;
        return 1 + writeString(path.value_or(""), dst, i + 1);
    }
};

struct Peer {
    PeerEnv env;
    std::shared_ptr<CifsTransport> transport;
    std::shared_ptr<CifsSession> session;

    Peer(const char* variable, bool notUseExtend, const std::string& key) : env(PeerEnv::require(variable)) {
        const int direct = env.port("PORT");
        const int netbios = env.port("NBSS_PORT");
        CifsTransport::setPortMap([=](int p) { return p == 445 ? direct : p == 139 ? netbios : p; });
        auto auth = std::make_shared<NtlmPasswordAuthentication>(env.get("WORKGROUP"), env.get("USER"),
                                                                 env.get("PASSWORD"), notUseExtend, key);
        transport = CifsTransport::getSmbTransport(rivorido::UniAddress::getByName(env.get("HOST")), 0, key);
        session = transport->getSmbSession(auth);
    }
    std::shared_ptr<CifsTree> tree(std::optional<std::string> share, std::optional<std::string> service = std::nullopt) {
        return session->getSmbTree(std::move(share), std::move(service));
    }
    void checkDirectory(CifsTree& tree, const std::string& path = "\\") {
        CheckDirectory request(path);
        smbtest::PlainMessage answer;
        tree.send(request, &answer);
    }
};

TEST(SambaTree, DiskAndIpcSharesTakeTheServiceTheServerNames) {
    Peer peer("BH_PEER_SAMBA_ENV", false, "tree-services");
    auto disk = peer.tree(peer.env.get("SHARE"));
    auto ipc = peer.tree(std::nullopt, std::string("IPC"));
    ASSERT_NO_THROW(disk->treeConnect(nullptr, nullptr)) << peer.env.logs();
    ASSERT_NO_THROW(ipc->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_EQ(disk->getService(), "A:");
    EXPECT_EQ(disk->getService0(), "?????");
    EXPECT_EQ(ipc->getService(), "IPC");
    EXPECT_NE(disk->tid.load(), 0);
    EXPECT_NE(ipc->tid.load(), 0);
    EXPECT_NE(disk->tid.load(), ipc->tid.load());
    EXPECT_GT(ipc->tree_num.load(), disk->tree_num.load());
    EXPECT_FALSE(disk->inDfs.load());
    // The disk share takes a path request; the IPC share does not get one.
    ASSERT_NO_THROW(peer.checkDirectory(*disk)) << peer.env.logs();
    EXPECT_THROW(peer.checkDirectory(*ipc), CifsException);
    peer.session->logoff(false);
    EXPECT_EQ(disk->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    EXPECT_EQ(ipc->connectionState.load(), CifsTree::STATE_DISCONNECTED);
}

TEST(SambaTree, UnknownShareFailsAndTheNextTreeConnects) {
    Peer peer("BH_PEER_SAMBA_ENV", false, "tree-unknown");
    auto missing = peer.tree(std::string("NO_SUCH_SHARE"));
    try {
        missing->treeConnect(nullptr, nullptr);
        FAIL() << "connected";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), kBadNetworkName) << e.toString();
    }
    EXPECT_EQ(missing->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    auto disk = peer.tree(peer.env.get("SHARE"));
    ASSERT_NO_THROW(disk->treeConnect(nullptr, nullptr)) << peer.env.logs();
    ASSERT_NO_THROW(peer.checkDirectory(*disk)) << peer.env.logs();
}

TEST(SambaTree, RequestChainedBehindTheTreeConnectIsAnsweredWithIt) {
    Peer peer("BH_PEER_SAMBA_ENV", false, "tree-chained");
    // The session first, so that the tree connect is not itself chained behind the setup.
    ASSERT_NO_THROW(peer.tree(std::nullopt)->treeConnect(nullptr, nullptr)) << peer.env.logs();
    auto disk = peer.tree(peer.env.get("SHARE"));
    CheckDirectory request("\\");
    smbtest::PlainMessage answer;
    ASSERT_NO_THROW(disk->send(request, &answer)) << peer.env.logs();
    EXPECT_TRUE(answer.received);  // decoded as the chained part of the tree connect answer
    EXPECT_EQ(answer.errorCode, 0);
    EXPECT_EQ(disk->connectionState.load(), CifsTree::STATE_CONNECTED);
    // A missing folder fails alone; the tree stays connected.
    EXPECT_THROW(peer.checkDirectory(*disk, "\\no such folder"), CifsException);
    EXPECT_EQ(disk->connectionState.load(), CifsTree::STATE_CONNECTED);
}

TEST(SambaTree, TreeTheServerDroppedIsDisconnectedAndReconnects) {
    Peer peer("BH_PEER_SAMBA_ENV", false, "tree-dropped");
    auto disk = peer.tree(peer.env.get("SHARE"));
    ASSERT_NO_THROW(disk->treeConnect(nullptr, nullptr)) << peer.env.logs();
    const int num = disk->tree_num.load();

    // The server forgets the tree behind the tree's back.
    {
        rivorido::CifsCmdTreeDisconnect drop;
        drop.tid = disk->tid.load();
        peer.session->send(drop, nullptr);
    }
    try {
        peer.checkDirectory(*disk);
        FAIL() << "the server still knew the tree";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), kNameDeleted) << e.toString();
    }
    EXPECT_EQ(disk->connectionState.load(), CifsTree::STATE_DISCONNECTED);

    ASSERT_NO_THROW(peer.checkDirectory(*disk)) << peer.env.logs();
    EXPECT_EQ(disk->connectionState.load(), CifsTree::STATE_CONNECTED);
    EXPECT_GT(disk->tree_num.load(), num);

    // An orderly disconnect: the server forgets the tid, the next request connects again.
    const int tid = disk->tid.load();
    disk->treeDisconnect(false);
    {
        CheckDirectory stale("\\");
        stale.tid = tid;
        smbtest::PlainMessage answer;
        try {
            peer.session->send(stale, &answer);
            FAIL() << "the disconnected tid still works";
        } catch (const CifsException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), kNameDeleted) << e.toString();
        }
    }
    ASSERT_NO_THROW(peer.checkDirectory(*disk)) << peer.env.logs();
}

TEST(SambaTreeDfs, DfsRootShareRewritesPaths) {
    Peer peer("BH_PEER_SAMBA_TREE_DFS_ENV", false, "tree-dfs");
    auto root = peer.tree(peer.env.get("DFS_SHARE"));
    ASSERT_NO_THROW(root->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_TRUE(root->inDfs.load());
    // "\" becomes "\<host>\DFS\" with the DFS flag, which the server resolves to the root.
    CheckDirectory request("\\");
    smbtest::PlainMessage answer;
    ASSERT_NO_THROW(root->send(request, &answer)) << peer.env.logs();
    EXPECT_EQ(request.path.value_or(""), "\\" + peer.env.get("HOST") + "\\DFS\\");
    EXPECT_NE(request.flags2 & ServerMessageBlock::FLAGS2_RESOLVE_PATHS_IN_DFS, 0);

    auto plain = peer.tree(peer.env.get("SHARE"));
    ASSERT_NO_THROW(plain->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_FALSE(plain->inDfs.load());
    root->treeDisconnect(false);
    EXPECT_FALSE(root->inDfs.load());
}

}  // namespace
