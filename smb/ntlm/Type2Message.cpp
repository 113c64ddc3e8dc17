#include "smb/ntlm/Type2Message.hpp"

#include <algorithm>

#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/ntlm/NtlmText.hpp"
#include "smb/ntlm/Type1Message.hpp"

namespace rivorido::ntlm {
namespace {

bool allZero(NtlmMessage::CBytes b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

void appendPair(NtlmMessage::Bytes& out, int type, const NtlmMessage::Bytes& value) {
    if (value.empty() || value.size() > 0xFFFF) return;
    const std::size_t at = out.size();
    out.resize(at + 4);
    NtlmMessage::writeUShort(out, static_cast<int>(at), type);
    NtlmMessage::writeUShort(out, static_cast<int>(at + 2), static_cast<int>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

const NtlmMessage::Bytes& Type2Message::DEFAULT_TARGET_INFORMATION() {
    static const Bytes info = [] {
        Bytes out;
        try {
            if (const auto& d = DEFAULT_DOMAIN()) appendPair(out, 2, unicodeBytes(*d));
            if (const auto& n = localHostName()) appendPair(out, 1, unicodeBytes(*n));
        } catch (const ::cls::Throwable&) {
            out.clear();
        }
        out.insert(out.end(), 4, std::uint8_t{0});
        return out;
    }();
    return info;
}

Type2Message::Type2Message() : Type2Message(DEFAULT_FLAGS(), std::nullopt, std::nullopt) {}

Type2Message::Type2Message(const Type1Message* type1) : Type2Message(type1, std::nullopt, std::nullopt) {}

Type2Message::Type2Message(const Type1Message* type1, std::optional<Bytes> challenge, std::optional<std::string> target)
    : Type2Message(getDefaultFlags(type1), std::move(challenge),
                   (type1 != nullptr && !target && type1->getFlag(NTLMSSP_REQUEST_TARGET)) ? DEFAULT_DOMAIN()
                                                                                           : std::move(target)) {}

Type2Message::Type2Message(std::int32_t flags, std::optional<Bytes> challenge, std::optional<std::string> target)
    : challenge(std::move(challenge)), target(std::move(target)) {
    setFlags(flags);
    if (this->target) targetInformation = DEFAULT_TARGET_INFORMATION();
}

Type2Message::Type2Message(CBytes material) {
    try {
        parse(material);
    } catch (const ::cls::IndexOutOfBoundsException& e) {
        throw ::cls::io::IOException(std::optional<std::string>("Malformed NTLMSSP Type 2 message."),
                                     ::cls::Cause(e.clone()));
    }
}

void Type2Message::parse(CBytes material) {
    checkHeader(material, 2);
    const std::size_t size = material.size();
    if (size < 32)
        throw ::cls::io::IOException("NTLMSSP Type 2 message truncated at " + std::to_string(size) + " bytes.");
    const std::int32_t f = readULong(material, 20);
    setFlags(f);
    const Bytes targetBytes = readSecurityBuffer(material, 12);
    if (!targetBytes.empty())
        target = ::cls::newString(targetBytes, (f & NTLMSSP_NEGOTIATE_UNICODE) != 0 ? UNI_ENCODING : getOEMEncoding());
    const CBytes c = material.subspan(24, 8);
    if (!allZero(c)) challenge = Bytes(c.begin(), c.end());

    const auto offset = static_cast<std::uint32_t>(readULong(material, 16));
    if (offset == 32 || size == 32) return;
    if (size < 40)
        throw ::cls::io::IOException("NTLMSSP Type 2 message truncated at " + std::to_string(size) + " bytes.");
    const CBytes ctx = material.subspan(32, 8);
    if (!allZero(ctx)) context = Bytes(ctx.begin(), ctx.end());

    if (offset == 40 || size == 40) return;
    if (size < 48)
        throw ::cls::io::IOException("NTLMSSP Type 2 message truncated at " + std::to_string(size) + " bytes.");
    Bytes info = readSecurityBuffer(material, 40);
    if (!info.empty()) targetInformation = std::move(info);
}

std::int32_t Type2Message::getDefaultFlags(const Type1Message* type1) {
    if (type1 == nullptr) return DEFAULT_FLAGS();
    std::int32_t f = NTLMSSP_NEGOTIATE_NTLM;
    const std::int32_t type1Flags = type1->getFlags();
    f |= (type1Flags & NTLMSSP_NEGOTIATE_UNICODE) != 0 ? NTLMSSP_NEGOTIATE_UNICODE : NTLMSSP_NEGOTIATE_OEM;
    if ((type1Flags & NTLMSSP_REQUEST_TARGET) != 0 && DEFAULT_DOMAIN())
        f |= NTLMSSP_REQUEST_TARGET | NTLMSSP_TARGET_TYPE_DOMAIN;
    return f;
}

NtlmMessage::Bytes Type2Message::toByteArray() const {
    std::int32_t f = getFlags();
    Bytes targetBytes;
    if ((f & NTLMSSP_REQUEST_TARGET) != 0) {
        if (target && !target->empty()) {
            try {
                targetBytes =
                    (f & NTLMSSP_NEGOTIATE_UNICODE) != 0 ? unicodeBytes(*target) : oemBytes(toUpperCase(*target));
            } catch (const ::cls::IllegalStateException&) {
                throw;
            } catch (const ::cls::Throwable& e) {
                throw ::cls::IllegalStateException(e.getMessage().value_or(std::string(e.qualifiedName())));
            }
        } else {
            f &= ~NTLMSSP_REQUEST_TARGET;
        }
    }
    std::optional<Bytes> ctx = context;
    if (targetInformation) {
        f |= NTLMSSP_NEGOTIATE_TARGET_INFO;
        if (!ctx) ctx = Bytes(8, 0);
    }
    int header = 48;
    if (!targetInformation) header -= 8;
    if (!ctx) header -= 8;
    const std::size_t infoSize = targetInformation ? targetInformation->size() : 0;
    Bytes out(static_cast<std::size_t>(header) + targetBytes.size() + infoSize);
    std::copy(NTLMSSP_SIGNATURE.begin(), NTLMSSP_SIGNATURE.end(), out.begin());
    writeULong(out, 8, 2);
    writeSecurityBuffer(out, 12, header, CBytes(targetBytes));
    writeULong(out, 20, f);
    if (challenge) std::copy_n(challenge->begin(), std::min<std::size_t>(challenge->size(), 8), out.begin() + 24);
    if (ctx) std::copy_n(ctx->begin(), std::min<std::size_t>(ctx->size(), 8), out.begin() + 32);
    if (targetInformation)
        writeSecurityBuffer(out, 40, header + static_cast<int>(targetBytes.size()), CBytes(*targetInformation));
    return out;
}

std::string Type2Message::toString() const {
    return "Type2Message[target=" + target.value_or("null") + ",challenge=" + lengthText(challenge) +
           ",context=" + lengthText(context) + ",targetInformation=" + lengthText(targetInformation) + ",flags=0x" +
           hex8(getFlags()) + "]";
}

}  // namespace rivorido::ntlm
