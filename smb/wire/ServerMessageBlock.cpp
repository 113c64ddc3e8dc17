#include "smb/wire/ServerMessageBlock.hpp"

#include <algorithm>
#include <array>

#include "net/Encdec.hpp"
#include "net/Hexdump.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/status/CifsException.hpp"

namespace rivorido {

using util::Encdec;
using util::Hexdump;
using util::LogStream;

namespace {

constexpr std::array<std::uint8_t, 24> kHeaderTemplate = {0xFF, 'S', 'M', 'B', 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0,    0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0};

std::string str(bool b) { return b ? "true" : "false"; }

}  // namespace

ServerMessageBlock::ServerMessageBlock() : pid(PID()) {}

ServerMessageBlock::~ServerMessageBlock() = default;

const std::shared_ptr<LogStream>& ServerMessageBlock::log() {
    static const std::shared_ptr<LogStream> instance = LogStream::getInstance();
    return instance;
}

const char* ServerMessageBlock::commandName(int command) {
    switch (command & 0xFF) {
        case SMB_COM_CREATE_DIRECTORY: return "SMB_COM_CREATE_DIRECTORY";
        case SMB_COM_DELETE_DIRECTORY: return "SMB_COM_DELETE_DIRECTORY";
        case SMB_COM_CLOSE: return "SMB_COM_CLOSE";
        case SMB_COM_DELETE: return "SMB_COM_DELETE";
        case SMB_COM_RENAME: return "SMB_COM_RENAME";
        case SMB_COM_QUERY_INFORMATION: return "SMB_COM_QUERY_INFORMATION";
        case SMB_COM_CHECK_DIRECTORY: return "SMB_COM_CHECK_DIRECTORY";
        case SMB_COM_TRANSACTION: return "SMB_COM_TRANSACTION";
        case SMB_COM_TRANSACTION_SECONDARY: return "SMB_COM_TRANSACTION_SECONDARY";
        case SMB_COM_MOVE: return "SMB_COM_MOVE";
        case SMB_COM_ECHO: return "SMB_COM_ECHO";
        case SMB_COM_OPEN_ANDX: return "SMB_COM_OPEN_ANDX";
        case SMB_COM_READ_ANDX: return "SMB_COM_READ_ANDX";
        case SMB_COM_WRITE_ANDX: return "SMB_COM_WRITE_ANDX";
        case SMB_COM_TRANSACTION2: return "SMB_COM_TRANSACTION2";
        case SMB_COM_FIND_CLOSE2: return "SMB_COM_FIND_CLOSE2";
        case SMB_COM_TREE_DISCONNECT: return "SMB_COM_TREE_DISCONNECT";
        case SMB_COM_NEGOTIATE: return "SMB_COM_NEGOTIATE";
        case SMB_COM_SESSION_SETUP_ANDX: return "SMB_COM_SESSION_SETUP_ANDX";
        case SMB_COM_LOGOFF_ANDX: return "SMB_COM_LOGOFF_ANDX";
        case SMB_COM_TREE_CONNECT_ANDX: return "SMB_COM_TREE_CONNECT_ANDX";
        case SMB_COM_NT_TRANSACT: return "SMB_COM_NT_TRANSACT";
        case SMB_COM_NT_TRANSACT_SECONDARY: return "SMB_COM_NT_TRANSACT_SECONDARY";
        case SMB_COM_NT_CREATE_ANDX: return "SMB_COM_NT_CREATE_ANDX";
        default: return "UNKNOWN";  // SMB_COM_WRITE included
    }
}

// ---------------------------------------------------------------------------------------------
// Integers and times

void ServerMessageBlock::malformed(const std::string& detail) {
    throw cls::io::IOException("Malformed SMB message: " + detail);
}

void ServerMessageBlock::requireInside(CBytes src, int index, std::int64_t count, const char* what) {
    const auto size = static_cast<std::int64_t>(src.size());
    if (index < 0 || count < 0 || index + count > size) {
        malformed(std::string(what) + " of " + std::to_string(count) + " bytes at " + std::to_string(index) +
                  " passes the message end " + std::to_string(size));
    }
}

void ServerMessageBlock::putByte(int val, Bytes dst, int dstIndex) {
    if (dstIndex < 0 || static_cast<std::size_t>(dstIndex) >= dst.size()) {
        throw cls::IndexOutOfBoundsException("index " + std::to_string(dstIndex) + " of " +
                                              std::to_string(dst.size()));
    }
    dst[static_cast<std::size_t>(dstIndex)] = static_cast<std::uint8_t>(val);
}

void ServerMessageBlock::writeInt2(std::int64_t val, Bytes dst, int dstIndex) {
    Encdec::enc_uint16le(static_cast<int>(val & 0xFFFF), dst, dstIndex);
}

void ServerMessageBlock::writeInt4(std::int64_t val, Bytes dst, int dstIndex) {
    Encdec::enc_uint32le(val, dst, dstIndex);
}

void ServerMessageBlock::writeInt8(std::int64_t val, Bytes dst, int dstIndex) {
    Encdec::enc_uint64le(val, dst, dstIndex);
}

int ServerMessageBlock::readByte(CBytes src, int srcIndex) {
    requireInside(src, srcIndex, 1, "byte");
    return src[static_cast<std::size_t>(srcIndex)];
}

int ServerMessageBlock::readInt2(CBytes src, int srcIndex) {
    requireInside(src, srcIndex, 2, "16-bit value");
    return static_cast<std::uint16_t>(Encdec::dec_uint16le(src, srcIndex));
}

int ServerMessageBlock::readInt4(CBytes src, int srcIndex) {
    requireInside(src, srcIndex, 4, "32-bit value");
    return Encdec::dec_uint32le(src, srcIndex);
}

std::int64_t ServerMessageBlock::readInt8(CBytes src, int srcIndex) {
    requireInside(src, srcIndex, 8, "64-bit value");
    return Encdec::dec_uint64le(src, srcIndex);
}

std::int64_t ServerMessageBlock::readTime(CBytes src, int srcIndex) {
    return readInt8(src, srcIndex) / 10000 - MILLISECONDS_BETWEEN_1970_AND_1601;
}

void ServerMessageBlock::writeTime(std::int64_t t, Bytes dst, int dstIndex) {
    if (t != 0) t = (t + MILLISECONDS_BETWEEN_1970_AND_1601) * 10000;
    writeInt8(t, dst, dstIndex);
}

std::int64_t ServerMessageBlock::readUTime(CBytes src, int srcIndex) {
    return static_cast<std::int64_t>(readInt4(src, srcIndex)) * 1000;
}

void ServerMessageBlock::writeUTime(std::int64_t t, Bytes dst, int dstIndex) {
    if (t == 0 || t == -1) {
        writeInt4(0xFFFFFFFF, dst, dstIndex);
        return;
    }
    const TimeZone& tz = TZ();
    {
        std::lock_guard<std::mutex> guard(tz.lock());
        const bool nowInDst = tz.inDaylightTime(cls::System::currentTimeMillis());
        const bool tInDst = tz.inDaylightTime(t);
        if (nowInDst && !tInDst) {
            t -= 3600000;
        } else if (!nowInDst && tInDst) {
            t += 3600000;
        }
    }
    writeInt4(t / 1000, dst, dstIndex);
}

// ---------------------------------------------------------------------------------------------
// Strings

int ServerMessageBlock::writeString(std::string_view s, Bytes dst, int dstIndex) const {
    return writeString(s, dst, dstIndex, useUnicode);
}

int ServerMessageBlock::writeString(std::string_view s, Bytes dst, int dstIndex, bool unicode) const {
    const int start = dstIndex;
    if (unicode) {
        if (((dstIndex - headerStart) & 1) != 0) putByte(0, dst, dstIndex++);
        dstIndex += Encdec::enc_ucs2le(s, dst, dstIndex);
        Encdec::enc_uint16le(0, dst, dstIndex);
        dstIndex += 2;
        return dstIndex - start;
    }
    try {
        dstIndex += Encdec::enc_oem(s, OEM_ENCODING(), dst, dstIndex);
    } catch (const cls::io::UnsupportedEncodingException& e) {
        if (LogStream::enabled(2)) e.printStackTrace(*log());
        return dstIndex - start;
    }
    putByte(0, dst, dstIndex++);
    return dstIndex - start;
}

void ServerMessageBlock::stringNotTerminated(CBytes src, int start, int maxLen, bool pastMessage) const {
    if (LogStream::enabled(1)) {
        int n = maxLen < 128 ? maxLen + 8 : 128;
        const int available = start >= 0 && static_cast<std::size_t>(start) < src.size()
                                  ? static_cast<int>(src.size()) - start
                                  : 0;
        n = std::min(n, available);
        if (n > 0) Hexdump::hexdump(cls::System::err(), src, start, n);
    }
    if (pastMessage) throw cls::io::IOException("zero termination not found");
    throw cls::RuntimeException("zero termination not found");
}

std::string ServerMessageBlock::readString(CBytes src, int srcIndex) const {
    return readString(src, srcIndex, 256, useUnicode);
}

std::string ServerMessageBlock::readString(CBytes src, int srcIndex, int maxLen, bool unicode) const {
    const int end = static_cast<int>(src.size());
    if (srcIndex < 0) malformed("string at " + std::to_string(srcIndex));
    try {
        if (unicode) {
            if (((srcIndex - headerStart) & 1) != 0) ++srcIndex;
            int len = 0;
            for (;;) {
                if (srcIndex + len + 1 >= end) stringNotTerminated(src, srcIndex, maxLen, true);
                if (src[static_cast<std::size_t>(srcIndex + len)] == 0 &&
                    src[static_cast<std::size_t>(srcIndex + len + 1)] == 0) {
                    break;
                }
                len += 2;
                if (len > maxLen) stringNotTerminated(src, srcIndex, maxLen, false);
            }
            return Encdec::dec_ucs2le(src, srcIndex, srcIndex + len);
        }
        int len = 0;
        for (;;) {
            if (srcIndex + len >= end) stringNotTerminated(src, srcIndex, maxLen, true);
            if (src[static_cast<std::size_t>(srcIndex + len)] == 0) break;
            ++len;
            if (len > maxLen) stringNotTerminated(src, srcIndex, maxLen, false);
        }
        return Encdec::dec_oem(src, srcIndex, srcIndex + len, OEM_ENCODING());
    } catch (const cls::io::UnsupportedEncodingException& e) {
        if (LogStream::enabled(2)) e.printStackTrace(*log());
        return {};
    }
}

std::string ServerMessageBlock::readString(CBytes src, int srcIndex, int srcEnd, int maxLen, bool unicode) const {
    // The caller's end never lets the scan leave the message.
    const int end = std::min(srcEnd, static_cast<int>(src.size()));
    if (srcIndex < 0) malformed("string at " + std::to_string(srcIndex));
    try {
        if (unicode) {
            if (((srcIndex - headerStart) & 1) != 0) ++srcIndex;
            if (srcIndex >= end) return {};
            int len = 0;
            while (srcIndex + len + 1 < end) {
                if (src[static_cast<std::size_t>(srcIndex + len)] == 0 &&
                    src[static_cast<std::size_t>(srcIndex + len + 1)] == 0) {
                    break;
                }
                len += 2;
                if (len > maxLen + 2) stringNotTerminated(src, srcIndex, maxLen, false);
            }
            return Encdec::dec_ucs2le(src, srcIndex, end);  // stops at the terminator, if any
        }
        if (srcIndex >= end) return {};
        int len = 0;
        while (srcIndex + len < end) {
            if (src[static_cast<std::size_t>(srcIndex + len)] == 0) break;
            ++len;
            if (len > maxLen + 1) stringNotTerminated(src, srcIndex, maxLen, false);
        }
        return Encdec::dec_oem(src, srcIndex, srcIndex + len, OEM_ENCODING());
    } catch (const cls::io::UnsupportedEncodingException& e) {
        if (LogStream::enabled(2)) e.printStackTrace(*log());
        return {};
    }
}

int ServerMessageBlock::stringWireLength(std::string_view s, int offset) const {
    if (useUnicode) {
        int len = Encdec::ucs2le_units(s) * 2 + 2;
        if ((offset & 1) != 0) ++len;
        return len;
    }
    try {
        return Encdec::oem_length(s, OEM_ENCODING()) + 1;
    } catch (const cls::io::UnsupportedEncodingException& e) {
        if (LogStream::enabled(2)) e.printStackTrace(*log());
        return 1;
    }
}

int ServerMessageBlock::readStringLength(CBytes src, int srcIndex, int max) const {
    const int end = static_cast<int>(src.size());
    if (srcIndex < 0) malformed("string at " + std::to_string(srcIndex));
    int len = 0;
    for (;;) {
        if (srcIndex + len >= end) throw cls::io::IOException("zero termination not found: " + toString());
        if (src[static_cast<std::size_t>(srcIndex + len)] == 0) break;
        if (++len > max + 1) throw cls::RuntimeException("zero termination not found: " + toString());
    }
    return len;
}

// ---------------------------------------------------------------------------------------------
// Messages

void ServerMessageBlock::reset() {
    flags = FLAGS_PATH_NAMES_CASELESS | FLAGS_PATH_NAMES_CANONICALIZED;
    flags2 = 0;
    errorCode = 0;
    received = false;
    digest.reset();
}

int ServerMessageBlock::writeHeaderWireFormat(Bytes dst, int dstIndex) {
    if (dstIndex < 0 || static_cast<std::size_t>(dstIndex) + HEADER_LENGTH > dst.size()) {
        throw cls::IndexOutOfBoundsException("header at " + std::to_string(dstIndex));
    }
    std::copy(kHeaderTemplate.begin(), kHeaderTemplate.end(), dst.begin() + dstIndex);
    putByte(command, dst, dstIndex + CMD_OFFSET);
    putByte(flags, dst, dstIndex + FLAGS_OFFSET);
    writeInt2(flags2, dst, dstIndex + FLAGS_OFFSET + 1);
    writeInt2(tid, dst, dstIndex + TID_OFFSET);
    writeInt2(pid, dst, dstIndex + TID_OFFSET + 2);
    writeInt2(uid, dst, dstIndex + TID_OFFSET + 4);
    writeInt2(mid, dst, dstIndex + TID_OFFSET + 6);
    return HEADER_LENGTH;
}

int ServerMessageBlock::readHeaderWireFormat(CBytes src, int srcIndex) {
    requireInside(src, srcIndex, HEADER_LENGTH, "header");
    command = src[static_cast<std::size_t>(srcIndex + CMD_OFFSET)];
    errorCode = readInt4(src, srcIndex + ERROR_CODE_OFFSET);
    flags = src[static_cast<std::size_t>(srcIndex + FLAGS_OFFSET)];
    flags2 = readInt2(src, srcIndex + FLAGS_OFFSET + 1);
    tid = readInt2(src, srcIndex + TID_OFFSET);
    pid = readInt2(src, srcIndex + TID_OFFSET + 2);
    uid = readInt2(src, srcIndex + TID_OFFSET + 4);
    mid = readInt2(src, srcIndex + TID_OFFSET + 6);
    return HEADER_LENGTH;
}

int ServerMessageBlock::writeBodyWireFormat(Bytes dst, int dstIndex) {
    const int start = dstIndex;
    const int n = writeParameterWordsWireFormat(dst, dstIndex + 1);
    wordCount = n / 2;
    putByte(wordCount, dst, dstIndex);
    dstIndex += 1 + wordCount * 2;
    byteCount = writeBytesWireFormat(dst, dstIndex + 2);
    writeInt2(byteCount, dst, dstIndex);
    dstIndex += 2 + byteCount;
    return dstIndex - start;
}

int ServerMessageBlock::readBodyWireFormat(CBytes src, int srcIndex) {
    const int start = srcIndex;
    wordCount = readByte(src, srcIndex++);
    // The parameter words and the byte count must both be inside the message.
    requireInside(src, srcIndex, wordCount * 2 + 2, "parameter words");
    if (wordCount != 0) {
        const int n = readParameterWordsWireFormat(src, srcIndex);
        if (n != wordCount * 2 && LogStream::enabled(5)) {
            log()->println("wordCount * 2=" + std::to_string(wordCount * 2) +
                           " but readParameterWordsWireFormat returned " + std::to_string(n));
        }
        srcIndex += wordCount * 2;
    }
    byteCount = readInt2(src, srcIndex);
    srcIndex += 2;
    requireInside(src, srcIndex, byteCount, "bytes");
    if (byteCount != 0) {
        const int n = readBytesWireFormat(src, srcIndex);
        if (n != byteCount && LogStream::enabled(5)) {
            log()->println("byteCount=" + std::to_string(byteCount) + " but readBytesWireFormat returned " +
                           std::to_string(n));
        }
        srcIndex += byteCount;
    }
    return srcIndex - start;
}

void ServerMessageBlock::signIfNeeded(Bytes dst) {
    if (digest) digest->sign(dst, headerStart, length, *this, response);
}

int ServerMessageBlock::encode(Bytes dst, int dstIndex) {
    headerStart = dstIndex;
    dstIndex += writeHeaderWireFormat(dst, dstIndex);
    dstIndex += writeBodyWireFormat(dst, dstIndex);
    length = dstIndex - headerStart;
    signIfNeeded(dst);
    return length;
}

int ServerMessageBlock::decode(CBytes src, int srcIndex) {
    headerStart = srcIndex;
    srcIndex += readHeaderWireFormat(src, srcIndex);
    srcIndex += readBodyWireFormat(src, srcIndex);
    length = srcIndex - headerStart;
    return length;
}

bool ServerMessageBlock::equals(const util::Request* other) const noexcept {
    const auto* msg = dynamic_cast<const ServerMessageBlock*>(other);
    return msg != nullptr && msg->mid == mid;
}

std::string ServerMessageBlock::toString() const {
    const std::string c = commandName(command);
    const std::string status = errorCode == 0 ? "0" : CifsException::getMessageByCode(errorCode);
    return "command=" + c + ",received=" + str(received) + ",errorCode=" + status + ",flags=0x" +
           Hexdump::toHexString(flags & 0xFF, 4) + ",flags2=0x" + Hexdump::toHexString(flags2, 4) +
           ",signSeq=" + std::to_string(signSeq) + ",tid=" + std::to_string(tid) + ",pid=" + std::to_string(pid) +
           ",uid=" + std::to_string(uid) + ",mid=" + std::to_string(mid) + ",wordCount=" + std::to_string(wordCount) +
           ",byteCount=" + std::to_string(byteCount);
}

}  // namespace rivorido
