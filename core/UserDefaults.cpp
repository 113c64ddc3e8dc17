/*
 * Keeps one property list dictionary in memory behind a mutex and moves it from and to disk.
 * Readers and writers lock, then call `loadLocked`, which reads the file on first use; changes
 * stay in memory until `synchronize` writes the whole dictionary. `reset` drops unsaved changes.
 */
#include "core/UserDefaults.hpp"

#include "platform/foundation/Paths.hpp"

namespace bh {

namespace pf = platform::foundation;

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults* shared = new UserDefaults();  // lives for the process
    return *shared;
}

std::optional<std::string> UserDefaults::filePath() {
    auto sandbox = pf::sandboxPath();
    if (!sandbox) return std::nullopt;
    return *sandbox + "/Library/Preferences/" + pf::programName() + ".plist";
}

// The caller must hold `mutex_`. `loaded_` is set before reading, so a missing or unreadable file
// counts as an empty dictionary and is not tried again until `reset`.
void UserDefaults::loadLocked() const {
    if (loaded_) return;
    loaded_ = true;
    values_.clear();
    auto path = filePath();
    if (!path) return;
    auto root = pf::plist::readFile(*path);
    if (root)
        if (auto* dict = root->get<pf::plist::Dictionary>()) values_ = *dict;
}

std::optional<UserDefaults::Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    // Takes no lock here: `objectForKey` locks the non-recursive `mutex_` itself and returns a
    // copy.
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (auto* text = value->get<std::string>()) return *text;
    return std::nullopt;
}

void UserDefaults::setObject(Value value, const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_.insert_or_assign(key, std::move(value));
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_.erase(key);
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // Without this load, a save before any other use would replace the file with an empty
    // dictionary.
    loadLocked();
    auto path = filePath();
    if (!path) return false;
    std::string folder = path->substr(0, path->rfind('/'));
    if (!pf::makePrivateFolders(folder)) return false;
    return pf::plist::writeXmlFile(*path, Value(values_));
}

void UserDefaults::reset() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    values_.clear();
}

}  // namespace bh
