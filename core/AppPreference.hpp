#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.hpp"

namespace bh {

// App-wide settings: "pref.plist" in "myDoc" of the shared container, written by the main
// application. Loaded once per process; the extensions only read it.
class AppPreference {
public:
    using Value = platform::foundation::plist::Value;
    using Dictionary = platform::foundation::plist::Dictionary;

    // The first call creates the shared instance and loads the file.
    static AppPreference& sharedAppPreference();
    // Tests only: loads the file again into the shared instance.
    static void reloadSharedForTesting();

    AppPreference() = default;
    AppPreference(const AppPreference&) = delete;
    AppPreference& operator=(const AppPreference&) = delete;

    std::optional<Value> valueForKey(const std::string& key) const;
    // No value removes the key.
    void setValue(std::optional<Value> value, const std::string& key);
    void removeValueForKey(const std::string& key);
    // A boolean, an integer (non-zero), a real (non-zero) or a text such as "YES", "true", "1";
    // `absent` when the key is missing or holds something else.
    bool boolForKey(const std::string& key, bool absent) const;

    // Writes the whole dictionary as XML, aside and then moved into place.
    bool save() const;
    // Reads prefFilePath(); when nothing is there, copies the program's default "pref.plist" in
    // first. Anything but a dictionary gives empty settings.
    void load();
    std::string prefFilePath() const;

    Dictionary snapshot() const;

    bool needLogin() const;
    void setNeedLogin(bool value);

private:
    mutable std::mutex mutex_;
    Dictionary prefDic_;
    bool needLogin_ = false;
};

// Keys the extensions read.
inline constexpr const char* kPrefEnableNetworkDiscovery = "Enable Network Discovery";
inline constexpr const char* kPrefEnableICloud = "Enable iCloud";
inline constexpr const char* kPrefEnableICloudBackup = "Enable iCloud Backup";
inline constexpr const char* kPrefContinuePlayback = "Continue Playback";

}  // namespace bh
