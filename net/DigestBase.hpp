#pragma once
// Block-buffering engine base of MD5 and SHA-1. Whole blocks are compressed straight from the
// caller's array; only the partial head and tail of an update pass through `buffer`.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/MessageDigest.hpp"

namespace brivex::security {

class DigestBase : public MessageDigestSpi {
public:
    int engineGetDigestLength() final { return digestLength; }
    void engineUpdate(std::uint8_t b) final;
    // cls::IndexOutOfBoundsException for a negative offset or length or a range past the end.
    void engineUpdate(std::span<const std::uint8_t> b, int ofs, int len) final;
    std::vector<std::uint8_t> engineDigest() final;
    // DigestException "Length must be at least <n> for <algorithm>digests" or "Buffer too
    // short to store digest".
    int engineDigest(std::span<std::uint8_t> out, int ofs, int len) final;
    void engineReset() final;

    std::unique_ptr<DigestBase> clone() const { return std::unique_ptr<DigestBase>(doClone()); }

protected:
    DigestBase(std::string algorithm, int digestLength, int blockSize);
    DigestBase(const DigestBase& other);
    DigestBase& operator=(const DigestBase&) = delete;

    // Compresses the block of blockSize bytes at b[ofs].
    virtual void implCompress(std::span<const std::uint8_t> b, int ofs) = 0;
    // Pads, finishes and writes the digest at out[ofs].
    virtual void implDigest(std::span<std::uint8_t> out, int ofs) = 0;
    virtual void implReset() = 0;
    DigestBase* doClone() const override = 0;

    // 0x80 followed by zeros; only the first 64 bytes are ever read.
    static std::span<const std::uint8_t> padding();

    const std::string algorithm;
    const int digestLength;
    const int blockSize;
    std::vector<std::uint8_t> buffer;
    int bufOfs = 0;
    // 0 = fresh, > 0 = absorbing, -1 = finished (reset before further use).
    std::int64_t bytesProcessed = 0;

private:
    std::array<std::uint8_t, 1> oneByte{};
};

}  // namespace brivex::security
