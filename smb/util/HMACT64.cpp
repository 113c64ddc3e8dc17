#include "smb/util/HMACT64.hpp"

#include <algorithm>

#include "platform/cls/Exceptions.hpp"

namespace rivorido::util {

using ::brivex::security::MessageDigest;

HMACT64::HMACT64(std::span<const std::uint8_t> key) : MessageDigest("HMACT64") {
    auto in = std::make_shared<Pad>();
    auto out = std::make_shared<Pad>();
    in->fill(IPAD);
    out->fill(OPAD);
    const std::size_t n = std::min<std::size_t>(key.size(), BLOCK_LENGTH);
    for (std::size_t i = 0; i < n; ++i) {
        (*in)[i] = static_cast<std::uint8_t>(key[i] ^ IPAD);
        (*out)[i] = static_cast<std::uint8_t>(key[i] ^ OPAD);
    }
    ipad = std::move(in);
    opad = std::move(out);
    try {
        md5 = MessageDigest::getInstance("MD5");
    } catch (const cls::Throwable& e) {
        throw cls::IllegalStateException(e.getMessage(), nullptr);
    }
    engineReset();
}

HMACT64::HMACT64(const HMACT64& other, std::unique_ptr<MessageDigest> md5)
    : MessageDigest(other), ipad(other.ipad), opad(other.opad), md5(std::move(md5)) {}

void HMACT64::engineUpdate(std::uint8_t b) { md5->update(b); }

void HMACT64::engineUpdate(std::span<const std::uint8_t> input, int offset, int len) {
    md5->update(std::optional<std::span<const std::uint8_t>>(input), offset, len);
}

std::vector<std::uint8_t> HMACT64::engineDigest() {
    const std::vector<std::uint8_t> inner = md5->digest();
    md5->update(*opad);
    return md5->digest(inner);
}

int HMACT64::engineDigest(std::span<std::uint8_t> buf, int offset, int len) {
    try {
        const std::vector<std::uint8_t> inner = md5->digest();
        md5->update(*opad);
        md5->update(inner);
        return md5->digest(std::optional<std::span<std::uint8_t>>(buf), offset, len);
    } catch (const cls::Throwable&) {
        throw cls::IllegalStateException();
    }
}

int HMACT64::engineGetDigestLength() { return md5->getDigestLength(); }

void HMACT64::engineReset() {
    md5->reset();
    md5->update(*ipad);
}

HMACT64* HMACT64::doClone() const {
    std::unique_ptr<MessageDigest> copy;
    try {
        copy = md5->clone();
    } catch (const cls::Throwable& e) {
        throw cls::IllegalStateException(e.getMessage(), nullptr);
    }
    return new HMACT64(*this, std::move(copy));
}

}  // namespace rivorido::util
