/*
 * Hashes input in 64-byte blocks: implCompress folds a block into five 32-bit words, and
 * implDigest pads the tail and writes them out as 20 bytes.
 */
#pragma once
// SHA-1 (FIPS 180-1).
#include <array>
#include <cstdint>

#include "net/DigestBase.hpp"

namespace brivex::security {

class SHA final : public DigestBase {
public:
    SHA();

    std::unique_ptr<SHA> clone() const { return std::unique_ptr<SHA>(doClone()); }

protected:
    void implCompress(std::span<const std::uint8_t> b, int ofs) override;
    void implDigest(std::span<std::uint8_t> out, int ofs) override;
    void implReset() override;
    SHA* doClone() const override;

private:
    SHA(const SHA& other);

    static constexpr std::uint32_t round1_kt = 0x5a827999;
    static constexpr std::uint32_t round2_kt = 0x6ed9eba1;
    static constexpr std::uint32_t round3_kt = 0x8f1bbcdc;
    static constexpr std::uint32_t round4_kt = 0xca62c1d6;

    std::array<std::uint32_t, 5> state{};
    // Scratch space for implCompress, whose first 16 words are reloaded per block, so copies
    // needn't carry it over.
    std::array<std::uint32_t, 80> W{};
};

}  // namespace brivex::security
