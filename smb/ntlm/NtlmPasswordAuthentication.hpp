#pragma once
// One set of SMB credentials (domain, user name, password, or a pair of precomputed hashes)
// with the connection settings attached to it, and everything the LM, NTLM, NTLM2 session,
// LMv2 and NTLMv2 schemes derive from a password. It is also the identity sessions are pooled
// under: equal credentials share a session on a transport.
//
// No text form shows the password or anything derived from it; toString is getName.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/Principal.hpp"

namespace rivorido {

class NtlmPasswordAuthentication final : public ::brivex::security::Principal {
public:
    using Bytes = std::vector<std::uint8_t>;
    using CBytes = std::span<const std::uint8_t>;

    // The magic block the LM hash encrypts ("KGS!@#$%").
    static constexpr std::array<std::uint8_t, 8> S8 = {0x4B, 0x47, 0x53, 0x21, 0x40, 0x23, 0x24, 0x25};
    static constexpr std::string_view BLANK = "";

    // The form the extensions use. An absent text is replaced by its default, an empty one
    // is kept. notUseExtend selects LM compatibility 1 (else 3).
    NtlmPasswordAuthentication(std::optional<std::string> domain, std::optional<std::string> username,
                               std::optional<std::string> password, bool notUseExtend = false,
                               std::optional<std::string> serverID = std::nullopt);
    // The user information of an "smb://" URL: "[domain;]user[:password]", percent escapes
    // decoded first. cls::NumberFormatException for an escape that is not hexadecimal,
    // cls::StringIndexOutOfBoundsException for one cut off by the end.
    explicit NtlmPasswordAuthentication(std::optional<std::string_view> userInfo);
    // Precomputed LM-field and NT-field responses; the challenge plays no further part.
    // cls::IllegalArgumentException "External credentials cannot be null" when any of
    // domain, username or the hashes is absent.
    NtlmPasswordAuthentication(std::optional<std::string> domain, std::optional<std::string> username,
                               std::optional<Bytes> challenge, std::optional<Bytes> ansiHash,
                               std::optional<Bytes> unicodeHash);

    NtlmPasswordAuthentication(const NtlmPasswordAuthentication&) = delete;
    NtlmPasswordAuthentication& operator=(const NtlmPasswordAuthentication&) = delete;

    // ---- process-wide values ----

    // Read once from "rivorido.smb.client.domain" ("?"), "rivorido.smb.client.username"
    // ("GUEST") and "rivorido.smb.client.password" (BLANK); later calls do nothing.
    static void initDefaults();
    static const std::string& DEFAULT_DOMAIN();
    static const std::string& DEFAULT_USERNAME();
    static const std::string& DEFAULT_PASSWORD();
    // Whether the default password came from the settings rather than being BLANK.
    static bool isDefaultPasswordConfigured();

    // ("", "", "", false, none): exactly this object is the anonymous logon.
    static const std::shared_ptr<NtlmPasswordAuthentication>& ANONYMOUS();
    // A second, distinct object with the same values: the credential that never signs.
    static const std::shared_ptr<NtlmPasswordAuthentication>& NULL_AUTH();
    // ("?", "GUEST", "", false, none).
    static const std::shared_ptr<NtlmPasswordAuthentication>& GUEST();
    // The three defaults.
    static const std::shared_ptr<NtlmPasswordAuthentication>& DEFAULT();

    // ---- fields ----

    const std::string& getDomain() const noexcept { return domain; }
    const std::string& getUsername() const noexcept { return username; }
    // Absent only for external hashes.
    const std::optional<std::string>& getPassword() const noexcept { return password; }
    const std::optional<std::string>& getServerID() const noexcept { return serverID; }
    bool getNotUseExtend() const noexcept { return notUseExtend; }
    int getLmCompatibility() const noexcept { return LM_COMPATIBILITY; }
    bool areHashesExternal() const noexcept { return hashesExternal; }
    int getServerOSType() const noexcept { return serverOSType.load(std::memory_order_relaxed); }
    void setServerOSType(int type) noexcept { serverOSType.store(type, std::memory_order_relaxed); }

    // ---- Principal ----

    // domain + "\" + user, or the user alone when the domain is empty or "?".
    std::string getName() const override;
    std::string toString() const override { return getName(); }
    // Domains and user names equal ignoring case, and the same password (or, for external
    // hashes on both sides, the same hashes). The connection settings take no part.
    bool equals(const ::brivex::security::Principal& other) const override;
    int hashCode() const override;
    bool operator==(const NtlmPasswordAuthentication& other) const { return equals(other); }

    // ---- responses of the non-extended session setup ----

    // LM field / NT field for the server's challenge, by LM compatibility level.
    Bytes getAnsiHash(CBytes challenge) const;
    Bytes getUnicodeHash(CBytes challenge) const;
    // 16 bytes of user session key into dest at offset; nothing for external hashes. Any
    // failure is a CifsException with the failure as cause.
    void getUserSessionKey(CBytes challenge, std::span<std::uint8_t> dest, int offset) const;
    // A new 16-byte key, absent for external hashes. Failures raise as above.
    std::optional<Bytes> getUserSessionKey(CBytes challenge) const;
    // The 40-byte MAC key of non-extended signing (levels 0-2); CifsException for levels 3-5
    // (external hashes are level 3); absent for other levels.
    std::optional<Bytes> getSigningKey(CBytes challenge) const;

    // ---- the schemes themselves (no state) ----

    // DES of the 8-byte data under each 7-byte slice of key, written to out at 8 * i; a key
    // remainder shorter than 7 bytes is ignored.
    static void E(CBytes key, CBytes data, std::span<std::uint8_t> out);
    // 24-byte LM response. cls::RuntimeException "Try setting rivorido.encoding=US-ASCII"
    // when the OEM set is not available.
    static Bytes getPreNTLMResponse(std::string_view password, CBytes challenge);
    // 24-byte NTLM response.
    static Bytes getNTLMResponse(std::string_view password, CBytes challenge);
    // NT hash; cls::RuntimeException "Password parameter is required" when absent.
    static Bytes nTOWFv1(std::optional<std::string_view> password);
    // NTLMv2 key over the upper-cased user name and the domain as given.
    static Bytes nTOWFv2(std::string_view domain, std::string_view username, std::string_view password);
    // 24-byte LMv2 response; the key of this form upper-cases the domain too.
    static Bytes getLMv2Response(std::string_view domain, std::string_view user, std::string_view password,
                                 CBytes challenge, CBytes clientChallenge);
    // 24-byte NTLM2 session response (8 bytes of each challenge are used).
    static Bytes getNTLM2Response(CBytes nTOWFv1, CBytes serverChallenge, CBytes clientChallenge);
    // HMAC-MD5 over serverChallenge and clientData[offset, offset + length), followed by all
    // of clientData.
    static Bytes computeResponse(CBytes responseKey, CBytes serverChallenge, CBytes clientData, int offset, int length);
    static Bytes getLMv2Response(CBytes responseKeyLM, CBytes serverChallenge, CBytes clientChallenge);
    // NTLMv2 response: MAC followed by the blob. time counts 100 ns units since 1601.
    static Bytes getNTLMv2Response(CBytes responseKeyNT, CBytes serverChallenge, CBytes clientChallenge,
                                   std::int64_t time, std::optional<CBytes> targetInfo);

    // Percent-escape decoding; each escape is one ASCII character.
    static std::optional<std::string> unescape(std::optional<std::string_view> str);

private:
    // Made once, from the secure random generator, at the first need.
    const std::array<std::uint8_t, 8>& clientChallengeBytes() const;
    void userSessionKey(CBytes challenge, std::span<std::uint8_t> dest, int offset) const;

    std::optional<std::string> serverID;
    bool notUseExtend = false;
    int LM_COMPATIBILITY = 3;
    std::string domain;
    std::string username;
    std::optional<std::string> password;
    std::optional<Bytes> ansiHash;
    std::optional<Bytes> unicodeHash;
    bool hashesExternal = false;
    mutable std::once_flag clientChallengeOnce;
    mutable std::array<std::uint8_t, 8> clientChallenge{};
    std::atomic<int> serverOSType{0};
};

}  // namespace rivorido
