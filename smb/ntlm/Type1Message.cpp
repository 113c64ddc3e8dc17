#include "smb/ntlm/Type1Message.hpp"

#include "platform/cls/Charset.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/ntlm/NtlmText.hpp"

namespace rivorido::ntlm {

Type1Message::Type1Message() : Type1Message(DEFAULT_FLAGS(), DEFAULT_DOMAIN(), DEFAULT_WORKSTATION()) {}

Type1Message::Type1Message(std::int32_t flags, std::optional<std::string> suppliedDomain,
                           std::optional<std::string> suppliedWorkstation)
    : suppliedDomain(std::move(suppliedDomain)),
      suppliedWorkstation(suppliedWorkstation ? std::move(suppliedWorkstation) : DEFAULT_WORKSTATION()) {
    setFlags(flags | DEFAULT_FLAGS());
}

Type1Message::Type1Message(CBytes material) {
    checkHeader(material, 1);
    if (material.size() < 16) throw ::cls::io::IOException("NTLMSSP Type 1 message truncated.");
    const std::int32_t f = readULong(material, 12);
    setFlags(f);
    const bool domainSupplied = (f & NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED) != 0;
    const bool workstationSupplied = (f & NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED) != 0;
    try {
        if (domainSupplied) suppliedDomain = ::cls::newString(readSecurityBuffer(material, 16), getOEMEncoding());
        if (workstationSupplied)
            suppliedWorkstation = ::cls::newString(readSecurityBuffer(material, 24), getOEMEncoding());
    } catch (const ::cls::IndexOutOfBoundsException& e) {
        throw ::cls::io::IOException(std::optional<std::string>("Malformed NTLMSSP Type 1 message."),
                                     ::cls::Cause(e.clone()));
    }
}

NtlmMessage::Bytes Type1Message::toByteArray() const {
    std::int32_t f = getFlags();
    Bytes domain;
    Bytes workstation;
    if (suppliedDomain && !suppliedDomain->empty()) {
        f |= NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED;
        domain = oemBytes(toUpperCase(*suppliedDomain));
    } else {
        f &= ~NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED;
    }
    if (suppliedWorkstation && !suppliedWorkstation->empty()) {
        f |= NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED;
        workstation = oemBytes(toUpperCase(*suppliedWorkstation));
    } else {
        f &= ~NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED;
    }
    const bool hostInfo = !domain.empty() || !workstation.empty();
    Bytes out(hostInfo ? 32 + domain.size() + workstation.size() : 16);
    std::copy(NTLMSSP_SIGNATURE.begin(), NTLMSSP_SIGNATURE.end(), out.begin());
    writeULong(out, 8, 1);
    writeULong(out, 12, f);
    if (hostInfo) {
        writeSecurityBuffer(out, 16, 32, CBytes(domain));
        writeSecurityBuffer(out, 24, 32 + static_cast<int>(domain.size()), CBytes(workstation));
    }
    return out;
}

std::string Type1Message::toString() const {
    return "Type1Message[suppliedDomain=" + suppliedDomain.value_or("null") +
           ",suppliedWorkstation=" + suppliedWorkstation.value_or("null") + ",flags=0x" + hex8(getFlags()) + "]";
}

}  // namespace rivorido::ntlm
