#pragma once
// The process-wide DFS referral cache: the trusted domains of the credentials' domain with
// their roots and links (domain-based DFS), and the stand-alone referrals the engine enters
// with insert when a server says a path is not covered.
//
// Every operation but insert takes the file on whose behalf it runs and answers nothing
// unless that file's DFS switch is on. One lock guards the caches; it is never held across a
// referral request (look up, unlock, ask, lock, re-check, store), because the engine calls
// insert from inside such a request and other threads must not wait on the network.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "smb/dfs/DfsReferral.hpp"

namespace rivorido {

class CifsFile;
class CifsTransport;
class NtlmPasswordAuthentication;

class Dfs {
public:
    using Auth = std::shared_ptr<NtlmPasswordAuthentication>;

    // Seconds: "rivorido.smb.client.dfs.ttl" (300), read once.
    static std::int64_t TTL();
    // "rivorido.smb.client.dfs.strictView" (false), read once: authentication failures of
    // referral requests are thrown instead of answered with nothing.
    static bool strictView();

    struct CacheEntry {
        // ttlSeconds 0 means TTL().
        explicit CacheEntry(std::int64_t ttlSeconds);
        std::int64_t expiration;
        std::shared_ptr<DfsReferral::ReferralMap> map;
    };
    // Root (share) name, lower case, to the links of the root (or FALSE_ENTRY).
    using RootMap = std::unordered_map<std::string, std::shared_ptr<CacheEntry>>;
    // Trusted domain name, lower case, to its roots.
    using DomainMap = std::unordered_map<std::string, std::shared_ptr<RootMap>>;

    // The trusted domains of the credentials' domain; null when the switch is off, the domain
    // is "?", or the domain answered no referral.
    std::shared_ptr<const DomainMap> getTrustedDomains(CifsFile& file, const Auth& auth);
    bool isTrustedDomain(CifsFile& file, std::string_view domain, const Auth& auth);
    // The pooled transport of a domain controller of the domain, or null.
    std::shared_ptr<CifsTransport> getDc(CifsFile& file, std::string_view domain, const Auth& auth);
    // The referral ring for "\" domain "\" root [path], or none.
    std::optional<DfsReferral> getReferral(CifsFile& file, const std::shared_ptr<CifsTransport>& trans,
                                           std::string_view domain, std::string_view root,
                                           const std::optional<std::string>& path, const Auth& auth);
    // The referral that covers root and path (none: the root itself), or none.
    std::optional<DfsReferral> resolve(CifsFile& file, std::string_view domain, std::string_view root,
                                       const std::optional<std::string>& path, const Auth& auth);

    // Caches the referral a server returned for a full path (backslash, server, backslash,
    // share, backslash, rest) under the first pathConsumed characters of the path, lower-cased
    // and without trailing backslashes, and leaves it (and each alternative of its ring) with
    // the part of pathConsumed after the server and share. A cache that expires within 10 s is replaced by a new, empty one
    // first. A path it cannot split is ignored (nothing cached, pathConsumed unchanged).
    void insert(std::string_view path, DfsReferral& dr);

    // Puts a referral that worked back into the map and under the key it was cached with (so
    // that it is tried first next time); nothing for one that was not cached.
    void putBack(const DfsReferral& dr);

    // The stand-alone referral cached under exactly this (lower-case) key, if the cache is not
    // stale.
    std::optional<DfsReferral> cachedReferral(const std::string& key) const;

    // Marks a root without referral.
    static const std::shared_ptr<CacheEntry>& FALSE_ENTRY();

private:
    std::optional<DfsReferral> lookupStandAlone(const std::string& key);

    mutable std::mutex lock_;
    std::shared_ptr<CacheEntry> domainsEntry_;
    std::shared_ptr<DomainMap> domains_;
    std::optional<CacheEntry> referrals_;
};

}  // namespace rivorido
