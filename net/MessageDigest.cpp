#include "net/MessageDigest.hpp"

#include <algorithm>

#include "net/GeneralSecurityException.hpp"
#include "net/MD5.hpp"
#include "net/SHA.hpp"
#include "platform/cls/Exceptions.hpp"

namespace brivex::security {

int MessageDigestSpi::engineDigest(std::span<std::uint8_t> buf, int offset, int len) {
    const std::vector<std::uint8_t> d = engineDigest();
    const auto n = static_cast<std::int64_t>(d.size());
    if (len < n) throw DigestException("partial digests not returned");
    if (offset < 0 || static_cast<std::int64_t>(buf.size()) - offset < n)
        throw DigestException("insufficient space in the output buffer to store the digest");
    std::copy(d.begin(), d.end(), buf.begin() + offset);
    return static_cast<int>(n);
}

MessageDigestSpi* MessageDigestSpi::doClone() const { throw cls::CloneNotSupportedException(); }

std::unique_ptr<MessageDigest> MessageDigest::getInstance(std::optional<std::string_view> algorithm) {
    if (algorithm == "MD5") return std::make_unique<Delegate>(std::make_unique<MD5>(), "MD5");
    if (algorithm == "SHA") return std::make_unique<Delegate>(std::make_unique<SHA>(), "SHA");
    throw NoSuchAlgorithmException((algorithm ? std::string(*algorithm) : std::string("null")) + " not found");
}

void MessageDigest::update(std::uint8_t input) { engineUpdate(input); }

void MessageDigest::update(std::optional<std::span<const std::uint8_t>> input, int offset, int len) {
    if (!input) throw cls::IllegalArgumentException("No input buffer given");
    if (static_cast<std::int64_t>(input->size()) - offset < len)
        throw cls::IllegalArgumentException("Input buffer too short");
    engineUpdate(*input, offset, len);
}

void MessageDigest::update(std::span<const std::uint8_t> input) {
    engineUpdate(input, 0, static_cast<int>(input.size()));
}

std::vector<std::uint8_t> MessageDigest::digest() { return engineDigest(); }

int MessageDigest::digest(std::optional<std::span<std::uint8_t>> buf, int offset, int len) {
    if (!buf) throw cls::IllegalArgumentException("No output buffer given");
    if (static_cast<std::int64_t>(buf->size()) - offset < len)
        throw cls::IllegalArgumentException("Output buffer too small for specified offset and length");
    return engineDigest(*buf, offset, len);
}

std::vector<std::uint8_t> MessageDigest::digest(std::span<const std::uint8_t> input) {
    update(input);
    return digest();
}

bool MessageDigest::isEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ b[i]);
    return diff == 0;
}

void MessageDigest::reset() { engineReset(); }

int MessageDigest::getDigestLength() {
    if (const int n = engineGetDigestLength(); n != 0) return n;
    try {
        return static_cast<int>(clone()->digest().size());
    } catch (const cls::CloneNotSupportedException&) {
        return 0;
    }
}

MessageDigest* MessageDigest::doClone() const { throw cls::CloneNotSupportedException(); }

MessageDigest::Delegate::Delegate(std::unique_ptr<MessageDigestSpi> digestSpi, std::string algorithm)
    : MessageDigest(std::move(algorithm)), digestSpi(std::move(digestSpi)) {
    if (!this->digestSpi) throw cls::NullPointerException("no digest engine");
}

int MessageDigest::Delegate::engineGetDigestLength() { return digestSpi->engineGetDigestLength(); }

void MessageDigest::Delegate::engineUpdate(std::uint8_t input) { digestSpi->engineUpdate(input); }

void MessageDigest::Delegate::engineUpdate(std::span<const std::uint8_t> input, int offset, int len) {
    digestSpi->engineUpdate(input, offset, len);
}

std::vector<std::uint8_t> MessageDigest::Delegate::engineDigest() { return digestSpi->engineDigest(); }

int MessageDigest::Delegate::engineDigest(std::span<std::uint8_t> buf, int offset, int len) {
    return digestSpi->engineDigest(buf, offset, len);
}

void MessageDigest::Delegate::engineReset() { digestSpi->engineReset(); }

MessageDigest::Delegate* MessageDigest::Delegate::doClone() const {
    auto engine = digestSpi->clone();
    return new Delegate(std::move(engine), getAlgorithm());
}

}  // namespace brivex::security
