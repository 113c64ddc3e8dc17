#pragma once
// NTLMSSP AUTHENTICATE message: built by the client (parsed only for completeness). There is
// no version field and no message integrity code.
//
// The responses follow the credential's notUseExtend switch: NTLMv2 and LMv2 when it is false;
// the NTLM2 session response when it is true and NTLMSSP_NEGOTIATE_NTLM2 is set; plain LM and
// NTLM otherwise. With NTLMSSP_NEGOTIATE_KEY_EXCH a random master key travels RC4-encrypted
// under the user session key. Without it the master key is the user session key itself, and
// the session-key field stays empty whenever that key will sign (the caller asked for
// NTLMSSP_NEGOTIATE_SIGN): a key in the clear would let anyone on the path forge signatures.
#include <optional>
#include <string>

#include "smb/ntlm/NtlmMessage.hpp"

namespace rivorido::ntlm {

class Type2Message;

class Type3Message final : public NtlmMessage {
public:
    static constexpr std::int64_t MILLISECONDS_BETWEEN_1970_AND_1601 = 11644473600000LL;

    static std::int32_t DEFAULT_FLAGS() { return defaultFlags(); }
    static const std::optional<std::string>& DEFAULT_DOMAIN() { return defaultDomain(); }
    // "rivorido.smb.client.username" / "rivorido.smb.client.password"; absent by default.
    static const std::optional<std::string>& DEFAULT_USER();
    static const std::optional<std::string>& DEFAULT_PASSWORD();
    static const std::optional<std::string>& DEFAULT_WORKSTATION() { return localHostName(); }

    // The client's answer to type2. flags | getDefaultFlags(type2); an absent workstation is
    // DEFAULT_WORKSTATION. Raises when type2 carries no challenge or a response or key cannot
    // be computed (a password is required).
    Type3Message(const Type2Message& type2, std::optional<std::string> password, std::optional<std::string> domain,
                 std::optional<std::string> user, std::optional<std::string> workstation, std::int32_t flags,
                 bool notUseExtend);
    // With the defaults for workstation, domain, user and password: LM and NTLM responses
    // when notUseExtend, else only an LMv2 response.
    Type3Message(const Type2Message& type2, bool notUseExtend);
    Type3Message(std::int32_t flags, std::optional<Bytes> lmResponse, std::optional<Bytes> ntResponse,
                 std::optional<std::string> domain, std::optional<std::string> user,
                 std::optional<std::string> workstation);
    // cls::io::IOException "Not an NTLMSSP message." / "Not a Type 3 message." and for any
    // field or buffer outside the bytes.
    explicit Type3Message(CBytes material);

    const std::optional<Bytes>& getLMResponse() const noexcept { return lmResponse; }
    void setLMResponse(std::optional<Bytes> r) { lmResponse = std::move(r); }
    const std::optional<Bytes>& getNTResponse() const noexcept { return ntResponse; }
    void setNTResponse(std::optional<Bytes> r) { ntResponse = std::move(r); }
    const std::optional<std::string>& getDomain() const noexcept { return domain; }
    void setDomain(std::optional<std::string> d) { domain = std::move(d); }
    const std::optional<std::string>& getUser() const noexcept { return user; }
    void setUser(std::optional<std::string> u) { user = std::move(u); }
    const std::optional<std::string>& getWorkstation() const noexcept { return workstation; }
    void setWorkstation(std::optional<std::string> w) { workstation = std::move(w); }
    // The key that signs when signing was negotiated.
    const std::optional<Bytes>& getMasterKey() const noexcept { return masterKey; }
    // What the session-key field carries.
    const std::optional<Bytes>& getSessionKey() const noexcept { return sessionKey; }
    void setSessionKey(std::optional<Bytes> k) { sessionKey = std::move(k); }

    // NTLMSSP_NEGOTIATE_NTLM plus UNICODE when type2 has it, else OEM; DEFAULT_FLAGS without
    // a type2.
    static std::int32_t getDefaultFlags(const Type2Message* type2);

    // Absent when any argument (or type2's challenge) is absent.
    static std::optional<Bytes> getLMResponse(const Type2Message* type2, std::optional<std::string_view> password);
    static std::optional<Bytes> getNTResponse(const Type2Message* type2, std::optional<std::string_view> password);
    static std::optional<Bytes> getLMv2Response(const Type2Message* type2, std::optional<std::string_view> domain,
                                                std::optional<std::string_view> user,
                                                std::optional<std::string_view> password,
                                                std::optional<CBytes> clientChallenge);
    // Time stamp: now, in 100 ns units since 1601.
    static std::optional<Bytes> getNTLMv2Response(const Type2Message* type2, std::optional<CBytes> responseKeyNT,
                                                  std::optional<CBytes> clientChallenge);

    // 64 bytes of header, then LM, NT, domain, user, workstation, session key. Without
    // UNICODE the user and workstation are upper-cased.
    Bytes toByteArray() const override;
    // Responses and key show as their length only.
    std::string toString() const override;

private:
    void keyExchange(const Bytes& userSessionKey);

    std::optional<Bytes> lmResponse;
    std::optional<Bytes> ntResponse;
    std::optional<std::string> domain;
    std::optional<std::string> user;
    std::optional<std::string> workstation;
    std::optional<Bytes> masterKey;
    std::optional<Bytes> sessionKey;
};

}  // namespace rivorido::ntlm
