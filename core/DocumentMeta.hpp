#pragma once
// "meta.plist" of the document storage folder: where the last pick of the document picker sends
// the folder's files (read by the file provider).
#include <cstdint>
#include <optional>
#include <string>

namespace bh {

struct DocumentMeta {
    static constexpr const char* kFileName = "meta.plist";

    std::string parentFolderName;
    std::string parentFolderPath;
    std::optional<std::string> parentFolderID;
    std::optional<std::string> serverID;  // none for "Local"
    std::uint64_t documentPickerMode = 0;

    // container + "File Provider Storage" (created 0700).
    static std::string storageFolderPath();

    // Written aside, synced and renamed over the previous one.
    static bool write(const std::string& storageFolder, const DocumentMeta& meta);
    // Strict: a file that is not a dictionary of these keys with these types (texts; the mode a
    // number 0 to 3) reads as absent.
    static std::optional<DocumentMeta> read(const std::string& storageFolder);
    static bool exists(const std::string& storageFolder);
};

}  // namespace bh
