// Playback positions: one small JSON file per played record, next to its cached copy.
#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

#include "core/AppPreference.hpp"
#include "core/BHMetadata.hpp"
#include "core/CommonUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Paths.hpp"

namespace bh {
namespace {

std::mutex g_ruleMutex;
// Guarded by g_ruleMutex; empty until setCachePathRule() installs a rule.
CommonUtils::CachePathRule g_cachePathRule;

// The part of a device path below "Documents", without "." and ".." steps, so the result stays
// under the cache folder.
std::string cleanRelative(std::string_view rest) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = rest.find('/', pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(pos, end - pos);
        // ".." is dropped, not resolved: "/a/../b" becomes "/a/b". Empty parts go too, so doubled
        // slashes collapse.
        if (!part.empty() && part != "." && part != "..") {
            out += '/';
            out += part;
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace

CommonUtils::CachePathRule CommonUtils::setCachePathRule(CachePathRule rule) {
    std::lock_guard lock(g_ruleMutex);
    // After the swap, rule holds the previous one, which the caller can put back later.
    std::swap(g_cachePathRule, rule);
    return rule;
}

// With a server, the path comes from the installed rule; without one, it is built under the app's
// cache folder. None means that no position can be kept.
std::optional<std::string> CommonUtils::posFilePath(const ServerInfo* info, const BHMetadata& meta) {
    if (info) {
        CachePathRule rule;
        {
            // The rule is copied under the lock but called outside it, so a slow rule does not
            // hold up setCachePathRule(), and a rule may call that itself.
            std::lock_guard lock(g_ruleMutex);
            rule = g_cachePathRule;
        }
        if (!rule) return std::nullopt;
        std::string cached = rule(meta, info);
        if (cached.empty()) return std::nullopt;
        return cached + ".pos";
    }
    std::string cacheRoot = getAppCacheFolderPath();
    if (cacheRoot.empty()) return std::nullopt;
    std::string base = StringUtils::stringByAppendingPathComponent(
        cacheRoot, isICloudPath(meta.path) ? "icloud_caches" : "local_caches");
    std::size_t docs = meta.path.find("/Documents");
    if (docs != std::string::npos) {
        // 10 is the length of "/Documents": "/x/Documents/a/b.mp4" leaves "/a/b.mp4".
        std::string rest = cleanRelative(std::string_view(meta.path).substr(docs + 10));
        if (!rest.empty()) base = StringUtils::stringByAppendingPathComponent(base, rest);
    }
    std::size_t slash = base.rfind('/');
    // Runs for loading as well as saving, so even a lookup may create the parent folders.
    if (slash != std::string::npos && slash > 0) platform::foundation::makePrivateFolders(base.substr(0, slash));
    return base + ".pos";
}

std::optional<double> CommonUtils::loadPlayPos(const ServerInfo* info, const BHMetadata& meta) {
    if (!AppPreference::sharedAppPreference().boolForKey(kPrefContinuePlayback, true)) return std::nullopt;
    auto path = posFilePath(info, meta);
    if (!path) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (platform::foundation::readWholeFile(*path, bytes)) return std::nullopt;
    // With exceptions turned off, broken JSON gives a discarded value, which the object test below
    // rejects.
    nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    auto name = doc.find("NAME");
    // The type is tested first because get_ref() throws on a non-string. A file kept for another
    // name is left in place.
    if (name == doc.end() || !name->is_string() ||
        !StringUtils::equalsIgnoreCase(name->get_ref<const std::string&>(), meta.name))
        return std::nullopt;
    // A position is used once.
    ::unlink(path->c_str());
    // By now the file is gone, so a matching file without a numeric POS is used up too.
    auto pos = doc.find("POS");
    if (pos == doc.end() || !pos->is_number()) return std::nullopt;
    return pos->get<double>();
}

bool CommonUtils::savePlayPos(const ServerInfo* info, const BHMetadata& meta, std::optional<double> pos) {
    if (!pos) return false;
    auto path = posFilePath(info, meta);
    if (!path) return false;
    nlohmann::json doc = nlohmann::json::object();
    doc["NAME"] = meta.name;
    if (info) doc["SEVERID"] = info->serverID();
    // NaN and infinity are written by the JSON library as null, which loadPlayPos() reads as no
    // position.
    doc["POS"] = *pos;
    std::string text;
    try {
        text = doc.dump(2);
    } catch (const nlohmann::json::exception&) {
        return false;  // a name that is not UTF-8
    }
    // The write call gives a true value on failure, hence the negation.
    return !platform::foundation::writeFileAtomically(*path, text);
}

}  // namespace bh
