/*
 * Maps a file record to the cache folder that holds its preview images, and keeps those images in
 * step when the record is renamed, moved, copied or deleted. cachePathForMetadata picks the
 * folder, previewImageName the file name, and the cache operations join the two. A path or name
 * that fails the PathSafety checks yields an empty string or nullopt, which the cache operations
 * take as nothing to do. The instance methods build records for paths, classify files by name and
 * answer status questions.
 */
#include "core/FileService.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/CommonUtils.hpp"
#include "core/DBManager.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Paths.hpp"

namespace fs = std::filesystem;

namespace bh {
namespace {

constexpr std::int32_t kGoogleDrive = 2;
constexpr std::string_view kDocuments = "/Documents";

// lstat does not follow links, so a symbolic link counts even when its target is gone.
bool somethingAt(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

void makeFoldersAt(const std::string& path) {
    if (!path.empty() && !somethingAt(path)) platform::foundation::makePrivateFolders(path);
}

// Trailing slashes are ignored: "/a/b/" gives "/a", "/a" gives "/", and a bare name gives an empty
// string.
std::string parentFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

// base plus the part of a device folder below its first "/Documents"; empty when that part
// would step out of base.
std::string belowDocuments(const std::string& base, const std::string& folder) {
    // With base "/c", "/x/Documents/a/b" gives "/c/a/b"; a folder without "/Documents", or with
    // nothing after it, gives base itself.
    const auto at = folder.find(kDocuments);
    if (at == std::string::npos || at + kDocuments.size() >= folder.size()) return base;
    const std::string rest = folder.substr(at + kDocuments.size());
    if (!PathSafety::staysInside(rest)) return {};
    // Joined as a path (not glued on), so "/x/DocumentsOld" stays inside base too.
    return StringUtils::stringByAppendingPathComponent(base, rest);
}

std::string deviceCacheBase(const std::string& cacheRoot, const std::string& path) {
    if (cacheRoot.empty()) return {};
    return CommonUtils::isICloudPath(path) ? StringUtils::stringByAppendingPathComponent(cacheRoot, "icloud_caches")
                                           : cacheRoot;
}

std::optional<std::string> previewPath(const std::string& folder, const char* kind, std::string_view name) {
    // Without this test a failed folder lookup would turn into a bare file name, relative to the
    // working directory.
    if (folder.empty()) return std::nullopt;
    auto file = FileService::previewImageName(kind, name);
    if (!file) return std::nullopt;
    return StringUtils::stringByAppendingPathComponent(folder, *file);
}

// Strictly below, compared as text. The character after the prefix must be a slash, so "/c/ab" is
// not inside "/c/a".
bool isInside(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

enum class Transfer { Move, Copy };

// The screen image keeps what is at the destination; the thumbnail replaces it.
void transferPreviews(Transfer how, const BHMetadataPtr& src, const BHMetadataPtr& dest,
                      const std::shared_ptr<ServerInfo>& serverInfo) {
    if (!src || !dest) return;
    const std::string srcFolder = FileService::cachePathForMetadata(src, serverInfo);
    const std::string destFolder = FileService::cachePathForMetadata(dest, serverInfo);
    for (const char* kind : {FileService::kScreen, FileService::kThumb}) {
        // dest supplies only the folder; both file names come from src->name.
        const auto from = previewPath(srcFolder, kind, src->name);
        const auto to = previewPath(destFolder, kind, src->name);
        // Equal paths have to be skipped: the thumbnail step below would otherwise delete the very
        // file it is about to transfer.
        if (!from || !to || *from == *to || !somethingAt(*from)) continue;
        std::error_code ec;
        // Comparing pointers is enough, as kind is taken from these same constants. The old
        // thumbnail goes first because neither transfer below overwrites.
        if (kind == FileService::kThumb) fs::remove(*to, ec);
        if (how == Transfer::Move)
            platform::foundation::renameNoReplace(*from, *to);
        else
            fs::copy_file(*from, *to, fs::copy_options::none, ec);
    }
}

}  // namespace

FileService& FileService::sharedFileService() {
    static FileService* instance = new FileService(DBManager::sharedDBManager());  // lives for the process
    return *instance;
}

std::optional<std::string> FileService::previewImageName(const char* kind, std::string_view name) {
    // The name becomes part of a path, so it is checked first; "thumb" and "a.png" give
    // "thumb_a.png.jpg".
    if (!PathSafety::isSafeFileName(name)) return std::nullopt;
    return std::string(kind) + "_" + std::string(name) + ".jpg";
}

std::string FileService::cachePathForMetadata(const BHMetadataPtr& metadata,
                                              const std::shared_ptr<ServerInfo>& serverInfo) {
    if (!metadata) return {};
    std::string folder;
    if (metadata->isLocalFile) {
        const std::string base = deviceCacheBase(CommonUtils::getAppCacheFolderPath(), metadata->path);
        if (base.empty()) return {};
        folder = belowDocuments(base, parentFolder(metadata->path));
    } else {
        folder = WrapperPorxy::cachePathForMetadata(metadata, serverInfo);
        if (!folder.empty() && !metadata->isDir) folder = parentFolder(folder);
    }
    // A missing folder is created even when the lookup is made for a removal or a rename;
    // renameCacheFileFrom has to allow for that.
    makeFoldersAt(folder);
    return folder;
}

std::string FileService::cachePathForLocalFolder(const std::string& folderPath) {
    const std::string caches = CommonUtils::getCacheFolderPath();
    if (caches.empty()) return {};
    const std::string base =
        deviceCacheBase(StringUtils::stringByAppendingPathComponent(caches, "myCache"), folderPath);
    // The folder itself is mapped here, not its parent as for a file record.
    return belowDocuments(base, folderPath);
}

void FileService::renameCacheFileFrom(const BHMetadataPtr& from, const BHMetadataPtr& to,
                                      const std::shared_ptr<ServerInfo>& serverInfo) {
    if (!from || !to) return;
    if (from->isDir) {
        // Set before the lookup: for a server record without it, cachePathForMetadata would return
        // the parent of the new folder. The caller's record keeps the change.
        to->isDir = true;
        const std::string oldFolder = cachePathForMetadata(from, serverInfo);
        const std::string newFolder = cachePathForMetadata(to, serverInfo);
        // Removing one folder that holds (or is) the other would lose the cache being moved.
        if (oldFolder.empty() || newFolder.empty() || oldFolder == newFolder || isInside(oldFolder, newFolder) ||
            isInside(newFolder, oldFolder))
            return;
        std::error_code ec;
        // The lookup above has created newFolder if it was missing, and a rename that does not
        // replace would stop at it. Any cache already there is dropped.
        fs::remove_all(newFolder, ec);
        platform::foundation::renameNoReplace(oldFolder, newFolder);
        return;
    }
    const std::string oldFolder = cachePathForMetadata(from, serverInfo);
    const std::string newFolder = cachePathForMetadata(to, serverInfo);
    // A rename can change the file name as well as the folder, so each side uses its own record's
    // name.
    for (const char* kind : {kScreen, kThumb}) {
        const auto src = previewPath(oldFolder, kind, from->name);
        const auto dst = previewPath(newFolder, kind, to->name);
        // An image already at the destination stays, and so does the source.
        if (src && dst && somethingAt(*src)) platform::foundation::renameNoReplace(*src, *dst);
    }
}

void FileService::moveCacheFileFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest,
                                    const std::shared_ptr<ServerInfo>& serverInfo) {
    transferPreviews(Transfer::Move, src, dest, serverInfo);
}

void FileService::copyCacheFileFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest,
                                    const std::shared_ptr<ServerInfo>& serverInfo) {
    transferPreviews(Transfer::Copy, src, dest, serverInfo);
}

void FileService::removeCacheFileMeta(const BHMetadataPtr& metadata, const std::shared_ptr<ServerInfo>& serverInfo) {
    if (!metadata) return;
    const std::string folder = cachePathForMetadata(metadata, serverInfo);
    for (const char* kind : {kScreen, kThumb}) {
        const auto file = previewPath(folder, kind, metadata->name);
        std::error_code ec;
        if (file) fs::remove(*file, ec);
    }
}

// Gives a record even for a path that does not exist, with size 0 and the timestamp left as
// constructed.
BHMetadataPtr FileService::getMetadataFromFilePath(const std::string& path) const {
    auto m = std::make_shared<BHMetadata>();
    m->path = path;
    m->localPath = path;
    m->name = StringUtils::lastPathComponent(path);
    m->fileExtension = StringUtils::pathExtension(path);
    m->fileType = getFileType(m->name);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        m->fileSizeInBytes = static_cast<std::int64_t>(st.st_size);
        // Milliseconds: 12 s and 345678901 ns give 12345.
        m->timestamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    } else {
        m->fileSizeInBytes = 0;
    }
    const std::string cache = CommonUtils::getAppCacheFolderPath();
    // A path beginning with the app cache folder is not local. The empty test is needed because an
    // empty prefix matches any path and would make no file local.
    m->isLocalFile = cache.empty() || path.compare(0, cache.size(), cache) != 0;
    return m;
}

// The first match decides, so a name accepted by two of these tests gets the code of the earlier
// one.
std::int32_t FileService::getFileType(std::string_view name) const {
    if (CommonUtils::isPDF(name)) return 2;
    if (CommonUtils::isMovie(name)) return 3;
    if (CommonUtils::isImage(name)) return 4;
    if (CommonUtils::isAudio(name)) return 5;
    if (CommonUtils::isText(name)) return 6;
    if (CommonUtils::isWord(name) || CommonUtils::isExcel(name) || CommonUtils::isPPT(name) ||
        CommonUtils::isKeynote(name) || CommonUtils::isNumbers(name) || CommonUtils::isPages(name))
        return 1;
    return -1;
}

// stat follows links, so a link to a directory counts as a folder; a failed lookup gives false.
bool FileService::isFolder(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileService::isSupportedFileWithMetadata(const BHMetadata& metadata, const ServerInfo* serverInfo) const {
    // For this protocol the extension is taken from its own field: "Report" with "pdf" is tested
    // as "Report.pdf". A null serverInfo falls through to the plain name.
    if (serverInfo && serverInfo->protocolType() == kGoogleDrive)
        return CommonUtils::isSupportedFile(metadata.name + "." + metadata.fileExtension);
    return CommonUtils::isSupportedFile(metadata.name);
}

int FileService::fileStatus(const std::string& fileURL) const {
    constexpr std::string_view kScheme = "file://";
    std::string path = fileURL.starts_with(kScheme) ? fileURL.substr(kScheme.size()) : fileURL;
    return somethingAt(path) ? 1 : 2;
}

Folder FileService::parseFolderPath(const std::string& path) const {
    return Folder{StringUtils::lastPathComponent(path), path};
}

}  // namespace bh
