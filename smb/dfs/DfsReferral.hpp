#pragma once
// One DFS referral: where a path that a server does not cover really lives. It is a
// CifsException (without message) so that the engine can throw it to redirect a request.
//
// The referrals of one answer form a ring through next(); a lone referral is its own next.
// A DfsReferral is a handle on a shared record: copies (the one a throw makes included) see
// and change the same fields and walk the same ring, and compare equal with sameAs(). The
// ring owns its records, so a ring never keeps itself alive.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "smb/status/CifsException.hpp"

namespace rivorido {

class DfsReferral : public CifsException {
public:
    // The links map of a DFS cache root, where a referral remembers it was cached.
    using ReferralMap = std::unordered_map<std::string, DfsReferral>;

    // A new ring of one, key empty.
    DfsReferral();

    // Characters of the requested path that the referral covers.
    int& pathConsumed() const { return record_->pathConsumed; }
    // The server's time to live, in seconds.
    std::int64_t& ttl() const { return record_->ttl; }
    std::string& server() const { return record_->server; }
    std::string& share() const { return record_->share; }
    std::string& link() const { return record_->link; }
    std::string& path() const { return record_->path; }
    bool& resolveHashes() const { return record_->resolveHashes; }
    // Milliseconds since 1970 after which the cached referral is stale.
    std::int64_t& expiration() const { return record_->expiration; }
    std::weak_ptr<ReferralMap>& map() const { return record_->map; }
    std::string& key() const { return record_->key; }

    // The next alternative target.
    DfsReferral next() const;
    // Links `r` in right after this referral: r's next becomes this one's old next. `r` is
    // taken out of the ring it was in before.
    void append(DfsReferral& r);
    // Whether both handles name the same referral.
    bool sameAs(const DfsReferral& other) const noexcept { return record_ == other.record_; }

    // "DfsReferral[pathConsumed=...,resolveHashes=...]".
    std::string toString() const override;

    CLS_THROWABLE_BODY(DfsReferral, "rivorido.DfsReferral")

private:
    struct Record {
        int pathConsumed = 0;
        std::int64_t ttl = 0;
        std::string server;
        std::string share;
        std::string link;
        std::string path;
        bool resolveHashes = false;
        std::int64_t expiration = 0;
        std::weak_ptr<ReferralMap> map;
        std::string key;
    };
    struct Ring {
        std::vector<std::shared_ptr<Record>> members;
    };

    DfsReferral(std::shared_ptr<Ring> ring, std::shared_ptr<Record> record);
    std::size_t indexInRing() const;

    std::shared_ptr<Ring> ring_;
    std::shared_ptr<Record> record_;
};

}  // namespace rivorido
