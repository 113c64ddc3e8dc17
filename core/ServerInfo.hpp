#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bh {

// The boolean reading of a property text: after leading white space it begins with Y, y, T, t
// or a digit 1 to 9.
bool textBoolValue(std::string_view text);

// One saved connection. Records are shared (std::shared_ptr) between the screen that loaded
// them and the wrappers, which change the properties and the learnt values from their own
// threads, so every field sits behind the record's lock. Only serverID, protocolType,
// displayName and props are ever stored.
class ServerInfo {
public:
    using Props = std::map<std::string, std::string>;
    // A value exactly as the database holds it.
    struct StoredValue {
        std::string bytes;
        bool blob = false;
        bool operator==(const StoredValue&) const = default;
    };
    using StoredValues = std::map<std::string, StoredValue>;

    // The stored fields, read or replaced together under the record's lock, so a save never
    // mixes two states of a record another thread is changing.
    struct Snapshot {
        std::string serverID;
        std::int32_t protocolType = 0;
        std::optional<std::string> displayName;
        Props props;
        // Stored values that could not be read (a password that does not decipher with the
        // key setting, bytes that are no UTF-8), as they are in the database. Such a key is
        // not in props; a save writes the stored value back unchanged until the key is given
        // a new value or removed.
        StoredValues unreadable;
    };

    ServerInfo() = default;
    ServerInfo(const ServerInfo&) = delete;
    ServerInfo& operator=(const ServerInfo&) = delete;

    std::string serverID() const;
    void setServerID(std::string id);
    std::int32_t protocolType() const;
    void setProtocolType(std::int32_t type);
    std::optional<std::string> displayName() const;
    void setDisplayName(std::optional<std::string> name);

    // A copy of the properties; setProps replaces them as a whole (a key it names is no
    // longer unreadable).
    Props props() const;
    void setProps(Props props);

    Snapshot snapshot() const;
    void assign(Snapshot fields);
    // Keys whose stored value could not be read; the record does not offer them as "" values.
    std::vector<std::string> unreadableKeys() const;
    // When the key's value reads true, replaces it by `value` in one step; true when it did.
    bool resetIfTrue(const std::string& key, std::string value);

    std::optional<std::string> valueForKey(const std::string& key) const;
    // A missing value removes the key.
    void setValue(std::optional<std::string> value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    std::string description() const;
    int serverOSType() const;
    std::string basePath() const;
    void setBasePath(std::string path);  // kept, but reading always computes from the address
    bool supportMediaStream() const;
    int ftpProtocol() const;
    void setFtpProtocol(int protocol);

    // Learnt while working; never stored.
    bool isNearbyServer() const;
    void setIsNearbyServer(bool nearby);
    std::int64_t nearbyServerAppID() const;
    void setNearbyServerAppID(std::int64_t id);
    std::shared_ptr<void> davSession() const;
    void setDavSession(std::shared_ptr<void> session);
    std::optional<bool> supportMLSD() const;
    void setSupportMLSD(std::optional<bool> v);
    std::optional<bool> supportMFMT() const;
    void setSupportMFMT(std::optional<bool> v);
    std::optional<bool> supportUTF8() const;
    void setSupportUTF8(std::optional<bool> v);
    std::optional<std::string> rootFolderPath() const;
    void setRootFolderPath(std::optional<std::string> path);

private:
    mutable std::mutex mutex_;
    std::string serverID_;
    std::int32_t protocolType_ = 0;
    std::optional<std::string> displayName_;
    Props props_;
    StoredValues unreadable_;
    bool isNearbyServer_ = false;
    std::int64_t nearbyServerAppID_ = 0;
    std::shared_ptr<void> davSession_;
    std::string basePath_;
    std::optional<bool> supportMLSD_;
    std::optional<bool> supportMFMT_;
    std::optional<bool> supportUTF8_;
    std::optional<std::string> rootFolderPath_;
};

}  // namespace bh
