// Changes on the server (folders, delete, rename, times and attributes) and the two security
// queries. Every change expires the attribute cache so that the next read asks the server.
#include "net/LogStream.hpp"
#include "platform/cls/System.hpp"
#include "rpc/srvsvc/MsrpcShareGetInfo.hpp"
#include "smb/cmd/CifsCmdCreateDirectory.hpp"
#include "smb/cmd/CifsCmdDelete.hpp"
#include "smb/cmd/CifsCmdDeleteDirectory.hpp"
#include "smb/cmd/CifsCmdRename.hpp"
#include "smb/cmd/NtTransQuerySecurityDesc.hpp"
#include "smb/cmd/Trans2SetFileInformation.hpp"
#include "smb/cmd/Trans2SetFileInformationResponse.hpp"
#include "smb/cmd/Trans2SetFileRenameInformation.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/RpcCall.hpp"
#include "smb/security/ACE.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"

namespace rivorido {

namespace {

const std::shared_ptr<util::LogStream>& log() {
    static const std::shared_ptr<util::LogStream> instance = util::LogStream::getInstance();
    return instance;
}

constexpr const char* kNotBelowShare = "Invalid operation for workgroups, servers, or shares";
constexpr std::uint32_t kNoSuchFile = 0xC000000Fu;
constexpr int kReparsePoint = 0x400;
constexpr std::size_t kSidChunk = 64;

}  // namespace

void CifsFile::mkdir() {
    const std::string path = getUncPath0();
    if (path.size() == 1) throw CifsException(kNotBelowShare);
    log()->log(3, [&] { return "mkdir: " + path; });
    CifsCmdCreateDirectory request(path);
    send(request, &blankResponse());
    attrExpiration = sizeExpiration = 0;
}

void CifsFile::mkdirs() {
    std::unique_ptr<CifsFile> parent;
    try {
        parent = std::make_unique<CifsFile>(getParent(), auth);
    } catch (const cls::io::IOException&) {
        return;
    }
    if (!parent->exists()) parent->mkdirs();
    mkdir();
}

void CifsFile::createNewFile() {
    if (getUncPath0().size() == 1) throw CifsException(kNotBelowShare);
    const int f = open0(O_RDWR | O_CREAT | O_EXCL, 0, ATTR_NORMAL, 0);
    close(f, 0);
}

void CifsFile::remove() {
    exists();
    getUncPath0();
    removePath(*unc);
}

void CifsFile::removePath(const std::string& path) {
    if (getUncPath0().size() == 1) throw CifsException(kNotBelowShare);
    if (cls::System::currentTimeMillis() > attrExpiration) {
        attributes = ATTR_READONLY | ATTR_DIRECTORY;
        createTime_ = lastModified_ = 0;
        isExists = false;
        const std::unique_ptr<Info> info = queryPath(*unc, 0x101);
        attributes = info->getAttributes();
        createTime_ = info->getCreateTime();
        lastModified_ = info->getLastWriteTime();
        attrExpiration = cls::System::currentTimeMillis() + attrExpirationPeriod();
        isExists = true;
    }
    if ((attributes & ATTR_READONLY) != 0) setReadWrite();
    log()->log(3, [&] { return "delete: " + path; });
    if ((attributes & ATTR_DIRECTORY) != 0) {
        // A reparse point (a link to a folder elsewhere) is removed itself, never entered.
        if ((attributes & kReparsePoint) == 0) {
            try {
                for (const auto& child : listFiles("*", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, nullptr, nullptr))
                    child->remove();
            } catch (const CifsException& se) {
                if (static_cast<std::uint32_t>(se.getNtStatus()) != kNoSuchFile) throw;
            }
        }
        CifsCmdDeleteDirectory request(path);
        send(request, &blankResponse());
    } else {
        CifsCmdDelete request(path);
        send(request, &blankResponse());
    }
    attrExpiration = sizeExpiration = 0;
}

void CifsFile::renameTo(CifsFile& dest) {
    if (getUncPath0().size() == 1 || dest.getUncPath0().size() == 1) throw CifsException(kNotBelowShare);
    resolveDfs(nullptr);
    dest.resolveDfs(nullptr);
    // Equal share names on two servers are two places: the trees must share their transport.
    if (!tree->equals(*dest.tree) || tree->getSession()->transport() != dest.tree->getSession()->transport())
        throw CifsException(kNotBelowShare);
    log()->log(3, [&] { return "renameTo: " + *unc + " -> " + *dest.unc; });
    attrExpiration = sizeExpiration = 0;
    dest.attrExpiration = 0;
    CifsCmdRename request(*unc, *dest.unc);
    send(request, &blankResponse());
}

bool CifsFile::renameReplacing(CifsFile& dest, CifsFile& aside) {
    if (getUncPath0().size() == 1 || dest.getUncPath0().size() == 1 || aside.getUncPath0().size() == 1)
        throw CifsException(kNotBelowShare);
    resolveDfs(nullptr);
    dest.resolveDfs(nullptr);
    aside.resolveDfs(nullptr);
    const auto sameShare = [&](CifsFile& other) {
        return tree->equals(*other.tree) && tree->getSession()->transport() == other.tree->getSession()->transport();
    };
    if (!sameShare(dest) || !sameShare(aside)) throw CifsException(kNotBelowShare);
    log()->log(3, [&] { return "renameReplacing: " + *unc + " -> " + *dest.unc + " (old one to " + *aside.unc + ")"; });
    attrExpiration = sizeExpiration = 0;
    dest.attrExpiration = dest.sizeExpiration = 0;
    aside.attrExpiration = aside.sizeExpiration = 0;
    CifsCmdRename moveAside(*dest.unc, *aside.unc);
    CifsCmdRename moveIn(*unc, *dest.unc);
    CifsComBlankResponse asideAnswer;
    CifsComBlankResponse inAnswer;
    std::optional<CifsException> asideFailed;
    std::optional<CifsException> inFailed;
    if (enableDFS || dest.enableDFS) {
        // A referral is followed by send; in flight it would surface at the await.
        try {
            dest.send(moveAside, &asideAnswer);
        } catch (const CifsException& e) {
            asideFailed = e;
        }
        try {
            send(moveIn, &inAnswer);
        } catch (const CifsException& e) {
            inFailed = e;
        }
    } else {
        // In the order sent, the old file goes before the new one comes in; a server that took
        // them the other way round refuses the second (the name is taken) and the old file is
        // put back below: a failed upload, never a lost file.
        util::Pending first = dest.submit(moveAside, asideAnswer);
        util::Pending second;
        try {
            second = submit(moveIn, inAnswer);
        } catch (const CifsException& e) {
            inFailed = e;
        }
        try {
            dest.tree->await(first);
        } catch (const CifsException& e) {
            asideFailed = e;
        }
        if (second) {
            try {
                tree->await(second);
            } catch (const CifsException& e) {
                inFailed = e;
            }
        }
    }
    if (inFailed) {
        if (!asideFailed) {
            try {
                CifsCmdRename back(*aside.unc, *dest.unc);
                send(back, &blankResponse());
            } catch (const CifsException& e) {
                log()->log(1, [&] { return "renameReplacing: the old file stays at " + *aside.unc + ": " + e.toString(); });
            }
        }
        throw *inFailed;
    }
    // The new file came in: the old one was aside, or there was none.
    return !asideFailed;
}

bool CifsFile::canRenameOpen() {
    connect0();
    const auto trans = tree->getSession()->transport();
    return trans->hasCapability(CAP_NT_SMBS) && (trans->server().capabilities & CAP_INFOLEVEL_PASSTHRU) != 0;
}

void CifsFile::renameOpen(const std::string& newName, bool replaceIfExists) {
    if (!isOpen()) throw CifsException("The file to rename is not open");
    // Any separator would leave the folder, which this form of rename never does.
    if (newName.empty() || newName.find_first_of("\\/") != std::string::npos)
        throw CifsException("Not a name within the folder: " + newName);
    log()->log(3, [&] { return "renameOpen: " + unc.value_or("") + " -> " + newName; });
    attrExpiration = sizeExpiration = 0;
    Trans2SetFileRenameInformation request(fid, newName, replaceIfExists);
    Trans2SetFileInformationResponse response;
    send(request, &response);
}

void CifsFile::setPathInformation(int attrs, std::int64_t ctime, std::int64_t mtime) {
    exists();
    const int dir = attributes & ATTR_DIRECTORY;
    const int f = open0(O_RDONLY, 0x100, dir, dir != 0 ? 0x0001 : 0x0040);
    try {
        Trans2SetFileInformation request(f, attrs | dir, ctime, mtime);
        Trans2SetFileInformationResponse response;
        send(request, &response);
    } catch (...) {
        close(f, 0);
        attrExpiration = 0;
        throw;
    }
    close(f, 0);
    attrExpiration = 0;
}

void CifsFile::setCreateTime(std::int64_t time) {
    if (getUncPath0().size() == 1) throw CifsException(kNotBelowShare);
    setPathInformation(0, time, 0);
}

void CifsFile::setLastModified(std::int64_t time) {
    if (getUncPath0().size() == 1) throw CifsException(kNotBelowShare);
    setPathInformation(0, 0, time);
}

void CifsFile::setAttributes(int attrs) {
    if (getUncPath0().size() == 1) throw CifsException(kNotBelowShare);
    setPathInformation(attrs & ATTR_SET_MASK, 0, 0);
}

void CifsFile::setReadOnly() { setAttributes(getAttributes() | ATTR_READONLY); }

void CifsFile::setReadWrite() { setAttributes(getAttributes() & ~ATTR_READONLY); }

std::vector<ACE> CifsFile::getSecurity(bool resolveSids) {
    const int f = open0(O_RDONLY, 0x20000, 0, isDirectory() ? 1 : 0);
    NtTransQuerySecurityDesc request(f, 0x04);
    NtTransQuerySecurityDescResponse response;
    try {
        send(request, &response);
    } catch (...) {
        close(f, 0);
        throw;
    }
    close(f, 0);
    std::vector<ACE> aces;
    if (response.securityDescriptor && response.securityDescriptor->aces) aces = *response.securityDescriptor->aces;
    if (!aces.empty()) processAces(aces, resolveSids);
    return aces;
}

std::vector<ACE> CifsFile::getShareSecurity(bool resolveSids) {
    resolveDfs(nullptr);
    const std::string server = getServerWithDfs().value_or("");
    rpc::MsrpcShareGetInfo rpc(server, tree->getShare());
    rpcCall("ncacn_np:" + server + "[\\PIPE\\srvsvc]", auth, port, rpc);
    if (rpc.retval != 0) throw CifsException(rpc.retval, true);
    std::vector<ACE> aces;
    if (auto got = rpc.getSecurity()) aces = std::move(*got);
    if (!aces.empty()) processAces(aces, resolveSids);
    return aces;
}

void CifsFile::processAces(std::vector<ACE>& aces, bool resolveSids) {
    const std::string server = getServerWithDfs().value_or("");
    if (!resolveSids) {
        for (auto& ace : aces) ace.getSID().setOrigin(server, auth, port);
        return;
    }
    std::vector<SID> sids;
    sids.reserve(aces.size());
    for (const auto& ace : aces) sids.push_back(ace.getSID());
    for (std::size_t off = 0; off < sids.size(); off += kSidChunk)
        SID::resolveSids(server, auth, sids, off, std::min(kSidChunk, sids.size() - off), port);
    for (std::size_t i = 0; i < aces.size(); ++i) aces[i].getSID() = sids[i];
}

}  // namespace rivorido
