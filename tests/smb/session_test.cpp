// Sessions and session setup against a scripted server: the non-extended logon (with the tree
// connect riding behind it), the NTLMSSP loop, the anonymous logon, concurrent first requests,
// refused logons, share-level security, refused plain-text passwords, logoff, time-outs, DFS
// referrals and what the log may show.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/Hexdump.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/cls/System.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/dfs/Dfs.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/ThreadDictionary.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/smb/smb_mini_server.hpp"

namespace {

using rivorido::CifsAuthException;
using rivorido::CifsCmdConstants;
using rivorido::CifsException;
using rivorido::CifsSession;
using rivorido::CifsTransport;
using rivorido::CifsTree;
using rivorido::NtlmPasswordAuthentication;
using rivorido::ServerMessageBlock;
using rivorido::UniAddress;
using smbmini::Bytes;

constexpr int kSetup = 0x73;
constexpr int kTree = 0x75;
constexpr int kLogoff = 0x74;

struct Fixture {
    explicit Fixture(smbmini::Options options = {}) : server(std::move(options)) {
        const int port = server.port();
        CifsTransport::setPortMap([port](int p) { return p == 445 ? port : p; });
        transport = CifsTransport::getSmbTransport(
            UniAddress(brivex::net::InetAddress::getByName(std::string_view("127.0.0.1"))), 0, std::nullopt);
    }
    std::shared_ptr<CifsSession> session(const std::shared_ptr<NtlmPasswordAuthentication>& auth) {
        return transport->getSmbSession(auth);
    }
    smbmini::Server server;
    std::shared_ptr<CifsTransport> transport;
};

std::shared_ptr<NtlmPasswordAuthentication> credential(bool notUseExtend, const std::string& password = "secret-pw") {
    return std::make_shared<NtlmPasswordAuthentication>("testgrp", "alice", password, notUseExtend);
}

smbmini::Options with(std::function<void(smbmini::Options&)> f) {
    smbmini::Options o;
    f(o);
    return o;
}

// The 16-bit little-endian value at `at` of a message.
int u16(const Bytes& m, std::size_t at) { return m.at(at) | m.at(at + 1) << 8; }

// ---- logons

TEST(SessionSetup, NonExtendedLogonCarriesTheTreeConnectBehindIt) {
    Fixture f;
    const auto auth = credential(true);
    const auto session = f.session(auth);
    const auto tree = session->getSmbTree(std::string("share"), std::nullopt);
    tree->treeConnect(nullptr, nullptr);

    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
    EXPECT_EQ(session->uid.load(), smbmini::Server::kUid);
    EXPECT_EQ(session->nativeOs(), "Unix");
    EXPECT_EQ(session->nativeLanMan(), "Samba");
    EXPECT_EQ(session->primaryDomain(), "TESTGRP");
    EXPECT_EQ(tree->tid.load(), smbmini::Server::kTid);
    // One SESSION_SETUP_ANDX of 13 words with TREE_CONNECT_ANDX chained; no separate connect.
    ASSERT_EQ(f.server.count(kSetup), 1);
    EXPECT_EQ(f.server.count(kTree), 0);
    const Bytes setup = f.server.received(kSetup).front();
    EXPECT_EQ(setup[32], 13);
    EXPECT_EQ(setup[33], kTree);
    EXPECT_EQ(u16(setup, 33 + 4 + 10), 24);  // LM field
    EXPECT_EQ(u16(setup, 33 + 4 + 12), 24);  // NT field
    EXPECT_EQ(u16(setup, 28), 0);            // no stale user id
}

TEST(SessionSetup, ExtendedLogonRunsTheNtlmsspLoop) {
    Fixture f(with([](auto& o) { o.extendedSecurity = true; }));
    const auto auth = credential(false);
    auth->setServerOSType(3);
    rivorido::ThreadDictionary::remove("BCIFS_SERVER_OS_TYPE");
    const auto session = f.session(auth);
    session->getSmbTree(std::string("share"), std::nullopt)->treeConnect(nullptr, nullptr);

    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
    EXPECT_EQ(session->uid.load(), smbmini::Server::kUid);
    // NEGOTIATE, then AUTHENTICATE carrying the uid of the first answer; the tree separately.
    const auto setups = f.server.received(kSetup);
    ASSERT_EQ(setups.size(), 2u);
    for (const Bytes& s : setups) {
        EXPECT_EQ(s[32], 12);
        EXPECT_EQ(s[33], 0xFF);
    }
    EXPECT_EQ(u16(setups[0], 28), 0);
    EXPECT_EQ(u16(setups[1], 28), smbmini::Server::kUid);
    const Bytes blob0(setups[0].begin() + 35 + 24, setups[0].begin() + 35 + 24 + 8);
    EXPECT_EQ(std::string(blob0.begin(), blob0.end()), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(setups[0][35 + 24 + 8], 1);  // NEGOTIATE
    EXPECT_EQ(setups[1][35 + 24 + 8], 3);  // AUTHENTICATE
    EXPECT_EQ(f.server.count(kTree), 1);
    // Written on this thread before the first NTLMSSP message, and left there.
    EXPECT_EQ(rivorido::ThreadDictionary::getIntValue("BCIFS_SERVER_OS_TYPE"), 3);
}

TEST(SessionSetup, AnonymousNeverUsesTheExtendedLoop) {
    Fixture f(with([](auto& o) { o.extendedSecurity = true; }));
    const auto session = f.session(NtlmPasswordAuthentication::ANONYMOUS());
    session->getSmbTree(std::string("share"), std::nullopt)->treeConnect(nullptr, nullptr);
    const auto setups = f.server.received(kSetup);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0][32], 13);
    EXPECT_EQ(u16(setups[0], 33 + 4 + 10), 0);
    EXPECT_EQ(u16(setups[0], 33 + 4 + 12), 0);
    const std::uint32_t caps = static_cast<std::uint32_t>(u16(setups[0], 33 + 4 + 18)) |
                               static_cast<std::uint32_t>(u16(setups[0], 33 + 4 + 20)) << 16;
    EXPECT_EQ(caps & 0x80000000u, 0u);
}

TEST(SessionSetup, TwoFirstRequestsAtOnceRunOneSetup) {
    Fixture f(with([](auto& o) { o.extendedSecurity = true; }));
    const auto session = f.session(credential(false));
    const auto a = session->getSmbTree(std::string("share"), std::nullopt);
    const auto b = session->getSmbTree(std::string("other"), std::nullopt);
    std::atomic<int> failures{0};
    std::thread ta([&] {
        try {
            a->treeConnect(nullptr, nullptr);
        } catch (...) {
            ++failures;
        }
    });
    std::thread tb([&] {
        try {
            b->treeConnect(nullptr, nullptr);
        } catch (...) {
            ++failures;
        }
    });
    ta.join();
    tb.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(f.server.count(kSetup), 2);  // one NTLMSSP exchange of two messages
    EXPECT_EQ(f.server.count(kTree), 2);
}

TEST(SessionSetup, RefusedLogonLeavesTheSessionIdleAndTheNextRequestTriesAgain) {
    Fixture f(with([](auto& o) { o.setupStatus = 0xC000006Du; }));
    const auto session = f.session(credential(true, "wrong"));
    const auto tree = session->getSmbTree(std::string("share"), std::nullopt);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            tree->treeConnect(nullptr, nullptr);
            FAIL();
        } catch (const CifsAuthException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC000006Du);
        }
        EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
        EXPECT_EQ(session->uid.load(), 0);
        EXPECT_EQ(f.server.count(kSetup), attempt);
    }
    // The connection stays: a refused logon is no reason to drop it.
    EXPECT_EQ(f.server.accepted(), 1);
    f.server.options().setupStatus = 0;
    tree->treeConnect(nullptr, nullptr);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
}

TEST(SessionSetup, NtlmsspFailureOtherThanAuthenticationDropsTheConnection) {
    Fixture f(with([](auto& o) { o.extendedSecurity = true, o.corruptChallenge = true; }));
    const auto session = f.session(credential(false));
    EXPECT_THROW(session->getSmbTree(std::string("share"), std::nullopt)->treeConnect(nullptr, nullptr),
                 CifsException);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    EXPECT_TRUE(f.server.waitClosed());
    EXPECT_EQ(f.transport->getState(), 0);
}

TEST(SessionSetup, ShareLevelServerGetsNoPasswordsAndNoLogoff) {
    Fixture f(with([](auto& o) { o.securityMode = 0x02; }));  // share level, encrypted passwords
    const auto session = f.session(credential(true));
    const auto tree = session->getSmbTree(std::string("share"), std::nullopt);
    tree->treeConnect(nullptr, nullptr);
    const Bytes setup = f.server.received(kSetup).at(0);
    EXPECT_EQ(u16(setup, 33 + 4 + 10), 0);
    EXPECT_EQ(u16(setup, 33 + 4 + 12), 0);
    session->logoff(false);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    // The tree was disconnected; a new setup afterwards shows that no logoff went in between.
    tree->treeConnect(nullptr, nullptr);
    EXPECT_EQ(f.server.count(kSetup), 2);
    EXPECT_EQ(f.server.count(0x71), 1);
    EXPECT_EQ(f.server.count(kLogoff), 0);
}

TEST(SessionSetup, PlainTextPasswordsAreRefusedBeforeAnythingIsSent) {
    Fixture f(with([](auto& o) { o.securityMode = 0x01; }));  // user level, plain-text passwords
    const auto session = f.session(credential(true));
    try {
        session->getSmbTree(std::string("share"), std::nullopt)->treeConnect(nullptr, nullptr);
        FAIL();
    } catch (const cls::RuntimeException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Plain text passwords are disabled");
    }
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    EXPECT_EQ(f.server.count(kSetup), 0);
}

TEST(SessionLogoff, SendsLogoffOnlyWhenLoggedOnAndDoesNotWaitForIt) {
    Fixture f(with([](auto& o) { o.withhold = kLogoff; }));
    const auto session = f.session(credential(true));
    session->logoff(false);  // state 0: nothing
    EXPECT_EQ(f.server.accepted(), 0);
    const auto tree = session->getSmbTree(std::string("share"), std::nullopt);
    tree->treeConnect(nullptr, nullptr);
    session->logoff(false);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    ASSERT_TRUE(f.server.waitFor(kLogoff, 1));
    const Bytes logoff = f.server.received(kLogoff).front();
    EXPECT_EQ(u16(logoff, 30), 0);  // multiplex identifier 0: nothing awaited
    EXPECT_EQ(u16(logoff, 28), smbmini::Server::kUid);
    // The trees connect again on their next use, after a new setup.
    tree->treeConnect(nullptr, nullptr);
    EXPECT_EQ(f.server.count(kSetup), 2);
    // A hard logoff sends nothing.
    session->logoff(true);
    EXPECT_EQ(f.server.count(kLogoff), 1);
    EXPECT_EQ(f.server.count(0x71), 1);
}

TEST(SessionSend, ATimedOutTreeConnectLogsTheSessionOffAndTheNextRequestSetsItUpAgain) {
    rivorido::CifsFile::setResponseTimeout(400);
    Fixture f(with([](auto& o) { o.extendedSecurity = true, o.withhold = kTree; }));
    const auto session = f.session(credential(false));
    const auto tree = session->getSmbTree(std::string("share"), std::nullopt);
    try {
        tree->treeConnect(nullptr, nullptr);
        FAIL();
    } catch (const CifsException& e) {
        // The socket's read time-out (a little before the caller's) or the caller's own.
        const std::string text = e.toString();
        EXPECT_TRUE(text.find("Read timed out") != std::string::npos ||
                    text.find("sendrecv Read Timeout") != std::string::npos)
            << text;
    }
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
    EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    f.server.options().withhold = -1;
    tree->treeConnect(nullptr, nullptr);
    EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
    EXPECT_EQ(f.server.count(kSetup), 4);
}

// ---- DFS referrals

// CHECK_DIRECTORY: a request with a path, as the file layer sends many.
class CheckDirectory : public ServerMessageBlock {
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

TEST(Referrals, RingOfAllOrOfTheFirst) {
    Fixture f(with([](auto& o) {
        o.referralNodes = {"\\srv1\\share1\\p1", "\\srv2\\share2", "\\srv3\\share3\\a\\b"};
        o.pathConsumed = 20;
    }));
    const auto auth = credential(true);
    const std::optional<rivorido::DfsReferral> all = f.transport->getDfsReferrals(auth, "\\127.0.0.1\\dfs\\link", 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->server(), "srv1");
    EXPECT_EQ(all->share(), "share1");
    EXPECT_EQ(all->path(), "p1");
    EXPECT_EQ(all->ttl(), 600);
    EXPECT_EQ(all->pathConsumed(), 20);
    EXPECT_FALSE(all->resolveHashes());
    EXPECT_EQ(all->next().server(), "srv2");
    EXPECT_EQ(all->next().next().path(), "a\\b");
    EXPECT_TRUE(all->next().next().next().sameAs(*all));

    const std::optional<rivorido::DfsReferral> one = f.transport->getDfsReferrals(auth, "\\127.0.0.1\\dfs\\link", 1);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->next().sameAs(*one));
    EXPECT_EQ(f.transport->__getDfsReferrals(auth, "\\127.0.0.1\\dfs\\link", 2).size(), 2u);
    // The referral request went on the IPC$ tree.
    EXPECT_EQ(f.server.count(0x32), 3);
}

TEST(Referrals, PathNotCoveredIsFollowedToAReferralThatIsCachedAndThrown) {
    Fixture f(with([](auto& o) {
        o.checkDirectoryStatus = 0xC0000257u;
        o.referralNodes = {"\\srv1\\share1"};
        o.pathConsumed = 19;
    }));
    const auto session = f.session(credential(true));
    const auto tree = session->getSmbTree(std::string("dfs"), std::nullopt);
    CheckDirectory request("\\127.0.0.1\\dfs\\link\\sub");
    rivorido::CifsComBlankResponse response;
    try {
        tree->send(request, &response);
        FAIL();
    } catch (const rivorido::DfsReferral& dr) {
        EXPECT_EQ(dr.server(), "srv1");
        EXPECT_EQ(dr.share(), "share1");
        EXPECT_EQ(dr.pathConsumed(), 19 - 14);  // the part after "\127.0.0.1\dfs"
    }
    const auto cached = rivorido::CifsFile::dfs().cachedReferral("\\127.0.0.1\\dfs\\link");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->server(), "srv1");
}

TEST(Referrals, AServerAnsweringTheReferralRequestWithPathNotCoveredEndsAfterOneRequest) {
    Fixture f(with([](auto& o) {
        o.checkDirectoryStatus = 0xC0000257u;
        o.referralStatus = 0xC0000257u;
    }));
    const auto session = f.session(credential(true));
    CheckDirectory request("\\127.0.0.1\\dfs\\link");
    rivorido::CifsComBlankResponse response;
    try {
        session->getSmbTree(std::string("dfs"), std::nullopt)->send(request, &response);
        FAIL();
    } catch (const rivorido::DfsReferral&) {
        FAIL() << "a referral";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC0000257u);
    }
    EXPECT_EQ(f.server.count(0x32), 1);
}

// ---- secrets

TEST(SessionLog, NoPasswordHashOrKeyInTheLogAtTheHighestLevel) {
    auto sink = std::make_shared<cls::io::ByteArrayOutputStream>();
    rivorido::util::LogStream::setInstance(std::make_shared<cls::io::PrintStream>(sink));
    rivorido::util::LogStream::setLevel(6);
    Fixture f(with([](auto& o) { o.securityMode = 0x0B; }));  // signing required: a MAC key exists
    const auto session = f.session(credential(true, "Pa55-word!"));
    session->getSmbTree(std::string("share"), std::nullopt)->treeConnect(nullptr, nullptr);
    session->logoff(false);
    rivorido::util::LogStream::setLevel(0);
    const std::string log = sink->toString();
    ASSERT_NE(log.find("CifsCmdSessionSetupAndX["), std::string::npos);  // the log did run

    const Bytes setup = f.server.received(kSetup).at(0);
    const std::size_t bytesAt = 33 + 13 * 2 + 2;
    const Bytes lm(setup.begin() + static_cast<long>(bytesAt), setup.begin() + static_cast<long>(bytesAt) + 24);
    const Bytes nt(setup.begin() + static_cast<long>(bytesAt) + 24, setup.begin() + static_cast<long>(bytesAt) + 48);
    EXPECT_EQ(log.find("Pa55-word!"), std::string::npos);
    for (const Bytes& secret : {lm, nt}) {
        // Neither as one run of digits nor as a dump line's first bytes.
        const std::string run = rivorido::util::Hexdump::toHexString(secret, 0, 48);
        EXPECT_EQ(log.find(run.substr(0, 16)), std::string::npos);
        // A dump writes "XX XX ..." lines of 16 bytes; at least two of these runs would sit on one.
        for (std::size_t start : {0u, 6u, 12u, 18u}) {
            std::string spaced;
            for (std::size_t i = start; i < start + 4; ++i) spaced += (i > start ? " " : "") + run.substr(i * 2, 2);
            EXPECT_EQ(log.find(spaced), std::string::npos) << spaced;
        }
    }
}

}  // namespace

namespace {

TEST(DomainController, ChallengeOfAServer) {
    Fixture f;
    const std::vector<std::uint8_t> challenge = CifsSession::getChallenge(f.transport->address, std::nullopt);
    EXPECT_EQ(challenge, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(f.server.count(kSetup), 0);
}

TEST(DomainController, WithoutADomainSettingThereIsNone) {
    try {
        CifsSession::getChallengeForDomain(std::nullopt);
        FAIL();
    } catch (const CifsException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "A domain was not specified");
    }
}

TEST(DomainController, NoControllerFoundAfterTwoRounds) {
    cls::System::setProperty("rivorido.smb.client.domain", "CORP");
    try {
        CifsSession::getChallengeForDomain(std::nullopt);
        FAIL();
    } catch (const brivex::net::UnknownHostException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "Failed to negotiate with a suitable domain controller for CORP");
    }
}

TEST(SessionText, NamesTheAccountButNoSecret) {
    const auto session = std::make_shared<CifsSession>(
        UniAddress(brivex::net::InetAddress::getByName(std::string_view("127.0.0.1"))), 0, std::nullopt, 0,
        credential(true, "Hidden-9"));
    EXPECT_EQ(session->toString(), "SmbSession[accountName=alice,primaryDomain=testgrp,uid=0,connectionState=0]");
}

}  // namespace
