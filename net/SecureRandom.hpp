#pragma once
// The framework's source of unpredictable bytes: a facade over the SHA1PRNG generator, a
// deterministic SHA-1 state machine. Generators without an explicit seed start from 20
// bytes of one process-wide seeding generator, itself seeded once from a digest of system
// entropy and the platform's cryptographic random source (arc4random).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/cls/Random.hpp"

namespace brivex::security {

class MessageDigest;

class SecureRandomSpi {
public:
    virtual ~SecureRandomSpi() = default;
    virtual void engineSetSeed(std::span<const std::uint8_t> seed) = 0;
    virtual void engineNextBytes(std::span<std::uint8_t> bytes) = 0;
    virtual std::vector<std::uint8_t> engineGenerateSeed(int numBytes) = 0;
};

// SHA1PRNG. Handed-out bytes are zeroed in the engine at once, and an old state is zeroed
// when a seed is mixed in.
class SecureRandomProvider final : public SecureRandomSpi {
public:
    static constexpr int DIGEST_SIZE = 20;
    using State = std::array<std::uint8_t, DIGEST_SIZE>;

    // cls::InternalError "internal error: SHA-1 not available." when SHA-1 cannot be had.
    SecureRandomProvider();
    explicit SecureRandomProvider(std::span<const std::uint8_t> seed);
    ~SecureRandomProvider() override;

    // state = SHA-1(state || seed), or SHA-1(seed) for the first seed.
    void engineSetSeed(std::span<const std::uint8_t> seed) override;
    void engineNextBytes(std::span<std::uint8_t> result) override;
    std::vector<std::uint8_t> engineGenerateSeed(int numBytes) override;

    // state += output + 1, byte by byte with signed bytes and a signed carry; state[0] is
    // bumped when no byte changed.
    static void updateState(State& state, const State& output);

    class SeederHolder {
    public:
        // The process-wide seeding generator, made once on first need.
        static class SecureRandom& seeder();
    };

private:
    std::recursive_mutex lock_;
    std::unique_ptr<MessageDigest> digest_;
    std::optional<State> state_;
    std::optional<State> remainder_;
    int remCount_ = 0;
};

class SecureRandom : public ::cls::Random {
public:
    SecureRandom();
    explicit SecureRandom(std::span<const std::uint8_t> seed);
    ~SecureRandom() override;

    void nextBytes(std::span<std::uint8_t> bytes) override;
    // Mixed into the state, never replacing it.
    void setSeed(std::span<const std::uint8_t> seed);
    // 0 is ignored; otherwise the 8 bytes, least significant first.
    void setSeed(std::int64_t seed) override;

    std::vector<std::uint8_t> generateSeed(int numBytes);
    // From a process-wide generator made on first use.
    static std::vector<std::uint8_t> getSeed(int numBytes);
    std::string getAlgorithm() const { return algorithm_; }
    SecureRandomSpi& getSecureRandomSpi() noexcept { return *secureRandomSpi_; }

protected:
    // (numBits + 7) / 8 bytes, big-endian, shifted right to numBits bits.
    std::int32_t next(int numBits) override;

private:
    std::recursive_mutex lock_;
    std::unique_ptr<SecureRandomSpi> secureRandomSpi_;
    std::string algorithm_ = "SHA1PRNG";
};

class SeedGenerator {
public:
    virtual ~SeedGenerator() = default;

    static void generateSeed(std::span<std::uint8_t> result);
    // SHA-1 over one time byte, every process property (name, then value), the local-host
    // address's description and the names in the temporary folder. A failure in the last
    // three steps feeds one byte instead and ends the gathering.
    static std::array<std::uint8_t, 20> getSystemEntropy();

    virtual void getSeedBytes(std::span<std::uint8_t> result) = 0;

    // One byte per arc4random call.
    class NatvieSeedGenerator;

protected:
    SeedGenerator() = default;

private:
    static SeedGenerator& instance();
};

class SeedGenerator::NatvieSeedGenerator final : public SeedGenerator {
public:
    void getSeedBytes(std::span<std::uint8_t> result) override;
    static std::uint8_t getSeedByte();
};

}  // namespace brivex::security
