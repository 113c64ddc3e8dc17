#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.hpp"

namespace bh {

// The program's own user defaults (not the shared container's): a property list in the
// program's sandbox, "Library/Preferences/<program name>.plist". Read once on first use and
// kept in memory; `synchronize` writes it back.
class UserDefaults {
public:
    using Value = platform::foundation::plist::Value;

    static UserDefaults& standardUserDefaults();

    std::optional<Value> objectForKey(const std::string& key) const;
    // The value when it is a text, else none.
    std::optional<std::string> stringForKey(const std::string& key) const;
    void setObject(Value value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Writes the whole dictionary (atomically); false when it cannot be written.
    bool synchronize();

    // Tests: forget what is in memory and read the file again on next use.
    void reset();
    // None when the program has no sandbox.
    static std::optional<std::string> filePath();

private:
    UserDefaults() = default;
    void loadLocked() const;

    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable platform::foundation::plist::Dictionary values_;
};

}  // namespace bh
