#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

#include <algorithm>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Encdec.hpp"
#include "net/LogStream.hpp"
#include "net/MessageDigest.hpp"
#include "net/SecureRandom.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "smb/ntlm/NtlmText.hpp"
#include "smb/util/DES.hpp"
#include "smb/util/HMACT64.hpp"
#include "smb/util/MD4.hpp"

namespace rivorido {
namespace {

using Bytes = NtlmPasswordAuthentication::Bytes;
using CBytes = NtlmPasswordAuthentication::CBytes;

struct Defaults {
    std::string domain;
    std::string username;
    std::string password;
    bool passwordConfigured = false;
};

const Defaults& defaults() {
    static const Defaults d = [] {
        Defaults v;
        v.domain = Config::getProperty(config::SMB_CLIENT_DOMAIN, config::SMB_CLIENT_DOMAIN_DEFAULT);
        v.username = Config::getProperty(config::SMB_CLIENT_USERNAME, config::SMB_CLIENT_USERNAME_DEFAULT);
        if (auto pw = Config::getProperty(config::SMB_CLIENT_PASSWORD)) {
            v.password = std::move(*pw);
            v.passwordConfigured = true;
        } else {
            v.password = std::string(NtlmPasswordAuthentication::BLANK);
        }
        return v;
    }();
    return d;
}

// The OEM set of the protocol constants.
const std::string& oemEncoding() { return CifsCmdConstants::OEM_ENCODING(); }

util::LogStream& log() {
    static const std::shared_ptr<util::LogStream> l = util::LogStream::getInstance();
    return *l;
}

brivex::security::SecureRandom& random() {
    static brivex::security::SecureRandom r;
    return r;
}

::cls::Cause causeOf(const ::cls::Throwable& t) { return ::cls::Cause(t.clone()); }

Bytes md4(CBytes data) {
    util::MD4 md;
    md.update(data);
    return md.digest();
}

void hmacUpdate(util::HMACT64& mac, CBytes data) { mac.update(data); }

// HMAC-MD5 keyed with the NT hash over UTF-16LE(upper(user)) then UTF-16LE(domain).
Bytes userDomainKey(CBytes ntHash, std::string_view username, std::string_view domain) {
    util::HMACT64 mac(ntHash);
    hmacUpdate(mac, ntlm::unicodeBytes(ntlm::toUpperCase(username)));
    hmacUpdate(mac, ntlm::unicodeBytes(domain));
    return mac.digest();
}

void requireLength(CBytes b, std::size_t n, const char* what) {
    if (b.size() < n)
        throw ::cls::IllegalArgumentException(std::string(what) + " must have at least " + std::to_string(n) +
                                              " bytes");
}

}  // namespace

// ---- construction ----

NtlmPasswordAuthentication::NtlmPasswordAuthentication(std::optional<std::string> domain,
                                                       std::optional<std::string> username,
                                                       std::optional<std::string> password, bool notUseExtend,
                                                       std::optional<std::string> serverID)
    : serverID(std::move(serverID)), notUseExtend(notUseExtend), LM_COMPATIBILITY(notUseExtend ? 1 : 3) {
    initDefaults();
    this->domain = domain ? std::move(*domain) : DEFAULT_DOMAIN();
    this->username = username ? std::move(*username) : DEFAULT_USERNAME();
    this->password = password ? std::move(*password) : DEFAULT_PASSWORD();
}

NtlmPasswordAuthentication::NtlmPasswordAuthentication(std::optional<std::string_view> userInfo) {
    std::optional<std::string> d;
    std::optional<std::string> u;
    std::optional<std::string> p;
    if (userInfo) {
        std::string text;
        try {
            text = *unescape(userInfo);
        } catch (const ::cls::io::UnsupportedEncodingException&) {
            text = std::string(*userInfo);
        }
        // ';' and ':' are ASCII, so a byte scan of UTF-8 finds exactly the characters.
        std::size_t i = 0;
        std::size_t userStart = 0;
        for (; i < text.size(); ++i) {
            if (text[i] == ';') {
                d = text.substr(0, i);
                userStart = i + 1;
            } else if (text[i] == ':') {
                p = text.substr(i + 1);
                break;
            }
        }
        u = text.substr(userStart, i - userStart);
    }
    initDefaults();
    domain = d ? std::move(*d) : DEFAULT_DOMAIN();
    username = u ? std::move(*u) : DEFAULT_USERNAME();
    password = p ? std::move(*p) : DEFAULT_PASSWORD();
}

NtlmPasswordAuthentication::NtlmPasswordAuthentication(std::optional<std::string> domain,
                                                       std::optional<std::string> username,
                                                       std::optional<Bytes> /*challenge*/,
                                                       std::optional<Bytes> ansiHash,
                                                       std::optional<Bytes> unicodeHash) {
    if (!domain || !username || !ansiHash || !unicodeHash)
        throw ::cls::IllegalArgumentException("External credentials cannot be null");
    this->domain = std::move(*domain);
    this->username = std::move(*username);
    this->ansiHash = std::move(ansiHash);
    this->unicodeHash = std::move(unicodeHash);
    hashesExternal = true;
    LM_COMPATIBILITY = 3;
}

void NtlmPasswordAuthentication::initDefaults() { (void)defaults(); }
const std::string& NtlmPasswordAuthentication::DEFAULT_DOMAIN() { return defaults().domain; }
const std::string& NtlmPasswordAuthentication::DEFAULT_USERNAME() { return defaults().username; }
const std::string& NtlmPasswordAuthentication::DEFAULT_PASSWORD() { return defaults().password; }
bool NtlmPasswordAuthentication::isDefaultPasswordConfigured() { return defaults().passwordConfigured; }

const std::shared_ptr<NtlmPasswordAuthentication>& NtlmPasswordAuthentication::ANONYMOUS() {
    static const auto a = std::make_shared<NtlmPasswordAuthentication>("", "", "", false, std::nullopt);
    return a;
}

const std::shared_ptr<NtlmPasswordAuthentication>& NtlmPasswordAuthentication::NULL_AUTH() {
    static const auto a = std::make_shared<NtlmPasswordAuthentication>("", "", "", false, std::nullopt);
    return a;
}

const std::shared_ptr<NtlmPasswordAuthentication>& NtlmPasswordAuthentication::GUEST() {
    static const auto a = std::make_shared<NtlmPasswordAuthentication>("?", "GUEST", "", false, std::nullopt);
    return a;
}

const std::shared_ptr<NtlmPasswordAuthentication>& NtlmPasswordAuthentication::DEFAULT() {
    static const auto a = std::make_shared<NtlmPasswordAuthentication>(std::optional<std::string_view>());
    return a;
}

// ---- identity ----

std::string NtlmPasswordAuthentication::getName() const {
    if (!domain.empty() && domain != "?") return domain + "\\" + username;
    return username;
}

bool NtlmPasswordAuthentication::equals(const ::brivex::security::Principal& other) const {
    const auto* o = dynamic_cast<const NtlmPasswordAuthentication*>(&other);
    if (o == nullptr) return false;
    if (ntlm::toUpperCase(domain) != ntlm::toUpperCase(o->domain)) return false;
    if (ntlm::toUpperCase(username) != ntlm::toUpperCase(o->username)) return false;
    if (hashesExternal && o->hashesExternal) return *ansiHash == *o->ansiHash && *unicodeHash == *o->unicodeHash;
    if (!hashesExternal) return o->password.has_value() && *password == *o->password;
    return false;
}

int NtlmPasswordAuthentication::hashCode() const {
    // The class library's string hash over UTF-16 units of the upper-cased name.
    const Bytes units = ntlm::unicodeBytes(ntlm::toUpperCase(getName()));
    std::uint32_t h = 0;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2)
        h = 31 * h + static_cast<std::uint32_t>(units[i] | (units[i + 1] << 8));
    return static_cast<int>(h);
}

// ---- non-extended session setup ----

const std::array<std::uint8_t, 8>& NtlmPasswordAuthentication::clientChallengeBytes() const {
    std::call_once(clientChallengeOnce, [this] {
        std::array<std::uint8_t, 8> c{};
        random().nextBytes(c);
        clientChallenge = c;
    });
    return clientChallenge;
}

Bytes NtlmPasswordAuthentication::getAnsiHash(CBytes challenge) const {
    if (hashesExternal) return *ansiHash;
    switch (LM_COMPATIBILITY) {
        case 0:
        case 1:
            return getPreNTLMResponse(*password, challenge);
        case 2:
            return getNTLMResponse(*password, challenge);
        case 3:
        case 4:
        case 5:
            return getLMv2Response(domain, username, *password, challenge, clientChallengeBytes());
        default:
            return getPreNTLMResponse(*password, challenge);
    }
}

Bytes NtlmPasswordAuthentication::getUnicodeHash(CBytes challenge) const {
    if (hashesExternal) return *unicodeHash;
    switch (LM_COMPATIBILITY) {
        case 3:
        case 4:
        case 5:
            return {};
        default:
            return getNTLMResponse(*password, challenge);
    }
}

void NtlmPasswordAuthentication::userSessionKey(CBytes challenge, std::span<std::uint8_t> dest, int offset) const {
    if (offset < 0 || dest.size() < static_cast<std::size_t>(offset) + 16)
        throw ::cls::IndexOutOfBoundsException("no room for a 16-byte key at offset " + std::to_string(offset));
    const Bytes ntHash = nTOWFv1(*password);
    Bytes key;
    if (LM_COMPATIBILITY >= 3 && LM_COMPATIBILITY <= 5) {
        const Bytes k = userDomainKey(ntHash, username, ntlm::toUpperCase(domain));
        const auto& cc = clientChallengeBytes();
        util::HMACT64 mac(k);
        mac.update(challenge);
        mac.update(CBytes(cc));
        const Bytes m = mac.digest();
        util::HMACT64 mac2(k);
        key = mac2.digest(m);
    } else {
        key = md4(ntHash);
    }
    std::copy_n(key.begin(), 16, dest.begin() + offset);
}

void NtlmPasswordAuthentication::getUserSessionKey(CBytes challenge, std::span<std::uint8_t> dest, int offset) const {
    if (hashesExternal) return;
    try {
        userSessionKey(challenge, dest, offset);
    } catch (const CifsException&) {
        throw;
    } catch (const ::cls::Throwable& t) {
        throw CifsException("", causeOf(t));
    }
}

std::optional<Bytes> NtlmPasswordAuthentication::getUserSessionKey(CBytes challenge) const {
    if (hashesExternal) return std::nullopt;
    Bytes key(16);
    // A failure raises: a zero key must never go on to sign anything.
    getUserSessionKey(challenge, key, 0);
    return key;
}

std::optional<Bytes> NtlmPasswordAuthentication::getSigningKey(CBytes challenge) const {
    switch (LM_COMPATIBILITY) {
        case 0:
        case 1:
        case 2: {
            Bytes key(40);
            getUserSessionKey(challenge, key, 0);
            const Bytes nt = getUnicodeHash(challenge);
            std::copy_n(nt.begin(), std::min<std::size_t>(nt.size(), 24), key.begin() + 16);
            return key;
        }
        case 3:
        case 4:
        case 5:
            throw CifsException(
                "NTLMv2 requires extended security (rivorido.smb.client.useExtendedSecurity must be true if "
                "rivorido.smb.lmCompatibility >= 3)");
        default:
            return std::nullopt;
    }
}

// ---- the schemes ----

void NtlmPasswordAuthentication::E(CBytes key, CBytes data, std::span<std::uint8_t> out) {
    const std::size_t blocks = key.size() / 7;
    if (out.size() < blocks * 8)
        throw ::cls::IndexOutOfBoundsException("output too short for " + std::to_string(blocks) + " blocks");
    for (std::size_t i = 0; i < blocks; ++i) {
        util::DES des(key.subspan(i * 7, 7));
        des.encrypt(data, out.subspan(i * 8, 8));
    }
}

Bytes NtlmPasswordAuthentication::getPreNTLMResponse(std::string_view password, CBytes challenge) {
    Bytes oem;
    try {
        oem = ::cls::getBytes(ntlm::toUpperCase(password), oemEncoding());
    } catch (const ::cls::io::UnsupportedEncodingException& e) {
        throw ::cls::RuntimeException(std::optional<std::string>("Try setting rivorido.encoding=US-ASCII"), causeOf(e));
    }
    std::array<std::uint8_t, 14> p14{};
    std::copy_n(oem.begin(), std::min<std::size_t>(oem.size(), 14), p14.begin());
    std::array<std::uint8_t, 21> p21{};
    E(p14, S8, p21);
    Bytes out(24);
    E(p21, challenge, out);
    std::fill(oem.begin(), oem.end(), 0);
    return out;
}

Bytes NtlmPasswordAuthentication::getNTLMResponse(std::string_view password, CBytes challenge) {
    const Bytes ntHash = md4(ntlm::unicodeBytes(password));
    std::array<std::uint8_t, 21> p21{};
    std::copy_n(ntHash.begin(), 16, p21.begin());
    Bytes out(24);
    E(p21, challenge, out);
    return out;
}

Bytes NtlmPasswordAuthentication::nTOWFv1(std::optional<std::string_view> password) {
    if (!password) throw ::cls::RuntimeException("Password parameter is required");
    return md4(ntlm::unicodeBytes(*password));
}

Bytes NtlmPasswordAuthentication::nTOWFv2(std::string_view domain, std::string_view username,
                                          std::string_view password) {
    return userDomainKey(nTOWFv1(password), username, domain);
}

Bytes NtlmPasswordAuthentication::getLMv2Response(std::string_view domain, std::string_view user,
                                                  std::string_view password, CBytes challenge, CBytes clientChallenge) {
    requireLength(clientChallenge, 8, "client challenge");
    const Bytes key = userDomainKey(nTOWFv1(password), user, ntlm::toUpperCase(domain));
    util::HMACT64 mac(key);
    mac.update(challenge);
    mac.update(clientChallenge);
    Bytes out = mac.digest();
    out.insert(out.end(), clientChallenge.begin(), clientChallenge.begin() + 8);
    return out;
}

Bytes NtlmPasswordAuthentication::getNTLM2Response(CBytes nTOWFv1, CBytes serverChallenge, CBytes clientChallenge) {
    requireLength(nTOWFv1, 16, "NT hash");
    requireLength(serverChallenge, 8, "server challenge");
    requireLength(clientChallenge, 8, "client challenge");
    std::unique_ptr<brivex::security::MessageDigest> md5;
    try {
        md5 = brivex::security::MessageDigest::getInstance("MD5");
    } catch (const ::cls::Throwable& e) {
        log().log(1, [&] { return e.stackTrace(); });
        throw ::cls::RuntimeException(std::optional<std::string>("MD5"), causeOf(e));
    }
    md5->update(serverChallenge.first(8));
    md5->update(clientChallenge.first(8));
    const Bytes nonce = md5->digest();
    std::array<std::uint8_t, 21> p21{};
    std::copy_n(nTOWFv1.begin(), 16, p21.begin());
    Bytes out(24);
    E(p21, CBytes(nonce).first(8), out);
    return out;
}

Bytes NtlmPasswordAuthentication::computeResponse(CBytes responseKey, CBytes serverChallenge, CBytes clientData,
                                                  int offset, int length) {
    util::HMACT64 mac(responseKey);
    mac.update(serverChallenge);
    mac.update(std::optional<CBytes>(clientData), offset, length);
    Bytes out = mac.digest();
    out.insert(out.end(), clientData.begin(), clientData.end());
    return out;
}

Bytes NtlmPasswordAuthentication::getLMv2Response(CBytes responseKeyLM, CBytes serverChallenge,
                                                  CBytes clientChallenge) {
    return computeResponse(responseKeyLM, serverChallenge, clientChallenge, 0,
                           static_cast<int>(clientChallenge.size()));
}

Bytes NtlmPasswordAuthentication::getNTLMv2Response(CBytes responseKeyNT, CBytes serverChallenge,
                                                    CBytes clientChallenge, std::int64_t time,
                                                    std::optional<CBytes> targetInfo) {
    requireLength(clientChallenge, 8, "client challenge");
    const std::size_t n = targetInfo ? targetInfo->size() : 0;
    Bytes blob(32 + n);
    util::Encdec::enc_uint32le(0x00000101, blob, 0);
    util::Encdec::enc_uint32le(0, blob, 4);
    util::Encdec::enc_uint64le(time, blob, 8);
    std::copy_n(clientChallenge.begin(), 8, blob.begin() + 16);
    util::Encdec::enc_uint32le(0, blob, 24);
    if (n > 0) std::copy(targetInfo->begin(), targetInfo->end(), blob.begin() + 28);
    util::Encdec::enc_uint32le(0, blob, static_cast<int>(28 + n));
    return computeResponse(responseKeyNT, serverChallenge, blob, 0, static_cast<int>(blob.size()));
}

std::optional<std::string> NtlmPasswordAuthentication::unescape(std::optional<std::string_view> str) {
    if (!str) return std::nullopt;
    const std::string_view s = *str;
    std::string out;
    out.reserve(s.size());
    auto hexValue = [](char32_t c) -> int {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    };
    for (std::size_t pos = 0; pos < s.size();) {
        if (s[pos] != '%') {
            const std::size_t start = pos;
            (void)::cls::utf8::next(s, pos);
            out.append(s.substr(start, pos - start));
            continue;
        }
        const std::size_t escStart = pos;
        ++pos;
        // The next two characters; an escape the text cuts off is an index failure.
        std::size_t p = pos;
        char32_t c[2];
        for (char32_t& ch : c) {
            if (p >= s.size())
                throw ::cls::StringIndexOutOfBoundsException("escape cut off at index " + std::to_string(escStart));
            ch = ::cls::utf8::next(s, p);
        }
        const int hi = hexValue(c[0]);
        const int lo = hexValue(c[1]);
        if (hi < 0 || lo < 0)
            throw ::cls::NumberFormatException("For input string: \"" + std::string(s.substr(pos, p - pos)) + "\"");
        const std::uint8_t b[1] = {static_cast<std::uint8_t>(hi * 16 + lo)};
        out += ::cls::newString(b, "US-ASCII");
        pos = p;
    }
    return out;
}

}  // namespace rivorido
