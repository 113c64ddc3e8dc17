// Every logon road of the SMB1 engine against Samba, one row each: the non-extended setup with
// LM and NTLM responses, with an LM response alone, and with LMv2; NTLMSSP with the NTLM2
// session response and with NTLMv2; and the refusals of a server that permits no NTLMv1.
// Where the server writes its auth audit log, its own account of the accepted response type is
// checked. Each row logs on with a domain of its own (a standalone server ignores it), so the
// audit line of a row is told apart from those of cases running at the same time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smb/status/CifsAuthException.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "smb/conn/UniAddress.hpp"
#include "tests/peers/PeerEnv.hpp"

namespace {

using bhpeer::PeerEnv;
using rivorido::CifsAuthException;
using rivorido::CifsCmdConstants;
using rivorido::CifsSession;
using rivorido::CifsTransport;
using rivorido::CifsTree;
using rivorido::NtlmPasswordAuthentication;
using rivorido::UniAddress;
using Auth = NtlmPasswordAuthentication;

enum class Road {
    LmAndNtlm,  // non-extended, level 1: LM field and NTLM field
    LmOnly,     // non-extended, an LM response alone (precomputed from the negotiated challenge)
    Lmv2,       // non-extended, level 3: LMv2 in the LM field, empty NT field
    Ntlm2,      // NTLMSSP with a non-extended credential: the NTLM2 session response
    NtlmV2,     // NTLMSSP, level 3: LMv2 and NTLMv2
};

struct Row {
    const char* name;
    Road road;
    const char* peer;         // env variable of the fixture
    const char* domain;       // marks the row's audit line
    bool extended;            // CAP_EXTENDED_SECURITY negotiated
    const char* audit;        // expected "with [TYPE]" of the audit line; nullptr: no audit log
    std::uint32_t refusal;    // 0: the logon succeeds
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

constexpr const char* kLanman = "BH_PEER_SAMBA_LOGON_LANMAN_ENV";  // NTLMv1 and LM permitted, audited
constexpr const char* kNtlmV1 = "BH_PEER_SAMBA_NTLMV1_ENV";        // NTLMv1 permitted, LM not, audited
constexpr const char* kPlain = "BH_PEER_SAMBA_ENV";                // Samba's defaults: NTLMv2 only

const Row kRows[] = {
    {"LmAndNtlm", Road::LmAndNtlm, kLanman, "ROWLMNTLM", false, "NTLMv1", 0},
    {"LmOnly", Road::LmOnly, kLanman, "ROWLMONLY", false, "LANMan", 0},
    // LM is off on this server, so a 24-byte LM field it accepts can only be the LMv2 response.
    {"Lmv2", Road::Lmv2, kNtlmV1, "ROWLMV2", false, "LANMan", 0},
    // Samba files the 24-byte NTLM2 session response as NTLMv1.
    {"NtlmsspNtlm2", Road::Ntlm2, kLanman, "ROWNTLM2", true, "NTLMv1", 0},
    {"NtlmsspNtlmV2", Road::NtlmV2, kLanman, "ROWNTLMV2", true, "NTLMv2", 0},
    {"Lmv2OnDefaults", Road::Lmv2, kPlain, "ROWLMV2DEF", false, nullptr, 0},
    {"NtlmsspNtlmV2OnDefaults", Road::NtlmV2, kPlain, "ROWV2DEF", true, nullptr, 0},
    // Refusals: NTLMv1 and NTLM2 where only NTLMv2 is permitted, LM where LM is off.
    {"LmAndNtlmRefused", Road::LmAndNtlm, kPlain, "ROWV1NO", false, nullptr, 0xC000006D},
    {"NtlmsspNtlm2Refused", Road::Ntlm2, kPlain, "ROWNTLM2NO", true, nullptr, 0xC000006D},
    {"LmOnlyRefused", Road::LmOnly, kNtlmV1, "ROWLMNO", false, "LANMan", 0xC000006D},
};

// Audit lines of the server's logs that hold all the given texts.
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

class SambaLogonMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(SambaLogonMatrix, Road) {
    const Row& row = GetParam();
    const PeerEnv env = PeerEnv::require(row.peer);
    if (env.value("MODE") == "loopback") {
        const int direct = env.port("PORT");
        const int netbios = env.port("NBSS_PORT");
        CifsTransport::setPortMap([=](int p) { return p == 445 ? direct : p == 139 ? netbios : p; });
    }
    const std::string user = env.get("USER");
    const std::string password = env.get("PASSWORD");
    // A number of this run on the row's domain keeps repeated runs against one server apart.
    const std::string domain = std::string(row.domain) + std::to_string(::getpid() % 1000);
    const UniAddress address = UniAddress::getByName(env.get("HOST"));
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(address, 0, std::string(row.name));

    // A credential with extended security off makes the transport negotiate without it.
    const auto negotiateWithoutExtension = [&] {
        t->getSmbSession(std::make_shared<Auth>(std::string("?"), user, password, true, std::string(row.name)));
        t->connect();
    };
    std::shared_ptr<Auth> auth;
    switch (row.road) {
        case Road::LmAndNtlm:
            auth = std::make_shared<Auth>(domain, user, password, true, std::string(row.name));
            EXPECT_EQ(auth->getLmCompatibility(), 1);
            break;
        case Road::LmOnly: {
            negotiateWithoutExtension();
            const std::vector<std::uint8_t> challenge = t->server().encryptionKey;
            ASSERT_EQ(challenge.size(), 8u) << env.logs();
            auth = std::make_shared<Auth>(domain, user, std::optional<std::vector<std::uint8_t>>(challenge),
                                          std::optional<std::vector<std::uint8_t>>(
                                              Auth::getPreNTLMResponse(password, challenge)),
                                          std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{}));
            break;
        }
        case Road::Lmv2:
            negotiateWithoutExtension();
            // Not equal to the first credential (other domain), so a session of its own.
            auth = std::make_shared<Auth>(domain, user, password, false, std::string(row.name));
            EXPECT_EQ(auth->getLmCompatibility(), 3);
            break;
        case Road::Ntlm2:
            // Negotiated with extended security before the non-extended credential comes.
            t->connect();
            auth = std::make_shared<Auth>(domain, user, password, true, std::string(row.name));
            break;
        case Road::NtlmV2:
            auth = std::make_shared<Auth>(domain, user, password, false, std::string(row.name));
            break;
    }

    const std::shared_ptr<CifsSession> session = t->getSmbSession(auth);
    if (row.road == Road::Ntlm2) {
        // The header's extended-security bit follows the last credential handed to the
        // transport, and Samba refuses an NTLMSSP setup whose header lacks it; an extended
        // credential restores the bit, the session keeps its non-extended one.
        t->getSmbSession(std::make_shared<Auth>(std::string("?"), user, password, false, std::string(row.name)));
        EXPECT_EQ(t->flags2.load() & CifsCmdConstants::FLAGS2_EXTENDED_SECURITY_NEGOTIATION,
                  CifsCmdConstants::FLAGS2_EXTENDED_SECURITY_NEGOTIATION);
    }
    const std::shared_ptr<CifsTree> tree = session->getSmbTree(env.get("SHARE"), std::nullopt);
    if (row.refusal == 0) {
        ASSERT_NO_THROW(tree->treeConnect(nullptr, nullptr)) << env.logs();
        EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_CONNECTED);
        EXPECT_EQ(tree->getService(), "A:");
        EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_LOGGED_ON);
        EXPECT_NE(session->uid.load(), 0);
    } else {
        try {
            tree->treeConnect(nullptr, nullptr);
            ADD_FAILURE() << "the server accepted a response it does not permit";
        } catch (const CifsAuthException& e) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.getNtStatus()), row.refusal) << e.toString();
            EXPECT_EQ(e.getMessage().value_or(""), "Logon failure: unknown user name or bad password.");
        }
        EXPECT_EQ(session->connectionState.load(), CifsSession::STATE_IDLE);
        EXPECT_EQ(tree->connectionState.load(), CifsTree::STATE_DISCONNECTED);
    }
    EXPECT_EQ(t->hasCapability(CifsCmdConstants::CAP_EXTENDED_SECURITY), row.extended);

    if (row.audit != nullptr) {
        // The non-extended setup sends the user name upper-cased: the domain alone marks the row.
        const std::string mark = "user [" + domain + "]\\[";
        const std::string type = std::string("with [") + row.audit + "]";
        const std::string status = row.refusal == 0 ? "status [NT_STATUS_OK]" : "status [NT_STATUS_";
        EXPECT_EQ(logLines(env, {mark, type, status}), 1) << env.logs();
        if (row.refusal != 0) {
            EXPECT_EQ(logLines(env, {mark, "status [NT_STATUS_OK]"}), 0) << env.logs();
        }
        // No other response type was logged for this row.
        EXPECT_EQ(logLines(env, {mark, " with ["}), 1) << env.logs();
    }
    if (row.refusal == 0) session->logoff(false);
}

INSTANTIATE_TEST_SUITE_P(, SambaLogonMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
