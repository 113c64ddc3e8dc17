#include "core/DocumentMeta.hpp"

#include <sys/stat.h>

#include "platform/foundation/Paths.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace bh {
namespace {
namespace plist = platform::foundation::plist;
}

std::string DocumentMeta::storageFolderPath() {
    const auto container = platform::foundation::containerPath();
    if (!container || container->empty()) return {};
    const std::string path = *container + "/File Provider Storage";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) platform::foundation::makePrivateFolders(path);
    return path;
}

bool DocumentMeta::write(const std::string& storageFolder, const DocumentMeta& meta) {
    plist::Dictionary d{
        {"ParentFolderName", plist::Value(meta.parentFolderName)},
        {"ParentFolderPath", plist::Value(meta.parentFolderPath)},
        {"DocumentPickerMode", plist::Value(static_cast<std::int64_t>(meta.documentPickerMode))},
    };
    if (meta.parentFolderID) d["ParentFolderID"] = plist::Value(*meta.parentFolderID);
    if (meta.serverID) d["ServerID"] = plist::Value(*meta.serverID);
    return plist::writeXmlFile(storageFolder + "/" + kFileName, plist::Value(std::move(d)));
}

std::optional<DocumentMeta> DocumentMeta::read(const std::string& storageFolder) {
    auto root = plist::readFile(storageFolder + "/" + kFileName);
    const plist::Dictionary* d = root ? root->get<plist::Dictionary>() : nullptr;
    if (!d) return std::nullopt;
    auto textAt = [&](const char* key, bool required, std::optional<std::string>& out) {
        auto it = d->find(key);
        if (it == d->end()) return !required;
        const std::string* s = it->second.get<std::string>();
        if (!s) return false;
        out = *s;
        return true;
    };
    std::optional<std::string> name, path;
    DocumentMeta m;
    if (!textAt("ParentFolderName", true, name) || !textAt("ParentFolderPath", true, path) ||
        !textAt("ParentFolderID", false, m.parentFolderID) || !textAt("ServerID", false, m.serverID))
        return std::nullopt;
    auto mode = d->find("DocumentPickerMode");
    const std::int64_t* n = mode == d->end() ? nullptr : mode->second.get<std::int64_t>();
    if (!n || *n < 0 || *n > 3) return std::nullopt;
    m.parentFolderName = std::move(*name);
    m.parentFolderPath = std::move(*path);
    m.documentPickerMode = static_cast<std::uint64_t>(*n);
    return m;
}

bool DocumentMeta::exists(const std::string& storageFolder) {
    struct stat st {};
    return ::lstat((storageFolder + "/" + kFileName).c_str(), &st) == 0;
}

}  // namespace bh
