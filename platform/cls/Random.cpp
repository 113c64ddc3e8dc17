/*
 * Steps one 48-bit state word forward and cuts each kind of value out of its high bits. The state
 * moves in next() and is replaced outright by setSeed(); the other draws call next() one or more
 * times, so a given seed repeats its results only if the calls come in the same order. The state
 * is a single atomic, so concurrent draws take separate steps, but a value built from two draws
 * may have another thread's draw between them.
 */
#include "platform/cls/Random.hpp"

#include <chrono>

#include "platform/cls/Exceptions.hpp"

namespace cls {
namespace {

constexpr std::uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr std::uint64_t kAddend = 0xBULL;
constexpr std::uint64_t kMask = (1ULL << 48) - 1;

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::int64_t freshSeed() {
    // Distinct per call (a process-wide counter) and per run (the clock), well mixed.
    static std::atomic<std::uint64_t> counter{0};
    // The step is odd, so the counter passes through all 2^64 values before one repeats.
    const std::uint64_t n = counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<std::int64_t>(mix(n ^ mix(ticks)));
}

}  // namespace

std::uint64_t Random::scramble(std::int64_t seed) { return (static_cast<std::uint64_t>(seed) ^ kMultiplier) & kMask; }

Random::Random() : seed_(scramble(freshSeed())) {}

Random::Random(std::int64_t seed) : seed_(scramble(seed)) {}

void Random::setSeed(std::int64_t seed) { seed_.store(scramble(seed), std::memory_order_relaxed); }

std::int32_t Random::next(int bits) {
    std::uint64_t old = seed_.load(std::memory_order_relaxed), nxt;
    do {
        // Unsigned overflow wraps modulo 2^64, which leaves the low 48 bits exact. When the
        // exchange fails, old is reloaded with the current state and the step is computed again.
        nxt = (old * kMultiplier + kAddend) & kMask;
    } while (!seed_.compare_exchange_weak(old, nxt, std::memory_order_relaxed));
    // The top `bits` of the 48-bit state, as a signed 32-bit value when bits is 32.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(nxt >> (48 - bits)));
}

std::int32_t Random::nextInt() { return next(32); }

std::int32_t Random::nextInt(std::int32_t bound) {
    if (bound <= 0) throw IllegalArgumentException("bound must be positive");
    // For bound 8 the product shifted right by 31 is the top three bits of the draw; the 64-bit
    // type keeps the product from overflowing.
    if ((bound & -bound) == bound)  // a power of two: take the high bits
        return static_cast<std::int32_t>((static_cast<std::int64_t>(bound) * next(31)) >> 31);
    // Reject the top partial range so every value is equally likely.
    std::int32_t bits, val;
    // With bound 3, draws 2147483646 and 2147483647 would start an incomplete group of three: for
    // the first, val is 0 and the sum 2147483648 exceeds INT32_MAX, so it is drawn again. The sum
    // needs 64 bits for this test.
    do {
        bits = next(31);
        val = bits % bound;
    } while (static_cast<std::int64_t>(bits) - val + (bound - 1) > INT32_MAX);
    return val;
}

std::int64_t Random::nextLong() {
    // The low half is added with its sign, not joined bitwise: hi 1 and lo -1 give 0xFFFFFFFF.
    // Separate statements fix which draw is the high half.
    const auto hi = static_cast<std::uint64_t>(static_cast<std::int64_t>(next(32)));
    const auto lo = static_cast<std::uint64_t>(static_cast<std::int64_t>(next(32)));
    return static_cast<std::int64_t>((hi << 32) + lo);
}

bool Random::nextBoolean() { return next(1) != 0; }

float Random::nextFloat() { return static_cast<float>(next(24)) / static_cast<float>(1 << 24); }

double Random::nextDouble() {
    // 26 and 27 bits make a 53-bit integer, which a double holds exactly, so the scaling does not
    // round up to 1.
    const auto hi = static_cast<std::uint64_t>(next(26));
    const auto lo = static_cast<std::uint64_t>(next(27));
    return static_cast<double>((hi << 27) + lo) * 0x1.0p-53;
}

void Random::nextBytes(std::span<std::uint8_t> b) {
    std::size_t i = 0;
    while (i < b.size()) {
        // A short tail still uses up a whole draw: 5 bytes take two nextInt() calls.
        auto rnd = static_cast<std::uint32_t>(nextInt());
        for (int n = 0; n < 4 && i < b.size(); ++n, rnd >>= 8) b[i++] = static_cast<std::uint8_t>(rnd);
    }
}

}  // namespace cls
