#include "smb/file/CifsRandomAccessFile.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "net/Encdec.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/cmd/CifsCmdReadAndX.hpp"
#include "smb/cmd/CifsCmdReadAndXResponse.hpp"
#include "smb/cmd/CifsCmdWrite.hpp"
#include "smb/cmd/CifsCmdWriteAndX.hpp"
#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"
#include "smb/cmd/CifsCmdWriteResponse.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/file/ChunksInFlight.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsException.hpp"

namespace rivorido {

namespace {

// UTF-16 units of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::vector<char16_t> utf16(std::string_view s) {
    std::vector<char16_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else if (c >= 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xC0) {
            n = 2;
            cp = c & 0x1F;
        }
        bool ok = c < 0x80 || (c >= 0xC0 && c < 0xF8 && i + n <= s.size());
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

void latin1(std::string& out, int b) {
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
    } else {
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

}  // namespace

CifsRandomAccessFile::CifsRandomAccessFile(std::string_view url, std::string_view mode, int shareAccess)
    : CifsRandomAccessFile(std::make_shared<CifsFile>(std::string(url), std::string_view(), nullptr, shareAccess),
                           mode) {}

CifsRandomAccessFile::CifsRandomAccessFile(std::shared_ptr<CifsFile> f, std::string_view mode) : file(std::move(f)) {
    if (mode == "r") {
        // Reading never makes a file appear on the server.
        openFlags = CifsFile::O_RDONLY;
    } else if (mode == "rw") {
        openFlags = CifsFile::O_CREAT | CifsFile::O_RDWR | CifsFile::O_APPEND;
        write_andx_resp = std::make_unique<CifsCmdWriteAndXResponse>();
        options = WRITE_OPTIONS;
        access = 3;
    } else {
        throw cls::IllegalArgumentException("Invalid mode");
    }
    file->open(openFlags, access, CifsFile::ATTR_NORMAL, options);
    const auto trans = file->tree->getSession()->transport();
    const int maxBuffer = trans->server().maxBufferSize - 70;
    readSize_ = std::max(MIN_CHUNK, std::min(trans->rcv_buf_size.load() - 70, maxBuffer));
    writeSize_ = std::max(MIN_CHUNK, std::min(trans->snd_buf_size.load() - 70, maxBuffer));
    fp = 0;
}

CifsRandomAccessFile::~CifsRandomAccessFile() = default;

void CifsRandomAccessFile::reopen() {
    if (!file->isOpen()) file->open(openFlags, access, CifsFile::ATTR_NORMAL, options);
}

int CifsRandomAccessFile::read() {
    if (read(std::span<std::uint8_t>(tmp, 1), 0, 1) < 0) return -1;
    return tmp[0];
}

int CifsRandomAccessFile::read(std::span<std::uint8_t> b) { return read(b, 0, static_cast<int>(b.size())); }

int CifsRandomAccessFile::read(std::span<std::uint8_t> b, int off, int len) {
    if (len <= 0) return 0;
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException();
    const std::int64_t start = fp;
    reopen();
    if (len > readSize_) {
        if (const std::optional<int> done = readInFlight(b, off, len, start)) return *done;
    }
    CifsCmdReadAndXResponse response(b, off);
    int n;
    int r;
    do {
        r = std::min(len, readSize_);
        CifsCmdReadAndX request(file->fid, fp, r, nullptr);
        file->send(request, &response);
        n = response.dataLength;
        if (n <= 0) return fp - start > 0 ? static_cast<int>(fp - start) : -1;
        n = std::min(n, r);
        fp += n;
        len -= n;
        response.off += n;
    } while (len > 0 && n == r);
    return static_cast<int>(fp - start);
}

std::optional<int> CifsRandomAccessFile::readInFlight(std::span<std::uint8_t> b, int& off, int& len,
                                                     std::int64_t start) {
    ChunksInFlight<CifsCmdReadAndX, CifsCmdReadAndXResponse> inFlight(*file);
    std::int64_t issueFp = fp;
    int issueOff = off;
    int toIssue = len;
    const auto issue = [&] {
        const int r = std::min(toIssue, readSize_);
        inFlight.submit(std::make_unique<CifsCmdReadAndX>(file->fid, issueFp, r, nullptr),
                        std::make_unique<CifsCmdReadAndXResponse>(b, issueOff), r);
        issueFp += r;
        issueOff += r;
        toIssue -= r;
    };
    try {
        while (toIssue > 0 && !inFlight.full()) issue();
        while (!inFlight.empty()) {
            auto& slot = inFlight.awaitOldest();
            const int n = std::min(slot.response->dataLength, slot.size);
            // At the end of the file, or after a short answer, the answers behind do not count.
            if (n <= 0 || n < slot.size) {
                inFlight.drainBehindOldest();
                if (n > 0) fp += n;
                return fp - start > 0 ? static_cast<int>(fp - start) : -1;
            }
            fp += n;
            len -= n;
            off += n;
            inFlight.pop();
            if (toIssue > 0) issue();
        }
        return static_cast<int>(fp - start);
    } catch (const DfsReferral&) {
        return std::nullopt;  // one request at a time follows the referral from fp on
    }
}

void CifsRandomAccessFile::readFully(std::span<std::uint8_t> b) { readFully(b, 0, static_cast<int>(b.size())); }

void CifsRandomAccessFile::readFully(std::span<std::uint8_t> b, int off, int len) {
    int n = 0;
    do {
        const int count = read(b, off + n, len - n);
        if (count < 0) throw CifsException("EOF");
        n += count;
    } while (n < len);
}

int CifsRandomAccessFile::skipBytes(int n) {
    if (n <= 0) return 0;
    fp += n;
    return n;
}

void CifsRandomAccessFile::write(int b) {
    tmp[0] = static_cast<std::uint8_t>(b);
    write(std::span<const std::uint8_t>(tmp, 1), 0, 1);
}

void CifsRandomAccessFile::write(std::span<const std::uint8_t> b) { write(b, 0, static_cast<int>(b.size())); }

void CifsRandomAccessFile::write(std::span<const std::uint8_t> b, int off, int len) {
    if (len <= 0) return;
    if (!write_andx_resp) throw CifsException("The file is open for reading only");
    if (off < 0 || static_cast<std::size_t>(off) + static_cast<std::size_t>(len) > b.size())
        throw cls::IndexOutOfBoundsException();
    reopen();
    CifsCmdWriteAndX request;
    while (len > 0) {
        const int w = std::min(len, writeSize_);
        request.setParam(file->fid, fp, len - w, b, off, w);
        file->send(request, write_andx_resp.get());
        const auto count = static_cast<int>(std::min<std::int64_t>(write_andx_resp->count, w));
        // A server that takes nothing would keep this loop going for ever.
        if (count <= 0) throw CifsException("The server wrote nothing at offset " + std::to_string(fp));
        fp += count;
        len -= count;
        off += count;
    }
}

std::int64_t CifsRandomAccessFile::length() { return file->length(); }

void CifsRandomAccessFile::setLength(std::int64_t newLength) {
    if (newLength < 0 || newLength > 0xFFFFFFFFLL)
        throw CifsException("Cannot set a length of " + std::to_string(newLength) + " bytes");
    reopen();
    CifsCmdWriteResponse response;
    CifsCmdWrite request(file->fid, newLength, 0, std::span<const std::uint8_t>(tmp, 0), 0, 0);
    file->send(request, &response);
}

void CifsRandomAccessFile::close() { file->close(); }

void CifsRandomAccessFile::readExactly(int n) { readFully(std::span<std::uint8_t>(tmp, 8), 0, n); }

bool CifsRandomAccessFile::readBoolean() { return readByte() != 0; }

std::int8_t CifsRandomAccessFile::readByte() {
    readExactly(1);
    return static_cast<std::int8_t>(tmp[0]);
}

int CifsRandomAccessFile::readUnsignedByte() {
    readExactly(1);
    return tmp[0];
}

std::int16_t CifsRandomAccessFile::readShort() { return static_cast<std::int16_t>(readUnsignedShort()); }

int CifsRandomAccessFile::readUnsignedShort() {
    readExactly(2);
    return util::Encdec::dec_uint16be(tmp, 0) & 0xFFFF;
}

char16_t CifsRandomAccessFile::readChar() { return static_cast<char16_t>(readUnsignedShort()); }

std::int32_t CifsRandomAccessFile::readInt() {
    readExactly(4);
    return static_cast<std::int32_t>(util::Encdec::dec_uint32be(tmp, 0));
}

std::int64_t CifsRandomAccessFile::readLong() {
    readExactly(8);
    return util::Encdec::dec_uint64be(tmp, 0);
}

float CifsRandomAccessFile::readFloat() { return std::bit_cast<float>(static_cast<std::uint32_t>(readInt())); }

double CifsRandomAccessFile::readDouble() { return std::bit_cast<double>(static_cast<std::uint64_t>(readLong())); }

std::optional<std::string> CifsRandomAccessFile::readLine() {
    std::string line;
    bool any = false;
    for (;;) {
        const int c = read();
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            const std::int64_t cur = fp;
            if (read() != '\n') fp = cur;
            break;
        }
        latin1(line, c);
    }
    if (!any) return std::nullopt;
    return line;
}

std::string CifsRandomAccessFile::readUTF() {
    const int size = readUnsignedShort();
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    readFully(b, 0, size);
    try {
        return util::Encdec::dec_utf8(b, 0, size);
    } catch (const cls::io::IOException& ioe) {
        throw CifsException("", ioe.clone());
    }
}

void CifsRandomAccessFile::writeBoolean(bool v) { write(v ? 1 : 0); }

void CifsRandomAccessFile::writeByte(int v) { write(v); }

void CifsRandomAccessFile::writeShort(int v) {
    util::Encdec::enc_uint16be(static_cast<std::uint16_t>(v), tmp, 0);
    write(std::span<const std::uint8_t>(tmp, 2), 0, 2);
}

void CifsRandomAccessFile::writeChar(int v) { writeShort(v); }

void CifsRandomAccessFile::writeInt(std::int32_t v) {
    util::Encdec::enc_uint32be(static_cast<std::uint32_t>(v), tmp, 0);
    write(std::span<const std::uint8_t>(tmp, 4), 0, 4);
}

void CifsRandomAccessFile::writeLong(std::int64_t v) {
    util::Encdec::enc_uint64be(v, tmp, 0);
    write(std::span<const std::uint8_t>(tmp, 8), 0, 8);
}

void CifsRandomAccessFile::writeFloat(float v) { writeInt(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v))); }

void CifsRandomAccessFile::writeDouble(double v) {
    writeLong(static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v)));
}

void CifsRandomAccessFile::writeBytes(std::string_view s) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

void CifsRandomAccessFile::writeChars(std::string_view s) {
    const std::vector<char16_t> units = utf16(s);
    std::vector<std::uint8_t> b;
    b.reserve(units.size() * 2);
    for (const char16_t u : units) {
        b.push_back(static_cast<std::uint8_t>(u >> 8));
        b.push_back(static_cast<std::uint8_t>(u));
    }
    write(b);
}

void CifsRandomAccessFile::writeUTF(std::string_view s) {
    // A cut size would make the reader take the wrong bytes.
    if (s.size() > 0xFFFF) throw CifsException("encoded string too long: " + std::to_string(s.size()) + " bytes");
    std::vector<std::uint8_t> b(s.size() + 2);
    util::Encdec::enc_uint16be(static_cast<std::uint16_t>(s.size()), b, 0);
    std::copy(s.begin(), s.end(), b.begin() + 2);
    write(b);
}

}  // namespace rivorido
