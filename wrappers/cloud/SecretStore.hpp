#pragma once
#include <optional>
#include <string>

namespace bh::cloud {

// The stand-in for the keychain: one file per item in a private folder, by default
// <container>/myDoc/keychain. The folder is 0700 and each item 0600; an item's file name is the
// hexadecimal form of its name, so no name can reach out of the folder. Writes are atomic (a
// new file beside the item, synced, renamed over it, folder synced), so a crash leaves the old
// item or the new one. An item whose file is a link, belongs to another user or can be read by
// group or others is refused. Items are not enciphered: without a key kept elsewhere that would
// add nothing; the folder's access rights are the protection.
class SecretStore {
public:
    explicit SecretStore(std::string folder);
    // The store under the current container; none when there is no container.
    static std::optional<SecretStore> standard();

    const std::string& folder() const { return folder_; }
    std::optional<std::string> load(const std::string& name) const;
    bool save(const std::string& name, const std::string& value) const;
    // True when the item is gone afterwards (also when there was none).
    bool remove(const std::string& name) const;
    std::string fileNameOf(const std::string& name) const;

private:
    bool ensureFolder() const;
    std::string folder_;
};

// Reads a small private file (an item or a settings file): a regular file, not a link, owned by
// this user, no group or other access bits. None otherwise; the refusal is logged with the path
// only.
std::optional<std::string> readPrivateFile(const std::string& path);

}  // namespace bh::cloud
