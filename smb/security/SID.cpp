#include "smb/security/SID.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/Numbers.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "rpc/lsarpc/LsaPolicyHandle.hpp"
#include "rpc/lsarpc/MsrpcLookupSids.hpp"
#include "rpc/ndr/UnicodeString.hpp"
#include "smb/status/CifsException.hpp"

namespace rivorido {

namespace {

constexpr std::uint64_t kMaxAuthority = (std::uint64_t{1} << 48) - 1;
constexpr std::size_t kMaxTextSubAuthorities = 255;

[[noreturn]] void badText(std::string_view text) {
    throw CifsException("Bad textual SID format: " + std::string(text));
}

std::uint64_t parseHex(std::string_view digits, std::string_view part) {
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, 16);
    if (digits.empty() || ec != std::errc() || ptr != end)
        throw cls::NumberFormatException("For input string: \"" + std::string(part) + "\"");
    return value;
}

std::vector<std::string_view> splitDash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
}

}  // namespace

const SID SID::EVERYONE("S-1-1-0");
const SID SID::CREATOR_OWNER("S-1-3-0");
const SID SID::SYSTEM("S-1-5-18");

SID::SID(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 8)
        throw cls::IndexOutOfBoundsException("SID header outside the data");
    revision = bytes[offset];
    sub_authority_count = bytes[offset + 1];
    if (sub_authority_count > MAX_SUB_AUTHORITY_COUNT)
        throw cls::RuntimeException("Invalid SID sub_authority_count");
    if (bytes.size() - offset - 8 < std::size_t{4} * sub_authority_count)
        throw cls::IndexOutOfBoundsException("SID sub-authorities outside the data");
    for (std::size_t i = 0; i < 6; ++i)
        identifier_authority[i] = bytes[offset + 2 + i];
    sub_authority.reserve(sub_authority_count);
    std::size_t p = offset + 8;
    for (int i = 0; i < sub_authority_count; ++i, p += 4)
        sub_authority.push_back(static_cast<std::uint32_t>(bytes[p]) | static_cast<std::uint32_t>(bytes[p + 1]) << 8 |
                                static_cast<std::uint32_t>(bytes[p + 2]) << 16 |
                                static_cast<std::uint32_t>(bytes[p + 3]) << 24);
}

SID::SID(std::string_view text) {
    std::vector<std::string_view> parts = splitDash(text);
    if (parts.size() <= 2 || parts[0] != "S")
        badText(text);
    if (parts.size() - 3 > kMaxTextSubAuthorities)
        badText(text);

    revision = static_cast<std::uint8_t>(cls::parseLong(parts[1]));

    std::uint64_t authority;
    std::string_view a = parts[2];
    if (a.starts_with("0x")) {
        authority = parseHex(a.substr(2), a);
    } else {
        std::int64_t v = cls::parseLong(a);
        if (v < 0)
            badText(text);
        authority = static_cast<std::uint64_t>(v);
    }
    if (authority > kMaxAuthority)
        badText(text);
    for (int i = 5; i >= 0; --i) {
        identifier_authority[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(authority & 0xFF);
        authority >>= 8;
    }

    sub_authority.reserve(parts.size() - 3);
    for (std::size_t i = 3; i < parts.size(); ++i)
        sub_authority.push_back(static_cast<std::uint32_t>(cls::parseLong(parts[i])));
    sub_authority_count = static_cast<std::uint8_t>(sub_authority.size());
}

SID::SID(const SID& domainSid, std::uint32_t rid) {
    revision = domainSid.revision;
    identifier_authority = domainSid.identifier_authority;
    sub_authority = domainSid.sub_authority;
    if (sub_authority.size() >= kMaxTextSubAuthorities)
        throw cls::IllegalArgumentException("Too many sub-authorities");
    sub_authority.push_back(rid);
    sub_authority_count = static_cast<std::uint8_t>(sub_authority.size());
}

std::uint32_t SID::getRid() const {
    if (type == SID_TYPE_DOMAIN)
        throw cls::IllegalArgumentException("This SID is a domain sid");
    if (sub_authority.empty())
        throw cls::IndexOutOfBoundsException("This SID has no sub-authority");
    return sub_authority.back();
}

int SID::getType() const {
    resolveWeak();
    return type;
}

std::string SID::getTypeText() const {
    resolveWeak();
    if (type < 0 || static_cast<std::size_t>(type) >= SID_TYPE_NAMES.size())
        return std::string(SID_TYPE_NAMES[SID_TYPE_UNKNOWN]);
    return std::string(SID_TYPE_NAMES[static_cast<std::size_t>(type)]);
}

std::string SID::getDomainName() const {
    resolveWeak();
    if (type == SID_TYPE_UNKNOWN) {
        std::string full = toString();
        if (sub_authority.empty())
            return full;
        return full.substr(0, full.rfind('-'));
    }
    return domainName;
}

std::string SID::getAccountName() const {
    resolveWeak();
    if (type == SID_TYPE_DOMAIN)
        return "";
    if (type == SID_TYPE_UNKNOWN)
        return sub_authority.empty() ? std::string() : std::to_string(sub_authority.back());
    return acctName;
}

std::string SID::toDisplayString() const {
    resolveWeak();
    if (!domainName.empty()) {
        if (type == SID_TYPE_WKN_GRP)
            return acctName;
        if (type == SID_TYPE_DOMAIN)
            return domainName;
        if (domainName != "BUILTIN")
            return domainName + "\\" + acctName;
        if (type != SID_TYPE_UNKNOWN)
            return acctName;
    }
    return toString();
}

std::string SID::toString() const {
    std::uint64_t authority = 0;
    for (std::uint8_t b : identifier_authority)
        authority = authority << 8 | b;
    std::string out = "S-" + std::to_string(revision) + "-" + std::to_string(authority);
    for (std::uint32_t s : sub_authority)
        out += "-" + std::to_string(s);
    return out;
}

void SID::setNames(int sidType, std::string domain, std::string account) {
    type = sidType;
    domainName = std::move(domain);
    acctName = std::move(account);
}

std::vector<std::uint8_t> SID::toByteArray() const {
    std::size_t count = std::min<std::size_t>(sub_authority.size(), 255);
    std::vector<std::uint8_t> out;
    out.reserve(8 + 4 * count);
    out.push_back(revision);
    out.push_back(static_cast<std::uint8_t>(count));
    out.insert(out.end(), identifier_authority.begin(), identifier_authority.end());
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t s = sub_authority[i];
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(s >> shift));
    }
    return out;
}

bool SID::operator==(const SID& other) const noexcept {
    if (this == &other)
        return true;
    return sub_authority_count == other.sub_authority_count && sub_authority == other.sub_authority &&
           identifier_authority == other.identifier_authority && revision == other.revision;
}

std::int32_t SID::hashCode() const noexcept {
    std::uint32_t h = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(identifier_authority[5])));
    for (std::uint32_t s : sub_authority)
        h += s * 65599u;
    return static_cast<std::int32_t>(h);
}

// ---- name resolution

namespace {

struct SidCache {
    std::mutex lock;
    std::unordered_map<SID, SID> map;
};

SidCache& sidCache() {
    static SidCache cache;
    return cache;
}

// Closes what a lookup opened, on every way out.
struct LookupHandles {
    std::unique_ptr<rpc::DcerpcHandle> handle;
    std::optional<rpc::LsaPolicyHandle> policy;
    ~LookupHandles() {
        if (policy) policy->close();
        try {
            if (handle) handle->close();
        } catch (const cls::Exception&) {
            // The lookup's own outcome is what counts.
        }
    }
};

}  // namespace

void SID::setOrigin(std::string server, std::shared_ptr<NtlmPasswordAuthentication> auth, int port) {
    origin_server = std::move(server);
    origin_auth = std::move(auth);
    origin_port = port;
}

void SID::resolveWeak() const {
    if (!origin_server) return;
    const std::string server = *origin_server;
    std::shared_ptr<NtlmPasswordAuthentication> auth = std::move(origin_auth);
    const int port = origin_port;
    origin_server.reset();
    origin_auth.reset();
    origin_port = 0;
    try {
        const_cast<SID*>(this)->resolve(server, std::move(auth), port);
    } catch (const cls::io::IOException&) {
        // The names stay empty.
    }
}

void SID::resolve(const std::string& server, std::shared_ptr<NtlmPasswordAuthentication> auth, int port) {
    resolveSids(server, auth, std::span<SID>(this, 1), port);
}

void SID::resolveSids(const std::string& server, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                      std::span<SID> sids, int port) {
    resolveSids(server, auth, sids, 0, sids.size(), port);
}

void SID::resolveSids(const std::string& server, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                      std::span<SID> sids, std::size_t offset, std::size_t length, int port) {
    if (offset > sids.size() || length > sids.size() - offset)
        throw cls::IndexOutOfBoundsException("SID range outside the array");
    SidCache& cache = sidCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    std::vector<SID> missing;
    std::vector<std::size_t> where;
    for (std::size_t i = offset; i < offset + length; ++i) {
        SID& sid = sids[i];
        auto it = cache.map.find(sid);
        if (it != cache.map.end()) {
            sid.type = it->second.type;
            sid.domainName = it->second.domainName;
            sid.acctName = it->second.acctName;
        } else {
            missing.push_back(sid);
            where.push_back(i);
        }
    }
    if (missing.empty()) return;
    resolveSids0(server, auth, missing, port);
    for (std::size_t k = 0; k < missing.size(); ++k) {
        SID& sid = sids[where[k]];
        sid.setNames(missing[k].type, missing[k].domainName, missing[k].acctName);
        sid.origin_server.reset();
        sid.origin_auth.reset();
        cache.map.insert_or_assign(missing[k], missing[k]);
    }
}

void SID::resolveSids0(const std::string& server, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                       std::span<SID> sids, int port) {
    LookupHandles open;
    open.handle = rpc::DcerpcHandle::getHandle("ncacn_np:" + server + "[\\PIPE\\lsarpc]", auth, port);
    std::string name = server;
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0 && !(name[0] >= '0' && name[0] <= '9')) name = name.substr(0, dot);
    open.policy.emplace(*open.handle, "\\\\" + name, 0x00000800);
    rpc::MsrpcLookupSids lookup(*open.policy, sids);
    open.handle->sendrecv(lookup);
    switch (static_cast<std::uint32_t>(lookup.retval)) {
        case 0:
        case 0x00000107u:  // some not mapped
        case 0xC0000073u:  // none mapped
            break;
        default:
            throw CifsException(lookup.retval, nullptr);
    }
    const auto& names = lookup.names->names;
    const std::size_t n = names ? std::min(names->size(), static_cast<std::size_t>(std::max(lookup.names->count, 0))) : 0;
    if (n < sids.size())
        throw CifsException("LSA answer holds " + std::to_string(n) + " names for " + std::to_string(sids.size()) +
                            " SIDs");
    const auto& domains = lookup.domains ? lookup.domains->domains : std::nullopt;
    for (std::size_t i = 0; i < sids.size(); ++i) {
        const rpc::lsarpc::LsarTranslatedName& tn = (*names)[i];
        std::string domain;
        if (tn.sid_type >= 1 && tn.sid_type <= 5 && domains && tn.sid_index >= 0 &&
            static_cast<std::size_t>(tn.sid_index) < domains->size())
            domain = rpc::UnicodeString((*domains)[static_cast<std::size_t>(tn.sid_index)].name, false).toString();
        sids[i].setNames(tn.sid_type, std::move(domain), rpc::UnicodeString(tn.name, false).toString());
        sids[i].origin_server.reset();
        sids[i].origin_auth.reset();
    }
}

}  // namespace rivorido
