#include "smb/ntlm/Type3Message.hpp"

#include <algorithm>
#include <array>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/SecureRandom.hpp"
#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/ntlm/NtlmText.hpp"
#include "smb/ntlm/Type2Message.hpp"
#include "smb/util/HMACT64.hpp"
#include "smb/util/MD4.hpp"
#include "smb/util/RC4.hpp"

namespace rivorido::ntlm {
namespace {

using Auth = NtlmPasswordAuthentication;

brivex::security::SecureRandom& random() {
    static brivex::security::SecureRandom r;
    return r;
}

NtlmMessage::Bytes randomBytes(std::size_t n) {
    NtlmMessage::Bytes b(n);
    random().nextBytes(b);
    return b;
}

NtlmMessage::Bytes hmac(NtlmMessage::CBytes key, NtlmMessage::CBytes data) {
    util::HMACT64 mac(key);
    return mac.digest(data);
}

// A response the message cannot do without.
NtlmMessage::Bytes required(std::optional<NtlmMessage::Bytes> r, const char* what) {
    if (!r) throw ::cls::IllegalArgumentException(std::string("Cannot compute the ") + what + " response");
    return std::move(*r);
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

const std::optional<std::string>& Type3Message::DEFAULT_USER() {
    static const std::optional<std::string> u = Config::getProperty(config::SMB_CLIENT_USERNAME);
    return u;
}

const std::optional<std::string>& Type3Message::DEFAULT_PASSWORD() {
    static const std::optional<std::string> p = Config::getProperty(config::SMB_CLIENT_PASSWORD);
    return p;
}

Type3Message::Type3Message(const Type2Message& type2, std::optional<std::string> password,
                           std::optional<std::string> domain, std::optional<std::string> user,
                           std::optional<std::string> workstation, std::int32_t flags, bool notUseExtend)
    : domain(std::move(domain)),
      user(std::move(user)),
      workstation(workstation ? std::move(workstation) : DEFAULT_WORKSTATION()) {
    setFlags(flags | getDefaultFlags(&type2));
    if (!type2.getChallenge()) throw ::cls::io::IOException("The NTLMSSP Type 2 message carries no challenge.");
    const Bytes& serverChallenge = *type2.getChallenge();

    if (this->user && this->user->empty() && (!password || password->empty())) {
        // Anonymous: one zero byte of LM response and no NT response; servers refuse
        // responses computed from an empty name and password.
        setFlag(0x00000800, true);  // NTLMSSP_NEGOTIATE_ANONYMOUS
        lmResponse = Bytes{0};
        ntResponse = Bytes{};
        return;
    }
    if (notUseExtend && getFlag(NTLMSSP_NEGOTIATE_NTLM2)) {
        // NTLM2 session response: 8 random bytes then 16 zeros in the LM field.
        Bytes c = randomBytes(8);
        c.resize(24, 0);
        lmResponse = c;
        const Bytes ntHash = Auth::nTOWFv1(view(password));
        ntResponse = Auth::getNTLM2Response(ntHash, serverChallenge, c);
        if (getFlag(NTLMSSP_NEGOTIATE_SIGN)) {
            Bytes nonce = serverChallenge;
            nonce.resize(8, 0);
            nonce.insert(nonce.end(), c.begin(), c.begin() + 8);
            util::MD4 md4;
            keyExchange(hmac(md4.digest(ntHash), nonce));
        }
    } else if (notUseExtend) {
        lmResponse = required(getLMResponse(&type2, view(password)), "LM");
        ntResponse = required(getNTResponse(&type2, view(password)), "NTLM");
    } else {
        if (!this->domain || !this->user)
            throw ::cls::IllegalArgumentException("NTLMv2 needs a domain and a user name");
        if (!password) throw ::cls::RuntimeException("Password parameter is required");
        const Bytes key = Auth::nTOWFv2(*this->domain, *this->user, *password);
        const Bytes lmChallenge = randomBytes(8);
        lmResponse = required(
            getLMv2Response(&type2, view(this->domain), view(this->user), view(password), CBytes(lmChallenge)), "LMv2");
        const Bytes ntChallenge = randomBytes(8);
        ntResponse = required(getNTLMv2Response(&type2, CBytes(key), CBytes(ntChallenge)), "NTLMv2");
        if (getFlag(NTLMSSP_NEGOTIATE_SIGN)) keyExchange(hmac(key, CBytes(*ntResponse).first(16)));
    }
}

void Type3Message::keyExchange(const Bytes& userSessionKey) {
    if (getFlag(NTLMSSP_NEGOTIATE_KEY_EXCH)) {
        Bytes master = randomBytes(16);
        Bytes exchanged(16);
        util::RC4 rc4(userSessionKey);
        rc4.update(master, 0, 16, exchanged, 0);
        masterKey = std::move(master);
        sessionKey = std::move(exchanged);
        return;
    }
    masterKey = userSessionKey;
    // The key goes on the wire only when it signs nothing: the signing bit came from the
    // server OS type alone, not from the caller.
    if ((flags & NTLMSSP_NEGOTIATE_SIGN) == 0) sessionKey = userSessionKey;
}

Type3Message::Type3Message(const Type2Message& type2, bool notUseExtend)
    : domain(DEFAULT_DOMAIN()), user(DEFAULT_USER()), workstation(DEFAULT_WORKSTATION()) {
    setFlags(getDefaultFlags(&type2));
    const auto password = DEFAULT_PASSWORD();
    if (notUseExtend) {
        lmResponse = getLMResponse(&type2, view(password));
        ntResponse = getNTResponse(&type2, view(password));
    } else {
        const Bytes c = randomBytes(8);
        lmResponse = getLMv2Response(&type2, view(domain), view(user), view(password), CBytes(c));
    }
}

Type3Message::Type3Message(std::int32_t flags, std::optional<Bytes> lmResponse, std::optional<Bytes> ntResponse,
                           std::optional<std::string> domain, std::optional<std::string> user,
                           std::optional<std::string> workstation)
    : lmResponse(std::move(lmResponse)),
      ntResponse(std::move(ntResponse)),
      domain(std::move(domain)),
      user(std::move(user)),
      workstation(std::move(workstation)) {
    setFlags(flags);
}

Type3Message::Type3Message(CBytes material) {
    checkHeader(material, 3);
    if (material.size() < 52)
        throw ::cls::io::IOException("NTLMSSP Type 3 message truncated at " + std::to_string(material.size()) +
                                     " bytes.");
    try {
        bool noKeyField = false;
        for (int at = 16; at <= 48; at += 8) noKeyField = noKeyField || readULong(material, at) == 52;
        std::string charset;
        if (noKeyField) {
            setFlags(NTLMSSP_NEGOTIATE_NTLM | NTLMSSP_NEGOTIATE_OEM);
            charset = getOEMEncoding();
        } else {
            if (material.size() < 64)
                throw ::cls::io::IOException("NTLMSSP Type 3 message truncated at " + std::to_string(material.size()) +
                                             " bytes.");
            sessionKey = readSecurityBuffer(material, 52);
            const std::int32_t f = readULong(material, 60);
            setFlags(f);
            charset = (f & NTLMSSP_NEGOTIATE_UNICODE) != 0 ? std::string(UNI_ENCODING) : getOEMEncoding();
        }
        lmResponse = readSecurityBuffer(material, 12);
        ntResponse = readSecurityBuffer(material, 20);
        domain = ::cls::newString(readSecurityBuffer(material, 28), charset);
        user = ::cls::newString(readSecurityBuffer(material, 36), charset);
        workstation = ::cls::newString(readSecurityBuffer(material, 44), charset);
    } catch (const ::cls::IndexOutOfBoundsException& e) {
        throw ::cls::io::IOException(std::optional<std::string>("Malformed NTLMSSP Type 3 message."),
                                     ::cls::Cause(e.clone()));
    }
}

std::int32_t Type3Message::getDefaultFlags(const Type2Message* type2) {
    if (type2 == nullptr) return DEFAULT_FLAGS();
    return NTLMSSP_NEGOTIATE_NTLM |
           (type2->getFlag(NTLMSSP_NEGOTIATE_UNICODE) ? NTLMSSP_NEGOTIATE_UNICODE : NTLMSSP_NEGOTIATE_OEM);
}

std::optional<NtlmMessage::Bytes> Type3Message::getLMResponse(const Type2Message* type2,
                                                              std::optional<std::string_view> password) {
    if (type2 == nullptr || !password || !type2->getChallenge()) return std::nullopt;
    return Auth::getPreNTLMResponse(*password, *type2->getChallenge());
}

std::optional<NtlmMessage::Bytes> Type3Message::getNTResponse(const Type2Message* type2,
                                                              std::optional<std::string_view> password) {
    if (type2 == nullptr || !password || !type2->getChallenge()) return std::nullopt;
    return Auth::getNTLMResponse(*password, *type2->getChallenge());
}

std::optional<NtlmMessage::Bytes> Type3Message::getLMv2Response(const Type2Message* type2,
                                                                std::optional<std::string_view> domain,
                                                                std::optional<std::string_view> user,
                                                                std::optional<std::string_view> password,
                                                                std::optional<CBytes> clientChallenge) {
    if (type2 == nullptr || !domain || !user || !password || !clientChallenge || !type2->getChallenge())
        return std::nullopt;
    return Auth::getLMv2Response(*domain, *user, *password, *type2->getChallenge(), *clientChallenge);
}

std::optional<NtlmMessage::Bytes> Type3Message::getNTLMv2Response(const Type2Message* type2,
                                                                  std::optional<CBytes> responseKeyNT,
                                                                  std::optional<CBytes> clientChallenge) {
    if (type2 == nullptr || !responseKeyNT || !clientChallenge || !type2->getChallenge()) return std::nullopt;
    const std::int64_t time = (::cls::System::currentTimeMillis() + MILLISECONDS_BETWEEN_1970_AND_1601) * 10000;
    std::optional<CBytes> info;
    if (const auto& t = type2->getTargetInformation()) info = CBytes(*t);
    return Auth::getNTLMv2Response(*responseKeyNT, *type2->getChallenge(), *clientChallenge, time, info);
}

NtlmMessage::Bytes Type3Message::toByteArray() const {
    const std::int32_t f = getFlags();
    const bool unicode = (f & NTLMSSP_NEGOTIATE_UNICODE) != 0;
    Bytes domainBytes;
    Bytes userBytes;
    Bytes workstationBytes;
    if (unicode) {
        if (domain) domainBytes = unicodeBytes(*domain);
        if (user) userBytes = unicodeBytes(*user);
        if (workstation) workstationBytes = unicodeBytes(*workstation);
    } else {
        if (domain) domainBytes = oemBytes(*domain);
        if (user) userBytes = oemBytes(toUpperCase(*user));
        if (workstation) workstationBytes = oemBytes(toUpperCase(*workstation));
    }
    static const Bytes none;
    const Bytes& lm = lmResponse ? *lmResponse : none;
    const Bytes& nt = ntResponse ? *ntResponse : none;
    const Bytes& key = sessionKey ? *sessionKey : none;

    const std::size_t total =
        64 + lm.size() + nt.size() + domainBytes.size() + userBytes.size() + workstationBytes.size() + key.size();
    Bytes out(total);
    std::copy(NTLMSSP_SIGNATURE.begin(), NTLMSSP_SIGNATURE.end(), out.begin());
    writeULong(out, 8, 3);
    int body = 64;
    auto put = [&](int header, const Bytes& data) {
        writeSecurityBuffer(out, header, body, CBytes(data));
        body += static_cast<int>(data.size());
    };
    put(12, lm);
    put(20, nt);
    put(28, domainBytes);
    put(36, userBytes);
    put(44, workstationBytes);
    put(52, key);
    writeULong(out, 60, f);
    return out;
}

std::string Type3Message::toString() const {
    return "Type3Message[domain=" + domain.value_or("null") + ",user=" + user.value_or("null") +
           ",workstation=" + workstation.value_or("null") + ",lmResponse=" + lengthText(lmResponse) +
           ",ntResponse=" + lengthText(ntResponse) + ",sessionKey=" + lengthText(sessionKey) + ",flags=0x" +
           hex8(getFlags()) + "]";
}

}  // namespace rivorido::ntlm
