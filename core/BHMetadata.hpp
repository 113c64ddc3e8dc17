#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bh {

class BHMetadata;
using BHMetadataPtr = std::shared_ptr<BHMetadata>;

// The record of one file or folder, on a server, in a cloud account or on the device.
// Records are shared by reference. A record is not internally synchronised: whoever builds it
// (a listing, the file service) fills it in, and from then on the threads that share it only
// read it. Texts left unset are empty; "number or none" fields and dates are optionals; dates
// are milliseconds since 1970.
class BHMetadata {
public:
    std::optional<std::int64_t> timestamp;        // modification time
    std::optional<std::int64_t> createTimestamp;  // creation time
    bool isDir = false;
    std::string path;       // location on its server (an "smb://" address, scheme://host/path, "/"-path...)
    std::string localPath;  // the local copy: download target or cache file
    std::string name;
    std::optional<std::int64_t> fileSizeInBytes;  // none when unknown
    bool isLocalFile = false;
    std::int32_t fileType = 0;
    std::optional<double> audioDuration;
    double audioInitialPlaybackTime = 0;
    double audioEndPlaybackTime = 0;
    bool audioForceFFPlayer = false;
    std::string etag;
    std::string fileExtension;
    std::string identifier;  // server-side identifier (cloud items, FTP "unique" fact)
    std::string parentFolderId;
    std::string gdocs_editlink;  // web link of a Google Drive item
    std::string gdriveThumbnailLink;
    bool file_update = false;  // an upload of this record replaces an existing server file
    std::string file_update_fileid;
    bool isSyncDownload = false;  // a folder download keeps the folder's own name
    std::shared_ptr<void> phasset;  // the photo-library asset the item stands for
    std::int32_t protocolType = 0;
    std::string serverID;
    bool openInTextEditor = false;
    std::string unixModeString;
    std::string timestampString;
    std::string symbolLinkTarget;
    bool readonlyTextFile = false;

    BHMetadata() = default;

    // A record with `path` set to the text and `name` to its last path component.
    static BHMetadataPtr initWithPath(const std::string& path);

    // A new record carrying only the 17 fields that travel with a copy (timestamp, isDir, path,
    // localPath, name, fileSizeInBytes, isLocalFile, fileType, audioDuration, fileExtension,
    // identifier, gdocs_editlink, isSyncDownload, phasset, protocolType, serverID,
    // openInTextEditor); the others are at their initial values.
    BHMetadataPtr copy() const;

    // A folder whose name is an iWork document name (Pages, Keynote, Numbers packages).
    bool iWorkDocFolder() const;

    // "Name=<name>; PATH=<path>"
    std::string description() const;
};

// One step of a folder copy: a source and a destination record.
class CopyInfo {
public:
    BHMetadataPtr src;
    BHMetadataPtr dest;

    CopyInfo() = default;
    CopyInfo(BHMetadataPtr source, BHMetadataPtr destination)
        : src(std::move(source)), dest(std::move(destination)) {}

    // "src=<src path> ~~~~~ dest=<dest path> " (with the blank at the end); "(null)" for a missing record.
    std::string description() const;
};

// A folder name with the folder's path.
struct Folder {
    std::string folderName;
    std::string cloudFolderPath;
};

}  // namespace bh
