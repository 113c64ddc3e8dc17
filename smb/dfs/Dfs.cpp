#include "smb/dfs/Dfs.hpp"

#include <algorithm>
#include <cctype>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "platform/cls/System.hpp"

namespace rivorido {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::int64_t Dfs::TTL() {
    static const std::int64_t ttl = Config::getLong(config::SMB_CLIENT_DFS_TTL, config::SMB_CLIENT_DFS_TTL_DEFAULT);
    return ttl;
}

Dfs::CacheEntry::CacheEntry(std::int64_t ttlSeconds)
    : expiration(cls::System::currentTimeMillis() + (ttlSeconds == 0 ? TTL() : ttlSeconds) * 1000),
      map(std::make_shared<DfsReferral::ReferralMap>()) {}

void Dfs::insert(std::string_view path, DfsReferral& dr) {
    // Server and share are the texts between the first three backslashes.
    const std::size_t s1 = path.find('\\', 1);
    if (s1 == std::string_view::npos) return;
    const std::size_t s2 = path.find('\\', s1 + 1);
    if (s2 == std::string_view::npos) return;
    const std::string_view server = path.substr(1, s1 - 1);
    const std::string_view share = path.substr(s1 + 1, s2 - s1 - 1);
    const int consumed = dr.pathConsumed();
    if (consumed < 0 || static_cast<std::size_t>(consumed) > path.size()) return;
    std::string key = lower(path.substr(0, static_cast<std::size_t>(consumed)));
    while (key.size() > 1 && key.back() == '\\') key.pop_back();
    if (key.empty()) return;

    dr.pathConsumed() -= static_cast<int>(1 + server.size() + 1 + share.size());

    std::lock_guard g(lock_);
    const std::int64_t now = cls::System::currentTimeMillis();
    if (referrals_ && now + 10000 > referrals_->expiration) referrals_.reset();
    if (!referrals_) referrals_.emplace(0);
    (*referrals_->map).insert_or_assign(key, dr);
}

std::optional<DfsReferral> Dfs::cachedReferral(const std::string& key) const {
    std::lock_guard g(lock_);
    if (!referrals_ || referrals_->expiration < cls::System::currentTimeMillis()) return std::nullopt;
    const auto it = referrals_->map->find(key);
    if (it == referrals_->map->end()) return std::nullopt;
    return it->second;
}

}  // namespace rivorido
