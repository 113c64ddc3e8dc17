// Credentials and the LM, NTLM, NTLM2 session, LMv2 and NTLMv2 responses: the published
// NTLM example vectors, OpenSSL as an independent oracle on random input, the construction
// forms, the equality rule and the text forms.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "platform/cls/Exceptions.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/util/HMACT64.hpp"
#include "smb/util/RC4.hpp"
#include "tests/smb/ntlm_oracle.hpp"

using rivorido::NtlmPasswordAuthentication;
using namespace ntlmtest;
using Auth = NtlmPasswordAuthentication;

namespace {

// The example set of the NTLM protocol documentation.
const Bytes kServerChallenge = unhex("0123456789abcdef");
const Bytes kClientChallenge = Bytes(8, 0xAA);
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
Bytes avPairs() {
    Bytes b = {0x02, 0x00, 0x0c, 0x00};
    b = cat(b, utf16("Domain"));
    b = cat(b, Bytes{0x01, 0x00, 0x0c, 0x00});
    b = cat(b, utf16("Server"));
    return cat(b, Bytes(4, 0));
}

// The second widely circulated set: AV pairs of types 2, 1, 4, 3 and EOL (98 bytes).
Bytes avPairs2() {
    Bytes b;
    auto pair = [&](int type, std::string_view text) {
        const Bytes v = utf16(text);
        b = cat(b, Bytes{static_cast<std::uint8_t>(type), 0, static_cast<std::uint8_t>(v.size()), 0});
        b = cat(b, v);
    };
    pair(2, "DOMAIN");
    pair(1, "SERVER");
    pair(4, "domain.com");
    pair(3, "server.domain.com");
    return cat(b, Bytes(4, 0));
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

Bytes rc4(const Bytes& key, const Bytes& data) {
    rivorido::util::RC4 r(key);
    Bytes out(data.size());
    r.update(data, 0, static_cast<int>(data.size()), out, 0);
    return out;
}

}  // namespace

TEST(NtlmResponses, PublishedVectors) {
    const Bytes nt = Auth::nTOWFv1("Password");
    const Bytes v2 = Auth::nTOWFv2("Domain", "User", "Password");
    const Bytes ntlmv2 = Auth::getNTLMv2Response(v2, kServerChallenge, kClientChallenge, 0, avPairs());

    const Bytes nt2 = Auth::nTOWFv1("SecREt01");
    const Bytes v2b = Auth::nTOWFv2("DOMAIN", "user", "SecREt01");
    const Bytes cc2 = unhex("ffffff0011223344");
    const auto time2 = static_cast<std::int64_t>(0x01c334b736d39000ULL);  // bytes 00 90 d3 36 b7 34 c3 01

    const struct {
        const char* name;
        Bytes got;
        const char* want;
    } cases[] = {
        {"NT hash", nt, "a4f49c406510bdcab6824ee7c30fd852"},
        {"LM response", Auth::getPreNTLMResponse("Password", kServerChallenge),
         "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"},
        {"NTLM response", Auth::getNTLMResponse("Password", kServerChallenge),
         "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
        {"NTLM2 session response", Auth::getNTLM2Response(nt, kServerChallenge, kClientChallenge),
         "7537f803ae367128ca458204bde7caf81e97ed2683267232"},
        {"NTOWFv2", v2, "0c868a403bfd7a93a3001ef22ef02e3f"},
        {"LMv2 (key form)", Auth::getLMv2Response(v2, kServerChallenge, kClientChallenge),
         "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"},
        // The text form keys with the upper-cased domain, so "Domain" gives the DOMAIN value.
        {"LMv2 (text form)", Auth::getLMv2Response("Domain", "User", "Password", kServerChallenge, kClientChallenge),
         "a364ead07e87f76bef07b555d8564bb3aaaaaaaaaaaaaaaa"},
        {"NTProofStr", slice(ntlmv2, 0, 16), "68cd0ab851e51c96aabc927bebef6a1c"},
        {"NTLMv2 blob", slice(ntlmv2, 16, ntlmv2.size() - 16), nullptr},
        {"NTLMv2 session key",
         [&] {
             rivorido::util::HMACT64 mac(v2);
             return mac.digest(slice(ntlmv2, 0, 16));
         }(),
         "8de40ccadbc14a82f15cb0ad0de95ca3"},
        {"set 2 LM response", Auth::getPreNTLMResponse("SecREt01", kServerChallenge),
         "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56"},
        {"set 2 NTLM response", Auth::getNTLMResponse("SecREt01", kServerChallenge),
         "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6"},
        {"set 2 NTLM2 session", Auth::getNTLM2Response(nt2, kServerChallenge, cc2),
         "10d550832d12b2ccb79d5ad1f4eed3df82aca4c3681dd455"},
        {"set 2 NTOWFv2", v2b, "04b8e0ba74289cc540826bab1dee63ae"},
        {"set 2 LMv2 (text form)", Auth::getLMv2Response("DOMAIN", "user", "SecREt01", kServerChallenge, cc2),
         "d6e6152ea25d03b7c6ba6629c2d6aaf0ffffff0011223344"},
        {"set 2 NTProofStr", slice(Auth::getNTLMv2Response(v2b, kServerChallenge, cc2, time2, avPairs2()), 0, 16),
         "cbabbca713eb795d04c97abc01ee4983"},
    };
    for (const auto& c : cases) {
        if (c.want == nullptr) continue;
        EXPECT_EQ(hex(c.got), c.want) << c.name;
    }
    EXPECT_EQ(slice(ntlmv2, 16, ntlmv2.size() - 16), oracle().blob(0, kClientChallenge, avPairs()));
    EXPECT_EQ(ntlmv2.size(), 16u + 32u + 36u);
}

TEST(NtlmResponses, OracleAgreesWithPublishedSessionKeys) {
    // The oracle's own formulas against the published (and derived) keys, so the checks that
    // lean on it below check the right thing.
    auto& o = oracle();
    EXPECT_EQ(hex(o.md4(o.ntHash("Password"))), "d87262b0cde4b1cb7499becccdf10784");
    EXPECT_EQ(hex(o.rc4(o.md4(o.ntHash("Password")), Bytes(16, 0x55))), "518822b1b3f350c8958682ecbb3e3cb7");
    EXPECT_EQ(hex(o.ntlm2SessionKey("Password", kServerChallenge, kClientChallenge)),
              "eb93429a8bd952f8b89c55b87f475edc");
    EXPECT_EQ(hex(o.rc4(unhex("8de40ccadbc14a82f15cb0ad0de95ca3"), Bytes(16, 0x55))),
              "c5dad2544fc9799094ce1ce90bc9d03e");
    EXPECT_EQ(hex(o.lmHash("Password")), "e52cac67419a9a224a3b108f3fa6cb6d");
}

TEST(NtlmResponses, ComputeResponseAppendsAllClientData) {
    const Bytes key = unhex("00112233445566778899aabbccddeeff");
    const Bytes data = unhex("0102030405060708090a0b0c");
    const Bytes r = Auth::computeResponse(key, kServerChallenge, data, 2, 5);
    ASSERT_EQ(r.size(), 16 + data.size());
    EXPECT_EQ(slice(r, 0, 16), oracle().hmacMd5(key, cat(kServerChallenge, slice(data, 2, 5))));
    EXPECT_EQ(slice(r, 16, data.size()), data);
}

TEST(NtlmResponses, RandomInputAgainstOracle) {
    std::mt19937 rng(20240611);
    auto bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    };
    auto text = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(0x20 + rng() % 95);
        return s;
    };
    auto& o = oracle();
    for (int i = 0; i < 150; ++i) {
        const std::string pw = text(rng() % 21);
        const std::string user = text(1 + rng() % 12);
        const std::string dom = text(rng() % 12);
        const Bytes sc = bytes(8);
        const Bytes cc = bytes(8);
        const Bytes info = bytes(rng() % 64);
        const auto time = static_cast<std::int64_t>(rng()) << 20;
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(Auth::getPreNTLMResponse(pw, sc), o.lmResponse(pw, sc));
        EXPECT_EQ(Auth::getNTLMResponse(pw, sc), o.ntlmResponse(pw, sc));
        EXPECT_EQ(Auth::getNTLM2Response(Auth::nTOWFv1(pw), sc, cc), o.ntlm2Session(pw, sc, cc));
        const Bytes v2 = Auth::nTOWFv2(dom, user, pw);
        EXPECT_EQ(v2, o.ntowfv2(pw, user, dom));
        EXPECT_EQ(Auth::getLMv2Response(dom, user, pw, sc, cc), o.lmv2(o.ntowfv2(pw, user, upperAscii(dom)), sc, cc));
        const Bytes b = o.blob(static_cast<std::uint64_t>(time), cc, info);
        EXPECT_EQ(Auth::getNTLMv2Response(v2, sc, cc, time, info), cat(o.hmacMd5(v2, cat(sc, b)), b));
    }
}

TEST(NtlmResponses, LmRules) {
    // Case does not matter to LM, and only the first 14 OEM bytes count.
    EXPECT_EQ(Auth::getPreNTLMResponse("Password", kServerChallenge),
              Auth::getPreNTLMResponse("PASSWORD", kServerChallenge));
    EXPECT_EQ(Auth::getPreNTLMResponse("abcdefghijklmnopq", kServerChallenge),
              Auth::getPreNTLMResponse("ABCDEFGHIJKLMN", kServerChallenge));
    EXPECT_NE(Auth::getPreNTLMResponse("abcdefghijklm", kServerChallenge),
              Auth::getPreNTLMResponse("abcdefghijklmn", kServerChallenge));
    // E ignores a key remainder shorter than 7 bytes.
    Bytes out(8);
    Auth::E(Bytes(10, 0x11), kServerChallenge, out);
    EXPECT_EQ(out, oracle().des7(Bytes(7, 0x11), kServerChallenge));
}

TEST(NtlmResponses, FailuresRaise) {
    EXPECT_EQ(failureText([] { Auth::nTOWFv1(std::nullopt); }), "cls.RuntimeException: Password parameter is required");
    // A challenge too short to encrypt is refused instead of computing over missing bytes.
    EXPECT_NE(failureText([] { Auth::getNTLMResponse("pw", Bytes(4, 1)); }), "<no failure>");
    EXPECT_NE(failureText([] { Auth::getNTLM2Response(Bytes(16), Bytes(8), Bytes(3)); }), "<no failure>");
    EXPECT_NE(failureText([] { Auth::getLMv2Response("d", "u", "p", Bytes(8), Bytes(7)); }), "<no failure>");
}

TEST(NtlmCredentials, LevelsPickTheResponses) {
    auto& o = oracle();
    const Auth v1("Domain", "User", "Password", true, "srv_listdir");
    EXPECT_EQ(v1.getLmCompatibility(), 1);
    EXPECT_EQ(hex(v1.getAnsiHash(kServerChallenge)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(hex(v1.getUnicodeHash(kServerChallenge)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(hex(*v1.getUserSessionKey(kServerChallenge)), "d87262b0cde4b1cb7499becccdf10784");
    EXPECT_EQ(hex(rc4(*v1.getUserSessionKey(kServerChallenge), Bytes(16, 0x55))), "518822b1b3f350c8958682ecbb3e3cb7");
    EXPECT_EQ(hex(*v1.getSigningKey(kServerChallenge)),
              "d87262b0cde4b1cb7499becccdf10784"
              "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");

    const Auth v3("Domain", "User", "Password", false, std::nullopt);
    EXPECT_EQ(v3.getLmCompatibility(), 3);
    const Bytes other = unhex("fedcba9876543210");
    const Bytes a = v3.getAnsiHash(kServerChallenge);
    const Bytes b = v3.getAnsiHash(other);
    ASSERT_EQ(a.size(), 24u);
    EXPECT_TRUE(v3.getUnicodeHash(kServerChallenge).empty());
    // One client challenge per credential, reused for every LMv2 computation.
    const Bytes cc = slice(a, 16, 8);
    EXPECT_EQ(slice(b, 16, 8), cc);
    const Bytes key = o.ntowfv2("Password", "User", "DOMAIN");
    EXPECT_EQ(a, o.lmv2(key, kServerChallenge, cc));
    EXPECT_EQ(b, o.lmv2(key, other, cc));

    // Level-3 user session key: HMAC(key, HMAC(key, sc || cc)); the oracle first reproduces the
    // value for the example client challenge.
    auto v3Key = [&](const Bytes& c) { return o.hmacMd5(key, o.hmacMd5(key, cat(kServerChallenge, c))); };
    EXPECT_EQ(hex(v3Key(kClientChallenge)), "d311586c11b731983085ad5896765f45");
    EXPECT_EQ(*v3.getUserSessionKey(kServerChallenge), v3Key(cc));
    Bytes dest(20, 0xEE);
    v3.getUserSessionKey(kServerChallenge, dest, 3);
    EXPECT_EQ(slice(dest, 3, 16), v3Key(cc));
    EXPECT_EQ(dest[2], 0xEE);
    EXPECT_EQ(dest[19], 0xEE);

    EXPECT_EQ(failureText([&] { v3.getSigningKey(kServerChallenge); }),
              "rivorido.CifsException: NTLMv2 requires extended security (rivorido.smb.client.useExtendedSecurity "
              "must be true if rivorido.smb.lmCompatibility >= 3)");
    // No room for the key: a failure, not a partial write.
    EXPECT_NE(failureText([&] {
                  Bytes small(10);
                  v1.getUserSessionKey(kServerChallenge, small, 0);
              }),
              "<no failure>");
}

TEST(NtlmCredentials, ClientChallengeIsMadeOnceUnderConcurrency) {
    const Auth fresh("Domain", "User", "Password", false, std::nullopt);
    std::vector<Bytes> tails(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tails.size(); ++i)
        threads.emplace_back([&, i] {
            Bytes sc(8, static_cast<std::uint8_t>(i + 1));
            tails[i] = slice(fresh.getAnsiHash(sc), 16, 8);
        });
    for (auto& t : threads) t.join();
    const std::set<Bytes> distinct(tails.begin(), tails.end());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), Bytes(8, 0));
}

TEST(NtlmCredentials, ExternalHashes) {
    const Bytes ansi(24, 0x11);
    const Bytes uni(24, 0x22);
    const Auth ext("Domain", "User", Bytes(8), ansi, uni);
    EXPECT_TRUE(ext.areHashesExternal());
    EXPECT_FALSE(ext.getPassword().has_value());
    EXPECT_EQ(ext.getAnsiHash(kServerChallenge), ansi);
    EXPECT_EQ(ext.getUnicodeHash(kServerChallenge), uni);
    EXPECT_FALSE(ext.getUserSessionKey(kServerChallenge).has_value());
    Bytes dest(16, 0x77);
    ext.getUserSessionKey(kServerChallenge, dest, 0);
    EXPECT_EQ(dest, Bytes(16, 0x77));
    EXPECT_EQ(failureText([&] { ext.getSigningKey(kServerChallenge); }),
              "rivorido.CifsException: NTLMv2 requires extended security (rivorido.smb.client.useExtendedSecurity "
              "must be true if rivorido.smb.lmCompatibility >= 3)");

    const std::string nullText = "cls.IllegalArgumentException: External credentials cannot be null";
    EXPECT_EQ(failureText([&] { Auth(std::nullopt, "u", Bytes(), ansi, uni); }), nullText);
    EXPECT_EQ(failureText([&] { Auth("d", std::nullopt, Bytes(), ansi, uni); }), nullText);
    EXPECT_EQ(failureText([&] { Auth("d", "u", Bytes(), std::nullopt, uni); }), nullText);
    EXPECT_EQ(failureText([&] { Auth("d", "u", Bytes(), ansi, std::nullopt); }), nullText);
}

TEST(NtlmCredentials, DefaultsAndNames) {
    const Auth absent(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(absent.getDomain(), "?");
    EXPECT_EQ(absent.getUsername(), "GUEST");
    EXPECT_EQ(absent.getPassword(), std::optional<std::string>(""));
    EXPECT_EQ(absent.getName(), "GUEST");
    EXPECT_FALSE(Auth::isDefaultPasswordConfigured());

    const Auth empty("", "alice", "pw", false, std::nullopt);
    EXPECT_EQ(empty.getDomain(), "");
    EXPECT_EQ(empty.getName(), "alice");
    const Auth full("WORK", "alice", "pw", false, std::nullopt);
    EXPECT_EQ(full.getName(), "WORK\\alice");
    EXPECT_EQ(full.toString(), "WORK\\alice");

    EXPECT_EQ(Auth::GUEST()->getName(), "GUEST");
    EXPECT_EQ(Auth::DEFAULT()->getUsername(), "GUEST");
    EXPECT_EQ(Auth::ANONYMOUS()->getName(), "");
    // Two distinct objects that are equal.
    EXPECT_NE(Auth::ANONYMOUS().get(), Auth::NULL_AUTH().get());
    EXPECT_TRUE(Auth::ANONYMOUS()->equals(*Auth::NULL_AUTH()));
}

TEST(NtlmCredentials, UserInfoForms) {
    const struct {
        std::optional<std::string_view> info;
        const char* domain;
        const char* user;
        const char* password;
    } cases[] = {
        {"d;u:p", "d", "u", "p"},
        {"u", "?", "u", ""},
        {";u", "", "u", ""},
        {"a;b;c:d", "a;b", "c", "d"},
        {"u:pa:ss", "?", "u", "pa:ss"},
        {"dom%3Buser:p%41ss", "dom", "user", "pAss"},
        {"%3bu%3Ax", "", "u", "x"},
        {"", "?", "", ""},
        {std::nullopt, "?", "GUEST", ""},
    };
    for (const auto& c : cases) {
        const Auth a(c.info);
        SCOPED_TRACE(std::string(c.info.value_or("<absent>")));
        EXPECT_EQ(a.getDomain(), c.domain);
        EXPECT_EQ(a.getUsername(), c.user);
        EXPECT_EQ(a.getPassword(), std::optional<std::string>(c.password));
        EXPECT_FALSE(a.getNotUseExtend());
        EXPECT_FALSE(a.getServerID().has_value());
    }
    EXPECT_EQ(failureText([] { Auth a(std::string_view("u:%zz")); }),
              "cls.NumberFormatException: For input string: \"zz\"");
    EXPECT_EQ(failureText([] { Auth a(std::string_view("u:%4")); }).rfind("cls.StringIndexOutOfBoundsException", 0),
              0u);
    EXPECT_EQ(failureText([] { Auth a(std::string_view("u:%")); }).rfind("cls.StringIndexOutOfBoundsException", 0), 0u);
}

TEST(NtlmCredentials, Unescape) {
    EXPECT_EQ(Auth::unescape(std::nullopt), std::nullopt);
    EXPECT_EQ(Auth::unescape("a%20b%7e"), std::optional<std::string>("a b~"));
    EXPECT_EQ(Auth::unescape("Müller"), std::optional<std::string>("Müller"));
    // An escape is one ASCII character; a byte outside ASCII cannot be one.
    EXPECT_EQ(Auth::unescape("%C3"), std::optional<std::string>("\xEF\xBF\xBD"));
}

TEST(NtlmCredentials, EqualityRule) {
    const Bytes h1(24, 1);
    const Bytes h2(24, 2);
    const Auth base("Domain", "User", "Password", false, std::string("id1"));
    const struct {
        const char* name;
        std::shared_ptr<Auth> other;
        bool equal;
    } cases[] = {
        {"case of domain and user, other settings",
         std::make_shared<Auth>("DOMAIN", "user", "Password", true, std::string("id2")), true},
        {"no connection key", std::make_shared<Auth>("domain", "USER", "Password", false, std::nullopt), true},
        {"password case", std::make_shared<Auth>("Domain", "User", "password", false, std::nullopt), false},
        {"other domain", std::make_shared<Auth>("Other", "User", "Password", false, std::nullopt), false},
        {"other user", std::make_shared<Auth>("Domain", "Other", "Password", false, std::nullopt), false},
        {"external hashes", std::make_shared<Auth>("Domain", "User", Bytes(), h1, h2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base.equals(*c.other), c.equal);
        EXPECT_EQ(c.other->equals(base), c.equal);
        if (c.equal) {
            EXPECT_EQ(base.hashCode(), c.other->hashCode());
        }
    }
    Auth os3("Domain", "User", "Password", false, std::nullopt);
    os3.setServerOSType(3);
    EXPECT_TRUE(base.equals(os3));

    // Non-ASCII names match ignoring case too.
    EXPECT_TRUE(
        Auth("Straße", "Müller", "p", false, std::nullopt).equals(Auth("STRAßE", "MÜLLER", "p", false, std::nullopt)));

    // External hashes: equal only to the same hashes.
    const Auth e1("d", "u", Bytes(), h1, h2);
    EXPECT_TRUE(e1.equals(Auth("D", "U", Bytes(8, 9), h1, h2)));
    EXPECT_FALSE(e1.equals(Auth("d", "u", Bytes(), h2, h2)));
    EXPECT_FALSE(e1.equals(Auth("d", "u", Bytes(), h1, h1)));
    EXPECT_FALSE(e1.equals(Auth("d", "u", "", false, std::nullopt)));
}

TEST(NtlmCredentials, TextFormsHoldNoSecret) {
    const Auth a("WORK", "alice", "s3cr3t-Passw0rd", true, std::string("conn_listdir"));
    for (const std::string& t : {a.toString(), a.getName()}) {
        EXPECT_EQ(t.find("s3cr3t"), std::string::npos) << t;
        EXPECT_EQ(t.find(hex(a.getUnicodeHash(kServerChallenge))), std::string::npos) << t;
    }
}
