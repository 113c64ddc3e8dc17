#include "smb/dfs/Dfs.hpp"

#include <algorithm>
#include <cctype>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/System.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/status/CifsAuthException.hpp"

namespace rivorido {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const std::shared_ptr<util::LogStream>& log() {
    static const std::shared_ptr<util::LogStream> instance = util::LogStream::getInstance();
    return instance;
}

// Failures of referral requests: logged, and with strictView an authentication failure is
// thrown on.
void failed(const cls::io::IOException& e, int level) {
    if (util::LogStream::enabled(level)) log()->print(e.stackTrace());
    if (Dfs::strictView()) {
        if (const auto* auth = dynamic_cast<const CifsAuthException*>(&e)) throw *auth;
    }
}

int reduction(std::string_view domain, std::string_view root) {
    return static_cast<int>(1 + domain.size() + 1 + root.size());
}

}  // namespace

std::int64_t Dfs::TTL() {
    static const std::int64_t ttl = Config::getLong(config::SMB_CLIENT_DFS_TTL, config::SMB_CLIENT_DFS_TTL_DEFAULT);
    return ttl;
}

bool Dfs::strictView() {
    static const bool strict =
        Config::getBoolean(config::SMB_CLIENT_DFS_STRICT_VIEW, config::SMB_CLIENT_DFS_STRICT_VIEW_DEFAULT);
    return strict;
}

const std::shared_ptr<Dfs::CacheEntry>& Dfs::FALSE_ENTRY() {
    static const std::shared_ptr<CacheEntry> entry = std::make_shared<CacheEntry>(0);
    return entry;
}

Dfs::CacheEntry::CacheEntry(std::int64_t ttlSeconds)
    : expiration(cls::System::currentTimeMillis() + (ttlSeconds == 0 ? TTL() : ttlSeconds) * 1000),
      map(std::make_shared<DfsReferral::ReferralMap>()) {}

std::shared_ptr<const Dfs::DomainMap> Dfs::getTrustedDomains(CifsFile& file, const Auth& auth) {
    if (!file.enableDFS || !auth || auth->getDomain() == "?") return nullptr;
    {
        std::lock_guard g(lock_);
        if (domainsEntry_ && domainsEntry_->expiration < cls::System::currentTimeMillis()) {
            domainsEntry_.reset();
            domains_.reset();
        }
        if (domains_) return domains_;
    }
    try {
        const UniAddress addr = UniAddress::getByName(auth->getDomain(), true);
        auto trans = CifsTransport::getSmbTransport(addr, 0, auth->getServerID());
        auto entry = std::make_shared<CacheEntry>(TTL() * 10);
        const std::optional<DfsReferral> dr = trans->getDfsReferrals(auth, "", 0);
        if (!dr) return nullptr;
        auto map = std::make_shared<DomainMap>();
        DfsReferral start = *dr;
        DfsReferral r = start;
        do {
            map->emplace(lower(r.server()), std::make_shared<RootMap>());
            r = r.next();
        } while (!r.sameAs(start));
        std::lock_guard g(lock_);
        // Another thread may have filled it meanwhile: keep the first.
        if (!domains_) {
            domainsEntry_ = entry;
            domains_ = map;
        }
        return domains_;
    } catch (const cls::io::IOException& e) {
        failed(e, 3);
    }
    return nullptr;
}

bool Dfs::isTrustedDomain(CifsFile& file, std::string_view domain, const Auth& auth) {
    const auto domains = getTrustedDomains(file, auth);
    if (!domains) return false;
    std::lock_guard g(lock_);
    return domains->count(lower(domain)) != 0;
}

std::shared_ptr<CifsTransport> Dfs::getDc(CifsFile& file, std::string_view domain, const Auth& auth) {
    if (!file.enableDFS) return nullptr;
    try {
        const UniAddress addr = UniAddress::getByName(domain, true);
        auto trans = CifsTransport::getSmbTransport(addr, 0, auth->getServerID());
        const std::optional<DfsReferral> dr = trans->getDfsReferrals(auth, "\\" + std::string(domain), 1);
        if (!dr) return nullptr;
        DfsReferral start = *dr;
        DfsReferral r = start;
        std::optional<cls::io::IOException> last;
        do {
            try {
                const UniAddress a = UniAddress::getByName(r.server());
                return CifsTransport::getSmbTransport(a, 0, auth->getServerID());
            } catch (const cls::io::IOException& e) {
                last = e;
            }
            r = r.next();
        } while (!r.sameAs(start));
        if (last) failed(*last, 3);
    } catch (const cls::io::IOException& e) {
        failed(e, 3);
    }
    return nullptr;
}

std::optional<DfsReferral> Dfs::getReferral(CifsFile& file, const std::shared_ptr<CifsTransport>& trans,
                                            std::string_view domain, std::string_view root,
                                            const std::optional<std::string>& path, const Auth& auth) {
    if (!file.enableDFS || !trans) return std::nullopt;
    try {
        std::string p = "\\" + std::string(domain) + "\\" + std::string(root);
        if (path) p += *path;
        return trans->getDfsReferrals(auth, p, 0);
    } catch (const cls::io::IOException& e) {
        failed(e, 4);
    }
    return std::nullopt;
}

std::optional<DfsReferral> Dfs::resolve(CifsFile& file, std::string_view domain, std::string_view root,
                                        const std::optional<std::string>& path, const Auth& auth) {
    if (!file.enableDFS || root == "IPC$") return std::nullopt;
    const std::int64_t now = cls::System::currentTimeMillis();

    if (const auto domains = getTrustedDomains(file, auth)) {
        std::shared_ptr<RootMap> roots;
        {
            std::lock_guard g(lock_);
            const auto it = domains->find(lower(domain));
            if (it != domains->end()) roots = it->second;
        }
        if (roots) {
            const std::string rootKey = lower(root);
            std::shared_ptr<CacheEntry> links;
            {
                std::lock_guard g(lock_);
                const auto it = roots->find(rootKey);
                if (it != roots->end()) {
                    if (it->second->expiration < now) {
                        roots->erase(it);
                    } else {
                        links = it->second;
                    }
                }
            }
            std::shared_ptr<CifsTransport> trans;
            bool dcTaken = false;
            if (!links) {
                trans = getDc(file, domain, auth);
                dcTaken = true;
                if (!trans) return std::nullopt;
                std::optional<DfsReferral> dr = getReferral(file, trans, domain, root, path, auth);
                if (dr) {
                    auto made = std::make_shared<CacheEntry>(0);
                    DfsReferral start = *dr;
                    DfsReferral r = start;
                    do {
                        if (!path) {
                            r.map() = made->map;
                            r.key() = "\\";
                        }
                        r.pathConsumed() -= reduction(domain, root);
                        r = r.next();
                    } while (!r.sameAs(start));
                    std::lock_guard g(lock_);
                    if (!start.key().empty()) made->map->insert_or_assign(start.key(), start);
                    (*roots)[rootKey] = made;
                    links = made;
                } else if (!path) {
                    std::lock_guard g(lock_);
                    (*roots)[rootKey] = FALSE_ENTRY();
                }
            }
            if (links && links != FALSE_ENTRY()) {
                {
                    std::lock_guard g(lock_);
                    const auto it = links->map->find("\\");
                    if (it != links->map->end()) {
                        if (it->second.expiration() >= now) return it->second;
                        links->map->erase(it);
                    }
                }
                if (!dcTaken) trans = getDc(file, domain, auth);
                if (!trans) return std::nullopt;
                std::optional<DfsReferral> dr = getReferral(file, trans, domain, root, path, auth);
                if (dr) {
                    dr->pathConsumed() -= reduction(domain, root);
                    dr->link() = "\\";
                    std::lock_guard g(lock_);
                    links->map->insert_or_assign("\\", *dr);
                    return dr;
                }
            }
        }
    }

    if (!path) return std::nullopt;
    std::string key = "\\" + std::string(domain) + "\\" + std::string(root);
    if (*path != "\\") key += *path;
    return lookupStandAlone(lower(key));
}

std::optional<DfsReferral> Dfs::lookupStandAlone(const std::string& key) {
    std::lock_guard g(lock_);
    const std::int64_t now = cls::System::currentTimeMillis();
    if (referrals_ && referrals_->expiration < now) referrals_.reset();
    if (!referrals_) referrals_.emplace(0);
    for (const auto& [k, dr] : *referrals_->map) {
        if (k == key) return dr;
        if (k.size() < key.size() && key.compare(0, k.size(), k) == 0 && key[k.size()] == '\\') return dr;
    }
    return std::nullopt;
}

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

    // Every alternative of the ring covers the same path. A hostile count may not make the
    // rest negative.
    DfsReferral r = dr;
    do {
        r.pathConsumed() = std::max(0, r.pathConsumed() - reduction(server, share));
        r = r.next();
    } while (!r.sameAs(dr));

    std::lock_guard g(lock_);
    const std::int64_t now = cls::System::currentTimeMillis();
    if (referrals_ && now + 10000 > referrals_->expiration) referrals_.reset();
    if (!referrals_) referrals_.emplace(0);
    (*referrals_->map).insert_or_assign(key, dr);
}

void Dfs::putBack(const DfsReferral& dr) {
    if (dr.key().empty()) return;
    const auto map = dr.map().lock();
    if (!map) return;
    std::lock_guard g(lock_);
    map->insert_or_assign(dr.key(), dr);
}

std::optional<DfsReferral> Dfs::cachedReferral(const std::string& key) const {
    std::lock_guard g(lock_);
    if (!referrals_ || referrals_->expiration < cls::System::currentTimeMillis()) return std::nullopt;
    const auto it = referrals_->map->find(key);
    if (it == referrals_->map->end()) return std::nullopt;
    return it->second;
}

}  // namespace rivorido
