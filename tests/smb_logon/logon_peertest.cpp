// The connection side of the SMB1 engine against Samba: name resolution of the server's
// address, the connection on the direct and the NetBIOS port, the negotiation of "NT LM 0.12",
// the logon with saved credentials (NTLMSSP with NTLMv2 by default; the non-extended NTLM
// responses where the server permits NTLMv1), a share connected and the session logged off.
// The loopback peers listen on ports chosen at their start, so the engine's 445 and 139 are
// mapped onto them; the namespace peer listens on the real ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "smb/status/CifsAuthException.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/dfs/Dfs.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/SigningDigest.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "smb/cmd/Trans2GetDfsReferral.hpp"
#include "smb/cmd/Trans2GetDfsReferralResponse.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/peers/PeerEnv.hpp"

namespace {

using bhpeer::PeerEnv;
using rivorido::CifsAuthException;
using rivorido::CifsCmdConstants;
using rivorido::CifsException;
using rivorido::CifsSession;
using rivorido::CifsTransport;
using rivorido::CifsTree;
using rivorido::NtlmPasswordAuthentication;
using rivorido::UniAddress;

struct Peer {
    PeerEnv env;
    explicit Peer(const char* variable) : env(PeerEnv::require(variable)) {}

    // The engine's ports onto the peer's (loopback); the namespace peer needs none.
    void mapPorts() const {
        if (env.value("MODE") != "loopback") return;
        const int direct = env.port("PORT");
        const int netbios = env.port("NBSS_PORT");
        CifsTransport::setPortMap([=](int p) { return p == 445 ? direct : p == 139 ? netbios : p; });
    }
    std::shared_ptr<NtlmPasswordAuthentication> credential(bool notUseExtend, const std::string& key,
                                                           std::optional<std::string> password = std::nullopt) const {
        return std::make_shared<NtlmPasswordAuthentication>(env.get("WORKGROUP"), env.get("USER"),
                                                            password ? *password : env.get("PASSWORD"), notUseExtend,
                                                            key);
    }
    UniAddress address() const { return UniAddress::getByName(env.get("HOST")); }
};

// Lines of the server's logs (every file under LOG_DIR) that hold all the given texts.
int logLines(const PeerEnv& env, const std::vector<std::string>& texts) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(env.get("LOG_DIR"))) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            bool all = true;
            for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
            n += all ? 1 : 0;
        }
    }
    return n;
}

// Logs on, connects the share, checks what a connected tree and session look like, logs off.
void logOnAndOff(const Peer& peer, const std::shared_ptr<CifsTransport>& t,
                 const std::shared_ptr<NtlmPasswordAuthentication>& auth) {
    const std::shared_ptr<CifsSession> session = t->getSmbSession(auth);
    const std::shared_ptr<CifsTree> tree = session->getSmbTree(peer.env.get("SHARE"), std::nullopt);
    ASSERT_NO_THROW(tree->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
    EXPECT_EQ(tree->getService(), "A:");
    EXPECT_NE(tree->tid.load(), 0);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
    EXPECT_NE(session->uid.load(), 0);
    EXPECT_NE(session->nativeLanMan().find("Samba"), std::string::npos) << session->nativeLanMan();
    EXPECT_EQ(t->tconHostName(), peer.env.get("HOST"));

    session->logoff(false);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    EXPECT_EQ(session->uid.load(), 0);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);

    // Logged off, not disconnected: the next request sets the session up again.
    ASSERT_NO_THROW(tree->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
    session->logoff(false);
}

void expectLogonFailure(const std::shared_ptr<CifsTransport>& t, const std::shared_ptr<NtlmPasswordAuthentication>& bad,
                        const std::string& share) {
    const std::shared_ptr<CifsSession> session = t->getSmbSession(bad);
    const std::shared_ptr<CifsTree> tree = session->getSmbTree(share, std::nullopt);
    try {
        tree->treeConnect(nullptr, nullptr);
        FAIL() << "a wrong password logged on";
    } catch (const CifsAuthException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC000006Du) << e.toString();
        EXPECT_EQ(e.getMessage().value_or(""), "Logon failure: unknown user name or bad password.");
    }
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
}

// ---- the default loopback peer

TEST(SambaLogon, NtlmsspLogonOnTheDirectPortConnectsTheShareAndLogsOff) {
    const Peer peer("BH_PEER_SAMBA_ENV");
    peer.mapPorts();
    const auto auth = peer.credential(false, "Saved-1");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());
    ASSERT_TRUE(t->hasCapability(CifsCmdConstants::CAP_EXTENDED_SECURITY)) << peer.env.logs();

    // Port 0 is 445 and stays 0; the answer is NT LM 0.12 with extended security.
    EXPECT_EQ(t->port.load(), 0);
    const rivorido::ServerData server = t->server();
    EXPECT_EQ(server.security, CifsCmdConstants::SECURITY_USER);
    EXPECT_TRUE(server.encryptedPasswords);
    EXPECT_NE(server.guid, (std::array<std::uint8_t, 16>{}));
    EXPECT_TRUE(server.encryptionKey.empty());
    EXPECT_EQ(server.oemDomainName, "");
    EXPECT_EQ(t->flags2.load(), 0xC803);  // signing neither required nor preferred
    EXPECT_EQ(t->maxMpxCount.load(), 10);
    EXPECT_EQ(t->snd_buf_size.load(), 16644);
    EXPECT_TRUE(t->useUnicode.load());

    logOnAndOff(peer, t, auth);
}

TEST(SambaLogon, WrongPasswordIsALogonFailure) {
    const Peer peer("BH_PEER_SAMBA_ENV");
    peer.mapPorts();
    const auto bad = peer.credential(false, "Saved-1", std::string("not-the-password"));
    expectLogonFailure(CifsTransport::getSmbTransport(peer.address(), 0, bad->getServerID()), bad,
                       peer.env.get("SHARE"));
    // The same transport still logs the right credential on.
    const auto good = peer.credential(false, "Saved-1");
    logOnAndOff(peer, CifsTransport::getSmbTransport(peer.address(), 0, good->getServerID()), good);
}

TEST(SambaLogon, NetbiosPortSessionCarriesTheLogon) {
    const Peer peer("BH_PEER_SAMBA_ENV");
    peer.mapPorts();
    const auto auth = peer.credential(false, "Saved-139");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 139, auth->getServerID());
    logOnAndOff(peer, t, auth);
    EXPECT_EQ(t->port.load(), 139);
    // A later request for 445 finds the transport on 139; one for 139 does not find one on 445.
    EXPECT_EQ(CifsTransport::getSmbTransport(peer.address(), 445, auth->getServerID()), t);
}

TEST(SambaLogon, RefusedDirectPortFallsBackToTheNetbiosPort) {
    const Peer peer("BH_PEER_SAMBA_ENV");
    // 445 goes nowhere (a port nothing listens on), 139 reaches the peer.
    const int netbios = peer.env.port("NBSS_PORT");
    CifsTransport::setPortMap([=](int p) { return p == 445 ? 1 : p == 139 ? netbios : p; });
    const auto auth = peer.credential(false, "Saved-fallback");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());
    logOnAndOff(peer, t, auth);
    EXPECT_EQ(t->port.load(), 139);
}

TEST(SambaLogon, PoolKeepsOneTransportPerServerAndConnectionKey) {
    const Peer peer("BH_PEER_SAMBA_ENV");
    peer.mapPorts();
    const auto a = peer.credential(false, "Office");
    const auto b = peer.credential(false, "Home");
    const auto t1 = CifsTransport::getSmbTransport(peer.address(), 0, a->getServerID());
    const auto t2 = CifsTransport::getSmbTransport(peer.address(), 0, b->getServerID());
    EXPECT_NE(t1, t2);
    EXPECT_EQ(CifsTransport::getSmbTransport(peer.address(), 0, std::string("OFFICE")), t1);
    logOnAndOff(peer, t1, a);
    logOnAndOff(peer, t2, b);
    // Equal credentials share a session on a transport, whatever object carries them.
    EXPECT_EQ(t1->getSmbSession(a), t1->getSmbSession(peer.credential(false, "Office")));
    {
        auto& pool = CifsCmdConstants::CONNECTIONS();
        cls::Synchronized hold(pool.monitor);
        EXPECT_EQ(pool.items.front(), t2);  // the newest first
        EXPECT_EQ(pool.items.size(), 2u);
    }
}

// ---- NTLMv1 permitted: the non-extended logon with LM and NTLM responses

TEST(SambaLogonNtlmV1, NonExtendedLogonWithNtlmResponses) {
    const Peer peer("BH_PEER_SAMBA_NTLMV1_ENV");
    peer.mapPorts();
    const std::vector<std::string> v1ok = {"with [NTLMv1] status [NT_STATUS_OK]"};
    const int before = logLines(peer.env, v1ok);
    const auto auth = peer.credential(true, "Saved-v1");
    ASSERT_EQ(auth->getLmCompatibility(), 1);
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());
    // The credential's choice reaches the negotiate request before the first connect.
    const std::shared_ptr<CifsSession> session = t->getSmbSession(auth);
    EXPECT_EQ(t->negotiateFlags2(), 0xC003);
    ASSERT_FALSE(t->hasCapability(CifsCmdConstants::CAP_EXTENDED_SECURITY)) << peer.env.logs();
    const rivorido::ServerData server = t->server();
    EXPECT_EQ(server.encryptionKeyLength, 8);
    EXPECT_EQ(server.encryptionKey.size(), 8u);
    EXPECT_EQ(server.oemDomainName, peer.env.get("WORKGROUP"));
    logOnAndOff(peer, t, auth);
    // The server's own account of the two logons: NTLM (v1) responses.
    EXPECT_EQ(logLines(peer.env, v1ok), before + 2) << peer.env.logs();

    const auto bad = peer.credential(true, "Saved-v1-bad", std::string("not-the-password"));
    expectLogonFailure(CifsTransport::getSmbTransport(peer.address(), 0, bad->getServerID()), bad,
                       peer.env.get("SHARE"));
}

TEST(SambaLogonNtlmV1, ExtendedLogonSendsNtlmV2) {
    const Peer peer("BH_PEER_SAMBA_NTLMV1_ENV");
    peer.mapPorts();
    const std::vector<std::string> v2ok = {"with [NTLMv2] status [NT_STATUS_OK]"};
    const int before = logLines(peer.env, v2ok);
    const auto auth = peer.credential(false, "Saved-v2");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());
    logOnAndOff(peer, t, auth);
    EXPECT_EQ(logLines(peer.env, v2ok), before + 2) << peer.env.logs();
}

// ---- a DFS root: referrals, and a path not covered followed to its referral

// CHECK_DIRECTORY: a request with a path.
class CheckDirectory : public rivorido::ServerMessageBlock {
public:
    explicit CheckDirectory(std::string p) {
        command = SMB_COM_CHECK_DIRECTORY;
        path = std::move(p);
    }
    int writeParameterWordsWireFormat(Bytes, int) override { return 0; }
    int writeBytesWireFormat(Bytes dst, int i) override {
        dst[static_cast<std::size_t>(i)] = 0x04;
        return 1 + writeString(*path, dst, i + 1);
    }
    int readParameterWordsWireFormat(CBytes, int) override { return 0; }
    int readBytesWireFormat(CBytes, int) override { return 0; }
};

TEST(SambaLogonDfs, ReferralsAndAPathNotCovered) {
    const Peer peer("BH_PEER_SAMBA_LOGON_DFS_ENV");
    peer.mapPorts();
    const std::string host = peer.env.get("HOST");
    const std::string dfs = peer.env.get("DFS_SHARE");
    const std::string link = peer.env.get("DFS_LINK");
    const auto auth = peer.credential(false, "Saved-dfs");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());

    const std::string linkPath = "\\" + host + "\\" + dfs + "\\" + link;
    std::optional<rivorido::DfsReferral> ring;
    ASSERT_NO_THROW(ring = t->getDfsReferrals(auth, linkPath, 0)) << peer.env.logs();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->server(), host);
    EXPECT_EQ(ring->share(), peer.env.get("SHARE"));
    EXPECT_EQ(ring->path(), "");
    EXPECT_TRUE(ring->next().sameAs(*ring));
    EXPECT_EQ(ring->pathConsumed(), static_cast<int>(linkPath.size()));

    // A request below the link on the DFS share: the server says the path is not covered, the
    // engine asks for the referral, caches it and throws it.
    const auto tree = t->getSmbSession(auth)->getSmbTree(dfs, std::nullopt);
    // Connected first, as the file layer does: only then does the tree know the share is in DFS.
    tree->treeConnect(nullptr, nullptr);
    EXPECT_TRUE(tree->inDfs.load());
    CheckDirectory request("\\" + link);
    rivorido::CifsComBlankResponse response;
    try {
        tree->send(request, &response);
        FAIL() << "no referral";
    } catch (const rivorido::DfsReferral& dr) {
        EXPECT_EQ(dr.server(), host);
        EXPECT_EQ(dr.share(), peer.env.get("SHARE"));
        // What is left of the consumed part after server and share.
        EXPECT_EQ(dr.pathConsumed(), static_cast<int>(link.size()) + 1);
    }
    std::string key = linkPath;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(rivorido::CifsFile::dfs().cachedReferral(key)) << key;
}

// ---- signing required, large buffers

TEST(SambaLogonSigning, SignedNtlmsspSessionCarriesSeveralRequests) {
    const Peer peer("BH_PEER_SAMBA_STRICT_ENV");
    peer.mapPorts();
    const auto auth = peer.credential(false, "Saved-signed");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());
    t->connect();
    EXPECT_TRUE(t->server().signaturesRequired);
    EXPECT_EQ(t->flags2.load() & CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES,
              CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES);
    const std::shared_ptr<CifsSession> session = t->getSmbSession(auth);
    // Another credential's choice keeps the negotiated signing bit.
    EXPECT_EQ(t->flags2.load() & CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES,
              CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES);
    // Samba drops a connection whose signature fails, and ours refuse theirs: every step
    // below proves both directions.
    const auto share = session->getSmbTree(peer.env.get("SHARE"), std::nullopt);
    ASSERT_NO_THROW(share->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_NE(t->getDigest(), nullptr);
    const auto ipc = session->getSmbTree(std::nullopt, std::nullopt);
    ASSERT_NO_THROW(ipc->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_EQ(ipc->getService(), "IPC");
    share->treeDisconnect(false);
    ASSERT_NO_THROW(share->treeConnect(nullptr, nullptr)) << peer.env.logs();
    session->logoff(false);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
}

// A transaction too large for one message goes out as a primary and secondaries, each taking
// two sequence numbers as Samba counts them (with one for the secondaries Samba finds the
// second one out of step and drops the connection). The interim answer to the primary and the
// final answer are both verified, and the tree connect behind the transaction proves the count.
TEST(SambaLogonSigning, SignedTransactionWithThreeSecondariesKeepsTheSequence) {
    const Peer peer("BH_PEER_SAMBA_LOGON_SIGNED_DFS_ENV");
    peer.mapPorts();
    const auto auth = peer.credential(false, "Saved-signed-trans");
    const auto t = std::make_shared<CifsTransport>(peer.address(), 0, std::nullopt, 0, std::nullopt);
    const std::shared_ptr<CifsSession> session = t->getSmbSession(auth);
    const auto ipc = session->getSmbTree(std::nullopt, std::nullopt);
    ASSERT_NO_THROW(ipc->treeConnect(nullptr, nullptr)) << peer.env.logs();
    const auto digest = std::dynamic_pointer_cast<rivorido::SigningDigest>(t->getDigest());
    ASSERT_NE(digest, nullptr);

    const std::string host = peer.env.get("HOST");
    const std::string path = "\\" + host + "\\" + peer.env.get("DFS_SHARE") + "\\" + peer.env.get("DFS_LINK");
    // Messages so small that the referral request needs a primary and three secondaries.
    auto secondariesAt = [&](int size) {
        rivorido::Trans2GetDfsReferral probe(path);
        rivorido::Trans2GetDfsReferralResponse probeResponse;
        probe.maxBufferSize = size;
        probe.useUnicode = t->useUnicode.load();
        rivorido::BufferCache::getBuffers(probe, probeResponse);
        int n = 0;
        for (probe.nextElement(); probe.hasMoreElements(); probe.nextElement()) ++n;
        rivorido::BufferCache::releaseBuffer(std::move(probe.txn_buf));
        rivorido::BufferCache::releaseBuffer(std::move(probeResponse.txn_buf));
        return n;
    };
    int size = 200;
    while (size > 60 && secondariesAt(size) < 3) --size;
    ASSERT_EQ(secondariesAt(size), 3);
    const int negotiated = t->snd_buf_size.load();
    t->snd_buf_size = size;

    const int before = digest->getSignSequence();
    rivorido::Trans2GetDfsReferral request(path);
    rivorido::Trans2GetDfsReferralResponse response;
    ASSERT_NO_THROW(ipc->send(request, &response)) << peer.env.logs();
    EXPECT_FALSE(response.verifyFailed);
    ASSERT_GE(response.numReferrals, 1);
    EXPECT_EQ(digest->getSignSequence() - before, 2 * (1 + 3));

    t->snd_buf_size = negotiated;
    const auto share = session->getSmbTree(peer.env.get("SHARE"), std::nullopt);
    ASSERT_NO_THROW(share->treeConnect(nullptr, nullptr)) << peer.env.logs();
    EXPECT_EQ(share->connectionState.load(), CifsTree::STATE_CONNECTED);
    session->logoff(false);
}

// Samba 4.17 answers a signed non-extended (NTLMv1) logon without signatures (smbclient gets
// "BAD SIG" on the same road): once the 40-byte key is installed, such answers are refused.
TEST(SambaLogonSigning, NonExtendedSigningRefusesUnsignedAnswers) {
    const Peer peer("BH_PEER_SAMBA_LOGON_SIGNED_V1_ENV");
    peer.mapPorts();
    const auto auth = peer.credential(true, "Saved-signed-v1");
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID());
    const std::shared_ptr<CifsSession> session = t->getSmbSession(auth);
    ASSERT_FALSE(t->hasCapability(CifsCmdConstants::CAP_EXTENDED_SECURITY)) << peer.env.logs();
    EXPECT_EQ(t->flags2.load() & CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES,
              CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES);
    // The tree connect rides behind the setup, whose answer is not yet checked.
    const auto share = session->getSmbTree(peer.env.get("SHARE"), std::nullopt);
    ASSERT_NO_THROW(share->treeConnect(nullptr, nullptr)) << peer.env.logs();
    const auto digest = std::dynamic_pointer_cast<rivorido::SigningDigest>(t->getDigest());
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(digest->keyLength(), 40u);
    try {
        session->getSmbTree(std::nullopt, std::nullopt)->treeConnect(nullptr, nullptr);
        FAIL() << "an unsigned answer was accepted";
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Signature verification failed.");
    }

    // An LMv2 credential on a non-extended transport cannot sign: refused before anything goes.
    const auto v2 = std::make_shared<NtlmPasswordAuthentication>(std::string("OTHER"), peer.env.get("USER"),
                                                                 peer.env.get("PASSWORD"), false);
    const auto fresh = std::make_shared<CifsTransport>(peer.address(), 0, std::nullopt, 0, std::nullopt);
    fresh->getSmbSession(auth);
    fresh->connect();
    const std::shared_ptr<CifsSession> refused = fresh->getSmbSession(v2);
    try {
        refused->getSmbTree(peer.env.get("SHARE"), std::nullopt)->treeConnect(nullptr, nullptr);
        FAIL() << "an LMv2 credential signed";
    } catch (const CifsException& e) {
        EXPECT_NE(e.getMessage().value_or("").find("NTLMv2"), std::string::npos) << e.toString();
    }
    EXPECT_EQ(refused->connectionState.load(), CifsSession::STATE_IDLE);
}

// ---- the namespace peer: the real ports 445 and 139, no mapping

TEST(SambaLogonNamespace, RealPortsDirectAndNetbios) {
    const Peer peer("BH_PEER_SAMBA_NETNS_ENV");
    peer.env.enterNamespace();
    const auto auth = peer.credential(false, "Saved-ns");
    logOnAndOff(peer, CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID()), auth);
    const auto t139 = CifsTransport::getSmbTransport(peer.address(), 139, std::string("Saved-ns-139"));
    EXPECT_NE(t139, CifsTransport::getSmbTransport(peer.address(), 0, auth->getServerID()));
    logOnAndOff(peer, t139, peer.credential(false, "Saved-ns-139"));
    EXPECT_EQ(t139->port.load(), 139);
}

}  // namespace
