#include "wrappers/smb/CifsUpload.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/StringUtils.hpp"
#include "core/UploadTempName.hpp"
#include "core/WrapperRules.hpp"
#include "platform/log/Log.hpp"
#include "smb/cmd/CifsCmdDelete.hpp"
#include "smb/cmd/Trans2SetFileInformation.hpp"
#include "smb/cmd/Trans2SetFileInformationResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"

namespace bh {

using rivorido::CifsException;
using rivorido::CifsFile;
using rivorido::NtStatus;

namespace {

// A removal that meets the open of a connection the server has not finished dropping yet is
// tried again a little later, within this bound.
constexpr int kRemoveTries = 20;
constexpr auto kRemovePause = std::chrono::milliseconds(100);
constexpr auto kNotSupported = static_cast<std::int32_t>(0xC00000BBu);
constexpr auto kInvalidLevel = static_cast<std::int32_t>(0xC0000148u);

bool hasStatus(const CifsException& e, std::initializer_list<std::int32_t> statuses) {
    for (std::int32_t s : statuses)
        if (e.getNtStatus() == s) return true;
    return false;
}

// A failure of the connection itself (as opposed to the server's answer to a request).
bool unreachable(const CifsException& e) {
    return e.getRootCause() != nullptr || dynamic_cast<const rivorido::CifsTimeOutException*>(&e) != nullptr ||
           dynamic_cast<const rivorido::CifsAuthException*>(&e) != nullptr;
}

// SMB wildcard characters: a name holding one cannot be searched for literally.
bool hasWildcard(const std::string& name) { return name.find_first_of("*?<>\"") != std::string::npos; }

}  // namespace

CifsUpload::CifsUpload(std::string folderPath, std::string name, Files files)
    : folderPath_(std::move(folderPath)),
      name_(std::move(name)),
      tempName_(UploadTempName::make(name_)),
      tempPath_(WrapperRules::stringByAppendingPathComponentForSMB(folderPath_, tempName_)),
      targetPath_(WrapperRules::stringByAppendingPathComponentForSMB(folderPath_, name_)),
      files_(std::move(files)) {}

CifsUpload::~CifsUpload() { closeTemp(); }

void CifsUpload::removeLeftovers() {
    if (hasWildcard(name_)) return;
    std::string folder = folderPath_;
    if (!folder.ends_with('/')) folder += '/';
    CifsFile::Files found;
    try {
        // "?" stands for one character: the eight digits of the tag.
        found = files_(folder)->listFiles("." + name_ + ".????????.part", CifsFile::ATTR_HIDDEN | CifsFile::ATTR_SYSTEM,
                                          nullptr, nullptr);
    } catch (const CifsException& e) {
        if (unreachable(e)) throw;
        return;  // none (no such file), or a folder this user may write but not search
    }
    const std::string prefix = "." + name_ + ".";
    for (const auto& f : found) {
        const std::string n = f->getName();
        if (!n.starts_with(prefix) || !UploadTempName::isTemporary(n) || n.size() != tempName_.size()) continue;
        try {
            f->remove();
            platform::log::system("{SMB} removed a temporary upload file left before");
        } catch (const CifsException& e) {
            if (unreachable(e)) throw;
            // In use by an upload that is still running, or not ours to remove.
        }
    }
}

rivorido::CifsFileOutputStream& CifsUpload::open() {
    const CifsFilePtr base = files_(tempPath_);
    // Others may read it but neither write nor remove it while this upload runs; DELETE access
    // lets the open itself be renamed over the target.
    temp_ = std::make_shared<CifsFile>(base->getPath(), base->auth, CifsFile::FILE_SHARE_READ, base->port,
                                       base->enableDFS);
    temp_->open(CifsFile::O_CREAT | CifsFile::O_EXCL | CifsFile::O_WRONLY,
                CifsFile::DELETE | CifsFile::FILE_WRITE_DATA | CifsFile::FILE_WRITE_ATTRIBUTES, CifsFile::ATTR_NORMAL,
                0);
    out_ = std::make_unique<rivorido::CifsFileOutputStream>(temp_);
    return *out_;
}

std::optional<std::string> CifsUpload::sizeMismatch(std::int64_t size) {
    const std::int64_t has = temp_->queryPath(temp_->getUncPath0(), 0x102)->getSize();
    if (has == size) return std::nullopt;
    return "The server has " + std::to_string(has) + " of the " + std::to_string(size) + " bytes uploaded";
}

void CifsUpload::setTimes(std::int64_t ctime, std::int64_t mtime) {
    const auto set = [this](int attrs, std::int64_t c, std::int64_t m) {
        try {
            rivorido::Trans2SetFileInformation request(temp_->fid, attrs, c, m);
            rivorido::Trans2SetFileInformationResponse response;
            temp_->send(request, &response);
        } catch (const std::exception&) {
        }
    };
    // Samba stores the attributes it shows whenever a creation time is set, and for a leading dot
    // it shows the hidden bit: the rename would keep it and the target would vanish from
    // listings. A change of attributes on a written file also lets the close stamp it with now.
    // So the creation time goes with plain archive attributes, then the modification time alone.
    if (ctime != 0) set(CifsFile::ATTR_ARCHIVE, ctime, 0);
    set(0, 0, mtime);
}

namespace {

// The shares whose server refused the one-step rename of a hidden file (Samba checks the
// source's attributes against none there, and a name with a leading dot is hidden unless the
// share says "hide dot files = no"): their uploads take the two renames at once.
std::mutex g_refusedMutex;
std::set<std::string> g_refused;

std::string shareKey(CifsFile& f) {
    return StringUtils::lowercaseString(f.getServer().value_or("") + ":" + std::to_string(f.getURL().getPort()) + "/" +
                                        f.getShare().value_or(""));
}

}  // namespace

void CifsUpload::commit() {
    const std::string key = shareKey(*temp_);
    bool refused;
    {
        std::lock_guard l(g_refusedMutex);
        refused = g_refused.count(key) != 0;
    }
    if (!refused && temp_->canRenameOpen()) {
        try {
            temp_->renameOpen(name_, true);
            road_ = Road::RenameOpen;
        } catch (const CifsException& e) {
            // Not this level, or (no such file, while this upload holds it open) not for a hidden
            // file: the other road, and at once next time.
            if (!hasStatus(e, {NtStatus::NT_STATUS_INVALID_INFO_CLASS, NtStatus::NT_STATUS_NOT_IMPLEMENTED,
                               NtStatus::NT_STATUS_INVALID_PARAMETER, NtStatus::NT_STATUS_NO_SUCH_FILE, kNotSupported,
                               kInvalidLevel}))
                throw;
            std::lock_guard l(g_refusedMutex);
            if (g_refused.insert(key).second)
                platform::log::system("{SMB} the server refuses the one-step rename here; uploads replace by two renames");
        }
    }
    if (road_ == Road::None) replaceAside();
    committed_ = true;
    closeTemp();
}

void CifsUpload::replaceAside() {
    // The old command's rename replaces nothing and needs the file closed.
    closeTemp();
    CifsFilePtr target = files_(targetPath_);
    CifsFilePtr aside = files_(WrapperRules::stringByAppendingPathComponentForSMB(folderPath_, UploadTempName::make(name_)));
    const bool hadTarget = files_(tempPath_)->renameReplacing(*target, *aside);
    road_ = Road::Aside;
    if (!hadTarget) return;
    try {
        // Not awaited: a removal that fails leaves a file the next upload of this name removes.
        rivorido::CifsCmdDelete request(aside->getUncPath0());
        aside->send(request, nullptr);
    } catch (const std::exception&) {
    }
}

void CifsUpload::closeTemp() {
    if (!out_) return;
    try {
        out_->close();
    } catch (const std::exception&) {
    }
    out_.reset();
}

void CifsUpload::abandon() {
    if (committed_) return;
    closeTemp();
    for (int i = 0; i < kRemoveTries; ++i) {
        try {
            CifsFilePtr f = files_(tempPath_);
            if (f->exists()) f->remove();
            return;
        } catch (const CifsException& e) {
            if (!hasStatus(e, {NtStatus::NT_STATUS_SHARING_VIOLATION, NtStatus::NT_STATUS_DELETE_PENDING})) break;
        } catch (const std::exception&) {
            break;
        }
        std::this_thread::sleep_for(kRemovePause);
    }
    platform::log::system("{SMB} a temporary upload file stays for the next upload of its name to remove");
}

}  // namespace bh
