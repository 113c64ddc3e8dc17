#pragma once
// The process-wide DFS referral cache. Here: the stand-alone cache that the engine fills with
// insert, where a path that a server does not cover is followed to its referral, and the
// time-to-live of cached referrals. One lock guards the cache.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "smb/dfs/DfsReferral.hpp"

namespace rivorido {

class Dfs {
public:
    // Seconds: "rivorido.smb.client.dfs.ttl" (300), read once.
    static std::int64_t TTL();

    // Caches the referral a server returned for a full path (backslash, server, backslash,
    // share, backslash, rest) under the first pathConsumed characters of the path, lower-cased
    // and without trailing backslashes, and leaves it with the part of pathConsumed after the
    // server and share. A cache that expires within 10 s is replaced by a new, empty one
    // first. A path it cannot split is ignored (nothing cached, pathConsumed unchanged).
    void insert(std::string_view path, DfsReferral& dr);

    // The stand-alone referral cached under exactly this (lower-case) key, if the cache is not
    // stale.
    std::optional<DfsReferral> cachedReferral(const std::string& key) const;

private:
    struct CacheEntry {
        explicit CacheEntry(std::int64_t ttlSeconds);
        std::int64_t expiration;
        std::shared_ptr<DfsReferral::ReferralMap> map;
    };

    mutable std::mutex lock_;
    std::optional<CacheEntry> referrals_;
};

}  // namespace rivorido
