#pragma once
// A Windows security identifier: binary and "S-1-..." text forms, equality and hash, and the
// names a lookup attached to it. The lsarpc lookup that fills the names lives elsewhere; it
// hands its results over through setNames.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/ndr/rpc.hpp"

namespace rivorido {

class NtlmPasswordAuthentication;

// The marshalled fields (revision, sub_authority_count, identifier_authority, sub_authority)
// come from rpc.sid_t, so a SID goes into an lsarpc request as it is.
class SID : public rpc::rpc::sid_t {
public:
    static constexpr int SID_TYPE_USE_NONE = 0;
    static constexpr int SID_TYPE_USER = 1;
    static constexpr int SID_TYPE_DOM_GRP = 2;
    static constexpr int SID_TYPE_DOMAIN = 3;
    static constexpr int SID_TYPE_ALIAS = 4;
    static constexpr int SID_TYPE_WKN_GRP = 5;
    static constexpr int SID_TYPE_DELETED = 6;
    static constexpr int SID_TYPE_INVALID = 7;
    static constexpr int SID_TYPE_UNKNOWN = 8;
    static constexpr std::array<std::string_view, 9> SID_TYPE_NAMES = {
        "0", "User", "Domain group", "Domain", "Local group", "Builtin group", "Deleted", "Invalid", "Unknown"};

    static constexpr int SID_FLAG_RESOLVE_SIDS = 1;

    // Above this count a binary SID is refused outright.
    static constexpr int MAX_SUB_AUTHORITY_COUNT = 100;

    static const SID EVERYONE;       // S-1-1-0
    static const SID CREATOR_OWNER;  // S-1-3-0
    static const SID SYSTEM;         // S-1-5-18

    // Binary form at bytes[offset]. cls::RuntimeException "Invalid SID sub_authority_count" for
    // more than 100 sub-authorities; cls::IndexOutOfBoundsException when the SID does not lie
    // inside bytes.
    SID(std::span<const std::uint8_t> bytes, std::size_t offset);
    // "S-<revision>-<authority>-<sub>-...". CifsException "Bad textual SID format: <text>" for
    // fewer than three parts, a first part other than "S", an authority above 48 bits or more
    // than 255 sub-authorities; cls::NumberFormatException for a part that is not a number.
    explicit SID(std::string_view text);
    // The SID of account `rid` in domain `domainSid`.
    SID(const SID& domainSid, std::uint32_t rid);

    // The last sub-authority. cls::IllegalArgumentException "This SID is a domain sid" for a
    // domain SID; cls::IndexOutOfBoundsException when there is no sub-authority.
    std::uint32_t getRid() const;
    // These four complete a pending lazy resolution first.
    int getType() const;
    // "Unknown" for a type outside the table.
    std::string getTypeText() const;
    std::string getDomainName() const;
    std::string getAccountName() const;
    std::string toDisplayString() const;
    // The "S-..." text form.
    std::string toString() const;

    // What a lookup learned about this SID; names stay as given.
    void setNames(int sidType, std::string domain, std::string account);

    // Where the names are to be looked up when first asked for; tried once.
    void setOrigin(std::string server, std::shared_ptr<NtlmPasswordAuthentication> auth, int port = 0);
    // Looks the names up when an origin is set (an I/O failure leaves them empty), then
    // forgets the origin.
    void resolveWeak() const;
    // Resolves this SID alone.
    void resolve(const std::string& server, std::shared_ptr<NtlmPasswordAuthentication> auth, int port = 0);
    // Names of the SIDs through the process-wide cache and, for those it lacks, one lsarpc
    // lookup on the server's port (0: the engine's default). LSA refusals are CifsException
    // with the NT status (0x107, some not mapped, and 0xC0000073, none mapped, are success);
    // failures of the pipe pass through. The cache stays locked for the whole lookup.
    static void resolveSids(const std::string& server, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                            std::span<SID> sids, int port = 0);
    static void resolveSids(const std::string& server, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                            std::span<SID> sids, std::size_t offset, std::size_t length, int port = 0);

    std::vector<std::uint8_t> toByteArray() const;

    // Revision, authority and sub-authorities only: type and names do not count.
    bool operator==(const SID& other) const noexcept;
    std::int32_t hashCode() const noexcept;

private:
    static void resolveSids0(const std::string& server, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                             std::span<SID> sids, int port);

    // Mutable: a getter may complete a lazy resolution.
    mutable int type = SID_TYPE_USE_NONE;
    mutable std::string domainName;
    mutable std::string acctName;
    mutable std::optional<std::string> origin_server;
    mutable std::shared_ptr<NtlmPasswordAuthentication> origin_auth;
    mutable int origin_port = 0;
};

}  // namespace rivorido

template <>
struct std::hash<rivorido::SID> {
    std::size_t operator()(const rivorido::SID& sid) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(sid.hashCode()));
    }
};
