#pragma once
// HMAC-MD5 (RFC 2104) for the NTLMv2 responses and session keys, except that a key longer than
// 64 bytes is cut to its first 64 bytes instead of being hashed. A digest leaves the object
// empty, not keyed: compute the next MAC only after reset (callers make one object per MAC).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/MessageDigest.hpp"

namespace rivorido::util {

class HMACT64 final : public ::brivex::security::MessageDigest {
public:
    static constexpr int BLOCK_LENGTH = 64;
    static constexpr std::uint8_t IPAD = 0x36;
    static constexpr std::uint8_t OPAD = 0x5C;

    // cls::IllegalStateException when no MD5 digest can be had.
    explicit HMACT64(std::span<const std::uint8_t> key);

    // cls::IllegalStateException when the MD5 state cannot be copied.
    std::unique_ptr<HMACT64> clone() const { return std::unique_ptr<HMACT64>(doClone()); }

    void engineUpdate(std::uint8_t b) override;
    void engineUpdate(std::span<const std::uint8_t> input, int offset, int len) override;
    std::vector<std::uint8_t> engineDigest() override;
    // Writes the MAC at buf[offset]; any failure becomes cls::IllegalStateException.
    int engineDigest(std::span<std::uint8_t> buf, int offset, int len) override;
    int engineGetDigestLength() override;
    void engineReset() override;

protected:
    HMACT64* doClone() const override;

private:
    using Pad = std::array<std::uint8_t, BLOCK_LENGTH>;

    HMACT64(const HMACT64& other, std::unique_ptr<::brivex::security::MessageDigest> md5);

    // The pads never change after construction, so clones share them.
    std::shared_ptr<const Pad> ipad;
    std::shared_ptr<const Pad> opad;
    std::unique_ptr<::brivex::security::MessageDigest> md5;
};

}  // namespace rivorido::util
