/*
 * Keeps copies of files in a folder together with a property list that records them, so that a
 * download does not get the name of a recorded copy. Readers take a shared flock on a separate
 * lock file and writers an exclusive one, held over the whole read, change and write. A change
 * rewrites the complete list. stage copies before it records, while discard removes the record
 * before the file.
 */
#include "core/UnsentJournal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/CommonUtils.hpp"
#include "core/PathSafety.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/fs/FileOps.hpp"

namespace bh {
namespace {

namespace plist = platform::foundation::plist;

// A flock on the journal's lock file for the lifetime of the object.
class JournalLock {
public:
    // Creates the lock file when missing; O_NOFOLLOW refuses a symbolic link in its place. The
    // constructor cannot return a failure, so callers ask held().
    JournalLock(const std::string& folder, int operation) {
        if (folder.empty()) return;
        fd_ = ::open((folder + "/" + UnsentJournal::kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        int rc;
        // A signal can interrupt the wait with EINTR, which is no refusal, so the call is
        // repeated.
        while ((rc = ::flock(fd_, operation)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd_);
            // Makes held() false and keeps the destructor from closing the descriptor again.
            fd_ = -1;
        }
    }
    ~JournalLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The result points into `d` and is valid only as long as the dictionary is.
const std::string* text(const plist::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.get<std::string>();
}

// A missing number reads as 0, the same as a stored 0.
std::int64_t number(const plist::Dictionary& d, const char* key) {
    auto it = d.find(key);
    const std::int64_t* n = it == d.end() ? nullptr : it->second.get<std::int64_t>();
    return n ? *n : 0;
}

// Takes no lock itself; the caller holds it. An unreadable file or a root that is no array gives
// an empty list.
std::vector<UnsentJournal::Entry> readEntries(const std::string& folder) {
    std::vector<UnsentJournal::Entry> out;
    auto root = plist::readFile(folder + "/" + UnsentJournal::kFileName);
    const plist::Array* list = root ? root->get<plist::Array>() : nullptr;
    if (!list) return out;
    for (const plist::Value& v : *list) {
        const plist::Dictionary* d = v.get<plist::Dictionary>();
        const std::string* name = d ? text(*d, "Name") : nullptr;
        // Names are later joined to the folder and may be unlinked, so an entry whose name is not
        // a plain file name is dropped. The next write then leaves it out of the journal as well.
        if (!name || !PathSafety::isSafeFileName(*name)) continue;
        UnsentJournal::Entry e;
        e.name = *name;
        auto get = [&](const char* key) {
            const std::string* s = text(*d, key);
            return s ? *s : std::string();
        };
        e.fileName = get("FileName");
        e.serverID = get("ServerID");
        e.parentFolderPath = get("ParentFolderPath");
        e.parentFolderName = get("ParentFolderName");
        e.parentFolderID = get("ParentFolderID");
        e.size = number(*d, "Size");
        e.time = number(*d, "Time");
        out.push_back(std::move(e));
    }
    return out;
}

// Replaces the whole list, so the caller needs the exclusive lock from before its read. The keys
// must stay the same as in readEntries.
bool writeEntries(const std::string& folder, const std::vector<UnsentJournal::Entry>& entries) {
    plist::Array list;
    for (const auto& e : entries) {
        list.push_back(plist::Value(plist::Dictionary{
            {"Name", plist::Value(e.name)},
            {"FileName", plist::Value(e.fileName)},
            {"ServerID", plist::Value(e.serverID)},
            {"ParentFolderPath", plist::Value(e.parentFolderPath)},
            {"ParentFolderName", plist::Value(e.parentFolderName)},
            {"ParentFolderID", plist::Value(e.parentFolderID)},
            {"Size", plist::Value(e.size)},
            {"Time", plist::Value(e.time)},
        }));
    }
    return plist::writeXmlFile(folder + "/" + UnsentJournal::kFileName, plist::Value(std::move(list)));
}

bool pendingIn(const std::vector<UnsentJournal::Entry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const UnsentJournal::Entry& e) { return e.name == name; });
}

// lstat does not follow links, so even a dangling link occupies its name.
bool somethingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// folder/name, else folder/stem-N.ext, for the first name that is neither there nor pending.
std::optional<std::string> freeName(const std::string& folder, const std::string& name,
                                    const std::vector<UnsentJournal::Entry>& entries) {
    if (!PathSafety::isSafeFileName(name)) return std::nullopt;
    // A pending name counts as taken even when its file is gone, so two entries do not end up
    // sharing a name.
    if (!somethingAt(folder + "/" + name) && !pendingIn(entries, name)) return name;
    const std::string ext = CommonUtils::filePathExtension(name);
    // The extra 1 is the dot: "photo.jpg" has 9 characters, 9 - 3 - 1 leaves "photo", and the
    // first candidate is "photo-1.jpg".
    const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    const std::string suffix = ext.empty() ? std::string() : "." + ext;
    for (int i = 1; i <= 9999; ++i) {
        std::string candidate = stem + "-" + std::to_string(i) + suffix;
        if (!somethingAt(folder + "/" + candidate) && !pendingIn(entries, candidate)) return candidate;
    }
    return std::nullopt;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

UnsentJournal::UnsentJournal(std::string folder) : folder_(std::move(folder)) {}

UnsentJournal UnsentJournal::backup() { return UnsentJournal(CommonUtils::getBackupFolderPath()); }

std::vector<UnsentJournal::Entry> UnsentJournal::entries() const {
    JournalLock lock(folder_, LOCK_SH);
    // An empty result can therefore also mean that the lock could not be taken.
    if (!lock.held()) return {};
    return readEntries(folder_);
}

bool UnsentJournal::isPending(const std::string& name) const { return pendingIn(entries(), name); }

// `change` runs with the exclusive lock held. It must not call other methods on the same folder:
// they open the lock file anew, and flock makes that second descriptor wait for the first, even
// within one thread.
bool UnsentJournal::update(const std::function<void(std::vector<Entry>&)>& change) const {
    JournalLock lock(folder_, LOCK_EX);
    if (!lock.held()) return false;
    std::vector<Entry> list = readEntries(folder_);
    change(list);
    return writeEntries(folder_, list);
}

std::optional<std::string> UnsentJournal::stage(const std::string& source, Entry entry, std::error_code& error) const {
    JournalLock lock(folder_, LOCK_EX);
    if (!lock.held()) {
        // A code of 0 would read as success, so EIO is used when errno is 0.
        error = std::error_code(errno ? errno : EIO, std::generic_category());
        return std::nullopt;
    }
    std::vector<Entry> list = readEntries(folder_);
    // Chosen under the same lock that covers the recording below, so two callers cannot both
    // settle on one name.
    const std::optional<std::string> name = freeName(folder_, entry.fileName, list);
    if (!name) {
        error = std::make_error_code(std::errc::file_exists);
        return std::nullopt;
    }
    const std::string path = folder_ + "/" + *name;
    if ((error = platform::fs::copyNoReplace(source, path))) return std::nullopt;
    struct stat src {}, copy {};
    // Differing sizes mean a short copy or a source that changed meanwhile; the copy is then
    // removed.
    if (::stat(source.c_str(), &src) != 0 || ::stat(path.c_str(), &copy) != 0 || src.st_size != copy.st_size) {
        error = std::make_error_code(std::errc::io_error);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    // Name, size and time given by the caller are overwritten. fileName keeps the requested name,
    // so "photo.jpg" may be recorded with the name "photo-1.jpg".
    entry.name = *name;
    entry.size = static_cast<std::int64_t>(copy.st_size);
    entry.time = nowMs();
    list.push_back(std::move(entry));
    if (!writeEntries(folder_, list)) {
        // Unrecorded, a copy could be taken for a download target later: it does not stay.
        error = std::make_error_code(std::errc::io_error);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

bool UnsentJournal::discard(const std::string& name) const {
    JournalLock lock(folder_, LOCK_EX);
    if (!lock.held() || !PathSafety::isSafeFileName(name)) return false;
    std::vector<Entry> list = readEntries(folder_);
    std::erase_if(list, [&](const Entry& e) { return e.name == name; });
    // When the journal cannot be written, the file stays and is still recorded.
    if (!writeEntries(folder_, list)) return false;
    // A file that is already gone counts as discarded.
    return ::unlink((folder_ + "/" + name).c_str()) == 0 || errno == ENOENT;
}

std::optional<std::string> UnsentJournal::downloadTarget(const std::string& folder, const std::string& name) {
    if (!PathSafety::isSafeFileName(name) || folder.empty()) return std::nullopt;
    struct stat st {};
    const std::string journal = folder + "/" + kFileName;
    // Without a journal nothing is pending. Leaving here also avoids JournalLock, which would
    // create a lock file in an ordinary download folder.
    if (::lstat(journal.c_str(), &st) != 0) return PathSafety::appendFileName(folder, name);
    JournalLock lock(folder, LOCK_SH);
    const std::vector<Entry> list = readEntries(folder);
    // A name that is not pending is returned even if a file exists there; only a pending one moves
    // aside, such as "a.txt" to "a-1.txt".
    if (!pendingIn(list, name)) return PathSafety::appendFileName(folder, name);
    const std::optional<std::string> free = freeName(folder, name, list);
    return free ? std::optional<std::string>(folder + "/" + *free) : std::nullopt;
}

}  // namespace bh
