#include "core/AppPreference.hpp"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

#include "core/CommonUtils.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Files.hpp"

namespace fs = std::filesystem;
namespace pf = platform::foundation;

namespace bh {
namespace {

// The truth of a text as the main application reads it: leading blanks skipped, then "Y", "y",
// "T", "t", or an optionally signed number with a non-zero digit after leading zeros.
bool settingTextIsTrue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    char c = text[i];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    if (c == '+' || c == '-') ++i;
    while (i < text.size() && text[i] == '0') ++i;
    return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace

AppPreference& AppPreference::sharedAppPreference() {
    static AppPreference* shared = [] {
        auto* p = new AppPreference();  // lives for the process, so late readers never see it gone
        p->load();
        return p;
    }();
    return *shared;
}

void AppPreference::reloadSharedForTesting() { sharedAppPreference().load(); }

std::optional<AppPreference::Value> AppPreference::valueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = prefDic_.find(key);
    if (it == prefDic_.end()) return std::nullopt;
    return it->second;
}

void AppPreference::setValue(std::optional<Value> value, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (value)
        prefDic_.insert_or_assign(key, std::move(*value));
    else
        prefDic_.erase(key);
}

void AppPreference::removeValueForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    prefDic_.erase(key);
}

bool AppPreference::boolForKey(const std::string& key, bool absent) const {
    auto value = valueForKey(key);
    if (!value) return absent;
    if (auto b = value->get<bool>()) return *b;
    if (auto i = value->get<std::int64_t>()) return *i != 0;
    if (auto d = value->get<double>()) return *d != 0.0 && !std::isnan(*d);
    if (auto s = value->get<std::string>()) return settingTextIsTrue(*s);
    return absent;
}

bool AppPreference::save() const {
    std::string path = prefFilePath();
    if (path.empty()) return false;
    return pf::plist::writeXmlFile(path, Value(snapshot()));
}

void AppPreference::load() {
    Dictionary loaded;
    std::string path = prefFilePath();
    if (!path.empty()) {
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            // Copied aside and moved in without replacing, so a file the main application writes
            // meanwhile wins; a failed copy just leaves the settings empty.
            if (auto def = pf::bundle::resourcePath("pref.plist")) {
                std::vector<std::uint8_t> bytes;
                if (!pf::readWholeFile(*def, bytes)) (void)pf::writeFileNoReplace(path, bytes);
            }
        }
        if (auto value = pf::plist::readFile(path))
            if (auto dict = value->get<Dictionary>()) loaded = std::move(*dict);
    }
    std::lock_guard lock(mutex_);
    prefDic_ = std::move(loaded);
}

std::string AppPreference::prefFilePath() const {
    std::string folder = CommonUtils::getAppDocFolderPath();
    return folder.empty() ? folder : folder + "/pref.plist";
}

AppPreference::Dictionary AppPreference::snapshot() const {
    std::lock_guard lock(mutex_);
    return prefDic_;
}

bool AppPreference::needLogin() const {
    std::lock_guard lock(mutex_);
    return needLogin_;
}

void AppPreference::setNeedLogin(bool value) {
    std::lock_guard lock(mutex_);
    needLogin_ = value;
}

}  // namespace bh
