// NTLMSSP NEGOTIATE, CHALLENGE and AUTHENTICATE messages: byte layouts, parsing of hand-built
// CHALLENGE messages (malformed ones included), the three AUTHENTICATE roads checked with
// OpenSSL, the session-key field, the server OS type switch and the thread dictionary.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/conn/ThreadDictionary.hpp"
#include "smb/ntlm/Type1Message.hpp"
#include "smb/ntlm/Type2Message.hpp"
#include "smb/ntlm/Type3Message.hpp"
#include "tests/smb/ntlm_oracle.hpp"

using namespace rivorido::ntlm;
using rivorido::ThreadDictionary;
using namespace ntlmtest;

namespace {

const Bytes kServerChallenge = unhex("0123456789abcdef");

// The OS type the session setup leaves for the messages, removed again at scope exit.
struct OsType : ThreadDictionary::Scope {
    explicit OsType(ThreadDictionary::Value v) : Scope(NtlmMessage::SERVER_OS_TYPE_KEY, std::move(v)) {}
};

void le16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void secbuf(Bytes& b, unsigned len, std::uint32_t off) {
    le16(b, len);
    le16(b, len);
    le32(b, off);
}
std::uint32_t rd32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t rd64(const Bytes& b, std::size_t at) {
    return rd32(b, at) | (static_cast<std::uint64_t>(rd32(b, at + 4)) << 32);
}

Bytes signature() { return Bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0}; }

Bytes avPairs() {
    Bytes b = {0x02, 0x00, 0x0c, 0x00};
    b = cat(b, utf16("Domain"));
    b = cat(b, Bytes{0x01, 0x00, 0x0c, 0x00});
    b = cat(b, utf16("Server"));
    return cat(b, Bytes(4, 0));
}

Bytes avPairs98() {
    Bytes b;
    auto pair = [&](unsigned type, std::string_view text) {
        const Bytes v = utf16(text);
        le16(b, type);
        le16(b, static_cast<unsigned>(v.size()));
        b = cat(b, v);
    };
    pair(2, "DOMAIN");
    pair(1, "SERVER");
    pair(4, "domain.com");
    pair(3, "server.domain.com");
    return cat(b, Bytes(4, 0));
}

// 48-byte header without VERSION: target "DOMAIN" at 48, 98 bytes of target information at 60.
Bytes challengeWithInfo() {
    Bytes m = signature();
    le32(m, 2);
    secbuf(m, 12, 48);
    le32(m, 0x00810201);
    m = cat(m, kServerChallenge);
    m = cat(m, Bytes(8, 0));
    secbuf(m, 98, 60);
    m = cat(m, utf16("DOMAIN"));
    return cat(m, avPairs98());
}

// The example set's CHALLENGE with a VERSION field at 48: target "Server" at 56, info at 68.
Bytes challengeWithVersion() {
    Bytes m = signature();
    le32(m, 2);
    secbuf(m, 12, 56);
    le32(m, 0xE28A8233);
    m = cat(m, kServerChallenge);
    m = cat(m, Bytes(8, 0));
    secbuf(m, 36, 68);
    m = cat(m, unhex("060070170000000f"));
    m = cat(m, utf16("Server"));
    return cat(m, avPairs());
}

template <typename F>
std::string failureText(F&& f) {
    try {
        f();
    } catch (const cls::Throwable& e) {
        return e.toString();
    }
    return "<no failure>";
}

std::uint64_t now100ns() {
    return static_cast<std::uint64_t>(cls::System::currentTimeMillis() +
                                      Type3Message::MILLISECONDS_BETWEEN_1970_AND_1601) *
           10000u;
}

Type2Message serverChallenge(std::int32_t flags) {
    Type2Message t2(flags, kServerChallenge, std::nullopt);
    t2.setTargetInformation(avPairs());
    return t2;
}

constexpr std::int32_t kSign = NtlmFlags::NTLMSSP_NEGOTIATE_SIGN;
constexpr std::int32_t kKeyExch = NtlmFlags::NTLMSSP_NEGOTIATE_KEY_EXCH;
constexpr std::int32_t kNtlm2 = NtlmFlags::NTLMSSP_NEGOTIATE_NTLM2;
constexpr std::int32_t kUnicode = NtlmFlags::NTLMSSP_NEGOTIATE_UNICODE;

}  // namespace

// ---- thread dictionary ----

TEST(ThreadDictionary, ValuesBelongToTheirThread) {
    ThreadDictionary::set("k", std::int64_t{7});
    EXPECT_EQ(ThreadDictionary::getIntValue("k"), 7);
    ThreadDictionary::set("k", 3.9);
    EXPECT_EQ(ThreadDictionary::getIntValue("k"), 3);
    ThreadDictionary::set("k", -2.5);
    EXPECT_EQ(ThreadDictionary::getIntValue("k"), -2);
    ThreadDictionary::set("k", std::string("3"));
    EXPECT_EQ(ThreadDictionary::getIntValue("k"), std::nullopt);
    ThreadDictionary::set("k", std::int64_t{1} << 40);
    EXPECT_EQ(ThreadDictionary::getIntValue("k"), std::nullopt);
    ThreadDictionary::set("k", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(ThreadDictionary::getIntValue("k"), std::nullopt);
    ASSERT_TRUE(ThreadDictionary::get("k").has_value());

    std::optional<ThreadDictionary::Value> seen = ThreadDictionary::Value(std::int64_t{0});
    std::thread([&] { seen = ThreadDictionary::get("k"); }).join();
    EXPECT_FALSE(seen.has_value());

    {
        const ThreadDictionary::Scope scope("k", std::int64_t{3});
        EXPECT_EQ(ThreadDictionary::getIntValue("k"), 3);
        { const ThreadDictionary::Scope inner("fresh", std::int64_t{1}); }
        EXPECT_FALSE(ThreadDictionary::get("fresh").has_value());
    }
    // The value from before the scope is back.
    EXPECT_TRUE(std::holds_alternative<double>(*ThreadDictionary::get("k")));
    EXPECT_TRUE(ThreadDictionary::remove("k"));
    EXPECT_FALSE(ThreadDictionary::remove("k"));
    ThreadDictionary::set("a", std::int64_t{1});
    ThreadDictionary::clear();
    EXPECT_FALSE(ThreadDictionary::get("a").has_value());
}

// ---- NEGOTIATE ----

TEST(NtlmMessages, NegotiateLayouts) {
    const struct {
        const char* name;
        std::optional<std::string> domain;
        std::optional<std::string> workstation;
        Bytes tail;  // bytes from 16 on
        std::uint32_t flags;
    } cases[] = {
        {"no texts", std::nullopt, std::string(), {}, 0x20080205},
        {"empty domain", std::string(), std::string(), {}, 0x20080205},
        {"workstation only", std::nullopt, std::string("ws1"),
         cat(unhex("0000000000000000"
                   "0300030020000000"),
             Bytes{'W', 'S', '1'}),
         0x20082205},
        {"both", std::string("dom"), std::string("ws"),
         cat(unhex("0300030020000000"
                   "0200020023000000"),
             Bytes{'D', 'O', 'M', 'W', 'S'}),
         0x20083205},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Type1Message t1(0x20080004, c.domain, c.workstation);
        const Bytes b = t1.toByteArray();
        ASSERT_EQ(b.size(), 16 + c.tail.size());
        EXPECT_EQ(slice(b, 0, 8), signature());
        EXPECT_EQ(rd32(b, 8), 1u);
        EXPECT_EQ(rd32(b, 12), c.flags);
        EXPECT_EQ(slice(b, 16, c.tail.size()), c.tail);

        const Type1Message back(b);
        EXPECT_EQ(static_cast<std::uint32_t>(back.getFlags()), c.flags);
        if (c.tail.empty()) continue;
        EXPECT_EQ(back.getSuppliedWorkstation(), std::optional<std::string>(upperAscii(*c.workstation)));
    }
    // An absent workstation is the local NetBIOS name.
    EXPECT_EQ(Type1Message(0, std::nullopt, std::nullopt).getSuppliedWorkstation(),
              Type1Message::DEFAULT_WORKSTATION());
    EXPECT_EQ(Type1Message::DEFAULT_FLAGS(), 0x201);
}

TEST(NtlmMessages, ServerOsTypeThreeAddsSigning) {
    const Type1Message t1(0x20080004, std::string("dom"), std::string("ws"));
    const std::uint32_t plain = 0x20080004 | 0x201 | 0x1000 | 0x2000;
    {
        const OsType os(std::int64_t{3});
        EXPECT_EQ(rd32(t1.toByteArray(), 12), plain | 0x10);
        EXPECT_TRUE(t1.getFlag(kSign));
        // The same message read on another thread: no added bit there.
        std::uint32_t other = 0;
        std::thread([&] { other = rd32(t1.toByteArray(), 12); }).join();
        EXPECT_EQ(other, plain);
    }
    {
        const OsType os(3.0);
        EXPECT_TRUE(t1.getFlag(kSign));
    }
    for (const ThreadDictionary::Value& v :
         {ThreadDictionary::Value(std::int64_t{2}), ThreadDictionary::Value(std::string("3"))}) {
        const OsType os(v);
        EXPECT_FALSE(t1.getFlag(kSign));
    }
    // The stored field never changed.
    EXPECT_EQ(rd32(t1.toByteArray(), 12), plain);
    EXPECT_EQ(static_cast<std::uint32_t>(t1.getFlags()), 0x20080205u);

    // setFlag stores what getFlags shows, the added bit included.
    Type1Message t(0, std::nullopt, std::string());
    {
        const OsType os(std::int64_t{3});
        t.setFlag(NtlmFlags::NTLMSSP_NEGOTIATE_128, true);
    }
    EXPECT_EQ(t.getFlags(), 0x20000211);
    t.setFlag(kSign | NtlmFlags::NTLMSSP_NEGOTIATE_128, false);
    EXPECT_EQ(t.getFlags(), 0x201);
}

// ---- CHALLENGE ----

TEST(NtlmMessages, ChallengeParsing) {
    {
        const Type2Message t2(challengeWithInfo());
        EXPECT_EQ(t2.getTarget(), std::optional<std::string>("DOMAIN"));
        EXPECT_EQ(t2.getChallenge(), std::optional<Bytes>(kServerChallenge));
        EXPECT_FALSE(t2.getContext().has_value());
        EXPECT_EQ(t2.getTargetInformation(), std::optional<Bytes>(avPairs98()));
        EXPECT_EQ(t2.getFlags(), 0x00810201);
        EXPECT_EQ(t2.toString(),
                  "Type2Message[target=DOMAIN,challenge=<8 bytes>,context=null,targetInformation=<98 bytes>,"
                  "flags=0x00810201]");
    }
    {
        const Type2Message t2(challengeWithVersion());
        EXPECT_EQ(t2.getTarget(), std::optional<std::string>("Server"));
        EXPECT_EQ(t2.getFlags(), static_cast<std::int32_t>(0xE28A8233u));
        EXPECT_FALSE(t2.getContext().has_value());
        EXPECT_EQ(t2.getTargetInformation(), std::optional<Bytes>(avPairs()));
    }
    {
        // Exactly 32 bytes: parsing ends after the challenge.
        Bytes m = signature();
        le32(m, 2);
        secbuf(m, 0, 32);
        le32(m, 0x202);
        m = cat(m, kServerChallenge);
        const Type2Message t2(m);
        EXPECT_FALSE(t2.getTarget().has_value());
        EXPECT_FALSE(t2.getContext().has_value());
        EXPECT_FALSE(t2.getTargetInformation().has_value());
        EXPECT_TRUE(t2.getChallenge().has_value());
    }
    {
        // Target at 40: a context, no target information; OEM target.
        Bytes m = signature();
        le32(m, 2);
        secbuf(m, 2, 40);
        le32(m, 0x202);
        m = cat(m, Bytes(8, 0));  // no challenge
        m = cat(m, unhex("1122334455667788"));
        m = cat(m, Bytes{'A', 'B'});
        const Type2Message t2(m);
        EXPECT_EQ(t2.getTarget(), std::optional<std::string>("AB"));
        EXPECT_FALSE(t2.getChallenge().has_value());
        EXPECT_EQ(t2.getContext(), std::optional<Bytes>(unhex("1122334455667788")));
        EXPECT_FALSE(t2.getTargetInformation().has_value());
    }
}

TEST(NtlmMessages, MalformedChallengesAreRefused) {
    const Bytes good = challengeWithInfo();
    auto with = [&](std::size_t at, Bytes patch) {
        Bytes m = good;
        std::copy(patch.begin(), patch.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
        return m;
    };
    auto cut = [&](std::size_t n) { return slice(good, 0, n); };
    const struct {
        const char* name;
        Bytes message;
        const char* text;  // exact text, or nullptr for any I/O failure
    } cases[] = {
        {"bad signature", with(6, Bytes{'X'}), "cls.io.IOException: Not an NTLMSSP message."},
        {"bad signature before the type", with(6, Bytes{'X', 0, 5}), "cls.io.IOException: Not an NTLMSSP message."},
        {"shorter than the signature", cut(5), "cls.io.IOException: Not an NTLMSSP message."},
        {"empty", Bytes(), "cls.io.IOException: Not an NTLMSSP message."},
        {"type 3", with(8, Bytes{3}), "cls.io.IOException: Not a Type 2 message."},
        {"no type", cut(10), nullptr},
        {"31 bytes", cut(31), nullptr},
        {"39 bytes", cut(39), nullptr},
        {"47 bytes", cut(47), nullptr},
        {"target past the end", with(12, Bytes{0xFF, 0x00}), nullptr},
        {"target offset past the end", with(16, Bytes{0xA0, 0x00, 0x00, 0x00}), nullptr},
        {"target offset wraps", with(16, Bytes{0xF8, 0xFF, 0xFF, 0xFF}), nullptr},
        {"info past the end", with(40, Bytes{99, 0}), nullptr},
        {"info offset wraps", with(44, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly sized heap copies, so any read past the end trips the address sanitizer.
        const Bytes exact(c.message.begin(), c.message.end());
        bool ioFailure = false;
        std::string text;
        try {
            Type2Message t2(exact);
        } catch (const cls::io::IOException& e) {
            ioFailure = true;
            text = e.toString();
        }
        EXPECT_TRUE(ioFailure);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(NtlmMessages, ChallengeEncodingRoundTrip) {
    const std::int32_t f = kUnicode | NtlmFlags::NTLMSSP_REQUEST_TARGET;
    {
        const Type2Message t2(f, kServerChallenge, std::string("Target"));
        const Bytes b = t2.toByteArray();
        ASSERT_EQ(t2.getTargetInformation(), std::optional<Bytes>(Type2Message::DEFAULT_TARGET_INFORMATION()));
        EXPECT_EQ(b.size(), 48 + 12 + Type2Message::DEFAULT_TARGET_INFORMATION().size());
        EXPECT_EQ(rd32(b, 16), 48u);
        const Type2Message back(b);
        EXPECT_EQ(back.getTarget(), std::optional<std::string>("Target"));
        EXPECT_EQ(back.getChallenge(), std::optional<Bytes>(kServerChallenge));
        EXPECT_EQ(back.getTargetInformation(), t2.getTargetInformation());
        EXPECT_TRUE(back.getFlag(NtlmFlags::NTLMSSP_NEGOTIATE_TARGET_INFO));
    }
    {
        // No target: REQUEST_TARGET is dropped on the wire, and the header is 32 bytes.
        const Type2Message t2(f, kServerChallenge, std::nullopt);
        const Bytes b = t2.toByteArray();
        EXPECT_EQ(b.size(), 32u);
        EXPECT_EQ(rd32(b, 20), static_cast<std::uint32_t>(kUnicode));
        Type2Message withContext(f, kServerChallenge, std::nullopt);
        withContext.setContext(unhex("0102030405060708"));
        const Bytes c = withContext.toByteArray();
        EXPECT_EQ(c.size(), 40u);
        EXPECT_EQ(Type2Message(c).getContext(), withContext.getContext());
    }
    // The default domain is absent by default, so a type1 that asks for a target gets none.
    const Type1Message t1(NtlmFlags::NTLMSSP_REQUEST_TARGET, std::nullopt, std::string());
    EXPECT_EQ(Type2Message::getDefaultFlags(&t1), 0x201);
    EXPECT_FALSE(Type2Message(&t1).getTarget().has_value());
}

// ---- AUTHENTICATE ----

TEST(NtlmMessages, AuthenticateNtlmV2Road) {
    auto& o = oracle();
    const Bytes key = o.ntowfv2("Password", "User", "Domain");
    const struct {
        const char* name;
        std::int32_t flags;
        bool osType3;
        bool master;  // a master key is made
        int field;    // 0 empty, 1 the user session key, 2 RC4(master)
    } cases[] = {
        {"sign and key exchange", kSign | kKeyExch, false, true, 2},
        {"sign without key exchange", kSign, false, true, 0},
        {"no signing", 0, false, false, 0},
        {"key exchange alone", kKeyExch, false, false, 0},
        {"server OS type 3, no signing asked", 0, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OsType> os;
        if (c.osType3) os.emplace(std::int64_t{3});
        const Type2Message t2 = serverChallenge(kUnicode | kSign | kKeyExch | kNtlm2);
        const std::uint64_t before = now100ns();
        const Type3Message t3(t2, std::string("Password"), std::string("Domain"), std::string("User"),
                              std::string("WS"), c.flags, false);
        const std::uint64_t after = now100ns();
        const Type3Message back(t3.toByteArray());
        EXPECT_EQ(back.getDomain(), std::optional<std::string>("Domain"));
        EXPECT_EQ(back.getUser(), std::optional<std::string>("User"));
        EXPECT_EQ(back.getWorkstation(), std::optional<std::string>("WS"));

        const Bytes nt = *back.getNTResponse();
        ASSERT_EQ(nt.size(), 16 + 32 + avPairs().size());
        const Bytes blob = slice(nt, 16, nt.size() - 16);
        const std::uint64_t time = rd64(blob, 8);
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
        const Bytes ntCc = slice(blob, 16, 8);
        EXPECT_EQ(blob, o.blob(time, ntCc, avPairs()));
        EXPECT_EQ(slice(nt, 0, 16), o.hmacMd5(key, cat(kServerChallenge, blob)));

        const Bytes lm = *back.getLMResponse();
        ASSERT_EQ(lm.size(), 24u);
        const Bytes lmCc = slice(lm, 16, 8);
        EXPECT_NE(lmCc, ntCc);
        EXPECT_EQ(lm, o.lmv2(o.ntowfv2("Password", "User", "DOMAIN"), kServerChallenge, lmCc));

        const Bytes userSessionKey = o.hmacMd5(key, slice(nt, 0, 16));
        EXPECT_EQ(t3.getMasterKey().has_value(), c.master);
        const Bytes field = *back.getSessionKey();
        switch (c.field) {
            case 0:
                EXPECT_TRUE(field.empty());
                if (c.master) {
                    EXPECT_EQ(*t3.getMasterKey(), userSessionKey);
                }
                break;
            case 1:
                EXPECT_EQ(field, userSessionKey);
                EXPECT_EQ(*t3.getMasterKey(), userSessionKey);
                break;
            case 2:
                ASSERT_EQ(field.size(), 16u);
                EXPECT_EQ(o.rc4(userSessionKey, field), *t3.getMasterKey());
                EXPECT_NE(*t3.getMasterKey(), userSessionKey);
                break;
        }
    }
}

TEST(NtlmMessages, AuthenticateNtlm2SessionRoad) {
    auto& o = oracle();
    for (const std::int32_t flags : {kNtlm2, kNtlm2 | kSign, kNtlm2 | kSign | kKeyExch}) {
        SCOPED_TRACE(flags);
        const Type2Message t2 = serverChallenge(kUnicode | kNtlm2 | kSign | kKeyExch);
        const Type3Message t3(t2, std::string("Password"), std::string("Domain"), std::string("User"),
                              std::string("WS"), flags, true);
        const Type3Message back(t3.toByteArray());
        const Bytes lm = *back.getLMResponse();
        ASSERT_EQ(lm.size(), 24u);
        EXPECT_EQ(slice(lm, 8, 16), Bytes(16, 0));
        const Bytes cc = slice(lm, 0, 8);
        EXPECT_EQ(*back.getNTResponse(), o.ntlm2Session("Password", kServerChallenge, cc));
        const Bytes usk = o.ntlm2SessionKey("Password", kServerChallenge, cc);
        if ((flags & kSign) == 0) {
            EXPECT_FALSE(t3.getMasterKey().has_value());
            EXPECT_TRUE(back.getSessionKey()->empty());
        } else if ((flags & kKeyExch) == 0) {
            EXPECT_EQ(*t3.getMasterKey(), usk);
            EXPECT_TRUE(back.getSessionKey()->empty());
        } else {
            EXPECT_EQ(o.rc4(usk, *back.getSessionKey()), *t3.getMasterKey());
        }
    }
}

TEST(NtlmMessages, AuthenticateV1Road) {
    const Type2Message t2 = serverChallenge(kUnicode | kSign | kKeyExch);
    const Type3Message t3(t2, std::string("Password"), std::string("Domain"), std::string("User"), std::string("WS"),
                          kSign | kKeyExch, true);
    EXPECT_EQ(hex(*t3.getLMResponse()), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(hex(*t3.getNTResponse()), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_FALSE(t3.getMasterKey().has_value());
    EXPECT_FALSE(t3.getSessionKey().has_value());
}

TEST(NtlmMessages, AuthenticateNeedsChallengeAndPassword) {
    Type2Message noChallenge(kUnicode, std::nullopt, std::nullopt);
    for (const bool notUseExtend : {false, true}) {
        const std::string text = failureText([&] {
            Type3Message(noChallenge, std::string("pw"), std::string("d"), std::string("u"), std::string("w"), kNtlm2,
                         notUseExtend);
        });
        EXPECT_EQ(text.rfind("cls.io.IOException", 0), 0u) << text;
    }
    const Type2Message t2 = serverChallenge(kUnicode);
    for (const std::int32_t flags : {0, kNtlm2}) {
        for (const bool notUseExtend : {false, true}) {
            EXPECT_NE(failureText([&] {
                          Type3Message(t2, std::nullopt, std::string("d"), std::string("u"), std::string("w"), flags,
                                       notUseExtend);
                      }),
                      "<no failure>");
        }
    }
    // The helpers answer absent instead.
    EXPECT_FALSE(Type3Message::getLMResponse(&t2, std::nullopt).has_value());
    EXPECT_FALSE(Type3Message::getNTResponse(nullptr, "pw").has_value());
    EXPECT_FALSE(Type3Message::getLMv2Response(&noChallenge, "d", "u", "p", Bytes(8)).has_value());
    EXPECT_FALSE(Type3Message::getNTLMv2Response(&t2, std::nullopt, Bytes(8)).has_value());
}

TEST(NtlmMessages, AuthenticateLayout) {
    const Bytes lm = {1, 2, 3};
    const Bytes nt = {4, 5};
    const struct {
        const char* name;
        std::int32_t flags;
        std::optional<std::string> domain;
        std::optional<std::string> user;
        Bytes domainBytes;
        Bytes userBytes;
        Bytes wsBytes;
    } cases[] = {
        {"unicode keeps case", 0x201, std::string("Dom"), std::string("User"), utf16("Dom"), utf16("User"),
         utf16("Ws")},
        {"oem upper-cases user and workstation", 0x202, std::string("Dom"), std::string("User"), Bytes{'D', 'o', 'm'},
         Bytes{'U', 'S', 'E', 'R'}, Bytes{'W', 'S'}},
        {"empty fields", 0x201, std::string(), std::nullopt, {}, {}, utf16("Ws")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Type3Message t3(c.flags, lm, nt, c.domain, c.user, std::string("Ws"));
        const Bytes b = t3.toByteArray();
        Bytes want = signature();
        le32(want, 3);
        std::uint32_t at = 64;
        for (const Bytes* field : {&lm, &nt, &c.domainBytes, &c.userBytes, &c.wsBytes}) {
            if (field->empty()) {
                secbuf(want, 0, 0);
            } else {
                secbuf(want, static_cast<unsigned>(field->size()), at);
                at += static_cast<std::uint32_t>(field->size());
            }
        }
        secbuf(want, 0, 0);  // no session key
        le32(want, static_cast<std::uint32_t>(c.flags));
        for (const Bytes* field : {&lm, &nt, &c.domainBytes, &c.userBytes, &c.wsBytes}) want = cat(want, *field);
        EXPECT_EQ(hex(b), hex(want));

        const Type3Message back(b);
        EXPECT_EQ(back.getLMResponse(), std::optional<Bytes>(lm));
        EXPECT_EQ(back.getFlags(), c.flags);
    }
}

TEST(NtlmMessages, AuthenticateParseWithoutKeyField) {
    // An old-style message whose payload starts at 52: no session key field, OEM texts.
    Bytes m = signature();
    le32(m, 3);
    secbuf(m, 1, 52);
    secbuf(m, 1, 53);
    secbuf(m, 1, 54);
    secbuf(m, 1, 55);
    secbuf(m, 1, 56);
    m = cat(m, Bytes{0xAA, 0xBB, 'D', 'U', 'W'});
    const Type3Message t3(m);
    EXPECT_EQ(t3.getFlags(), 0x202);
    EXPECT_EQ(t3.getDomain(), std::optional<std::string>("D"));
    EXPECT_EQ(t3.getWorkstation(), std::optional<std::string>("W"));
    EXPECT_FALSE(t3.getSessionKey().has_value());
    // Cut inside the payload: refused, not read past the end.
    const Bytes cutMessage = slice(m, 0, m.size() - 1);
    EXPECT_EQ(failureText([&] { Type3Message t(cutMessage); }).rfind("cls.io.IOException", 0), 0u);
    EXPECT_EQ(failureText([&] { Type3Message t(slice(m, 0, 40)); }).rfind("cls.io.IOException", 0), 0u);
}

TEST(NtlmMessages, TextFormsShowLengthsOnly) {
    const Type2Message t2 = serverChallenge(kUnicode | kSign | kKeyExch);
    const Type3Message t3(t2, std::string("s3cr3t-pw"), std::string("Domain"), std::string("User"), std::string("WS"),
                          kSign | kKeyExch, false);
    const std::string text = t3.toString();
    EXPECT_EQ(text, "Type3Message[domain=Domain,user=User,workstation=WS,lmResponse=<24 bytes>,ntResponse=<" +
                        std::to_string(t3.getNTResponse()->size()) + " bytes>,sessionKey=<16 bytes>,flags=0x" +
                        "40000211]");
    for (const Bytes* secret : {&*t3.getLMResponse(), &*t3.getNTResponse(), &*t3.getSessionKey(), &*t3.getMasterKey()})
        EXPECT_EQ(text.find(hex(slice(*secret, 0, 8))), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(Type1Message(0x20080004, std::string("dom"), std::string("ws")).toString(),
              "Type1Message[suppliedDomain=dom,suppliedWorkstation=ws,flags=0x20080205]");
    EXPECT_EQ(Type1Message(0, std::nullopt, std::string()).toString(),
              "Type1Message[suppliedDomain=null,suppliedWorkstation=,flags=0x00000201]");
}
