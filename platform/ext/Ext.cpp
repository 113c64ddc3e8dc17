#include "platform/ext/Ext.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace ext {
namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

Error posixError(const std::string& what, int err) { return Error{"NSPOSIXErrorDomain", err, what + ": " + std::strerror(err)}; }

const std::map<std::string, std::string>& parents() {
    static const std::map<std::string, std::string> tree = {
        {"public.jpeg", UTType::Image},          {"public.png", UTType::Image},
        {"com.compuserve.gif", UTType::Image},   {"public.heic", UTType::Image},
        {"public.tiff", UTType::Image},          {"com.microsoft.bmp", UTType::Image},
        {"org.webmproject.webp", UTType::Image}, {"public.mpeg-4", UTType::Movie},
        {"com.apple.quicktime-movie", UTType::Movie}, {"com.apple.m4v-video", UTType::Movie},
        {"public.avi", UTType::Movie},           {"org.matroska.mkv", UTType::Movie},
        {UTType::Image, UTType::Data},           {UTType::Movie, UTType::Data},
        {UTType::FileURL, UTType::URL},          {UTType::URL, UTType::Item},
        {UTType::Data, UTType::Item},
    };
    return tree;
}

std::mutex g_scopeMutex;
std::map<std::string, int> g_scopes;
std::atomic<bool> g_refuseAll{false};

// Holds a flock on the item's lock file for its lifetime.
class CoordinationLock {
public:
    CoordinationLock(const std::string& path, int operation) {
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string lock = folderOf(path) + "/." + name + ".coord";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, operation) != 0 && errno == EINTR) {
            }
        }
    }
    ~CoordinationLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

void runLocked(const FileURL& url, int operation, std::optional<Error>& error,
               const std::function<void(const FileURL&)>& accessor) {
    CoordinationLock lock(url.path(), operation);
    if (!lock.held()) {
        error = posixError("cannot coordinate " + url.path(), errno);
        return;
    }
    accessor(url);
}

}  // namespace

// ---- FileURL

FileURL FileURL::fileURLWithPath(std::string path) {
    FileURL u;
    u.text_ = std::move(path);
    u.file_ = true;
    return u;
}

FileURL FileURL::withString(std::string text) {
    FileURL u;
    u.text_ = std::move(text);
    return u;
}

std::string FileURL::lastPathComponent() const {
    std::string p = text_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

FileURL FileURL::appending(const std::string& component) const {
    FileURL u = *this;
    if (u.text_.empty() || u.text_.back() != '/') u.text_ += '/';
    std::size_t start = 0;
    while (start < component.size() && component[start] == '/') ++start;
    u.text_ += component.substr(start);
    return u;
}

// ---- Types

bool UTType::conformsTo(const std::string& type, const std::string& parent) {
    std::string t = type;
    for (int depth = 0; depth < 16; ++depth) {
        if (t == parent) return true;
        auto it = parents().find(t);
        if (it == parents().end()) return false;
        t = it->second;
    }
    return false;
}

std::string UTType::forPathExtension(const std::string& extension) {
    std::string e;
    for (char c : extension) e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> byExtension = {
        {"jpg", "public.jpeg"},  {"jpeg", "public.jpeg"}, {"png", "public.png"},       {"gif", "com.compuserve.gif"},
        {"heic", "public.heic"}, {"tif", "public.tiff"},  {"tiff", "public.tiff"},     {"bmp", "com.microsoft.bmp"},
        {"webp", "org.webmproject.webp"}, {"mp4", "public.mpeg-4"}, {"mov", "com.apple.quicktime-movie"},
        {"m4v", "com.apple.m4v-video"}, {"avi", "public.avi"}, {"mkv", "org.matroska.mkv"},
    };
    auto it = byExtension.find(e);
    return it == byExtension.end() ? std::string(UTType::Data) : it->second;
}

// ---- Providers and the context

ItemProvider::ItemProvider(std::vector<std::string> types, LoadedItem item, std::chrono::milliseconds delay,
                           std::optional<Error> failure)
    : types_(std::move(types)), item_(std::move(item)), delay_(delay), failure_(std::move(failure)) {}

bool ItemProvider::hasItemConformingTo(const std::string& type) const {
    return std::any_of(types_.begin(), types_.end(), [&](const std::string& t) { return UTType::conformsTo(t, type); });
}

void ItemProvider::loadItem(const std::string& type, Completion completion) const {
    LoadedItem item = hasItemConformingTo(type) ? item_ : LoadedItem{};
    std::optional<Error> error = failure_;
    if (!error && std::holds_alternative<std::monostate>(item))
        error = Error{"NSItemProviderErrorDomain", -1000, "Cannot load representation of type " + type};
    if (error) item = LoadedItem{};
    platform::dispatch::after(delay_, platform::dispatch::Queue::global(),
                              [completion = std::move(completion), item = std::move(item), error] { completion(item, error); });
}

void ExtensionContext::completeRequestReturningItems(const std::vector<ExtensionItemPtr>& items,
                                                     std::function<void(bool)> completion) {
    if (completed_) return;
    completed_ = true;
    if (host_) host_(items);
    if (completion) completion(true);
}

// ---- Document picker

void DocumentPickerExtensionViewController::dismissGrantingAccessToURL(const std::optional<FileURL>& url) {
    if (dismissed_) return;
    dismissed_ = true;
    if (presentedViewController()) dismissViewController(false, nullptr);
    if (setup_.host) setup_.host(url);
}

// ---- File provider

FileURL FileProviderExtension::placeholderURLForURL(const FileURL& url) {
    return FileURL::fileURLWithPath(folderOf(url.path()) + "/." + url.lastPathComponent() + ".placeholder");
}

bool FileProviderExtension::writePlaceholder(const FileURL& placeholderURL, std::int64_t fileSize,
                                             std::optional<Error>& error) {
    namespace plist = platform::foundation::plist;
    if (plist::writeXmlFile(placeholderURL.path(), plist::Value(plist::Dictionary{{"fileSize", plist::Value(fileSize)}})))
        return true;
    error = posixError("cannot write " + placeholderURL.path(), errno ? errno : EIO);
    return false;
}

// ---- Coordination

void FileCoordinator::coordinateReading(const FileURL& url, ReadingOptions options, std::optional<Error>& error,
                                        const std::function<void(const FileURL&)>& accessor) {
    struct stat st {};
    if (!url.isFileURL() || ::stat(url.path().c_str(), &st) != 0) {
        error = posixError("cannot read " + url.path(), url.isFileURL() ? errno : EINVAL);
        return;
    }
    if (S_ISDIR(st.st_mode) && options == ReadingOptions::ForUploading) {
        error = Error{"NSCocoaErrorDomain", 256, "a folder cannot be read for uploading: " + url.path()};
        return;
    }
    if (::access(url.path().c_str(), R_OK) != 0) {
        error = posixError("cannot read " + url.path(), errno);
        return;
    }
    runLocked(url, LOCK_SH, error, accessor);
}

void FileCoordinator::coordinateWriting(const FileURL& url, WritingOptions, std::optional<Error>& error,
                                        const std::function<void(const FileURL&)>& accessor) {
    if (!url.isFileURL()) {
        error = posixError("cannot write " + url.path(), EINVAL);
        return;
    }
    runLocked(url, LOCK_EX, error, accessor);
}

// ---- Security scope

bool SecurityScope::startAccessing(const FileURL& url) {
    if (g_refuseAll.load() || !url.isFileURL()) return false;
    // Non-blocking, so a pipe at the path cannot hold the caller.
    const int fd = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    std::lock_guard lock(g_scopeMutex);
    ++g_scopes[url.path()];
    return true;
}

void SecurityScope::stopAccessing(const FileURL& url) {
    std::lock_guard lock(g_scopeMutex);
    auto it = g_scopes.find(url.path());
    if (it == g_scopes.end()) return;
    if (--it->second <= 0) g_scopes.erase(it);
}

int SecurityScope::activeCount(const FileURL& url) {
    std::lock_guard lock(g_scopeMutex);
    auto it = g_scopes.find(url.path());
    return it == g_scopes.end() ? 0 : it->second;
}

void SecurityScope::setRefuseAll(bool refuse) { g_refuseAll.store(refuse); }

}  // namespace ext
