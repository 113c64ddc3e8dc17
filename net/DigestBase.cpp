#include "net/DigestBase.hpp"

#include <algorithm>
#include <cstring>

#include "net/GeneralSecurityException.hpp"
#include "platform/cls/Exceptions.hpp"

namespace brivex::security {

DigestBase::DigestBase(std::string algorithm, int digestLength, int blockSize)
    : algorithm(std::move(algorithm)),
      digestLength(digestLength),
      blockSize(blockSize),
      buffer(static_cast<std::size_t>(blockSize)) {}

// The one-byte scratch is not carried over.
DigestBase::DigestBase(const DigestBase& other)
    : MessageDigestSpi(other),
      algorithm(other.algorithm),
      digestLength(other.digestLength),
      blockSize(other.blockSize),
      buffer(other.buffer),
      bufOfs(other.bufOfs),
      bytesProcessed(other.bytesProcessed) {}

std::span<const std::uint8_t> DigestBase::padding() {
    static constexpr std::array<std::uint8_t, 136> kPadding = [] {
        std::array<std::uint8_t, 136> p{};
        p[0] = 0x80;
        return p;
    }();
    return kPadding;
}

void DigestBase::engineUpdate(std::uint8_t b) {
    oneByte[0] = b;
    engineUpdate(oneByte, 0, 1);
}

void DigestBase::engineUpdate(std::span<const std::uint8_t> b, int ofs, int len) {
    if (len == 0) return;
    if (ofs < 0 || len < 0 || static_cast<std::int64_t>(ofs) > static_cast<std::int64_t>(b.size()) - len)
        throw cls::IndexOutOfBoundsException();
    if (bytesProcessed < 0) engineReset();
    bytesProcessed += len;
    if (bufOfs != 0) {
        const int n = std::min(len, blockSize - bufOfs);
        std::memcpy(buffer.data() + bufOfs, b.data() + ofs, static_cast<std::size_t>(n));
        bufOfs += n;
        ofs += n;
        len -= n;
        if (bufOfs >= blockSize) {
            implCompress(buffer, 0);
            bufOfs = 0;
        }
    }
    while (len >= blockSize) {
        implCompress(b, ofs);
        len -= blockSize;
        ofs += blockSize;
    }
    if (len > 0) {
        std::memcpy(buffer.data(), b.data() + ofs, static_cast<std::size_t>(len));
        bufOfs = len;
    }
}

void DigestBase::engineReset() {
    if (bytesProcessed == 0) return;
    implReset();
    bufOfs = 0;
    bytesProcessed = 0;
}

std::vector<std::uint8_t> DigestBase::engineDigest() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(digestLength));
    try {
        engineDigest(out, 0, digestLength);
    } catch (const DigestException& e) {
        throw cls::RuntimeException("DigestException:" + e.getMessage().value_or("null"));
    }
    return out;
}

int DigestBase::engineDigest(std::span<std::uint8_t> out, int ofs, int len) {
    if (len < digestLength)
        throw DigestException("Length must be at least " + std::to_string(digestLength) + " for " + algorithm +
                              "digests");
    if (ofs < 0 || len < 0 || static_cast<std::int64_t>(ofs) > static_cast<std::int64_t>(out.size()) - len)
        throw DigestException("Buffer too short to store digest");
    if (bytesProcessed < 0) engineReset();
    implDigest(out, ofs);
    bytesProcessed = -1;
    return digestLength;
}

}  // namespace brivex::security
