#pragma once
// NTLMSSP NEGOTIATE message: built by the client, parsed only for completeness. It carries no
// version field.
#include <optional>
#include <string>

#include "smb/ntlm/NtlmMessage.hpp"

namespace rivorido::ntlm {

class Type1Message final : public NtlmMessage {
public:
    // NTLMSSP_NEGOTIATE_NTLM plus UNICODE (or OEM without "rivorido.smb.client.useUnicode").
    static std::int32_t DEFAULT_FLAGS() { return defaultFlags(); }
    // "rivorido.smb.client.domain"; absent by default.
    static const std::optional<std::string>& DEFAULT_DOMAIN() { return defaultDomain(); }
    // The local NetBIOS host name.
    static const std::optional<std::string>& DEFAULT_WORKSTATION() { return localHostName(); }

    // (DEFAULT_FLAGS, DEFAULT_DOMAIN, DEFAULT_WORKSTATION).
    Type1Message();
    // flags | DEFAULT_FLAGS; an absent workstation becomes DEFAULT_WORKSTATION.
    Type1Message(std::int32_t flags, std::optional<std::string> suppliedDomain,
                 std::optional<std::string> suppliedWorkstation);
    // cls::io::IOException "Not an NTLMSSP message." / "Not a Type 1 message." or for bytes
    // that end before a field.
    explicit Type1Message(CBytes material);

    const std::optional<std::string>& getSuppliedDomain() const noexcept { return suppliedDomain; }
    void setSuppliedDomain(std::optional<std::string> d) { suppliedDomain = std::move(d); }
    const std::optional<std::string>& getSuppliedWorkstation() const noexcept { return suppliedWorkstation; }
    void setSuppliedWorkstation(std::optional<std::string> w) { suppliedWorkstation = std::move(w); }

    // 16 bytes without texts, else 32 + the upper-cased OEM domain and workstation.
    Bytes toByteArray() const override;
    std::string toString() const override;

private:
    std::optional<std::string> suppliedDomain;
    std::optional<std::string> suppliedWorkstation;
};

}  // namespace rivorido::ntlm
