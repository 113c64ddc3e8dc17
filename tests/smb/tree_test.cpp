// Trees over a real SMB1 transport and session, against a scripted server on 127.0.0.1: the
// lazy connect (chained behind the session setup, or carrying a request chained behind it),
// service types and the filter of non-disk shares, the DFS path rewrite, disconnects (asked
// for, and after the share was deleted), failed connects, two threads connecting one tree,
// share-level passwords, and a signed session whose server checks every signature.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/InetAddress.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/smb/smb_fixture_server.hpp"
#include "tests/smb/smb_wire_helpers.hpp"

namespace {

using rivorido::CifsException;
using rivorido::CifsSession;
using rivorido::CifsTransport;
using rivorido::CifsTree;
using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerMessageBlock;
using smbfixture::Bytes;

constexpr std::uint32_t kNameDeleted = 0xC00000C9u;
constexpr std::uint32_t kBadNetworkName = 0xC00000CCu;
const Bytes kChallenge = {1, 2, 3, 4, 5, 6, 7, 8};

int u16(const Bytes& m, std::size_t at) { return at + 1 < m.size() ? m[at] | (m[at + 1] << 8) : -1; }

// ASCII text of a UTF-16LE or OEM string at `at` (aligned from the header start); `at` moves
// past its terminator.
std::string readText(const Bytes& m, std::size_t& at, bool unicode) {
    std::string s;
    if (unicode) {
        if (at & 1) ++at;
        while (at + 1 < m.size() && (m[at] || m[at + 1])) {
            s += static_cast<char>(m[at]);
            at += 2;
        }
        at += 2;
    } else {
        while (at < m.size() && m[at]) s += static_cast<char>(m[at++]);
        ++at;
    }
    return s;
}

// The SMB1 signature of `m` for `seq` under `key`, computed with OpenSSL's MD5.
Bytes mac(const Bytes& key, Bytes m, std::uint32_t seq) {
    for (int i = 0; i < 8; ++i) m[static_cast<std::size_t>(14 + i)] = i < 4 ? static_cast<std::uint8_t>(seq >> (8 * i)) : 0;
    Bytes all = key;
    all.insert(all.end(), m.begin(), m.end());
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(all.data(), all.size(), out.data(), &n, EVP_md5(), nullptr);
    out.resize(8);
    return out;
}

// One request the server saw (a chained tree connect counts as its own entry).
struct Seen {
    int command = -1;
    int tid = 0;
    int uid = 0;
    int mid = 0;
    int flags2 = 0;
    int andxCommand = 0xFF;
    std::string path;
    std::string service;
    Bytes password;
    bool signatureGood = false;  // only when the server signs
};

// The scripted server: NEGOTIATE without extended security, SESSION_SETUP (with a chained tree
// connect), TREE_CONNECT (with a chained request), and a plain answer to everything else.
class Smb {
public:
    explicit Smb(int securityMode = 0x03, Bytes signingKey = {})
        : securityMode(securityMode), signingKey(std::move(signingKey)) {
        server_ = std::make_unique<smbfixture::Server>([this](smbfixture::Peer& p, int) { serve(p); });
    }
    ~Smb() = default;

    int port() const { return server_->port(); }

    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }
    std::vector<Seen> seen(int command) const {
        std::vector<Seen> out;
        for (const Seen& s : seen()) {
            if (s.command == command) out.push_back(s);
        }
        return out;
    }
    // Bounded wait for requests that are not answered (tree disconnect, logoff).
    bool waitFor(int command, std::size_t count) const {
        for (int i = 0; i < 1000; ++i) {
            if (seen(command).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    const int securityMode;
    std::atomic<bool> inDfs{false};
    std::atomic<int> failTreeConnects{0};    // so many tree connects fail with kBadNetworkName
    std::atomic<int> treeConnectDelayMs{0};
    std::atomic<std::uint32_t> nextStatus{0};  // the status of the next plain answer
    std::atomic<int> nextTid{0x100};
    std::atomic<bool> zeroTid{false};
    // Signing: the MAC key the logon will produce; the server checks each request from the
    // session setup on and signs its answers. corruptNext flips a byte of the next plain answer
    // after signing it.
    const Bytes signingKey;
    std::atomic<bool> corruptNext{false};

private:
    void record(const Seen& s) {
        std::lock_guard<std::mutex> g(m_);
        seen_.push_back(s);
    }

    // The sequence number of `m`: checked once signing runs; its answer takes the next one.
    void checkSignature(const Bytes& m, Seen& s) {
        if (signingKey.empty()) return;
        if (smbfixture::commandOf(m) == 0x73) signing_ = true;
        if (!signing_) return;
        s.signatureGood = mac(signingKey, m, seq_) == Bytes(m.begin() + 14, m.begin() + 22);
        replySeq_ = seq_ + 1;
        seq_ += 2;
    }
    void send(smbfixture::Peer& peer, Bytes reply, bool corrupt = false) {
        if (signing_) {
            const Bytes sig = mac(signingKey, reply, replySeq_);
            std::copy(sig.begin(), sig.end(), reply.begin() + 14);
            if (corrupt) reply.back() ^= 0x01;
        }
        peer.sendMessage(reply);
    }

    Bytes negotiateReply(const Bytes& req) {
        smbtest::Frame f(0x72, 0, 0x98, 0xC803, 0, 0, 0, smbfixture::midOf(req));
        f.u8(17).u16(0).u8(securityMode).u16(50).u16(1).u32(16644).u32(65536).u32(0).u32(0x105C);
        f.u32(0).u32(0).u16(0).u8(8);
        f.u16(8).raw(kChallenge);
        return f.b;
    }

    // A tree connect at `at` (its word count) of `m`: recorded; true when it is accepted.
    // `tid` receives the new tree's identifier.
    bool treeConnect(const Bytes& m, std::size_t at, Seen s, int& tid) {
        s.command = 0x75;
        s.andxCommand = m[at + 1];
        const int pwLen = u16(m, at + 7);
        std::size_t p = at + 1 + m[at] * 2 + 2;
        s.password.assign(m.begin() + static_cast<std::ptrdiff_t>(p), m.begin() + static_cast<std::ptrdiff_t>(p + pwLen));
        p += static_cast<std::size_t>(pwLen);
        s.path = readText(m, p, (s.flags2 & 0x8000) != 0);
        s.service = readText(m, p, false);
        record(s);
        if (treeConnectDelayMs.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(treeConnectDelayMs.load()));
        if (failTreeConnects.load() > 0) {
            --failTreeConnects;
            return false;
        }
        tid = zeroTid.load() ? 0 : nextTid++;
        return true;
    }

    // The tree connect answer's body: 3 words and the service.
    void treeConnectBody(smbtest::Frame& f, const std::string& path, int andxCommand, int andxOffset) {
        const bool ipc = path.size() >= 4 && path.substr(path.size() - 4) == "IPC$";
        f.u8(3).u8(andxCommand).u8(0).u16(andxOffset).u16(0x0001 | (inDfs.load() ? 0x0002 : 0));
        const std::string service = ipc ? "IPC" : "A:";
        f.u16(static_cast<int>(service.size() + 1));
        for (char c : service) f.u8(c);
        f.u8(0);
    }

    Seen header(const Bytes& m) {
        Seen s;
        s.command = smbfixture::commandOf(m);
        s.tid = u16(m, 24);
        s.uid = u16(m, 28);
        s.mid = smbfixture::midOf(m);
        s.flags2 = u16(m, 10);
        return s;
    }

    void serve(smbfixture::Peer& peer) {
        for (;;) {
            std::optional<Bytes> in = peer.readMessage();
            if (!in || in->size() < 33) return;
            const Bytes& m = *in;
            Seen s = header(m);
            checkSignature(m, s);
            switch (s.command) {
                case 0x72:
                    record(s);
                    peer.sendMessage(negotiateReply(m));  // never signed
                    break;
                case 0x73: {
                    s.andxCommand = m[33];
                    record(s);
                    int tid = 0;
                    bool tcOk = true;
                    std::string tcPath;
                    if (m[33] == 0x75) {
                        const std::size_t at = static_cast<std::size_t>(u16(m, 35));
                        Seen chained = header(m);
                        chained.signatureGood = s.signatureGood;
                        tcOk = treeConnect(m, at, chained, tid);
                        tcPath = seen(0x75).back().path;
                    }
                    const std::uint32_t status = tcOk ? 0 : kBadNetworkName;
                    smbtest::Frame f(0x73, status, 0x98, 0xC803, tid, 0, 100, s.mid);
                    if (!tcOk) {
                        f.u8(0).u16(0);
                        send(peer, f.b);
                        break;
                    }
                    // Bytes start at 32 + 7 + 2 = 41: one alignment byte for UTF-16.
                    Bytes bytes = {0};
                    for (const char* t : {"Unix", "Samba", "WORKGROUP"}) {
                        for (const char* c = t; *c; ++c) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(*c), 0});
                        bytes.insert(bytes.end(), {0, 0});
                    }
                    const bool chained = m[33] == 0x75;
                    const int next = 32 + 7 + 2 + static_cast<int>(bytes.size());
                    f.u8(3).u8(chained ? 0x75 : 0xFF).u8(0).u16(chained ? next : 0).u16(0);
                    f.u16(static_cast<int>(bytes.size())).raw(bytes);
                    if (chained) treeConnectBody(f, tcPath, 0xFF, 0);
                    send(peer, f.b);
                    break;
                }
                case 0x75: {
                    int tid = 0;
                    const bool ok = treeConnect(m, 32, s, tid);
                    smbtest::Frame f(0x75, ok ? 0 : kBadNetworkName, 0x98, 0xC803, tid, 0, 100, s.mid);
                    if (!ok) {
                        f.u8(0).u16(0);
                        send(peer, f.b);
                        break;
                    }
                    const int chained = m[33];
                    if (chained == 0x10) {
                        // Answer the chained CHECK_DIRECTORY in the same message.
                        Seen c = s;
                        c.command = 0x10;
                        c.tid = tid;
                        record(c);
                        const int next = 32 + 7 + 2 + 3;
                        treeConnectBody(f, seen(0x75).back().path, 0x10, next);
                        f.u8(0).u16(0);
                    } else {
                        treeConnectBody(f, seen(0x75).back().path, 0xFF, 0);
                    }
                    send(peer, f.b);
                    break;
                }
                default: {
                    const std::size_t bytesAt = 33 + static_cast<std::size_t>(m[32]) * 2 + 2;
                    if (s.command == 0x10 && bytesAt + 1 < m.size() && m[bytesAt] == 4) {
                        std::size_t p = bytesAt + 1;
                        s.path = readText(m, p, (s.flags2 & 0x8000) != 0);
                    }
                    record(s);
                    const std::uint32_t status = nextStatus.exchange(0);
                    smbtest::Frame f(s.command, status, 0x98, 0xC803, s.tid, 0, 100, s.mid);
                    f.u8(0).u16(static_cast<int>(echoData(m).size())).raw(echoData(m));
                    send(peer, f.b, corruptNext.exchange(false));
                    break;
                }
            }
        }
    }

    // What an ECHO carried comes back; other commands get no bytes.
    static Bytes echoData(const Bytes& m) {
        return smbfixture::commandOf(m) == ServerMessageBlock::SMB_COM_ECHO ? smbfixture::bytesOf(m) : Bytes{};
    }

    bool signing_ = false;
    std::uint32_t seq_ = 0;
    std::uint32_t replySeq_ = 0;
    mutable std::mutex m_;
    std::vector<Seen> seen_;
    std::unique_ptr<smbfixture::Server> server_;
};

// CHECK_DIRECTORY with a path: a request the tree may rewrite and a tree connect may carry.
class CheckDirectory : public smbtest::PlainMessage {
public:
    explicit CheckDirectory(std::string p = "\\dir") : PlainMessage(SMB_COM_CHECK_DIRECTORY) { path = std::move(p); }
    int writeBytesWireFormat(std::span<std::uint8_t> dst, int i) override {
        dst[static_cast<std::size_t>(i)] = 4;
        return 1 + writeString(path.value_or(""), dst, i + 1);
    }
};

// A transaction whose subcommand the test chooses; only its command and subcommand matter here.
class Trans2 : public rivorido::CifsCmdTransaction {
public:
    explicit Trans2(int sub) {
        command = SMB_COM_TRANSACTION2;
        subCommand = sub;
    }
    int writeSetupWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeParametersWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeDataWireFormat(std::span<std::uint8_t>, int) override { return 0; }
};

struct Client {
    std::shared_ptr<CifsTransport> transport;
    std::shared_ptr<CifsSession> session;

    explicit Client(int port, std::shared_ptr<NtlmPasswordAuthentication> auth = nullptr) {
        if (!auth) {
            auth = std::make_shared<NtlmPasswordAuthentication>(std::string("TESTGRP"), std::string("user"),
                                                                std::string("secret"), true);
        }
        // From the pool, as the file access layer gets it (a port that is neither 445 nor 139
        // is dialled directly).
        transport = CifsTransport::getSmbTransport(
            rivorido::UniAddress(brivex::net::InetAddress::getByName(std::string_view("127.0.0.1"))), port,
            std::nullopt);
        session = transport->getSmbSession(auth);
    }
    ~Client() {
        try {
            transport->disconnect(true);
        } catch (...) {
        }
    }
    std::shared_ptr<CifsTree> tree(const std::string& share, std::optional<std::string> service = std::nullopt) {
        return session->getSmbTree(share, std::move(service));
    }
};

TEST(CifsTree, ServiceShareAndMatching) {
    Client c(1);  // never connected
    struct Case {
        std::optional<std::string> service;
        const char* expected;
    };
    const Case cases[] = {{std::nullopt, "?????"}, {"??", "?????"}, {"???x", "?????"}, {"IPC", "IPC"}, {"A:", "A:"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        CifsTree t(c.session, "share", k.service);
        EXPECT_EQ(t.getShare(), "SHARE");
        EXPECT_EQ(t.getService(), k.expected);
        EXPECT_EQ(t.getService0(), k.expected);
        EXPECT_EQ(t.connectionState.load(), 0);
    }
    CifsTree ipc(c.session, "ipc$", std::string("IPC"));
    EXPECT_TRUE(ipc.matches("IPC$", std::nullopt));
    EXPECT_TRUE(ipc.matches("Ipc$", std::string("ipc")));
    EXPECT_TRUE(ipc.matches("ipc$", std::string("??whatever")));
    EXPECT_FALSE(ipc.matches("ipc$", std::string("A:")));
    EXPECT_FALSE(ipc.matches("other", std::nullopt));
    EXPECT_TRUE(ipc.equals(CifsTree(c.session, "IPC$", std::string("ipc"))));
    EXPECT_EQ(ipc.toString(), "SmbTree[share=IPC$,service=IPC,tid=0,inDfs=false,inDomainDfs=false,connectionState=0]");
}

TEST(CifsTree, FirstRequestConnectsBehindTheSessionSetupAndGetsTheTid) {
    Smb smb;
    Client c(smb.port());
    auto tree = c.tree("share");
    const int serial = CifsTree::peekTreeConnCounter();

    smbtest::PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {'x'});
    smbtest::PlainMessage answer;
    tree->send(echo, &answer);

    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
    EXPECT_EQ(tree->getService(), "A:");
    EXPECT_EQ(tree->tid.load(), 0x100);
    EXPECT_EQ(tree->tree_num.load(), serial);
    EXPECT_EQ(CifsTree::peekTreeConnCounter(), serial + 1);

    const std::vector<Seen> setups = smb.seen(0x73);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].andxCommand, 0x75);  // one frame carried both
    const std::vector<Seen> tcs = smb.seen(0x75);
    ASSERT_EQ(tcs.size(), 1u);
    EXPECT_EQ(tcs[0].path, "\\\\127.0.0.1\\SHARE");
    EXPECT_EQ(tcs[0].service, "?????");
    EXPECT_EQ(tcs[0].password, (Bytes{0}));
    const std::vector<Seen> echoes = smb.seen(ServerMessageBlock::SMB_COM_ECHO);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0].tid, 0x100);
    EXPECT_EQ(echoes[0].uid, 100);

    // Connected: the next request goes straight out.
    smbtest::PlainMessage again(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {'y'});
    tree->send(again, &answer);
    EXPECT_EQ(smb.seen(0x75).size(), 1u);
    EXPECT_EQ(smb.seen(ServerMessageBlock::SMB_COM_ECHO).size(), 2u);
}

TEST(CifsTree, NonDiskSharesTakeOnlyPipeAndHandleCommands) {
    Smb smb;
    Client c(smb.port());
    auto ipc = c.tree("IPC$");
    ipc->treeConnect(nullptr, nullptr);
    ASSERT_EQ(ipc->getService(), "IPC");

    smbtest::PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {});
    try {
        ipc->send(echo, nullptr);
        ADD_FAILURE() << "sent";
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Invalid operation for IPC service" + echo.toString());
    }
    Trans2 find(rivorido::CifsCmdTransaction::TRANS2_FIND_FIRST2);
    try {
        ipc->send(find, nullptr);
        ADD_FAILURE() << "sent";
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Invalid operation for IPC service");
    }
    EXPECT_TRUE(smb.seen(ServerMessageBlock::SMB_COM_ECHO).empty());
    EXPECT_TRUE(smb.seen(ServerMessageBlock::SMB_COM_TRANSACTION2).empty());

    // The file handle commands pass (the server answers whatever comes).
    smbtest::PlainMessage close(ServerMessageBlock::SMB_COM_CLOSE, {0, 0, 0, 0, 0, 0}, {});
    smbtest::PlainMessage closed;
    ipc->send(close, &closed);
    ASSERT_EQ(smb.seen(ServerMessageBlock::SMB_COM_CLOSE).size(), 1u);
    EXPECT_EQ(smb.seen(ServerMessageBlock::SMB_COM_CLOSE)[0].tid, ipc->tid.load());
}

TEST(CifsTree, PathsOfADfsShareAreRewritten) {
    Smb smb;
    smb.inDfs = true;
    Client c(smb.port());
    auto tree = c.tree("data");
    tree->treeConnect(nullptr, nullptr);
    EXPECT_TRUE(tree->inDfs.load());
    CheckDirectory check("\\folder");
    smbtest::PlainMessage answer;
    tree->send(check, &answer);
    const std::vector<Seen> seen = smb.seen(ServerMessageBlock::SMB_COM_CHECK_DIRECTORY);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "\\127.0.0.1\\DATA\\folder");
    EXPECT_NE(seen[0].flags2 & 0x1000, 0);

    // IPC paths stay as they are.
    auto ipc = c.tree("IPC$");
    ipc->treeConnect(nullptr, nullptr);
    ASSERT_TRUE(ipc->inDfs.load());
    smbtest::PlainMessage close(ServerMessageBlock::SMB_COM_CLOSE, {0, 0, 0, 0, 0, 0}, {});
    close.path = "\\pipe";
    ipc->send(close, &answer);
    EXPECT_EQ(close.path.value_or(""), "\\pipe");
    EXPECT_EQ(smb.seen(ServerMessageBlock::SMB_COM_CLOSE).at(0).flags2 & 0x1000, 0);
}

TEST(CifsTree, ARequestAnsweredWithTheTreeConnectIsNotSentAgain) {
    Smb smb;
    Client c(smb.port());
    c.tree("IPC$")->treeConnect(nullptr, nullptr);  // the session is set up first
    auto tree = c.tree("share");
    CheckDirectory check;
    smbtest::PlainMessage answer;
    tree->send(check, &answer);
    EXPECT_TRUE(answer.received);
    const std::vector<Seen> tcs = smb.seen(0x75);
    ASSERT_EQ(tcs.size(), 2u);
    EXPECT_EQ(tcs[1].andxCommand, ServerMessageBlock::SMB_COM_CHECK_DIRECTORY);
    EXPECT_EQ(smb.seen(ServerMessageBlock::SMB_COM_CHECK_DIRECTORY).size(), 1u);  // the chained one only
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
}

TEST(CifsTree, DisconnectSendsTreeDisconnectWithTheTid) {
    Smb smb;
    smb.inDfs = true;
    Client c(smb.port());
    auto tree = c.tree("share");
    tree->treeConnect(nullptr, nullptr);
    tree->inDomainDfs = true;
    const int tid = tree->tid.load();
    tree->treeDisconnect(false);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    EXPECT_FALSE(tree->inDfs.load());
    EXPECT_FALSE(tree->inDomainDfs.load());
    ASSERT_TRUE(smb.waitFor(ServerMessageBlock::SMB_COM_TREE_DISCONNECT, 1));
    const Seen d = smb.seen(ServerMessageBlock::SMB_COM_TREE_DISCONNECT)[0];
    EXPECT_EQ(d.tid, tid);
    EXPECT_EQ(d.mid, 0);  // nothing waits for its answer

    // Disconnected already: nothing more.
    tree->treeDisconnect(false);
    // The next request reconnects with a new serial number and tid.
    const int before = tree->tree_num.load();
    tree->treeConnect(nullptr, nullptr);
    EXPECT_GT(tree->tree_num.load(), before);
    EXPECT_NE(tree->tid.load(), tid);
    EXPECT_EQ(smb.seen(0x75).size(), 2u);
    EXPECT_EQ(smb.seen(ServerMessageBlock::SMB_COM_TREE_DISCONNECT).size(), 1u);
}

TEST(CifsTree, DisconnectWithTidZeroOrInErrorSendsNothing) {
    Smb smb;
    smb.zeroTid = true;
    Client c(smb.port());
    auto zero = c.tree("share");
    zero->treeConnect(nullptr, nullptr);
    ASSERT_EQ(zero->tid.load(), 0);
    zero->treeDisconnect(false);
    EXPECT_EQ(zero->connectionState.load(), CifsTree::STATE_DISCONNECTED);

    smb.zeroTid = false;
    auto other = c.tree("other");
    other->treeConnect(nullptr, nullptr);
    other->treeDisconnect(true);
    EXPECT_EQ(other->connectionState.load(), CifsTree::STATE_DISCONNECTED);

    // An ECHO after both: had a TREE_DISCONNECT gone out, the server would have seen it first.
    auto third = c.tree("third");
    smbtest::PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {});
    smbtest::PlainMessage answer;
    third->send(echo, &answer);
    EXPECT_TRUE(smb.seen(ServerMessageBlock::SMB_COM_TREE_DISCONNECT).empty());
}

TEST(CifsTree, DeletedShareDisconnectsWithoutAMessageAndReconnectsNextTime) {
    Smb smb;
    Client c(smb.port());
    auto tree = c.tree("share");
    tree->treeConnect(nullptr, nullptr);
    const int num = tree->tree_num.load();

    smb.nextStatus = kNameDeleted;
    smbtest::PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {});
    smbtest::PlainMessage answer;
    try {
        tree->send(echo, &answer);
        ADD_FAILURE() << "no failure";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), kNameDeleted);
    }
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);

    smbtest::PlainMessage again(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {});
    tree->send(again, &answer);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
    EXPECT_GT(tree->tree_num.load(), num);
    EXPECT_EQ(smb.seen(0x75).size(), 2u);
    EXPECT_TRUE(smb.seen(ServerMessageBlock::SMB_COM_TREE_DISCONNECT).empty());
}

TEST(CifsTree, AFailedConnectLeavesTheTreeDisconnected) {
    Smb smb;
    Client c(smb.port());
    auto ipc = c.tree("IPC$");
    ipc->treeConnect(nullptr, nullptr);  // session first, so the next connect is a plain one
    auto tree = c.tree("missing");
    smb.failTreeConnects = 1;
    try {
        tree->treeConnect(nullptr, nullptr);
        ADD_FAILURE() << "connected";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), kBadNetworkName);
    }
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    tree->treeConnect(nullptr, nullptr);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
}

TEST(CifsTree, TwoThreadsOneConnect) {
    Smb smb;
    Client c(smb.port());
    c.tree("IPC$")->treeConnect(nullptr, nullptr);
    auto tree = c.tree("share");
    smb.treeConnectDelayMs = 200;

    std::atomic<int> ok{0};
    auto worker = [&] {
        smbtest::PlainMessage echo(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, {});
        smbtest::PlainMessage answer;
        try {
            tree->send(echo, &answer);
            ++ok;
        } catch (...) {
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(smb.seen(0x75).size(), 2u);  // IPC$ and this one, once
    for (const Seen& e : smb.seen(ServerMessageBlock::SMB_COM_ECHO)) EXPECT_EQ(e.tid, tree->tid.load());
}

TEST(CifsTree, WhenTheFirstConnectFailsTheWaitingThreadConnectsItself) {
    Smb smb;
    Client c(smb.port());
    c.tree("IPC$")->treeConnect(nullptr, nullptr);
    auto tree = c.tree("share");
    smb.treeConnectDelayMs = 200;
    smb.failTreeConnects = 1;

    std::atomic<int> ok{0}, failed{0};
    auto worker = [&] {
        try {
            tree->treeConnect(nullptr, nullptr);
            ++ok;
        } catch (const CifsException&) {
            ++failed;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(smb.seen(0x75).size(), 3u);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
}

TEST(CifsTree, LogoffDisconnectsTheTreesFirst) {
    Smb smb;
    Client c(smb.port());
    auto tree = c.tree("share");
    tree->treeConnect(nullptr, nullptr);
    const int tid = tree->tid.load();
    c.session->logoff(false);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    ASSERT_TRUE(smb.waitFor(ServerMessageBlock::SMB_COM_LOGOFF_ANDX, 1));
    const std::vector<Seen> all = smb.seen();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].command, ServerMessageBlock::SMB_COM_TREE_DISCONNECT);
    EXPECT_EQ(all[all.size() - 2].tid, tid);
    EXPECT_EQ(all.back().command, ServerMessageBlock::SMB_COM_LOGOFF_ANDX);
    EXPECT_EQ(all.back().uid, 100);
}

TEST(CifsTree, ShareLevelServerGetsTheChallengeResponseAsPassword) {
    Smb smb(0x02);  // share level, encrypted passwords
    auto auth = std::make_shared<NtlmPasswordAuthentication>(std::string("TESTGRP"), std::string("user"),
                                                             std::string("secret"), true);
    Client c(smb.port(), auth);
    auto tree = c.tree("share");
    tree->treeConnect(nullptr, nullptr);
    const std::vector<Seen> tcs = smb.seen(0x75);
    ASSERT_EQ(tcs.size(), 1u);
    EXPECT_EQ(tcs[0].password, NtlmPasswordAuthentication::getPreNTLMResponse("secret", kChallenge));
}

TEST(CifsTree, ShareLevelPlainTextPasswordIsRefused) {
    Smb smb(0x00);  // share level, plain-text passwords
    Client c(smb.port());
    auto tree = c.tree("share");
    try {
        tree->treeConnect(nullptr, nullptr);
        ADD_FAILURE() << "connected";
    } catch (const cls::RuntimeException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Plain text passwords are disabled");
    } catch (const CifsException& e) {
        // The transport may report the refusal wrapped; its text must still say why.
        EXPECT_NE(std::string(e.what()).find("Plain text passwords are disabled"), std::string::npos) << e.what();
    }
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    EXPECT_TRUE(smb.seen(0x75).empty());
}

// An ECHO through the tree; the text that came back.
auto echoThrough(const std::shared_ptr<CifsTree>& tree) {
    return [tree](const std::string& data) {
        smbtest::PlainMessage request(ServerMessageBlock::SMB_COM_ECHO, {1, 0}, Bytes(data.begin(), data.end()));
        smbtest::PlainMessage answer;
        tree->send(request, &answer);
        return std::string(answer.seenBytes.begin(), answer.seenBytes.end());
    };
}

TEST(CifsTree, SignedSessionNumbersEveryRequestAndRefusesATamperedAnswer) {
    auto auth = std::make_shared<NtlmPasswordAuthentication>(std::string("TESTGRP"), std::string("user"),
                                                             std::string("secret"), true);
    // Signatures enabled and required: the non-extended logon signs with its 40-byte key.
    Smb smb(0x0F, *auth->getSigningKey(kChallenge));
    Client c(smb.port(), auth);
    auto tree = c.tree("share");

    auto echo = echoThrough(tree);
    EXPECT_EQ(echo("one"), "one");
    ASSERT_NE(c.transport->getDigest(), nullptr);
    EXPECT_EQ(echo("two"), "two");
    tree->treeDisconnect(false);  // answered, but nobody waits: still two numbers
    EXPECT_EQ(echo("three"), "three");  // reconnects first

    smb.corruptNext = true;
    try {
        echo("four");
        ADD_FAILURE() << "a tampered answer was accepted";
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Signature verification failed.");
    }
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
    EXPECT_EQ(echo("five"), "five");

    c.session->logoff(false);
    ASSERT_TRUE(smb.waitFor(ServerMessageBlock::SMB_COM_LOGOFF_ANDX, 1));
    const std::vector<Seen> all = smb.seen();
    // Negotiate, setup with its tree connect (two entries), two echoes, disconnect, tree
    // connect, three echoes, disconnect, logoff.
    ASSERT_EQ(all.size(), 12u);
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_TRUE(all[i].signatureGood) << "request " << i << " command " << all[i].command;
    }
}

}  // namespace

// An answer with status "buffer overflow" carries data too, so its signature counts as well.
TEST(CifsTree, SignedSessionRefusesATamperedBufferOverflowAnswer) {
    auto auth = std::make_shared<NtlmPasswordAuthentication>(std::string("TESTGRP"), std::string("user"),
                                                             std::string("secret"), true);
    Smb smb(0x0F, *auth->getSigningKey(kChallenge));
    Client c(smb.port(), auth);
    auto tree = c.tree("share");
    auto echo = echoThrough(tree);
    EXPECT_EQ(echo("one"), "one");
    ASSERT_NE(c.transport->getDigest(), nullptr);

    smb.nextStatus = 0x80000005u;
    EXPECT_EQ(echo("intact"), "intact");  // signed correctly: accepted with its data

    smb.nextStatus = 0x80000005u;
    smb.corruptNext = true;
    try {
        echo("tampered");
        ADD_FAILURE() << "a tampered buffer-overflow answer was accepted";
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Signature verification failed.");
    }
    c.session->logoff(false);
}
