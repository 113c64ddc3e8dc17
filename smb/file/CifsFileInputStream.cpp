#include "smb/file/CifsFileInputStream.hpp"

#include <algorithm>
#include <chrono>

#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "smb/cmd/CifsCmdReadAndX.hpp"
#include "smb/cmd/CifsCmdReadAndXResponse.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/dfs/DfsReferral.hpp"
#include "smb/file/ChunksInFlight.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/status/TransportException.hpp"

namespace rivorido {

namespace {

const std::shared_ptr<util::LogStream>& log() {
    static const std::shared_ptr<util::LogStream> instance = util::LogStream::getInstance();
    return instance;
}

constexpr std::uint32_t kPipeBroken = 0xC000014Bu;

// Requests kept in flight between calls whose answers are still unread this close to their
// deadline are asked again: after a long pause they would time out with the answer waiting,
// and a reader whose time runs out inside an answer abandons the connection.
util::Pending::Clock::duration aheadMargin() {
    const int timeout = CifsFile::getResponseTimeout();
    if (timeout <= 0) return {};  // no deadline
    return std::min<util::Pending::Clock::duration>(std::chrono::milliseconds(500),
                                                    std::chrono::milliseconds(timeout) / 4);
}

}  // namespace

CifsFileInputStream::CifsFileInputStream(std::string_view url)
    : CifsFileInputStream(std::make_shared<CifsFile>(url)) {}

CifsFileInputStream::CifsFileInputStream(std::shared_ptr<CifsFile> f) : CifsFileInputStream(std::move(f), CifsFile::O_RDONLY) {}

CifsFileInputStream::CifsFileInputStream(std::shared_ptr<CifsFile> f, int flags)
    : file(std::move(f)), openFlags(flags & 0xFFFF), access(static_cast<int>(static_cast<unsigned>(flags) >> 16)), tmp(1) {
    if (file->getType() != CifsFile::TYPE_NAMED_PIPE) {
        file->open(flags, access, CifsFile::ATTR_NORMAL, 0);
        openFlags &= ~(CifsFile::O_CREAT | CifsFile::O_TRUNC);
    } else {
        file->connect0();
    }
    const auto trans = file->tree->getSession()->transport();
    readSize = std::min(trans->rcv_buf_size.load() - 70, trans->server().maxBufferSize - 70);
}

int CifsFileInputStream::read() {
    if (read(std::span<std::uint8_t>(tmp), 0, 1) == -1) return -1;
    return tmp[0] & 0xFF;
}

int CifsFileInputStream::read(std::span<std::uint8_t> b) { return read(b, 0, static_cast<int>(b.size())); }

int CifsFileInputStream::read(std::span<std::uint8_t> b, int off, int len) { return readDirect(b, off, len); }

int CifsFileInputStream::readDirect(std::span<std::uint8_t> b, int off, int len) {
    if (len <= 0) return 0;
    if (closed) throw cls::io::IOException("Bad file descriptor");
    cls::io::checkBounds(b.size(), off, len);
    const std::int64_t start = fp;

    // A no-op while open; re-opens (without creating or truncating) after a reconnect.
    file->open(openFlags, access, CifsFile::ATTR_NORMAL, 0);
    log()->log(4, [&] {
        return "read: fid=" + std::to_string(file->fid) + ",off=" + std::to_string(off) + ",len=" + std::to_string(len);
    });

    if (file->type != CifsFile::TYPE_NAMED_PIPE) {
        if (const std::optional<int> done = readPipelined(b, off, len, start)) return *done;
    }
    return readSequential(b, off, len, start);
}

std::optional<int> CifsFileInputStream::readPipelined(std::span<std::uint8_t> b, int& off, int& len,
                                                      std::int64_t start) {
    // Only a call that goes on from where the last one ended, asking as much, has the next
    // calls asked for ahead: any other pattern would pay for requests nobody reads.
    const bool inRun = fp == aheadFp && len == aheadLen;
    const int callLen = len;
    const std::int64_t callEnd = fp + len;
    aheadLen = 0;  // no run unless this call ends whole
    if (ahead && !ahead->empty() &&
        (!inRun || file->fid != aheadFid || file->tree->tree_num.load() != aheadTreeNum ||
         ahead->overdue(aheadMargin()))) {
        dropAhead();
    }
    if (!ahead || ahead->empty()) {
        ahead = std::make_unique<InFlight>(*file);  // the window of the transport in use now
        issueFp = fp;
        issueLeft = len;
        aheadFid = file->fid;
        aheadTreeNum = file->tree->tree_num.load();
    }
    InFlight& inFlight = *ahead;
    const auto issue = [&] {
        const int r = std::min(issueLeft, readSize);
        log()->log(4, [&] {
            return "read: len=" + std::to_string(issueLeft) + ",r=" + std::to_string(r) + ",fp=" + std::to_string(issueFp);
        });
        std::unique_ptr<std::uint8_t[]> buffer;
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        } else {
            buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(readSize));
        }
        auto response = std::make_unique<CifsCmdReadAndXResponse>(std::span<std::uint8_t>(buffer.get(), r), 0);
        inFlight.submit(std::make_unique<CifsCmdReadAndX>(file->fid, issueFp, r, nullptr), std::move(response), r,
                        std::move(buffer));
        issueFp += r;
        issueLeft -= r;
    };
    bool aheadFailed = false;
    const auto fill = [&] {
        while (!inFlight.full()) {
            if (issueFp < callEnd) {
                issue();
                continue;
            }
            // The next call, when it starts inside the file as opened.
            if (issueLeft == 0 && (!inRun || file->openLength < 0 || issueFp >= file->openLength)) return;
            if (issueLeft == 0) issueLeft = callLen;
            // A request asked ahead that cannot be sent does not fail this call: the call that
            // needs it asks again.
            if (aheadFailed) return;
            try {
                issue();
            } catch (const cls::io::IOException&) {
                aheadFailed = true;
                return;
            }
        }
    };
    try {
        fill();
        while (len > 0) {
            auto& s = inFlight.awaitOldest();
            const int n = s.response->dataLength;
            if (n > s.size) {
                throw cls::io::IOException("READ_ANDX answered " + std::to_string(n) + " bytes for " + std::to_string(s.size));
            }
            if (n <= 0) {
                // Past the end of the file the answers behind carry nothing.
                dropAhead();
                return fp - start > 0 ? static_cast<int>(fp - start) : -1;
            }
            std::copy_n(s.buffer.get(), n, b.begin() + off);
            fp += n;
            len -= n;
            off += n;
            // A short answer ends the call, as one request at a time would.
            if (n < s.size) {
                dropAhead();
                return static_cast<int>(fp - start);
            }
            spare.push_back(std::move(s.buffer));
            inFlight.pop();
            fill();
        }
        aheadFp = fp;
        aheadLen = callLen;
        return static_cast<int>(fp - start);
    } catch (const DfsReferral&) {
        ahead.reset();
        return std::nullopt;  // sequential sends follow the referral from fp on
    } catch (const CifsException& se) {
        // A failed call counts nothing: the answers that came before the failure (asked ahead,
        // maybe) are not passed over by the next call.
        fp = start;
        ahead.reset();
        seToIoe(se);
    } catch (...) {
        fp = start;
        ahead.reset();
        throw;
    }
}

void CifsFileInputStream::dropAhead() {
    if (ahead) ahead->drain(aheadMargin());
    ahead.reset();
}

int CifsFileInputStream::readSequential(std::span<std::uint8_t> b, int off, int len, std::int64_t start) {
    const bool pipe = file->type == CifsFile::TYPE_NAMED_PIPE;
    CifsCmdReadAndXResponse response(b, off);
    int r;
    int n;
    do {
        r = std::min(len, readSize);
        log()->log(4, [&] {
            return "read: len=" + std::to_string(len) + ",r=" + std::to_string(r) + ",fp=" + std::to_string(fp);
        });
        try {
            CifsCmdReadAndX request(file->fid, fp, r, nullptr);
            if (pipe) request.minCount = request.maxCount = request.remaining = 1024;
            file->send(request, &response);
        } catch (const CifsException& se) {
            if (pipe && static_cast<std::uint32_t>(se.getNtStatus()) == kPipeBroken) return -1;
            seToIoe(se);
        }
        n = response.dataLength;
        if (n <= 0) return fp - start > 0 ? static_cast<int>(fp - start) : -1;
        // The engine checked the data against the room left after off; a reply longer than
        // asked must still not count as more than that.
        if (n > r) throw cls::io::IOException("READ_ANDX answered " + std::to_string(n) + " bytes for " + std::to_string(r));
        fp += n;
        len -= n;
        response.off += n;
    } while (len > 0 && n == r);
    return static_cast<int>(fp - start);
}

int CifsFileInputStream::available() { return 0; }

std::int64_t CifsFileInputStream::skip(std::int64_t n) {
    if (n > 0) {
        fp += n;
        return n;
    }
    return 0;
}

CifsFileInputStream::~CifsFileInputStream() {
    try {
        dropAhead();
    } catch (...) {
    }
}

void CifsFileInputStream::close() {
    dropAhead();
    try {
        file->close();
        closed = true;
    } catch (const CifsException& se) {
        seToIoe(se);
    }
}

void CifsFileInputStream::seToIoe(const CifsException& se) const {
    if (dynamic_cast<const CifsTimeOutException*>(&se) != nullptr) se.raise();
    const cls::Throwable* cause = se.getRootCause().get();
    // The socket's read time-out (the response time-out less 100 ms) is the same wait for a
    // reply: the caller sees the time-out either way.
    if (dynamic_cast<const brivex::net::SocketTimeoutException*>(cause) != nullptr) {
        throw CifsTimeOutException(se.getMessage().value_or("Read timed out"));
    }
    if (const auto* te = dynamic_cast<const util::TransportException*>(cause)) {
        const cls::Throwable* inner = te->getRootCause().get();
        if (dynamic_cast<const cls::InterruptedException*>(inner) != nullptr) {
            throw cls::io::InterruptedIOException(inner->getMessage(), te->getRootCause());
        }
        te->raise();
    }
    if (dynamic_cast<const cls::InterruptedException*>(cause) != nullptr) {
        throw cls::io::InterruptedIOException(cause->getMessage(), se.getRootCause());
    }
    se.raise();
    __builtin_unreachable();
}

}  // namespace rivorido
