/*
 * Compares the random generator, draw by draw, with a small reference model that works on the same
 * 48-bit state. Both start from the same seed and must use up the same number of draws in the same
 * order, because a single extra or missing draw would shift what follows. A subclass that returns
 * nothing but one bits then shows how each kind of value is put together from raw bits, without
 * depending on a seed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Random.hpp"

namespace {

// The generator written out from its definition: state' = (state * 0x5DEECE66D + 0xB) mod 2^48,
// a draw of k bits is the top k bits of state'; the seed is scrambled with 0x5DEECE66D.
struct ReferenceLcg {
    std::uint64_t state;
    // The mask keeps the low 48 bits of the scrambled seed, so `state` starts in the range that
    // bits() maintains.
    explicit ReferenceLcg(std::uint64_t seed) : state((seed ^ 0x5DEECE66DULL) & ((1ULL << 48) - 1)) {}
    std::uint32_t bits(int k) {
        // The product may wrap at 2^64, which does no harm: 2^48 divides 2^64, so the remainder is
        // the same.
        state = (state * 0x5DEECE66DULL + 0xBULL) % (1ULL << 48);
        return static_cast<std::uint32_t>(state >> (48 - k));
    }
    std::int32_t nextInt() { return static_cast<std::int32_t>(bits(32)); }
};

}  // namespace

TEST(ClsRandom, SeedFortyTwoGivesTheClassicSequence) {
    // Published first values for seed 42.
    {
        cls::Random r(42);
        EXPECT_EQ(r.nextInt(), -1170105035);
        EXPECT_EQ(r.nextInt(), 234785527);
    }
    {
        cls::Random r(42);
        EXPECT_DOUBLE_EQ(r.nextDouble(), 0.7275636800328681);
    }
    {
        cls::Random r(42);
        EXPECT_EQ(r.nextInt(10), 0);
        EXPECT_EQ(r.nextInt(10), 3);
    }

    cls::Random r(42);
    ReferenceLcg ref(42);
    // The loops from here on share `r` and `ref`, so each one also relies on the earlier ones
    // having left both at the same position.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.nextInt(), ref.nextInt()) << i;
    for (int i = 0; i < 20; ++i) {
        const std::uint64_t hi = ref.bits(32), lo = ref.bits(32);
        // The low half is added as a signed number and can borrow from the high half: hi = 1 and
        // lo = 0xFFFFFFFF give 2^32 - 1, not 2^33 - 1.
        const auto want = static_cast<std::int64_t>((hi << 32) + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(lo))));
        EXPECT_EQ(r.nextLong(), want) << i;
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.nextBoolean(), ref.bits(1) != 0) << i;
    // The divisor is 2^24, matching the 24 bits drawn, so results lie from 0 up to but not
    // including 1.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.nextFloat(), static_cast<float>(ref.bits(24)) / 16777216.0f) << i;
    for (int i = 0; i < 20; ++i) {
        // 26 high and 27 low bits make 53, and the divisor below is 2^53. The high part has to be
        // drawn first.
        const std::uint64_t hi = ref.bits(26), lo = ref.bits(27);
        EXPECT_EQ(r.nextDouble(), static_cast<double>((hi << 27) + lo) / 9007199254740992.0) << i;
    }
}

TEST(ClsRandom, BoundedDrawsFollowTheRejectionRule) {
    const std::vector<std::int32_t> bounds = {1, 2, 7, 10, 16, 1000, 1 << 30, 0x7FFFFFFF, (1 << 30) + 1};
    for (std::int32_t bound : bounds) {
        cls::Random r(42);
        ReferenceLcg ref(42);
        for (int i = 0; i < 50; ++i) {
            std::int32_t want;
            if ((bound & (bound - 1)) == 0) {
                // For a power of two the result is the top bits of the draw: bound 16 keeps the
                // upper 4 of 31 bits. No draw is rejected.
                want = static_cast<std::int32_t>((static_cast<std::int64_t>(bound) * ref.bits(31)) >> 31);
            } else {
                std::int64_t b, v;
                // b - v is the start of a run of `bound` values; a run that would cross 2^31 is
                // incomplete and would favour small results. With bound 10, a draw of 2147483645
                // has its run start at 2147483640, and adding 9 gives 2147483649, so it is drawn
                // again. The 64-bit types keep this sum from overflowing.
                do {
                    b = ref.bits(31);
                    v = b % bound;
                } while (b - v + (bound - 1) >= (std::int64_t{1} << 31));
                want = static_cast<std::int32_t>(v);
            }
            const std::int32_t got = r.nextInt(bound);
            EXPECT_EQ(got, want) << bound << " #" << i;
            EXPECT_GE(got, 0);
            EXPECT_LT(got, bound);
        }
    }
    cls::Random r(1);
    EXPECT_THROW(r.nextInt(0), cls::IllegalArgumentException);
    EXPECT_THROW(r.nextInt(-5), cls::IllegalArgumentException);
}

TEST(ClsRandom, SetSeedRestartsTheSequenceAndBytesComeLowByteFirst) {
    cls::Random r(7);
    const std::int32_t first = r.nextInt();
    // Moves the generator on, so that the match below can come only from the new seed.
    r.nextLong();
    r.setSeed(7);
    EXPECT_EQ(r.nextInt(), first);

    r.setSeed(-3);
    ReferenceLcg ref(static_cast<std::uint64_t>(std::int64_t{-3}));
    // Seven bytes need two 32-bit draws: four bytes from the first and three from the second,
    // whose top byte is dropped.
    std::vector<std::uint8_t> bytes(7);
    r.nextBytes(bytes);
    const std::uint32_t a = ref.bits(32), b = ref.bits(32);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{std::uint8_t(a), std::uint8_t(a >> 8), std::uint8_t(a >> 16),
                                                std::uint8_t(a >> 24), std::uint8_t(b), std::uint8_t(b >> 8),
                                                std::uint8_t(b >> 16)}));
}

namespace {
// A subclass that supplies all its bits itself: every draw goes through next().
class AllOnes : public cls::Random {
protected:
    std::int32_t next(int bits) override {
        // 32 is handled apart because shifting a 32-bit value by 32 is undefined.
        return static_cast<std::int32_t>(bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    }
};
}  // namespace

TEST(ClsRandom, EveryDrawGoesThroughTheOverridableBitSource) {
    AllOnes r;
    EXPECT_EQ(r.nextInt(), -1);
    // High half shifted up plus the low half taken as signed: (-1 << 32) + (-1).
    EXPECT_EQ(r.nextLong(), -4294967297LL);
    EXPECT_TRUE(r.nextBoolean());
    // 8 * (2^31 - 1) shifted right by 31 is 7. A bound such as 10 would not do: the rejection rule
    // would refuse this constant draw again and again.
    EXPECT_EQ(r.nextInt(8), 7);
    EXPECT_EQ(r.nextFloat(), 16777215.0f / 16777216.0f);
    EXPECT_LT(r.nextDouble(), 1.0);
    std::vector<std::uint8_t> b(5);
    r.nextBytes(b);
    EXPECT_EQ(b, std::vector<std::uint8_t>(5, 0xFF));
}

TEST(ClsRandom, UnseededGeneratorsStartApart) {
    cls::Random a, b;
    std::vector<std::int64_t> va, vb;
    for (int i = 0; i < 4; ++i) {
        va.push_back(a.nextLong());
        vb.push_back(b.nextLong());
    }
    EXPECT_NE(va, vb);
}
