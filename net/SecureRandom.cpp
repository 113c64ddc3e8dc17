/*
 * Produces random bytes by hashing a 20-byte state, handing out the hash and using it to advance
 * the state. SecureRandom locks and forwards to SecureRandomProvider, which keeps the state and
 * any unused hash bytes. A provider with no seed draws one from the shared generator in
 * SeederHolder, which is built from getSystemEntropy and SeedGenerator. generateSeed and getSeed
 * bypass the state and read the system source directly.
 */
#include "net/SecureRandom.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "net/InetAddress.hpp"
#include "net/MessageDigest.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"

namespace brivex::security {

namespace {

constexpr const char* kNoSha1 = "internal error: SHA-1 not available.";

// Turns a failed lookup into an InternalError, since no generator can work without this digest.
std::unique_ptr<MessageDigest> sha1() {
    try {
        return MessageDigest::getInstance(std::string_view("SHA"));
    } catch (const ::cls::Exception&) {
        throw ::cls::InternalError(kNoSha1);
    }
}

// Fits a digest into the fixed array: a shorter one leaves trailing zeros, a longer one is cut.
// SHA-1's 20 bytes fit exactly.
SecureRandomProvider::State toState(const std::vector<std::uint8_t>& d) {
    SecureRandomProvider::State s{};
    std::copy_n(d.begin(), std::min<std::size_t>(d.size(), s.size()), s.begin());
    return s;
}

void feedText(MessageDigest& md, std::string_view text) {
    const auto bytes = ::cls::Charset::defaultCharset().encode(text);
    md.update(std::span<const std::uint8_t>(bytes));
}

}  // namespace

// ---- SecureRandomProvider

SecureRandomProvider::SecureRandomProvider() : digest_(sha1()) {}

SecureRandomProvider::SecureRandomProvider(std::span<const std::uint8_t> seed) : digest_(sha1()) {
    engineSetSeed(seed);
}

// Wipes the state and the leftover output so neither stays in freed memory.
SecureRandomProvider::~SecureRandomProvider() {
    if (state_) state_->fill(0);
    if (remainder_) remainder_->fill(0);
}

// Feeds the old state first, so a later seed adds to what is there. A seed set before the first
// engineNextBytes takes the place of self-seeding: two engines given the same seed and the same
// calls return the same bytes.
void SecureRandomProvider::engineSetSeed(std::span<const std::uint8_t> seed) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (state_) {
        digest_->update(std::span<const std::uint8_t>(*state_));
        state_->fill(0);
    }
    state_ = toState(digest_->digest(seed));
}

void SecureRandomProvider::updateState(State& state, const State& output) {
    int last = 1;
    bool changed = false;
    for (std::size_t i = 0; i < state.size(); ++i) {
        // The signed casts decide the carry and so the whole later stream. For 0xFF and 0xFF with
        // last 1, the sum is -1: the byte stays 0xFF and the carry is -1, where unsigned bytes
        // would carry 1.
        const int v = static_cast<std::int8_t>(state[i]) + static_cast<std::int8_t>(output[i]) + last;
        const auto t = static_cast<std::uint8_t>(v & 0xFF);
        changed = changed || state[i] != t;
        state[i] = t;
        last = v >> 8;  // signed: -1, 0 or 1
    }
    // An unchanged state would hash to the same output again on the next round, so one byte is
    // forced to differ.
    if (!changed) state[0] = static_cast<std::uint8_t>(state[0] + 1);
}

// Serves leftover bytes first, then hashes as many new blocks as needed. An empty request still
// seeds an unseeded engine.
void SecureRandomProvider::engineNextBytes(std::span<std::uint8_t> result) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!state_) {
        State seed{};
        SeederHolder::seeder().nextBytes(seed);
        state_ = toState(digest_->digest(std::span<const std::uint8_t>(seed)));
        seed.fill(0);
    }
    std::size_t index = 0;
    const std::size_t len = result.size();
    // remCount_ is the index of the first unused byte in remainder_. After a request for 8 bytes
    // it is 8; a request for 30 then takes the 12 left over and 18 from a new block, so it runs 8,
    // 20, 38 and ends as 38 % 20 = 18.
    if (remCount_ > 0 && remainder_) {
        const std::size_t r = static_cast<std::size_t>(remCount_);
        const std::size_t todo = std::min(len, DIGEST_SIZE - r);
        for (std::size_t i = 0; i < todo; ++i) {
            result[i] = (*remainder_)[r + i];
            (*remainder_)[r + i] = 0;
        }
        remCount_ += static_cast<int>(todo);
        index = todo;
    }
    while (index < len) {
        // The output is the hash of the current state, which is advanced at once so the next block
        // differs. Bytes handed out are zeroed before output is kept as the remainder.
        digest_->update(std::span<const std::uint8_t>(*state_));
        State output = toState(digest_->digest());
        updateState(*state_, output);
        const std::size_t todo = std::min<std::size_t>(len - index, DIGEST_SIZE);
        for (std::size_t i = 0; i < todo; ++i) {
            result[index++] = output[i];
            output[i] = 0;
        }
        remCount_ += static_cast<int>(todo);
        if (remainder_) remainder_->fill(0);
        remainder_ = output;
    }
    // 0 means the last block was used up, so the next request starts with a new hash.
    remCount_ %= DIGEST_SIZE;
}

// Rejects a negative count before it is converted to a huge unsigned size; 0 gives an empty
// vector.
std::vector<std::uint8_t> SecureRandomProvider::engineGenerateSeed(int numBytes) {
    if (numBytes < 0) throw ::cls::IllegalArgumentException();
    std::vector<std::uint8_t> b(static_cast<std::size_t>(numBytes));
    SeedGenerator::generateSeed(b);
    return b;
}

SecureRandom& SecureRandomProvider::SeederHolder::seeder() {
    // Made exactly once; other threads wait for it. Its state is
    // SHA-1(SHA-1(entropy) || 20 bytes of arc4random).
    struct Seeder {
        SecureRandom random;
        // The explicit seed matters: an unseeded generator would call seeder() again from
        // nextBytes while this static is still being built.
        Seeder() : random(SeedGenerator::getSystemEntropy()) {
            std::array<std::uint8_t, 20> b{};
            SeedGenerator::generateSeed(b);
            random.setSeed(std::span<const std::uint8_t>(b));
            b.fill(0);
        }
    };
    static Seeder s;
    return s.random;
}

// ---- SecureRandom

SecureRandom::SecureRandom() : ::cls::Random(0), secureRandomSpi_(std::make_unique<SecureRandomProvider>()) {}

SecureRandom::SecureRandom(std::span<const std::uint8_t> seed)
    : ::cls::Random(0), secureRandomSpi_(std::make_unique<SecureRandomProvider>()) {
    secureRandomSpi_->engineSetSeed(seed);
}

SecureRandom::~SecureRandom() = default;

void SecureRandom::nextBytes(std::span<std::uint8_t> bytes) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    secureRandomSpi_->engineNextBytes(bytes);
}

void SecureRandom::setSeed(std::span<const std::uint8_t> seed) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    secureRandomSpi_->engineSetSeed(seed);
}

// Writes the value low byte first, so 0x0102 becomes 02 01 followed by six zeros. The provider's
// own lock covers the update.
void SecureRandom::setSeed(std::int64_t seed) {
    if (seed == 0) return;
    std::array<std::uint8_t, 8> b{};
    auto v = static_cast<std::uint64_t>(seed);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    secureRandomSpi_->engineSetSeed(b);
}

// numBits may be at most 32, as b holds 4 bytes. For 26 bits, 4 bytes are read and shifted right
// by 6; for 1 bit, one byte is shifted by 7.
std::int32_t SecureRandom::next(int numBits) {
    const int numBytes = (numBits + 7) / 8;
    std::array<std::uint8_t, 4> b{};
    nextBytes(std::span<std::uint8_t>(b.data(), static_cast<std::size_t>(numBytes)));
    std::uint32_t next = 0;
    for (int i = 0; i < numBytes; ++i) next = (next << 8) + b[static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(next >> (numBytes * 8 - numBits));
}

std::vector<std::uint8_t> SecureRandom::generateSeed(int numBytes) {
    return secureRandomSpi_->engineGenerateSeed(numBytes);
}

std::vector<std::uint8_t> SecureRandom::getSeed(int numBytes) {
    static SecureRandom seedGenerator;
    return seedGenerator.generateSeed(numBytes);
}

// ---- SeedGenerator

SeedGenerator& SeedGenerator::instance() {
    // Built on first use; the language makes other threads wait until that is done.
    static NatvieSeedGenerator generator;
    return generator;
}

void SeedGenerator::generateSeed(std::span<std::uint8_t> result) { instance().getSeedBytes(result); }

void SeedGenerator::NatvieSeedGenerator::getSeedBytes(std::span<std::uint8_t> result) {
    for (auto& b : result) b = getSeedByte();
}

std::uint8_t SeedGenerator::NatvieSeedGenerator::getSeedByte() { return static_cast<std::uint8_t>(::arc4random() & 0xFF); }

// Hashes values that differ between processes and machines into one 20-byte seed. Gathering is
// best effort: a failure doesn't reach the caller, and whatever was hashed before it still counts.
std::array<std::uint8_t, 20> SeedGenerator::getSystemEntropy() {
    const auto md = sha1();
    md->update(static_cast<std::uint8_t>(::cls::System::currentTimeMillis() & 0xFF));
    try {
        for (const auto& name : ::cls::System::names()) {
            feedText(*md, name);
            feedText(*md, ::cls::System::getProperty(name, ""));
        }
        // The local-host address has no text of its own: its class name and where it lives.
        const brivex::net::InetAddress localHost = brivex::net::InetAddress::getLocalHost();
        char where[32];
        std::snprintf(where, sizeof where, "%p", static_cast<const void*>(&localHost));
        feedText(*md, std::string("brivex.net.InetAddress@") + where);

        const std::string dir = ::cls::System::getProperty(::cls::System::kTempDir, "/tmp");
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec);
        if (ec) throw ::cls::io::IOException(dir + ": " + ec.message());
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) throw ::cls::io::IOException(dir + ": " + ec.message());
            feedText(*md, it->path().filename().string());
        }
        // An increment that fails turns the iterator into the end iterator, which ends the loop
        // before its inner check runs; the error is caught here.
        if (ec) throw ::cls::io::IOException(dir + ": " + ec.message());
    } catch (const std::exception& failure) {
        md->update(static_cast<std::uint8_t>(std::hash<const void*>{}(&failure) & 0xFF));
    }
    return toState(md->digest());
}

}  // namespace brivex::security
