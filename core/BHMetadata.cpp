#include "core/BHMetadata.hpp"

#include "core/CommonUtils.hpp"
#include "core/StringUtils.hpp"

namespace bh {

BHMetadataPtr BHMetadata::initWithPath(const std::string& path) {
    auto m = std::make_shared<BHMetadata>();
    m->path = path;
    m->name = StringUtils::lastPathComponent(path);
    return m;
}

BHMetadataPtr BHMetadata::copy() const {
    auto c = std::make_shared<BHMetadata>();
    c->timestamp = timestamp;
    c->isDir = isDir;
    c->path = path;
    c->localPath = localPath;
    c->name = name;
    c->fileSizeInBytes = fileSizeInBytes;
    c->isLocalFile = isLocalFile;
    c->fileType = fileType;
    c->audioDuration = audioDuration;
    c->fileExtension = fileExtension;
    c->identifier = identifier;
    c->gdocs_editlink = gdocs_editlink;
    c->isSyncDownload = isSyncDownload;
    c->phasset = phasset;
    c->protocolType = protocolType;
    c->serverID = serverID;
    c->openInTextEditor = openInTextEditor;
    return c;
}

bool BHMetadata::iWorkDocFolder() const { return isDir && CommonUtils::isIWork(name); }

std::string BHMetadata::description() const { return "Name=" + name + "; PATH=" + path; }

std::string CopyInfo::description() const {
    const std::string s = src ? src->path : std::string("(null)");
    const std::string d = dest ? dest->path : std::string("(null)");
    return "src=" + s + " ~~~~~ dest=" + d + " ";
}

}  // namespace bh
