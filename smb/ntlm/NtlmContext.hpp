#pragma once
// The client side of one NTLMSSP exchange for an extended-security session setup: NEGOTIATE
// out, CHALLENGE in, AUTHENTICATE out, and the signing key that results. One context serves
// one session setup attempt.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rivorido {

class NtlmPasswordAuthentication;
namespace util {
class LogStream;
}

class NtlmContext {
public:
    using Bytes = std::vector<std::uint8_t>;
    using CBytes = std::span<const std::uint8_t>;

    // Offers NTLMSSP_NEGOTIATE_128 | NTLM2 | REQUEST_TARGET, plus KEY_EXCH | ALWAYS_SIGN |
    // SIGN when doSigning. The workstation is the local NetBIOS host name.
    NtlmContext(std::shared_ptr<const NtlmPasswordAuthentication> auth, bool doSigning);

    // State 1: the NEGOTIATE token (the input is ignored). State 2: parses the CHALLENGE token
    // and returns the AUTHENTICATE token; any failure there is a CifsException with the
    // failure as cause. Later: CifsException "Invalid state". The whole token is read; offset
    // and length are not used.
    Bytes initSecContext(CBytes token, int offset, int length);

    bool isEstablished() const noexcept { return established; }
    const std::optional<Bytes>& getServerChallenge() const noexcept { return serverChallenge; }
    // The AUTHENTICATE message's master key when signing was negotiated.
    const std::optional<Bytes>& getSigningKey() const noexcept { return signingKey; }
    std::int32_t getNtlmsspFlags() const noexcept { return ntlmsspFlags; }
    const std::optional<std::string>& getWorkstation() const noexcept { return workstation; }
    int getState() const noexcept { return state; }

    // The signing key shows only as its length.
    std::string toString() const;

private:
    Bytes negotiate();
    Bytes authenticate(CBytes token);

    std::shared_ptr<const NtlmPasswordAuthentication> auth;
    std::int32_t ntlmsspFlags;
    std::optional<std::string> workstation;
    bool established = false;
    std::optional<Bytes> serverChallenge;
    std::optional<Bytes> signingKey;
    int state = 1;
    std::shared_ptr<util::LogStream> log;
};

}  // namespace rivorido
