// The NTLMSSP context (flag narrowing, signing keys, states, failures, text form and log), the
// authenticator hook and the challenge record.
#include <gtest/gtest.h>

#include "net/LogStream.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/ntlm/NtlmAuthenticator.hpp"
#include "smb/ntlm/NtlmChallenge.hpp"
#include "smb/ntlm/NtlmContext.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/ThreadDictionary.hpp"
#include "smb/ntlm/Type1Message.hpp"
#include "smb/ntlm/Type2Message.hpp"
#include "smb/ntlm/Type3Message.hpp"
#include "tests/smb/ntlm_oracle.hpp"

using namespace rivorido;
using namespace rivorido::ntlm;
using namespace ntlmtest;

namespace {

const Bytes kServerChallenge = unhex("0123456789abcdef");

std::shared_ptr<const NtlmPasswordAuthentication> credential(bool notUseExtend = false) {
    return std::make_shared<NtlmPasswordAuthentication>("Domain", "User", "Password", notUseExtend, std::nullopt);
}

Bytes challengeToken(std::int32_t flags) {
    Type2Message t2(flags, kServerChallenge, std::string("Server"));
    Bytes info = {0x02, 0x00, 0x0c, 0x00};
    info = cat(info, utf16("Domain"));
    info = cat(info, Bytes(4, 0));
    t2.setTargetInformation(info);
    return t2.toByteArray();
}

std::uint32_t rd32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct OsType3 : ThreadDictionary::Scope {
    OsType3() : Scope(NtlmMessage::SERVER_OS_TYPE_KEY, std::int64_t{3}) {}
};

constexpr std::int32_t kAll = static_cast<std::int32_t>(0xE28A8235u);  // what a Windows server grants
constexpr std::int32_t kSign = NtlmFlags::NTLMSSP_NEGOTIATE_SIGN;
constexpr std::int32_t kKeyExch = NtlmFlags::NTLMSSP_NEGOTIATE_KEY_EXCH;

}  // namespace

TEST(NtlmContext, FlagsAndSigningKeys) {
    auto& o = oracle();
    const Bytes key = o.ntowfv2("Password", "User", "Domain");
    enum Key { None, UserSessionKey, MasterKey };
    const struct {
        const char* name;
        bool doSigning;
        std::int32_t server;
        bool osType3;
        std::uint32_t flags;
        Key key;
    } cases[] = {
        {"no signing", false, kAll, false, 0x20080004, None},
        {"no signing, server OS type 3", false, kAll, true, 0x20080004, None},
        {"signing", true, kAll, false, 0x60088014, MasterKey},
        {"signing, server without key exchange", true, kAll & ~kKeyExch, false, 0x20088014, UserSessionKey},
        {"signing, server without SIGN", true, kAll & ~kSign, false, 0x60088004, None},
        {"signing, server without SIGN, OS type 3", true, kAll & ~kSign, true, 0x60088014, MasterKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes challenge = challengeToken(c.server);
        std::optional<OsType3> os;
        if (c.osType3) os.emplace();
        NtlmContext ctx(credential(), c.doSigning);
        const std::uint32_t offered = c.doSigning ? 0x60088014u : 0x20080004u;
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.getNtlmsspFlags()), offered);

        const Bytes negotiate = ctx.initSecContext({}, 0, 0);
        const std::uint32_t supplied = 0x1000u | (ctx.getWorkstation() ? 0x2000u : 0u);
        EXPECT_EQ(rd32(negotiate, 12), offered | 0x201u | supplied | (c.osType3 ? 0x10u : 0u));
        EXPECT_FALSE(ctx.isEstablished());
        EXPECT_EQ(ctx.getState(), 2);

        const Bytes authenticate = ctx.initSecContext(challenge, 0, static_cast<int>(challenge.size()));
        EXPECT_TRUE(ctx.isEstablished());
        EXPECT_EQ(ctx.getState(), 3);
        EXPECT_EQ(ctx.getServerChallenge(), std::optional<Bytes>(kServerChallenge));
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.getNtlmsspFlags()), c.flags);

        const Type3Message t3(authenticate);
        const Bytes usk = o.hmacMd5(key, slice(*t3.getNTResponse(), 0, 16));
        switch (c.key) {
            case None:
                EXPECT_FALSE(ctx.getSigningKey().has_value());
                break;
            case UserSessionKey:
                EXPECT_EQ(ctx.getSigningKey(), std::optional<Bytes>(usk));
                EXPECT_TRUE(t3.getSessionKey()->empty());  // the live key never travels in clear
                break;
            case MasterKey:
                ASSERT_TRUE(ctx.getSigningKey().has_value());
                EXPECT_EQ(o.rc4(usk, *t3.getSessionKey()), *ctx.getSigningKey());
                break;
        }
        if (c.osType3 && !c.doSigning) {
            EXPECT_EQ(*t3.getSessionKey(), usk);
        }

        EXPECT_EQ(t3.getLMResponse()->size(), 24u);
        EXPECT_EQ(t3.getUser(), std::optional<std::string>("User"));
        EXPECT_EQ(t3.getWorkstation(), ctx.getWorkstation());
    }
}

TEST(NtlmContext, StatesAndFailures) {
    {
        NtlmContext ctx(credential(), true);
        ctx.initSecContext({}, 0, 0);
        const Bytes challenge = challengeToken(kAll);
        ctx.initSecContext(challenge, 0, 0);
        try {
            ctx.initSecContext(challenge, 0, 0);
            FAIL() << "a third token was made";
        } catch (const CifsException& e) {
            EXPECT_EQ(e.toString(), "rivorido.CifsException: Invalid state");
        }
    }
    const struct {
        const char* name;
        Bytes token;
        const char* message;
    } bad[] = {
        {"not NTLMSSP", Bytes(40, 0x41), "Not an NTLMSSP message."},
        {"wrong type", Type1Message(0, std::nullopt, std::string()).toByteArray(), "Not a Type 2 message."},
        {"truncated", slice(challengeToken(kAll), 0, 39), nullptr},
        {"no challenge", Type2Message(kAll, std::nullopt, std::nullopt).toByteArray(), nullptr},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        NtlmContext ctx(credential(), false);
        ctx.initSecContext({}, 0, 0);
        try {
            ctx.initSecContext(c.token, 0, 0);
            FAIL() << "accepted";
        } catch (const CifsException& e) {
            ASSERT_NE(e.getRootCause(), nullptr);
            EXPECT_EQ(e.getRootCause()->qualifiedName(), "cls.io.IOException");
            if (c.message) {
                EXPECT_EQ(e.getMessage(), std::optional<std::string>(c.message));
            }
        }
        EXPECT_FALSE(ctx.isEstablished());
        EXPECT_FALSE(ctx.getSigningKey().has_value());
    }
    EXPECT_THROW(NtlmContext(nullptr, false), cls::IllegalArgumentException);
}

TEST(NtlmContext, TextFormAndLogHoldNoSecrets) {
    auto sink = std::make_shared<cls::io::ByteArrayOutputStream>();
    util::LogStream::setInstance(std::make_shared<cls::io::PrintStream>(sink));
    const int oldLevel = util::LogStream::getLevel();
    util::LogStream::setLevel(6);

    NtlmContext ctx(credential(), true);
    ctx.initSecContext({}, 0, 0);
    const Bytes authenticate = ctx.initSecContext(challengeToken(kAll), 0, 0);
    util::LogStream::setLevel(oldLevel);

    const Bytes signingKey = *ctx.getSigningKey();
    const Type3Message t3(authenticate);
    const std::string text = ctx.toString();
    EXPECT_EQ(text.rfind("NtlmContext[auth=Domain\\User,ntlmsspFlags=0x60088014,workstation=", 0), 0u) << text;
    EXPECT_NE(text.find(",isEstablished=true,state=3,serverChallenge=0123456789ABCDEF,signingKey=<16 bytes>]"),
              std::string::npos)
        << text;

    const std::string log = sink->toString();
    EXPECT_NE(log.find("Type1Message["), std::string::npos);
    EXPECT_NE(log.find("Type2Message["), std::string::npos);
    EXPECT_NE(log.find("Type3Message["), std::string::npos);
    // NEGOTIATE and CHALLENGE are dumped, AUTHENTICATE is not.
    EXPECT_NE(log.find("00000: 4E 54 4C 4D 53 53 50 00 01"), std::string::npos);
    EXPECT_NE(log.find("00000: 4E 54 4C 4D 53 53 50 00 02"), std::string::npos);
    EXPECT_EQ(log.find("00000: 4E 54 4C 4D 53 53 50 00 03"), std::string::npos);
    auto spaced = [](const Bytes& b) {
        std::string s;
        for (std::size_t i = 0; i < 6; ++i) s += (i ? " " : "") + upperAscii(ntlmtest::hex(slice(b, i, 1)));
        return s;
    };
    for (const Bytes* secret : {&signingKey, &*t3.getNTResponse(), &*t3.getLMResponse(), &*t3.getSessionKey()}) {
        for (const std::string& where : {text, log}) {
            EXPECT_EQ(where.find(ntlmtest::hex(slice(*secret, 0, 6))), std::string::npos);
            EXPECT_EQ(where.find(upperAscii(ntlmtest::hex(slice(*secret, 0, 6)))), std::string::npos);
            EXPECT_EQ(where.find(spaced(*secret)), std::string::npos);
        }
    }
    EXPECT_EQ(log.find("Password"), std::string::npos);
}

TEST(NtlmContext, NtlmSessionRoadForCredentialsWithoutExtendedSecurity) {
    NtlmContext ctx(credential(true), true);
    ctx.initSecContext({}, 0, 0);
    const Type3Message t3(ctx.initSecContext(challengeToken(kAll), 0, 0));
    const Bytes cc = slice(*t3.getLMResponse(), 0, 8);
    EXPECT_EQ(*t3.getNTResponse(), oracle().ntlm2Session("Password", kServerChallenge, cc));
    const Bytes usk = oracle().ntlm2SessionKey("Password", kServerChallenge, cc);
    EXPECT_EQ(oracle().rc4(usk, *t3.getSessionKey()), *ctx.getSigningKey());
}

// ---- authenticator hook and challenge record ----

namespace {

class Asker final : public NtlmAuthenticator {
public:
    std::shared_ptr<NtlmPasswordAuthentication> answer;
    std::string seenUrl;
    int seenStatus = 0;

protected:
    std::shared_ptr<NtlmPasswordAuthentication> getNtlmPasswordAuthentication() override {
        seenUrl = getRequestingURL().value_or("none");
        seenStatus = getRequestingException() ? getRequestingException()->getNtStatus() : 0;
        return answer;
    }
};

}  // namespace

TEST(NtlmAuthenticator, NoneInstalledThenFirstOneWins) {
    const CifsAuthException failure(static_cast<int>(0xC000006Du));
    for (const char* url : {"smb://host/share/", "", "smb://other/"})
        EXPECT_EQ(NtlmAuthenticator::requestNtlmPasswordAuthentication(url, failure), nullptr);

    auto first = std::make_shared<Asker>();
    first->answer = std::make_shared<NtlmPasswordAuthentication>("d", "u", "p", false, std::nullopt);
    auto second = std::make_shared<Asker>();
    NtlmAuthenticator::setDefault(first);
    NtlmAuthenticator::setDefault(second);
    EXPECT_EQ(NtlmAuthenticator::requestNtlmPasswordAuthentication("smb://host/share/", failure), first->answer);
    EXPECT_EQ(first->seenUrl, "smb://host/share/");
    EXPECT_EQ(static_cast<std::uint32_t>(first->seenStatus), 0xC000006Du);
    EXPECT_EQ(second->seenUrl, "");
}

TEST(NtlmChallenge, TextForm) {
    struct Address {
        std::string toString() const { return "192.168.1.5"; }
    };
    const NtlmChallenge c(unhex("0a1b2c3d4e5f6071"), std::make_shared<const Address>());
    EXPECT_EQ(c.toString(), "NtlmChallenge[challenge=0x0A1B2C3D4E5F6071,dc=192.168.1.5]");
    const NtlmChallenge none(Bytes{}, std::shared_ptr<const Address>());
    EXPECT_EQ(none.toString(), "NtlmChallenge[challenge=0x,dc=null]");
}
