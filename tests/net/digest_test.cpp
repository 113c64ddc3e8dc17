#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/ByteArrayAccess.hpp"
#include "net/GeneralSecurityException.hpp"
#include "net/MD5.hpp"
#include "net/MessageDigest.hpp"
#include "net/SHA.hpp"
#include "platform/cls/Exceptions.hpp"

using brivex::security::ByteArrayAccess;
using brivex::security::DigestException;
using brivex::security::MessageDigest;
using brivex::security::NoSuchAlgorithmException;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

Bytes openssl(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
    out.resize(n);
    return out;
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

TEST(MessageDigest, Md5KnownAnswersOfRfc1321) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : cases) {
        auto md = MessageDigest::getInstance("MD5");
        EXPECT_EQ(hex(md->digest(of(text))), expected) << text;
    }
}

TEST(MessageDigest, Sha1KnownAnswersOfFips180) {
    auto md = MessageDigest::getInstance("SHA");
    EXPECT_EQ(hex(md->digest(of("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(md->digest(of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    const Bytes block(1000, 'a');
    for (int i = 0; i < 1000; ++i) md->update(block);
    EXPECT_EQ(hex(md->digest()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(hex(md->digest()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(MessageDigest, OnlyTheTwoExactNamesAreKnown) {
    auto sha = MessageDigest::getInstance("SHA");
    EXPECT_EQ(sha->getAlgorithm(), "SHA");
    EXPECT_EQ(sha->getDigestLength(), 20);
    auto md5 = MessageDigest::getInstance("MD5");
    EXPECT_EQ(md5->getAlgorithm(), "MD5");
    EXPECT_EQ(md5->getDigestLength(), 16);
    EXPECT_NE(sha.get(), MessageDigest::getInstance("SHA").get());

    for (const char* name : {"SHA-1", "SHA1", "md5", "sha", ""})
        EXPECT_EQ(failureText([&] { MessageDigest::getInstance(name); }),
                  std::string("brivex.security.NoSuchAlgorithmException: ") + name + " not found");
    EXPECT_EQ(failureText([] { MessageDigest::getInstance(std::nullopt); }),
              "brivex.security.NoSuchAlgorithmException: null not found");
    EXPECT_THROW(MessageDigest::getInstance("x"), brivex::security::GeneralSecurityException);
}

TEST(MessageDigest, EmptyDigestTwiceGivesTheSameValue) {
    for (const char* name : {"MD5", "SHA"}) {
        auto md = MessageDigest::getInstance(name);
        const Bytes first = md->digest();
        EXPECT_EQ(first, md->digest()) << name;
        EXPECT_EQ(first, openssl(std::string(name) == "MD5" ? EVP_md5() : EVP_sha1(), {})) << name;
    }
}

TEST(MessageDigest, FacadeAndEngineFailures) {
    auto md = MessageDigest::getInstance("MD5");
    Bytes three(3), out(20);
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { md->update(std::nullopt, 0, 0); }, "cls.IllegalArgumentException: No input buffer given"},
        {[&] { md->update(three, 5, 0); }, "cls.IllegalArgumentException: Input buffer too short"},
        {[&] { md->update(three, 1, 3); }, "cls.IllegalArgumentException: Input buffer too short"},
        {[&] { md->update(three, -1, 2); }, "cls.IndexOutOfBoundsException"},
        {[&] { md->digest(std::nullopt, 0, 16); }, "cls.IllegalArgumentException: No output buffer given"},
        {[&] { md->digest(out, 10, 16); },
         "cls.IllegalArgumentException: Output buffer too small for specified offset and length"},
        {[&] { md->digest(out, 0, 15); }, "brivex.security.DigestException: Length must be at least 16 for MD5digests"},
        {[&] { md->digest(out, -1, 16); }, "brivex.security.DigestException: Buffer too short to store digest"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText(c.call), c.text);
    // update(buf, 3, 0) is accepted; none of the failures changed the state.
    md->update(three, 3, 0);
    EXPECT_EQ(hex(md->digest()), "d41d8cd98f00b204e9800998ecf8427e");
    // A digest into a caller's buffer at an offset.
    md->update(of("abc"));
    EXPECT_EQ(md->digest(out, 4, 16), 16);
    EXPECT_EQ(hex(Bytes(out.begin() + 4, out.end())), "900150983cd24fb0d6963f7d28e17f72");

    auto sha = MessageDigest::getInstance("SHA");
    EXPECT_EQ(failureText([&] { sha->digest(out, 0, 19); }),
              "brivex.security.DigestException: Length must be at least 20 for SHA-1digests");
}

TEST(MessageDigest, PaddingBoundaries) {
    for (const EVP_MD* md : {EVP_md5(), EVP_sha1()}) {
        const char* name = md == EVP_md5() ? "MD5" : "SHA";
        for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
            const Bytes data(len, 0x5A);
            auto d = MessageDigest::getInstance(name);
            EXPECT_EQ(d->digest(data), openssl(md, data)) << name << " " << len;
        }
    }
}

TEST(MessageDigest, PiecewiseInputEqualsOpenSslOnRandomLengths) {
    std::mt19937_64 rng(1321);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 1u << 20}) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(rng() % 20000);

    const std::size_t fixedPieces[] = {1, 63, 64, 65};
    for (const EVP_MD* evp : {EVP_md5(), EVP_sha1()}) {
        const char* name = evp == EVP_md5() ? "MD5" : "SHA";
        auto md = MessageDigest::getInstance(name);  // one object, reused after each digest
        for (std::size_t len : lengths) {
            Bytes data(len);
            for (auto& b : data) b = static_cast<std::uint8_t>(rng());
            std::size_t pos = 0, k = 0;
            while (pos < len) {
                std::size_t piece = k < 4 ? fixedPieces[k] : 1 + rng() % 200;
                ++k;
                piece = std::min(piece, len - pos);
                if (piece == 1 && k % 2 == 0)
                    md->update(data[pos]);
                else
                    md->update(data, static_cast<int>(pos), static_cast<int>(piece));
                pos += piece;
            }
            ASSERT_EQ(md->digest(), openssl(evp, data)) << name << " length " << len;
        }
    }
}

TEST(MessageDigest, CloneMidStreamIsIndependent) {
    for (const EVP_MD* evp : {EVP_md5(), EVP_sha1()}) {
        const char* name = evp == EVP_md5() ? "MD5" : "SHA";
        auto md = MessageDigest::getInstance(name);
        md->update(of("the common prefix that is longer than one block of sixty-four bytes, "));
        auto copy = md->clone();
        EXPECT_EQ(copy->getAlgorithm(), name);
        md->update(of("left"));
        copy->update(of("right"));
        EXPECT_EQ(md->digest(), openssl(evp, of("the common prefix that is longer than one block of sixty-four bytes, left")));
        EXPECT_EQ(copy->digest(),
                  openssl(evp, of("the common prefix that is longer than one block of sixty-four bytes, right")));
    }
    // Engines clone too, sharing nothing.
    brivex::security::MD5 engine;
    engine.engineUpdate(of("ab"), 0, 2);
    auto twin = engine.clone();
    engine.engineUpdate('c');
    twin->engineUpdate('d');
    EXPECT_EQ(engine.engineDigest(), openssl(EVP_md5(), of("abc")));
    EXPECT_EQ(twin->engineDigest(), openssl(EVP_md5(), of("abd")));
}

TEST(MessageDigest, ResetAndFinishedStates) {
    auto md = MessageDigest::getInstance("SHA");
    md->update(of("garbage"));
    md->reset();
    EXPECT_EQ(md->digest(of("abc")), openssl(EVP_sha1(), of("abc")));
    // After a digest the next update starts a new computation.
    md->update(of("abc"));
    EXPECT_EQ(md->digest(), openssl(EVP_sha1(), of("abc")));
}

namespace {

// A digest of our own that reports no length and cannot be cloned: the facade falls back.
class Counting : public MessageDigest {
public:
    Counting() : MessageDigest("COUNT") {}
    using MessageDigest::engineDigest;
    void engineUpdate(std::uint8_t) override { ++n; }
    void engineUpdate(std::span<const std::uint8_t>, int, int len) override { n += len; }
    std::vector<std::uint8_t> engineDigest() override { return Bytes(3, static_cast<std::uint8_t>(n)); }
    void engineReset() override { n = 0; }
    int n = 0;
};

class CloneableCounting : public Counting {
protected:
    CloneableCounting* doClone() const override { return new CloneableCounting(*this); }
};

}  // namespace

TEST(MessageDigest, SubclassDefaults) {
    Counting plain;
    EXPECT_EQ(plain.getDigestLength(), 0);
    EXPECT_THROW(plain.clone(), cls::CloneNotSupportedException);
    CloneableCounting c;
    c.update(of("abcd"));
    EXPECT_EQ(c.getDigestLength(), 3);
    EXPECT_EQ(c.n, 4);  // measured on a clone, the original untouched

    Bytes out(5);
    EXPECT_EQ(failureText([&] { c.digest(out, 0, 2); }), "brivex.security.DigestException: partial digests not returned");
    EXPECT_EQ(failureText([&] { c.engineDigest(out, 3, 3); }),
              "brivex.security.DigestException: insufficient space in the output buffer to store the digest");
    EXPECT_EQ(c.digest(out, 2, 3), 3);
    EXPECT_EQ(out, (Bytes{0, 0, 4, 4, 4}));
}

TEST(MessageDigest, IsEqual) {
    const Bytes a(16, 7), b(16, 7), c(15, 7);
    Bytes d = a;
    d[15] = 8;
    EXPECT_TRUE(MessageDigest::isEqual(a, b));
    EXPECT_FALSE(MessageDigest::isEqual(a, c));
    EXPECT_FALSE(MessageDigest::isEqual(a, d));
    EXPECT_TRUE(MessageDigest::isEqual(Bytes{}, Bytes{}));
}

TEST(ByteArrayAccess, LayoutsAndBounds) {
    const Bytes in = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint32_t> w(2);
    ByteArrayAccess::b2iLittle(in, 0, w, 0, 8);
    EXPECT_EQ(w, (std::vector<std::uint32_t>{0x04030201, 0x08070605}));
    ByteArrayAccess::b2iBig(in, 4, w, 1, 4);
    EXPECT_EQ(w[1], 0x05060708u);
    Bytes out(8);
    ByteArrayAccess::i2bBig4(0x0A0B0C0D, out, 4);
    ByteArrayAccess::i2bLittle4(0x0A0B0C0D, out, 0);
    EXPECT_EQ(out, (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0x0A, 0x0B, 0x0C, 0x0D}));
    std::vector<std::uint64_t> l(1);
    ByteArrayAccess::b2lBig(in, 0, l, 0, 8);
    EXPECT_EQ(l[0], 0x0102030405060708ull);
    ByteArrayAccess::l2bBig(l, 0, out, 0, 8);
    EXPECT_EQ(out, in);

    EXPECT_EQ(failureText([&] { ByteArrayAccess::b2iLittle(in, 1, w, 0, 8); }), "cls.IndexOutOfBoundsException");
    EXPECT_THROW(ByteArrayAccess::b2iLittle(in, 0, w, 1, 8), cls::IndexOutOfBoundsException);
    EXPECT_THROW(ByteArrayAccess::b2iBig64(in, 0, w), cls::IndexOutOfBoundsException);
    EXPECT_THROW(ByteArrayAccess::i2bLittle4(1, out, 5), cls::IndexOutOfBoundsException);
    EXPECT_THROW(ByteArrayAccess::i2bBig(w, -1, out, 0, 4), cls::IndexOutOfBoundsException);
    EXPECT_THROW(ByteArrayAccess::b2lBig128(Bytes(127), 0, l), cls::IndexOutOfBoundsException);
}
