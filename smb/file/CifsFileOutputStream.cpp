#include "smb/file/CifsFileOutputStream.hpp"

#include <algorithm>

#include "net/LogStream.hpp"
#include "smb/cmd/CifsCmdWrite.hpp"
#include "smb/cmd/CifsCmdWriteAndX.hpp"
#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"
#include "smb/cmd/CifsCmdWriteResponse.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/dfs/DfsReferral.hpp"
#include "smb/file/ChunksInFlight.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsAuthException.hpp"

namespace rivorido {

namespace {

const std::shared_ptr<util::LogStream>& log() {
    static const std::shared_ptr<util::LogStream> instance = util::LogStream::getInstance();
    return instance;
}

constexpr int kCreateTruncWrite = 0x52;  // O_CREAT | O_TRUNC | O_WRONLY
constexpr int kCreateAppendWrite = 0x16;  // O_CREAT | O_APPEND | O_WRONLY
constexpr int kFileWriteData = 0x02;

}  // namespace

CifsFileOutputStream::CifsFileOutputStream(std::string_view url) : CifsFileOutputStream(url, false) {}

CifsFileOutputStream::CifsFileOutputStream(std::string_view url, bool a)
    : CifsFileOutputStream(std::make_shared<CifsFile>(url), a) {}

CifsFileOutputStream::CifsFileOutputStream(std::string_view url, int shareAccess)
    : CifsFileOutputStream(std::make_shared<CifsFile>(url, "", nullptr, shareAccess), false) {}

CifsFileOutputStream::CifsFileOutputStream(std::shared_ptr<CifsFile> f) : CifsFileOutputStream(std::move(f), false) {}

CifsFileOutputStream::CifsFileOutputStream(std::shared_ptr<CifsFile> f, bool a)
    : CifsFileOutputStream(std::move(f), a, a ? kCreateAppendWrite : kCreateTruncWrite) {}

CifsFileOutputStream::CifsFileOutputStream(std::shared_ptr<CifsFile> f, bool a, int flags)
    : file(std::move(f)), append(a), openFlags(flags), access(static_cast<int>(static_cast<unsigned>(flags) >> 16)) {
    if (append) {
        try {
            fp = file->length();
        } catch (const CifsAuthException&) {
            throw;
        } catch (const CifsException&) {
            fp = 0;
        }
    }
    if (file->isNamedPipe() && file->unc && file->unc->rfind("\\pipe\\", 0) == 0) {
        file->unc = file->unc->substr(5);
    }
    file->open(flags, access | kFileWriteData, CifsFile::ATTR_NORMAL, 0);
    openFlags &= ~(CifsFile::O_CREAT | CifsFile::O_TRUNC);
    const auto trans = file->tree->getSession()->transport();
    const int maxBuffer = trans->server().maxBufferSize;
    writeSize = std::min(trans->snd_buf_size.load() - 70, maxBuffer - 70);
    useNTSmbs = trans->hasCapability(CifsFile::CAP_NT_SMBS);
    if (useNTSmbs) {
        reqx = std::make_unique<CifsCmdWriteAndX>();
        rspx = std::make_unique<CifsCmdWriteAndXResponse>();
    } else {
        req = std::make_unique<CifsCmdWrite>();
        rsp = std::make_unique<CifsCmdWriteResponse>();
    }
}

CifsFileOutputStream::~CifsFileOutputStream() = default;

void CifsFileOutputStream::write(int b) {
    const std::uint8_t one[1] = {static_cast<std::uint8_t>(b)};
    write(std::span<const std::uint8_t>(one), 0, 1);
}

void CifsFileOutputStream::write(std::span<const std::uint8_t> b) { write(b, 0, static_cast<int>(b.size())); }

void CifsFileOutputStream::write(std::span<const std::uint8_t> b, int off, int len) {
    writeDirect(b, off, len, 0);
}

bool CifsFileOutputStream::isOpen() const { return file->isOpen(); }

void CifsFileOutputStream::ensureOpen() {
    if (!file->isOpen()) {
        file->open(openFlags, access | kFileWriteData, CifsFile::ATTR_NORMAL, 0);
        if (append) fp = file->length();
    }
}

void CifsFileOutputStream::writeDirect(std::span<const std::uint8_t> b, int off, int len, int flags) {
    if (len <= 0) return;
    if (closed) throw cls::io::IOException("Bad file descriptor");
    cls::io::checkBounds(b.size(), off, len);
    ensureOpen();
    log()->log(4, [&] {
        return "write: fid=" + std::to_string(file->fid) + ",off=" + std::to_string(off) + ",len=" + std::to_string(len);
    });
    if (useNTSmbs && (flags & 1) == 0 && len > writeSize) {
        if (writePipelined(b, off, len)) return;
    }
    writeSequential(b, off, len, flags);
}

bool CifsFileOutputStream::writePipelined(std::span<const std::uint8_t> b, int& off, int& len) {
    ChunksInFlight<CifsCmdWriteAndX, CifsCmdWriteAndXResponse> inFlight(*file);
    std::int64_t issueFp = fp;
    int issueOff = off;
    int toIssue = len;
    const auto issue = [&] {
        const int w = std::min(toIssue, writeSize);
        auto request = std::make_unique<CifsCmdWriteAndX>();
        request->setParam(file->fid, issueFp, toIssue - w, b, issueOff, w);
        inFlight.submit(std::move(request), std::make_unique<CifsCmdWriteAndXResponse>(), w);
        issueFp += w;
        issueOff += w;
        toIssue -= w;
    };
    try {
        while (toIssue > 0 && !inFlight.full()) issue();
        while (!inFlight.empty()) {
            auto& s = inFlight.awaitOldest();
            const std::int64_t count = s.response->count;
            if (count <= 0 || count > s.size) {
                throw CifsException("The server wrote " + std::to_string(count) + " of " + std::to_string(s.size) + " bytes");
            }
            fp += count;
            len -= static_cast<int>(count);
            off += static_cast<int>(count);
            // Less than a chunk: the chunks behind it are written again, one at a time, from
            // where this one ended.
            if (count < s.size) {
                inFlight.drainBehindOldest();
                return false;
            }
            inFlight.pop();
            if (toIssue > 0) issue();
        }
        return true;
    } catch (const DfsReferral&) {
        return false;
    }
}

void CifsFileOutputStream::writeSequential(std::span<const std::uint8_t> b, int off, int len, int flags) {
    if (len <= 0) return;
    do {
        const int w = std::min(len, writeSize);
        std::int64_t count;
        if (useNTSmbs) {
            reqx->setParam(file->fid, fp, len - w, b, off, w);
            if ((flags & 1) != 0) {
                reqx->setParam(file->fid, fp, len, b, off, w);
                reqx->writeMode = 0x8;
            } else {
                reqx->writeMode = 0;
            }
            file->send(*reqx, rspx.get());
            count = rspx->count;
        } else {
            // WRITE carries a 32-bit offset: past 4 GiB it would land at the start of the file.
            if (fp + w > 0xFFFFFFFFLL) {
                throw CifsException("The server cannot write past 4 GiB (offset " + std::to_string(fp) + ")");
            }
            req->setParam(file->fid, fp, len - w, b, off, w);
            file->send(*req, rsp.get());
            count = rsp->count;
        }
        // A reply that claims nothing (or more than sent) would make the loop spin or skip data.
        if (count <= 0 || count > w) {
            throw CifsException("The server wrote " + std::to_string(count) + " of " + std::to_string(w) + " bytes");
        }
        fp += count;
        len -= static_cast<int>(count);
        off += static_cast<int>(count);
    } while (len > 0);
}

void CifsFileOutputStream::close() {
    file->close();
    closed = true;
}

}  // namespace rivorido
