#pragma once
// Seeded pseudo-random generator: the classic 48-bit linear congruential generator
// (multiplier 0x5DEECE66D, increment 0xB). Every draw goes through the virtual next(bits),
// so a subclass that overrides it (a secure generator) changes all draws at once.
#include <atomic>
#include <cstdint>
#include <span>

namespace cls {

class Random {
public:
    // Seeded from a per-process counter and the clock: two generators never start alike.
    Random();
    explicit Random(std::int64_t seed);
    virtual ~Random() = default;
    Random(const Random&) = delete;
    Random& operator=(const Random&) = delete;

    // state = (seed XOR 0x5DEECE66D) mod 2^48. Not called by the constructors through the
    // virtual table, so a subclass's override is never run on a half-made object.
    virtual void setSeed(std::int64_t seed);

    std::int32_t nextInt();
    // Uniform in [0, bound); IllegalArgumentException "bound must be positive" for bound <= 0.
    std::int32_t nextInt(std::int32_t bound);
    std::int64_t nextLong();
    bool nextBoolean();
    // Uniform in [0, 1): 24 / 53 random bits.
    float nextFloat();
    double nextDouble();
    // Fills b with nextInt() values, low byte first.
    virtual void nextBytes(std::span<std::uint8_t> b);

protected:
    // The next `bits` (1..32) random bits in the low bits of the result.
    virtual std::int32_t next(int bits);

private:
    static std::uint64_t scramble(std::int64_t seed);
    std::atomic<std::uint64_t> seed_;
};

}  // namespace cls
