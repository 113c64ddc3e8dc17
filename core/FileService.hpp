#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/BHMetadata.hpp"

namespace bh {

class DBManager;
class ServerInfo;

// File chores around records: the folder of a record's cached preview images and keeping those
// images in step with renames, moves, copies and deletions on the server, file type codes, and
// the record of a file on the device. File errors are ignored: each step goes on with the next.
class FileService {
public:
    // The preview image kinds: "screen_<name>.jpg" and "thumb_<name>.jpg".
    static constexpr const char* kScreen = "screen";
    static constexpr const char* kThumb = "thumb";

    static FileService& sharedFileService();

    explicit FileService(DBManager& db) : db_(db) {}
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    // ---- Class operations
    // The folder of the record's cached files, created when missing. A device file: "myCache"
    // (its "icloud_caches" for iCloud files) plus the part of its folder below "Documents"; a
    // server record: the facade's cache path, for a file its parent folder. Empty when none can
    // be made (for example a server path that would lead out of the cache).
    static std::string cachePathForMetadata(const BHMetadataPtr& metadata, const std::shared_ptr<ServerInfo>& serverInfo);
    // The same rule for a device folder, without creating anything.
    static std::string cachePathForLocalFolder(const std::string& folderPath);
    // "<kind>_<name>.jpg"; none for a name that could reach out of the cache folder.
    static std::optional<std::string> previewImageName(const char* kind, std::string_view name);

    static void renameCacheFileFrom(const BHMetadataPtr& from, const BHMetadataPtr& to,
                                    const std::shared_ptr<ServerInfo>& serverInfo);
    static void moveCacheFileFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest,
                                  const std::shared_ptr<ServerInfo>& serverInfo);
    static void copyCacheFileFrom(const BHMetadataPtr& src, const BHMetadataPtr& dest,
                                  const std::shared_ptr<ServerInfo>& serverInfo);
    static void removeCacheFileMeta(const BHMetadataPtr& metadata, const std::shared_ptr<ServerInfo>& serverInfo);

    // ---- Instance operations
    BHMetadataPtr getMetadataFromFilePath(const std::string& path) const;
    // 2 PDF, 3 movie, 4 image, 5 audio, 6 text, 1 office and iWork documents, -1 anything else.
    std::int32_t getFileType(std::string_view name) const;
    bool isFolder(const std::string& path) const;
    bool isSupportedFileWithMetadata(const BHMetadata& metadata, const ServerInfo* serverInfo) const;
    // iCloud status of a file (a path or a "file://" URL): 3 uploading, 1 current, 2 not here.
    // There is no iCloud daemon here: nothing is ever uploading, a file that exists is current
    // and nothing can be fetched for one that does not.
    int fileStatus(const std::string& fileURL) const;
    Folder parseFolderPath(const std::string& path) const;

private:
    DBManager& db_;  // kept, as the shared instance always has it; nothing here needs it
};

}  // namespace bh
