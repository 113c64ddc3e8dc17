#pragma once
#include <string>
#include <string_view>

#include "core/BHMetadata.hpp"

namespace bh {

class ServerInfo;

// The rules of the storage wrappers that need no server: root folder records, "smb://" path
// joining and the cache file name of cloud items. The wrapper facade and the wrappers share them.
class WrapperRules {
public:
    // --- SMB ---
    // The address part of a full path: backslashes read as "/", anything up to and including the
    // first "://" dropped, then the text before the first "/".
    static std::string pureAddressFromFullPath(std::string_view path);
    // The path part: the text from the first "/" on, or "/" when there is none.
    static std::string purePathFromFullPath(std::string_view path);
    // The text without its scheme: "smb://", "sftp://", "ftps://", else everything up to and
    // including the first "//" when text follows it.
    static std::string stringByDeletingSMBProtocol(std::string_view text);
    // Joins a component to a path as path components; a leading "smb://", "sftp://" or "ftps://"
    // of the base stays, the component's scheme is dropped.
    static std::string stringByAppendingPathComponentForSMB(std::string_view base, std::string_view component);
    // Root folder of a saved SMB connection.
    static BHMetadataPtr smbRootFolderWithServerInfo(const ServerInfo& info);

    // --- FTP family and WebDAV ---
    static BHMetadataPtr ftpRootFolderWithServerInfo(const ServerInfo& info);
    static BHMetadataPtr webDavRootFolderWithServerInfo(const ServerInfo& info);

    // --- Clouds ---
    static BHMetadataPtr dropboxRootFolder();
    static BHMetadataPtr googleDocsRootFolder();
    static BHMetadataPtr skydriveRootFolder();
    static BHMetadataPtr boxRootFolder();
    // Cache file name of a Google Drive, OneDrive or Box item. A folder whose name has no
    // extension gets its fileExtension set to "TRANSMISSION_FILE_FORMAT_FOLDER" (the record changes).
    static std::string genFileNameWithMetadata(BHMetadata& metadata);
};

}  // namespace bh
