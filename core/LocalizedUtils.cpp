/*
 * Finds the text for a key in the user's language, with English and then the caller's own text as
 * fallbacks. A lookup first settles the language id, from the stored choice, the preferred tags or
 * "en", then gets that language's bundle and searches its string table. Bundles are loaded from
 * disk on first use and kept in a cache shared by all threads under one mutex. That mutex is not
 * recursive, so it is held only for short accesses to the shared state and released before calling
 * functions that lock it themselves.
 */
#include "core/LocalizedUtils.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/UserDefaults.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/log/Log.hpp"

namespace bh {
namespace {

constexpr const char* kNotFound = "<<<NOTFOUND>>>";
constexpr const char* kTableFile = "Localizable.strings";

// Looked up from the main thread and from wrapper threads, so the shared state has a lock.
struct State {
    std::mutex mutex;
    // Keyed by language id. Shared ownership lets a caller go on using a bundle after
    // setResourceFolders has cleared the cache.
    std::map<std::string, std::shared_ptr<const LocalizedBundle>> cache;
    LocalizedUtils::PreferredLocalizations provider;
    // Empty means the default folders of the application bundle are used.
    std::vector<std::string> folders;
};

State& state() {
    static State* s = new State();  // lives for the process
    return *s;
}

std::string asciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool knownId(const std::string& id) {
    const auto& langs = LocalizedUtils::languages();
    return std::any_of(langs.begin(), langs.end(), [&](const auto& l) { return l.id == id; });
}

// "zh_HK.UTF-8@euro" -> "zh-HK".
std::string normaliseTag(std::string tag) {
    // Without a "." or "@" the search gives npos, and substr then keeps the whole tag.
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// Splits a colon-separated list in order of preference: "de_AT.UTF-8:C:en" gives "de-AT" and "en".
// Empty items and the "C" and "POSIX" locales name no language and are dropped.
std::vector<std::string> splitTags(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string tag = normaliseTag(list.substr(start, end - start));
        if (!tag.empty() && tag != "C" && tag != "POSIX") out.push_back(tag);
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> LocalizedBundle::lookup(const std::string& key) const {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

const std::vector<LocalizedUtils::Language>& LocalizedUtils::languages() {
    static const std::vector<Language> table = {
        {"en", "English"},     {"zh-Hans", "简体中文"}, {"zh-Hant", "繁體中文"}, {"ja", "日本語"},
        {"de", "Deutsch"},     {"sv", "Svenska"},       {"it", "Italiano"},     {"es", "Spanish"},
    };
    return table;
}

std::vector<std::string> LocalizedUtils::preferredLocalizationsFromEnvironment() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An unset or empty variable passes the decision to the next one.
        if (!value || !*value) continue;
        std::vector<std::string> tags = splitTags(value);
        if (!tags.empty()) return tags;
        // LANGUAGE counts only beside a real locale; a "C" locale means no preference at all.
        if (std::string(name) != "LANGUAGE") return {};
    }
    return {};
}

// Tries an exact match without regard to case, then the Chinese rules, then the bare language:
// "de_AT" becomes "de-at" and matches "de", while "pt-BR" matches nothing.
std::optional<std::string> LocalizedUtils::languageIdForTag(const std::string& rawTag) {
    std::string tag = asciiLower(normaliseTag(rawTag));
    for (const auto& lang : languages())
        if (asciiLower(lang.id) == tag) return lang.id;
    std::string language = tag.substr(0, tag.find('-'));
    // Chinese is chosen by script or region, since no table id is plain "zh": "zh-TW" and
    // "zh-Hant-HK" give "zh-Hant", and others such as "zh-CN" give "zh-Hans".
    if (language == "zh") {
        if (tag == "zh-hk" || tag == "zh-tw" || tag == "zh-mo" || tag.rfind("zh-hant-", 0) == 0) return "zh-Hant";
        return "zh-Hans";
    }
    for (const auto& lang : languages())
        if (lang.id == language) return lang.id;
    return std::nullopt;
}

// Returns the provider that was set before, so a caller can put it back later. An empty one
// restores the use of the environment.
LocalizedUtils::PreferredLocalizations LocalizedUtils::setPreferredLocalizationsProvider(
    PreferredLocalizations provider) {
    std::lock_guard lock(state().mutex);
    std::swap(state().provider, provider);
    return provider;
}

std::string LocalizedUtils::currentLanguageId() {
    // A stored id that is not in the language table is ignored, and the preferred tags decide
    // instead.
    if (auto stored = UserDefaults::standardUserDefaults().stringForKey(CURRENT_LANGUAGE_KEY))
        if (knownId(*stored)) return *stored;
    PreferredLocalizations provider;
    {
        std::lock_guard lock(state().mutex);
        // Copied so that the provider runs without the lock; one that calls back into this class
        // would otherwise deadlock.
        provider = state().provider;
    }
    std::vector<std::string> tags = provider ? provider() : preferredLocalizationsFromEnvironment();
    for (const std::string& tag : tags)
        if (auto id = languageIdForTag(tag)) return *id;
    return "en";
}

void LocalizedUtils::setCurrentLanguageId(const std::string& id) {
    // An unknown id leaves the stored choice as it was.
    if (!knownId(id)) return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(id, CURRENT_LANGUAGE_KEY);
    if (!defaults.synchronize()) platform::log::system("Cannot save the user defaults");
}

std::string LocalizedUtils::languageDisplayNameForId(const std::string& id) {
    for (const auto& lang : languages())
        if (lang.id == id) return lang.displayName;
    return id;
}

void LocalizedUtils::setResourceFolders(std::vector<std::string> folders) {
    std::lock_guard lock(state().mutex);
    state().folders = std::move(folders);
    // Cached bundles came from the previous folders, so they must be loaded again.
    state().cache.clear();
}

std::vector<std::string> LocalizedUtils::resourceFolders() {
    {
        std::lock_guard lock(state().mutex);
        if (!state().folders.empty()) return state().folders;
    }
    namespace bundle = platform::foundation::bundle;
    return {bundle::resourceFolder(), bundle::resourceRoot() + "/common"};
}

// The first folder that has "<id>.lproj" supplies the whole bundle; tables from later folders are
// not merged in. Null when no folder has it, and that result is not cached, so the next call
// searches the disk again.
std::shared_ptr<const LocalizedBundle> LocalizedUtils::bundleForLangId(const std::string& id) {
    // The id names a folder: nothing that could point elsewhere.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
        id.find('\0') != std::string::npos)
        return nullptr;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().cache.find(id);
        if (it != state().cache.end()) return it->second;
    }
    for (const std::string& folder : resourceFolders()) {
        std::string path = folder + "/" + id + ".lproj";
        if (!isDirectory(path)) continue;
        auto bundle = std::make_shared<LocalizedBundle>();
        bundle->languageId = id;
        bundle->path = path;
        std::string tablePath = path + "/" + kTableFile;
        struct stat st {};
        // A missing table is accepted silently and an unreadable one is logged. Either way the
        // bundle is cached with an empty table, so its keys fall through to English.
        if (::stat(tablePath.c_str(), &st) == 0) {
            StringsFile::Result result = StringsFile::load(tablePath);
            if (result.table) bundle->table = std::move(*result.table);
            else platform::log::system("Cannot read string table " + tablePath + ": " + result.error);
        }
        std::lock_guard lock(state().mutex);
        // Two threads may load the same table; the first one kept wins.
        auto [it, inserted] = state().cache.emplace(id, std::move(bundle));
        (void)inserted;
        return it->second;
    }
    return nullptr;
}

std::string LocalizedUtils::localizedStringForKey(const std::string& key, const std::optional<std::string>& comment) {
    auto find = [&](const std::string& id) -> std::optional<std::string> {
        auto bundle = bundleForLangId(id);
        if (!bundle) return std::nullopt;
        std::string text = bundle->lookup(key).value_or(kNotFound);
        // An empty translation counts as missing, so the next fallback is tried instead of showing
        // blank text.
        if (text.empty() || text == kNotFound) return std::nullopt;
        return text;
    };
    if (auto text = find(currentLanguageId())) return *text;
    if (auto text = find("en")) return *text;
    platform::log::system("****************** ERROR: NEED translation for key: " + key + "   ****************");
    return comment ? *comment : key;
}

}  // namespace bh
