// The SMB1 transport without a server: the pool lookup and `matches`, the session lookup with
// its idle sweep, the status check, the DFS path split and the text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "net/Config.hpp"
#include "platform/cls/System.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/SigningDigest.hpp"
#include "smb/cmd/Trans2GetDfsReferral.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/smb/smb_wire_helpers.hpp"

namespace {

using brivex::net::InetAddress;
using rivorido::CifsAuthException;
using rivorido::CifsCmdConstants;
using rivorido::CifsException;
using rivorido::CifsSession;
using rivorido::CifsTransport;
using rivorido::NtlmPasswordAuthentication;
using rivorido::UniAddress;

UniAddress addr(const char* ip) { return UniAddress(InetAddress::getByName(std::string_view(ip))); }

std::shared_ptr<NtlmPasswordAuthentication> cred(const std::string& user, const std::string& password = "pw") {
    return std::make_shared<NtlmPasswordAuthentication>("DOM", user, password);
}

// ---- the pool

TEST(TransportPool, OneTransportPerServerPortAndConnectionKey) {
    const auto a = CifsTransport::getSmbTransport(addr("127.0.0.21"), 0, std::string("Office"));
    EXPECT_EQ(CifsTransport::getSmbTransport(addr("127.0.0.21"), 0, std::string("OFFICE")), a);
    // Asked for 0, the transport is found by 0 only (445 only once it fell back to 139).
    EXPECT_NE(CifsTransport::getSmbTransport(addr("127.0.0.21"), 445, std::string("office")), a);
    const auto b = CifsTransport::getSmbTransport(addr("127.0.0.21"), 0, std::string("Home"));
    EXPECT_NE(a, b);
    // A lookup without a key does not find a keyed transport; a keyless transport serves any key.
    const auto keyless = CifsTransport::getSmbTransport(addr("127.0.0.21"), 0, std::nullopt);
    EXPECT_NE(keyless, a);
    EXPECT_NE(keyless, b);
    EXPECT_EQ(CifsTransport::getSmbTransport(addr("127.0.0.21"), 0, std::string("Other")), keyless);
    EXPECT_NE(CifsTransport::getSmbTransport(addr("127.0.0.22"), 0, std::string("Office")), a);

    auto& pool = CifsCmdConstants::CONNECTIONS();
    cls::Synchronized hold(pool.monitor);
    ASSERT_EQ(pool.items.size(), 5u);
    EXPECT_EQ(pool.items.back(), a);  // the newest first
    EXPECT_EQ(*std::next(pool.items.begin()), keyless);
    EXPECT_EQ(a->getState(), 0);      // not connected by the lookup
}

TEST(TransportPool, SessionLimitOpensAnotherTransport) {
    const auto t = CifsTransport::getSmbTransport(addr("127.0.0.23"), 0, std::nullopt);
    for (int i = 0; i < CifsCmdConstants::DEFAULT_SSN_LIMIT; ++i) t->getSmbSession(cred("u" + std::to_string(i)));
    ASSERT_EQ(t->sessions().size(), 250u);
    const auto next = CifsTransport::getSmbTransport(addr("127.0.0.23"), 0, std::nullopt);
    EXPECT_NE(next, t);
    EXPECT_EQ(CifsTransport::getSmbTransport(addr("127.0.0.23"), 0, std::nullopt), next);
}

TEST(TransportPool, SessionLimitOneMakesEveryLookupNew) {
    cls::System::setProperty("rivorido.smb.client.ssnLimit", "1");  // before the settings are read
    ASSERT_EQ(CifsCmdConstants::SSN_LIMIT(), 1);
    const auto a = CifsTransport::getSmbTransport(addr("127.0.0.24"), 0, std::nullopt);
    EXPECT_NE(CifsTransport::getSmbTransport(addr("127.0.0.24"), 0, std::nullopt), a);
}

TEST(TransportPool, SessionLimitZeroTakesAnyNumber) {
    cls::System::setProperty("rivorido.smb.client.ssnLimit", "0");
    ASSERT_EQ(CifsCmdConstants::SSN_LIMIT(), 0);
    const auto t = CifsTransport::getSmbTransport(addr("127.0.0.25"), 0, std::nullopt);
    for (int i = 0; i < 260; ++i) t->getSmbSession(cred("u" + std::to_string(i)));
    EXPECT_EQ(CifsTransport::getSmbTransport(addr("127.0.0.25"), 0, std::nullopt), t);
}

TEST(TransportPool, MatchesTable) {
    const auto laddr = InetAddress::getByName(std::string_view("127.0.0.9"));
    const auto keyed = std::make_shared<CifsTransport>(addr("127.0.0.30"), 139, std::nullopt, 0, "Key");
    const auto bound = std::make_shared<CifsTransport>(addr("127.0.0.30"), 445, laddr, 1234, std::nullopt);
    struct Row {
        const char* what;
        const std::shared_ptr<CifsTransport>& t;
        const char* ip;
        int port;
        std::optional<InetAddress> laddr;
        int lport;
        std::optional<std::string> host;
        std::optional<std::string> key;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"same key other case", keyed, "127.0.0.30", 139, std::nullopt, 0, std::nullopt, "KEY", true},
        {"no key", keyed, "127.0.0.30", 139, std::nullopt, 0, std::nullopt, std::nullopt, false},
        {"other key", keyed, "127.0.0.30", 139, std::nullopt, 0, std::nullopt, "Key2", false},
        {"port 0", keyed, "127.0.0.30", 0, std::nullopt, 0, std::nullopt, "key", true},
        {"445 finds 139", keyed, "127.0.0.30", 445, std::nullopt, 0, std::nullopt, "key", true},
        {"other port", keyed, "127.0.0.30", 4445, std::nullopt, 0, std::nullopt, "key", false},
        {"other address", keyed, "127.0.0.31", 139, std::nullopt, 0, std::nullopt, "key", false},
        {"139 does not find 445", bound, "127.0.0.30", 139, laddr, 1234, std::nullopt, std::nullopt, false},
        {"same binding", bound, "127.0.0.30", 445, laddr, 1234, std::nullopt, std::nullopt, true},
        {"no binding", bound, "127.0.0.30", 445, std::nullopt, 1234, std::nullopt, std::nullopt, false},
        {"other local port", bound, "127.0.0.30", 445, laddr, 1235, std::nullopt, std::nullopt, false},
        // Without a host name of the transport yet, any host name matches.
        {"any host before connect", bound, "127.0.0.30", 445, laddr, 1234, "NASBOX", std::nullopt, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.t->matches(addr(r.ip), r.port, r.laddr, r.lport, r.host, r.key), r.expected) << r.what;
    }
}

// ---- sessions

TEST(TransportSessions, EqualCredentialsShareASessionAndTheLatestObjectIsKept) {
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.40"), 0, std::nullopt, 0, std::nullopt);
    const auto first = cred("alice");
    const auto s = t->getSmbSession(first);
    EXPECT_EQ(s->transport(), t);
    EXPECT_EQ(s->getAuth(), first);
    const auto again = std::make_shared<NtlmPasswordAuthentication>("dom", "ALICE", "pw", true, "Other");
    EXPECT_EQ(t->getSmbSession(again), s);
    EXPECT_EQ(s->getAuth(), again);
    // The password is compared as it is.
    EXPECT_NE(t->getSmbSession(cred("alice", "PW")), s);
    EXPECT_EQ(t->sessions().size(), 2u);
    // The credential's choice of extended security reaches the negotiate request.
    EXPECT_EQ(t->negotiateFlags2(), 0xC803);
    t->getSmbSession(again);
    EXPECT_EQ(t->negotiateFlags2(), 0xC003);
    EXPECT_EQ(t->flags2.load(), 0xC003);
}

TEST(TransportSessions, IdleSessionsAreSweptAndLoggedOff) {
    rivorido::CifsFile::setResponseTimeout(1000);
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.41"), 0, std::nullopt, 0, std::nullopt);
    const auto idle = t->getSmbSession(cred("idle"));
    const auto busy = t->getSmbSession(cred("busy"));
    const std::int64_t now = cls::System::currentTimeMillis();
    busy->expiration = now + 60000;
    idle->expiration = now - 1;
    // Not yet time for a sweep: nothing goes.
    t->getSmbSession(cred("third"));
    EXPECT_EQ(t->sessions().size(), 3u);

    t->sessionExpiration = now - 1;
    testing::internal::CaptureStdout();
    const auto fourth = t->getSmbSession(cred("fourth"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "log off sessions done\n");
    const auto left = t->sessions();
    // "third" never sent anything, so it counts as idle too; the new session is appended.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], busy);
    EXPECT_EQ(left[1], fourth);
    EXPECT_GE(t->sessionExpiration.load(), now + 1000);
    // A matching session is found before any sweep.
    t->sessionExpiration = now - 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->getSmbSession(cred("busy")), busy);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TransportSessions, SignatureSetupIsRequiredOnlyWhileSigningHasNotStarted) {
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.42"), 0, std::nullopt, 0, std::nullopt);
    const auto user = cred("u");
    EXPECT_FALSE(t->isSignatureSetupRequired(*user));
    t->flags2 = t->flags2.load() | CifsCmdConstants::FLAGS2_SECURITY_SIGNATURES;
    EXPECT_TRUE(t->isSignatureSetupRequired(*user));
    EXPECT_FALSE(t->isSignatureSetupRequired(*NtlmPasswordAuthentication::NULL_AUTH()));
    EXPECT_FALSE(t->isSignatureSetupRequired(NtlmPasswordAuthentication(std::string(), std::string(), std::string())));
    t->setDigest(std::make_shared<rivorido::SigningDigest>(std::vector<std::uint8_t>(16, 1), false));
    EXPECT_FALSE(t->isSignatureSetupRequired(*user));
}

TEST(TransportText, TypeIdentityAddressAndPort) {
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.43"), 139, std::nullopt, 0, std::nullopt);
    EXPECT_TRUE(std::regex_match(t->toString(), std::regex(R"(<CifsTransport: 0x[0-9a-f]+>\[127\.0\.0\.43:139\])")))
        << t->toString();
}

// ---- the status check

struct StatusRow {
    std::uint32_t status;
    enum { Ok, Auth, Plain } result;
    std::uint32_t mapped;
};

TEST(CheckStatus, Table) {
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.44"), 0, std::nullopt, 0, std::nullopt);
    const std::vector<StatusRow> rows = {
        {0x00000000u, StatusRow::Ok, 0},
        {0xC0000016u, StatusRow::Ok, 0xC0000016u},
        {0x80000005u, StatusRow::Ok, 0x80000005u},
        {0x80000006u, StatusRow::Ok, 0x80000006u},
        {0xC0000022u, StatusRow::Auth, 0xC0000022u},
        {0xC000006Au, StatusRow::Auth, 0xC000006Au},
        {0xC000006Du, StatusRow::Auth, 0xC000006Du},
        {0xC000006Eu, StatusRow::Auth, 0xC000006Eu},
        {0xC000006Fu, StatusRow::Auth, 0xC000006Fu},
        {0xC0000070u, StatusRow::Auth, 0xC0000070u},
        {0xC0000071u, StatusRow::Auth, 0xC0000071u},
        {0xC0000072u, StatusRow::Auth, 0xC0000072u},
        {0xC000018Cu, StatusRow::Auth, 0xC000018Cu},
        {0xC0000234u, StatusRow::Auth, 0xC0000234u},
        {0x00020002u, StatusRow::Auth, 0xC000006Au},  // DOS "bad password"
        {0xC00000CCu, StatusRow::Plain, 0xC00000CCu},
        {0xC0000257u, StatusRow::Plain, 0xC0000257u},  // no credentials on the request
        {0x00010001u, StatusRow::Plain, 0xC0000002u},
    };
    for (const StatusRow& r : rows) {
        smbtest::PlainMessage request, response;
        response.errorCode = static_cast<int>(r.status);
        try {
            t->checkStatus(request, response);
            EXPECT_EQ(r.result, StatusRow::Ok) << std::hex << r.status;
        } catch (const CifsAuthException& e) {
            EXPECT_EQ(r.result, StatusRow::Auth) << std::hex << r.status;
            EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), r.mapped);
        } catch (const CifsException& e) {
            EXPECT_EQ(r.result, StatusRow::Plain) << std::hex << r.status;
            EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), r.mapped);
            EXPECT_EQ(e.getMessage().value_or(""), CifsException::getMessageByCode(static_cast<int>(r.mapped)));
        }
        EXPECT_EQ(static_cast<std::uint32_t>(response.errorCode), r.mapped);
    }
}

TEST(CheckStatus, AResponseWhoseSignatureFailedIsRefused) {
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.45"), 0, std::nullopt, 0, std::nullopt);
    smbtest::PlainMessage request, response;
    response.verifyFailed = true;
    EXPECT_THROW(t->checkStatus(request, response), CifsException);
    // An error status is reported as such, whatever the signature.
    response.errorCode = static_cast<int>(0xC000006Du);
    EXPECT_THROW(t->checkStatus(request, response), CifsAuthException);
}

TEST(CheckStatus, PathNotCoveredOnTheReferralRequestOrWithoutAPathAsksNothing) {
    // A transport nobody listens for: any attempt to ask for referrals would fail differently.
    const auto t = std::make_shared<CifsTransport>(addr("127.0.0.46"), 0, std::nullopt, 0, std::nullopt);
    rivorido::Trans2GetDfsReferral request("\\127.0.0.46\\dfs\\link");
    request.auth = cred("u");
    request.path = "\\127.0.0.46\\dfs\\link";
    smbtest::PlainMessage response;
    response.errorCode = static_cast<int>(0xC0000257u);
    try {
        t->checkStatus(request, response);
        FAIL();
    } catch (const rivorido::DfsReferral&) {
        FAIL() << "a referral";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC0000257u);
    }
    // Nor does a request without a path (a tree connect carries its share in a field of its own).
    smbtest::PlainMessage pathless;
    pathless.auth = cred("u");
    response.errorCode = static_cast<int>(0xC0000257u);
    try {
        t->checkStatus(pathless, response);
        FAIL();
    } catch (const rivorido::DfsReferral&) {
        FAIL() << "a referral";
    } catch (const CifsException& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), 0xC0000257u);
    }
    EXPECT_EQ(t->getState(), 0);
    EXPECT_TRUE(t->sessions().empty());
}

// ---- DFS paths

TEST(DfsPathSplit, Table) {
    struct Row {
        const char* path;
        std::array<std::string, 4> parts;
    };
    const std::vector<Row> rows = {
        {"\\srv\\share\\dir\\sub", {"", "srv", "share", "dir\\sub"}},
        {"\\srv\\share\\dir", {"", "srv", "share", "dir"}},
        {"\\srv\\share", {"", "srv", "share", ""}},
        {"\\name", {"", "name", "", ""}},
        {"\\srv\\share\\", {"", "srv", "share", ""}},
        {"", {"", "", "", ""}},
        {"a\\b", {"a", "b", "", ""}},
    };
    for (const Row& r : rows) {
        std::array<std::string, 4> out = {"x", "x", "x", "x"};
        CifsTransport::dfsPathSplit(r.path, out);
        EXPECT_EQ(out, r.parts) << r.path;
    }
}

}  // namespace
