// DES, MD4, HMACT64 and RC4 against published vectors and against OpenSSL as an oracle. Single
// DES, MD4 and RC4 live in OpenSSL's legacy provider, loaded into a private library context.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "tests/smb/ntlm_oracle.hpp"
#include "smb/util/DES.hpp"
#include "smb/util/HMACT64.hpp"
#include "smb/util/MD4.hpp"
#include "smb/util/RC4.hpp"

using rivorido::util::DES;
using rivorido::util::HMACT64;
using rivorido::util::MD4;
using rivorido::util::RC4;
using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

namespace {

Bytes of(std::string_view s) { return Bytes(s.begin(), s.end()); }


using ntlmtest::hex;
using ntlmtest::Oracle;
using ntlmtest::unhex;


Bytes md4Of(const Bytes& data) {
    MD4 md;
    return md.digest(data);
}

Bytes hmacOf(const Bytes& key, const Bytes& data) {
    HMACT64 mac(key);
    return mac.digest(data);
}

Bytes rc4Of(const Bytes& key, const Bytes& data) {
    RC4 rc4(key);
    Bytes out(data.size());
    rc4.update(data, 0, static_cast<int>(data.size()), out, 0);
    return out;
}

Bytes random(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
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

}  // namespace

// ---- DES ----

TEST(DES, KnownAnswersAndInverse) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        // The LM magic block under the zero key: the LM hash half of an empty password.
        {"0000000000000000", "4b47532140232425", "aad3b435b51404ee"},
    };
    for (const auto& c : cases) {
        DES des(unhex(c.key));
        Bytes out(8);
        des.encrypt(unhex(c.plain), out);
        EXPECT_EQ(hex(out), c.cipher) << c.key;
        Bytes back(8);
        des.decrypt(out, back);
        EXPECT_EQ(hex(back), c.plain) << c.key;
        // In place, as the callers do with their response buffers.
        des.encrypt(back, back);
        EXPECT_EQ(hex(back), c.cipher) << c.key;
    }
}

TEST(DES, SevenByteKeysAreWidenedTheSmbWay) {
    const std::pair<const char*, const char*> cases[] = {
        {"ffffffffffffff", "fefefefefefefefe"},
        {"00000000000000", "0000000000000000"},
        {"80000000000000", "8000000000000000"},
        {"01020304050607", "008080604028180e"},
    };
    for (auto [key7, key8] : cases) {
        Bytes out(8, 0xAA);
        DES::makeSMBKey(unhex(key7), out);
        EXPECT_EQ(hex(out), key8) << key7;
    }
    // LM hash of "Password": "PASSWOR" and "D" padded with zeros, each keying the magic block.
    const Bytes magic = of("KGS!@#$%");
    const Bytes upper = of("PASSWORD\0\0\0\0\0\0"sv);
    Bytes lm(16);
    DES(std::span(upper).first(7)).encrypt(magic, std::span(lm).first(8));
    DES(std::span(upper).subspan(7, 7)).encrypt(magic, std::span(lm).subspan(8));
    EXPECT_EQ(hex(lm), "e52cac67419a9a224a3b108f3fa6cb6d");
}

TEST(DES, WholeArrayForms) {
    DES des(unhex("0123456789abcdef"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(des.encrypt(Bytes(12, 1)).has_value());
    EXPECT_FALSE(des.decrypt(Bytes(7, 1)).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Array must be a multiple of 8\nArray must be a multiple of 8\n");

    // Each block on its own: no chaining.
    const Bytes two = unhex("4e6f7720697320744e6f772069732074");
    const auto enc = des.encrypt(two);
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(hex(*enc), "3fa40e8a984d48153fa40e8a984d4815");
    EXPECT_EQ(des.decrypt(*enc), two);
    EXPECT_EQ(des.encrypt(Bytes{}), Bytes{});
}

TEST(DES, ShortKeysAndBuffersAreArgumentFailures) {
    for (std::size_t n = 0; n < 7; ++n) EXPECT_THROW(DES{Bytes(n, 1)}, cls::IllegalArgumentException) << n;
    DES des;
    EXPECT_THROW(des.setKey(Bytes(7, 1)), cls::IllegalArgumentException);
    Bytes small(7);
    Bytes key8(8);
    EXPECT_THROW(DES::makeSMBKey(Bytes(6, 1), key8), cls::IllegalArgumentException);
    EXPECT_THROW(DES::makeSMBKey(Bytes(7, 1), small), cls::IllegalArgumentException);
    // Without a key nothing is enciphered with an all-zero schedule.
    Bytes out(8);
    EXPECT_THROW(des.encrypt(Bytes(8), out), cls::IllegalStateException);
    des.setKey(Bytes(9, 0x13));
    EXPECT_THROW(des.encrypt(Bytes(7), out), cls::IllegalArgumentException);
    EXPECT_THROW(des.decrypt(Bytes(8), small), cls::IllegalArgumentException);
    // The failure names no key bytes.
    EXPECT_EQ(failureText([] {
                  DES des{Bytes{0x41, 0x42, 0x43}};
              }),
              "cls.IllegalArgumentException: DES key must have 7 or at least 8 bytes");
}

TEST(DES, WordPackingIsBigEndianAndBounded) {
    const Bytes in = unhex("00112233445566778899");
    std::vector<std::int32_t> words(3, 0);
    DES::squashBytesToInts(in, 1, words, 1, 2);
    EXPECT_EQ(words, (std::vector<std::int32_t>{0, 0x11223344, 0x55667788}));
    Bytes out(10, 0);
    DES::spreadIntsToBytes(words, 1, out, 2, 2);
    EXPECT_EQ(hex(out), "00001122334455667788");
    DES::squashBytesToInts(unhex("fffffffe"), 0, words, 0, 1);
    EXPECT_EQ(words[0], -2);
    EXPECT_THROW(DES::squashBytesToInts(in, 3, words, 0, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(DES::squashBytesToInts(in, 0, words, 2, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(DES::spreadIntsToBytes(words, 0, out, 0, 4), cls::IndexOutOfBoundsException);
    EXPECT_THROW(DES::spreadIntsToBytes(words, 0, out, -1, 1), cls::IndexOutOfBoundsException);
}

// ---- MD4 ----

const std::pair<const char*, const char*> kMd4Suite[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

TEST(MD4, Rfc1320SuiteWholeAndInPieces) {
    for (const auto& [text, expected] : kMd4Suite) {
        EXPECT_EQ(hex(md4Of(of(text))), expected) << text;
        const Bytes data = of(text);
        for (const int piece : {1, 63, 64, 65}) {
            MD4 md;
            for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(piece)) {
                const int len =
                    static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(piece), data.size() - at));
                if (piece == 1)
                    md.update(data[at]);
                else
                    md.update(data, static_cast<int>(at), len);
            }
            EXPECT_EQ(hex(md.digest()), expected) << text << " in pieces of " << piece;
        }
    }
    // The NT hash of "Password" (MD4 over its UTF-16LE form).
    EXPECT_EQ(hex(md4Of(of("P\0a\0s\0s\0w\0o\0r\0d\0"sv))), "a4f49c406510bdcab6824ee7c30fd852");
}

TEST(MD4, FacadeOperations) {
    MD4 md;
    EXPECT_EQ(md.getAlgorithm(), "MD4");
    EXPECT_EQ(md.getDigestLength(), 16);
    md.update(of("message "));
    const auto copy = md.clone();
    md.update(of("digest"));
    copy->update(of("digest!"));
    EXPECT_EQ(hex(md.digest()), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(hex(copy->digest()), hex(Oracle::get().md4(of("message digest!"))));
    // A digest resets: the object starts over.
    EXPECT_EQ(hex(md.digest(of("abc"))), "a448017aaf21d8525fc10ae87aa6729d");
    md.update(of("junk"));
    md.reset();
    EXPECT_EQ(hex(md.digest()), "31d6cfe0d16ae931b73c59d7e0c089c0");
}

TEST(MD4, BadBoundsFailBeforeAbsorbing) {
    MD4 md;
    md.update(of("ab"));
    const Bytes buf = of("cdef");
    EXPECT_THROW(md.engineUpdate(buf, -1, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(md.engineUpdate(buf, 0, -1), cls::IndexOutOfBoundsException);
    EXPECT_THROW(md.engineUpdate(buf, 3, 2), cls::IndexOutOfBoundsException);
    EXPECT_EQ(failureText([&] { md.engineUpdate(buf, 5, 0); }), "cls.IndexOutOfBoundsException");
    md.update(of("c"));
    EXPECT_EQ(hex(md.digest()), "a448017aaf21d8525fc10ae87aa6729d");
}

// ---- HMACT64 ----

TEST(HMACT64, Rfc2202CasesForKeysUpToOneBlock) {
    Bytes key4(25);
    for (std::size_t i = 0; i < key4.size(); ++i) key4[i] = static_cast<std::uint8_t>(i + 1);
    const struct {
        Bytes key;
        Bytes data;
        const char* mac;
    } cases[] = {
        {Bytes(16, 0x0b), of("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {of("Jefe"), of("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
        {Bytes(16, 0x0c), of("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(hmacOf(c.key, c.data)), c.mac) << hex(c.key);
}

TEST(HMACT64, LongKeysAreCutNotHashed) {
    const Bytes key(80, 0xaa);
    const Bytes data = of("Test Using Larger Than Block-Size Key - Hash Key First");
    const Bytes mac = hmacOf(key, data);
    EXPECT_NE(hex(mac), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");  // what RFC 2104 gives
    EXPECT_EQ(hex(mac), "cfa7cadd3e5538d2567116f061e0c424");
    EXPECT_EQ(mac, Oracle::get().hmacMd5(Bytes(64, 0xaa), data));
}

TEST(HMACT64, FacadeOperations) {
    HMACT64 mac(of("Jefe"));
    EXPECT_EQ(mac.getAlgorithm(), "HMACT64");
    EXPECT_EQ(mac.getDigestLength(), 16);
    mac.update(of("what do ya "));
    const auto copy = mac.clone();
    mac.update(of("want for nothing?"));
    copy->update(of("want for nothing?"));
    Bytes out(20, 0);
    EXPECT_EQ(mac.digest(out, 2, 16), 16);
    EXPECT_EQ(hex(Bytes(out.begin() + 2, out.begin() + 18)), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(hex(copy->digest()), "750c783e6ab0b503eaa86e310a5db738");
    // Too little room is a state failure without message.
    mac.reset();
    Bytes tiny(8);
    EXPECT_EQ(failureText([&] { mac.digest(tiny, 0, 8); }), "cls.IllegalStateException");
    // After reset the same object gives the same MAC again.
    mac.reset();
    EXPECT_EQ(hex(mac.digest(of("what do ya want for nothing?"))), "750c783e6ab0b503eaa86e310a5db738");
}

// ---- RC4 ----

TEST(RC4, PublishedVectors) {
    const std::tuple<Bytes, Bytes, const char*> cases[] = {
        {of("Key"), of("Plaintext"), "bbf316e8d940af0ad3"},
        {of("Wiki"), of("pedia"), "1021bf0420"},
        {of("Secret"), of("Attack at dawn"), "45a01f645fc35b383552544b9bf5"},
        {unhex("0102030405"), Bytes(16, 0), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const auto& [key, plain, cipher] : cases) EXPECT_EQ(hex(rc4Of(key, plain)), cipher) << hex(key);
}

TEST(RC4, StreamContinuesAndInverts) {
    const Bytes key = of("Secret");
    const Bytes plain = of("Attack at dawn");
    RC4 a(key);
    Bytes buf = plain;
    a.update(buf, 0, 6, buf, 0);  // in place
    a.update(buf, 6, 8, buf, 6);
    EXPECT_EQ(hex(buf), "45a01f645fc35b383552544b9bf5");
    RC4 b(key);
    Bytes back(plain.size() + 3, 0);
    b.update(buf, 0, static_cast<int>(buf.size()), back, 3);
    EXPECT_EQ(Bytes(back.begin() + 3, back.end()), plain);
    // A key taken from the middle of an array.
    RC4 c;
    c.init(of("xxSecretyy"), 2, 6);
    Bytes out(plain.size());
    c.update(plain, 0, static_cast<int>(plain.size()), out, 0);
    EXPECT_EQ(hex(out), "45a01f645fc35b383552544b9bf5");
}

TEST(RC4, EmptyKeysAndBadRangesAreRefused) {
    EXPECT_THROW(RC4{Bytes{}}, cls::IllegalArgumentException);
    RC4 r;
    EXPECT_THROW(r.init(Bytes(4, 1), 0, 0), cls::IllegalArgumentException);
    EXPECT_THROW(r.init(Bytes(4, 1), 2, 3), cls::IllegalArgumentException);
    EXPECT_THROW(r.init(Bytes(4, 1), -1, 2), cls::IllegalArgumentException);
    // Without a key the input would pass through unchanged: refuse instead.
    Bytes buf(4, 7);
    EXPECT_THROW(r.update(buf, 0, 4, buf, 0), cls::IllegalStateException);
    EXPECT_EQ(buf, Bytes(4, 7));
    r.init(of("Key"), 0, 3);
    Bytes out(4);
    EXPECT_THROW(r.update(buf, 1, 4, out, 0), cls::IndexOutOfBoundsException);
    EXPECT_THROW(r.update(buf, 0, 4, out, 1), cls::IndexOutOfBoundsException);
    EXPECT_THROW(r.update(buf, 0, -1, out, 0), cls::IndexOutOfBoundsException);
    // The refused calls did not advance the stream.
    Bytes plain = of("Plaintext");
    r.update(plain, 0, static_cast<int>(plain.size()), plain, 0);
    EXPECT_EQ(hex(plain), "bbf316e8d940af0ad3");
}

// ---- differential, against OpenSSL ----

TEST(Primitives, DifferentialAgainstOpenSsl) {
    Oracle& oracle = Oracle::get();
    std::mt19937 rng(20240611);
    const std::size_t edges[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000};

    for (int round = 0; round < 300; ++round) {
        // MD4 with split updates; every padding edge comes up.
        const std::size_t len = round < static_cast<int>(std::size(edges)) ? edges[round] : rng() % 300;
        const Bytes data = random(rng, len);
        MD4 md;
        std::size_t at = 0;
        while (at < data.size()) {
            const std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 130);
            md.update(data, static_cast<int>(at), static_cast<int>(n));
            at += n;
        }
        ASSERT_EQ(md.digest(), oracle.md4(data)) << "MD4 length " << len;

        // HMACT64: keys up to one block are plain HMAC-MD5, longer ones are cut.
        const Bytes key = random(rng, static_cast<std::size_t>(round % 101));
        const Bytes usedKey(key.begin(),
                            key.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(key.size(), 64)));
        ASSERT_EQ(hmacOf(key, data), oracle.hmacMd5(usedKey, data)) << "HMACT64 key length " << key.size();

        // DES: 7-byte keys against OpenSSL with the widened 8 bytes, both directions.
        const Bytes key7 = random(rng, 7);
        Bytes key8(8);
        DES::makeSMBKey(key7, key8);
        const Bytes blocks = random(rng, 8 * (1 + rng() % 4));
        DES des7(key7);
        DES des8(key8);
        const auto enc = des7.encrypt(blocks);
        ASSERT_TRUE(enc.has_value());
        ASSERT_EQ(*enc, oracle.des(key8, blocks, true)) << hex(key7);
        ASSERT_EQ(des8.encrypt(blocks), enc);
        ASSERT_EQ(des7.decrypt(blocks), oracle.des(key8, blocks, false)) << hex(key7);
        const Bytes full = random(rng, 8);
        Bytes one(8);
        DES(full).encrypt(blocks, one);
        ASSERT_EQ(one, oracle.des(full, Bytes(blocks.begin(), blocks.begin() + 8), true)) << hex(full);

        // RC4 in random chunks against one OpenSSL stream.
        const Bytes rc4Key = random(rng, 1 + rng() % 64);
        RC4 ours(rc4Key);
        auto theirs = oracle.rc4Stream(rc4Key);
        for (int chunk = 0; chunk < 4; ++chunk) {
            const Bytes in = random(rng, rng() % 100);
            Bytes out(in.size());
            ours.update(in, 0, static_cast<int>(in.size()), out, 0);
            ASSERT_EQ(out, theirs.next(in)) << "RC4 key length " << rc4Key.size();
        }
    }
}

TEST(Primitives, Md4CloneMatchesOpenSslContextCopy) {
    std::mt19937 rng(7);
    const Bytes head = random(rng, 100);
    const Bytes tail = random(rng, 77);
    MD4 md;
    md.update(head);
    const auto copy = md.clone();
    copy->update(tail);

    Oracle& oracle = Oracle::get();
    EVP_MD_CTX* c = oracle.md4Context();
    ASSERT_EQ(EVP_DigestUpdate(c, head.data(), head.size()), 1);
    EVP_MD_CTX* d = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_MD_CTX_copy_ex(d, c), 1);
    ASSERT_EQ(EVP_DigestUpdate(d, tail.data(), tail.size()), 1);
    Bytes a(16), b(16);
    unsigned n = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(c, a.data(), &n), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(d, b.data(), &n), 1);
    EVP_MD_CTX_free(c);
    EVP_MD_CTX_free(d);
    EXPECT_EQ(md.digest(), a);
    EXPECT_EQ(copy->digest(), b);
}
