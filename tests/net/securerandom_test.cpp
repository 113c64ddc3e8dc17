#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "net/MessageDigest.hpp"
#include "net/SecureRandom.hpp"
#include "platform/cls/System.hpp"

using brivex::security::MessageDigest;
using brivex::security::SecureRandom;
using brivex::security::SecureRandomProvider;
using brivex::security::SeedGenerator;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

SecureRandomProvider::State state(std::string_view h) {
    SecureRandomProvider::State s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(std::stoi(std::string(h.substr(2 * i, 2)), nullptr, 16));
    return s;
}

Bytes sha1(const Bytes& b) { return MessageDigest::getInstance(std::string_view("SHA"))->digest(b); }

Bytes draw(SecureRandom& r, std::size_t n) {
    Bytes b(n);
    r.nextBytes(b);
    return b;
}

// next() is the base generator's bit source.
struct Bits : SecureRandom {
    using SecureRandom::SecureRandom;
    std::int32_t bits(int n) { return next(n); }
};

}  // namespace

TEST(SecureRandom, SeededSequenceIsFixed) {
    SecureRandom r(of("abc"));
    const Bytes first = draw(r, 20);
    // The state after seeding is SHA-1(seed); the first output hashes it once more.
    EXPECT_EQ(first, sha1(sha1(of("abc"))));
    EXPECT_EQ(hex(first), "0d3ced9bec10a777aec23ccc353a8c08a633045e");
    SecureRandom twin(of("abc"));
    EXPECT_EQ(draw(twin, 20), first);
    EXPECT_EQ(r.getAlgorithm(), "SHA1PRNG");

    // Frozen after the rule checks held; an independent model of the rules gives the same.
    SecureRandom frozen(of("brivex"));
    EXPECT_EQ(hex(draw(frozen, 64)),
              "5ff8e24f459b0ff5f671ad4f84ec617145b3887493fd3bc7b0d2d25af6ebddc0"
              "fb4f4dce3d71280f545b34a7755da826cb91dc2deae02b965d56363d10ed8ef1");
}

TEST(SecureRandom, RequestsSplitTheSameStream) {
    SecureRandom a(of("split")), b(of("split"));
    const Bytes head = draw(a, 7);
    EXPECT_EQ(join(head, draw(a, 13)), draw(b, 20));

    SecureRandom c(of("split")), d(of("split"));
    const Bytes first = draw(c, 25);  // two outputs; 15 bytes are kept for the next call
    EXPECT_EQ(join(first, draw(c, 15)), draw(d, 40));
    Bytes empty;
    c.nextBytes(empty);
    EXPECT_EQ(draw(c, 3), draw(d, 3));
}

TEST(SecureRandom, SeedsMixIntoTheState) {
    SecureRandom two(of("one"));
    two.setSeed(of("two"));
    EXPECT_EQ(draw(two, 20), sha1(sha1(join(sha1(of("one")), of("two")))));

    // A seed after output: the kept bytes come first, unchanged; fresh output changes.
    SecureRandom mixed(of("abc")), plain(of("abc"));
    EXPECT_EQ(draw(mixed, 25), draw(plain, 25));
    mixed.setSeed(of("more"));
    const Bytes after = draw(mixed, 30);
    const Bytes before = draw(plain, 30);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 15), Bytes(before.begin(), before.begin() + 15));
    EXPECT_NE(Bytes(after.begin() + 15, after.end()), Bytes(before.begin() + 15, before.end()));
    EXPECT_EQ(hex(after), "2aec7d7b6e0f28f6f4a805aac8add670e9241ae55b46f406091bb99113f2");

    // A 64-bit seed: 0 is ignored, others go in least significant byte first.
    SecureRandom zero(of("abc")), same(of("abc"));
    zero.setSeed(std::int64_t{0});
    EXPECT_EQ(draw(zero, 20), draw(same, 20));
    SecureRandom one(of("abc")), bytes(of("abc"));
    one.setSeed(std::int64_t{1});
    bytes.setSeed(Bytes{1, 0, 0, 0, 0, 0, 0, 0});
    const Bytes o = draw(one, 20);
    EXPECT_EQ(o, draw(bytes, 20));
    EXPECT_EQ(hex(o), "111f8c21e665821429acfc8881f3851dbf2e75ab");
}

TEST(SecureRandom, UpdateStateUsesSignedBytesAndCarry) {
    const struct {
        const char *state, *output, *next;
    } cases[] = {
        // Nothing changed: the first byte is bumped.
        {"0000000000000000000000000000000000000000", "ff00000000000000000000000000000000000000",
         "0100000000000000000000000000000000000000"},
        // -1 + -1 + 1 = -1: byte 0xFF and a carry of -1, not +1.
        {"ffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffff",
         "fffdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfdfd"},
        {"8000000000000000000000000000000000000000", "8000000000000000000000000000000000000000",
         "01ffffffffffffffffffffffffffffffffffffff"},
        {"0101010101010101010101010101010101010101", "0202020202020202020202020202020202020202",
         "0403030303030303030303030303030303030303"},
        {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", "0101010101010101010101010101010101010101",
         "8180808080808080808080808080808080808080"},
    };
    for (const auto& c : cases) {
        auto s = state(c.state);
        SecureRandomProvider::updateState(s, state(c.output));
        EXPECT_EQ(hex(s), c.next) << c.state;
    }
}

TEST(SecureRandom, BitsComeFromTheByteStream) {
    Bits a(of("bits")), b(of("bits")), c(of("bits"));
    const Bytes first = draw(a, 4);
    EXPECT_EQ(b.bits(8), first[0]);
    EXPECT_EQ(c.bits(1), first[0] >> 7);
    Bits d(of("bits"));
    const auto expected = static_cast<std::int32_t>((std::uint32_t{first[0]} << 24) | (std::uint32_t{first[1]} << 16) |
                                                    (std::uint32_t{first[2]} << 8) | first[3]);
    EXPECT_EQ(d.nextInt(), expected);
    Bits e(of("bits"));
    EXPECT_EQ(e.bits(12), ((first[0] << 8) | first[1]) >> 4);
}

TEST(SecureRandom, UnseededGeneratorsDiffer) {
    SecureRandom a, b;
    EXPECT_NE(draw(a, 20), draw(b, 20));
}

TEST(SecureRandom, EmptyRequestSeedsAnUnseededEngine) {
    const Bytes x = of("later seed");
    SecureRandom reference(x);
    const Bytes ref = draw(reference, 20);

    SecureRandom firstSeed;  // never drew: the seed is its first
    firstSeed.setSeed(x);
    EXPECT_EQ(draw(firstSeed, 20), ref);

    SecureRandom drewNothing;
    Bytes empty;
    drewNothing.nextBytes(empty);  // seeded from the process seeder now
    drewNothing.setSeed(x);
    EXPECT_NE(draw(drewNothing, 20), ref);
}

TEST(SecureRandom, SharedAcrossThreads) {
    SecureRandom shared(of("threads")), twin(of("threads"));
    constexpr int kThreads = 8, kCalls = 2000;
    std::vector<std::vector<Bytes>> got(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) got[t].push_back(draw(shared, 8));
        });
    for (auto& th : pool) th.join();
    // Each call took 8 consecutive bytes of the one stream.
    std::vector<Bytes> all, expected;
    for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
    for (int i = 0; i < kThreads * kCalls; ++i) expected.push_back(draw(twin, 8));
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(SecureRandom, SeedsAndEntropy) {
    EXPECT_EQ(SecureRandom::getSeed(5).size(), 5u);
    SecureRandom r;
    EXPECT_EQ(r.generateSeed(16).size(), 16u);
    EXPECT_TRUE(r.generateSeed(0).empty());
    std::array<std::uint8_t, 32> seed{};
    SeedGenerator::generateSeed(seed);
    EXPECT_NE(std::count(seed.begin(), seed.end(), 0), 32);

    // A temporary folder that cannot be listed ends the gathering; a digest still comes.
    const auto previous = cls::System::setProperty(cls::System::kTempDir, "/nonexistent/folder/for/entropy");
    const auto e1 = SeedGenerator::getSystemEntropy();
    if (previous) cls::System::setProperty(cls::System::kTempDir, *previous);
    EXPECT_EQ(e1.size(), 20u);
    EXPECT_NE(std::count(e1.begin(), e1.end(), 0), 20);
}
