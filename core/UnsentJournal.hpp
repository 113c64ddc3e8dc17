#pragma once
// The hidden journal of staging copies in "~Backup" that were not sent yet: one entry per copy,
// added before its upload starts, removed with the copy after success. It is shared by the
// programs (file provider sends, picker downloads), so every read and change holds a flock on
// its lock file; the journal itself is rewritten atomically.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace bh {

class UnsentJournal {
public:
    static constexpr const char* kFileName = ".unsent.plist";
    static constexpr const char* kLockName = ".unsent.lock";

    struct Entry {
        std::string name;      // the copy in the folder ("report-1.pdf")
        std::string fileName;  // the name it is sent under ("report.pdf")
        std::string serverID;
        std::string parentFolderPath;
        std::string parentFolderName;
        std::string parentFolderID;
        std::int64_t size = 0;
        std::int64_t time = 0;  // ms since 1970
    };

    // The journal of `folder` ("~Backup" by default).
    explicit UnsentJournal(std::string folder);
    static UnsentJournal backup();

    const std::string& folder() const { return folder_; }

    // Every entry (an unreadable journal reads as empty).
    std::vector<Entry> entries() const;
    bool isPending(const std::string& name) const;

    // Runs `change` on the entries under the exclusive lock and writes them back; false when
    // the lock or the write failed (then nothing changed on disk).
    bool update(const std::function<void(std::vector<Entry>&)>& change) const;

    // Copies `source` to a new file of this folder under its first free name (`fileName`, then
    // "stem-1.ext"...: nothing there and no entry of that name), through a synced temp file and
    // a no-replace rename, checks its size against the source and records `entry` for it, all
    // under one lock. Returns the copy's path; on any failure no copy and no entry are left.
    std::optional<std::string> stage(const std::string& source, Entry entry, std::error_code& error) const;

    // Removes a copy made by `stage` and its entry (after its upload succeeded).
    bool discard(const std::string& name) const;

    // The file a download of `name` into `folder` may write: folder/name, unless that name is a
    // pending copy, then the first free name that is neither present nor pending. None for an
    // unsafe name.
    static std::optional<std::string> downloadTarget(const std::string& folder, const std::string& name);

private:
    std::string folder_;
};

}  // namespace bh
