#pragma once
// Base of every SMB1 request and response: the 32-byte header, the word-count and byte-count
// framing, and the string, integer and time encodings. Subclasses only write and read their
// parameter words and their bytes.
//
// Messages are encoded into a writable span at a caller-given index (the transport uses 4,
// behind its length prefix). They are decoded from a span that ends where the received message
// ends: every read is checked against that end, and a count, offset or string that reaches past
// it is a cls::io::IOException ("Malformed SMB message: ..."), which the transport answers by
// dropping the connection. Multi-byte values are little-endian.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "smb/wire/SmbConstants.hpp"
#include "smb/conn/Request.hpp"
#include "smb/conn/Response.hpp"

namespace rivorido {

namespace util {
class LogStream;
}

class NtlmPasswordAuthentication;
class ServerMessageBlock;

// What message encoding needs of the signing digest: sign the encoded message in place. The
// digest of the signing code implements it.
class MessageSigner {
public:
    virtual ~MessageSigner() = default;
    // data[offset, offset + length) is the encoded request; `response`, when given, is told the
    // sequence number its answer will carry.
    virtual void sign(std::span<std::uint8_t> data, int offset, int length, ServerMessageBlock& request,
                      ServerMessageBlock* response) = 0;
};

class ServerMessageBlock : public util::Response, public util::Request, public CifsCmdConstants {
public:
    using Bytes = std::span<std::uint8_t>;
    using CBytes = std::span<const std::uint8_t>;

    static constexpr int SMB_COM_CREATE_DIRECTORY = 0x00;
    static constexpr int SMB_COM_DELETE_DIRECTORY = 0x01;
    static constexpr int SMB_COM_CLOSE = 0x04;
    static constexpr int SMB_COM_DELETE = 0x06;
    static constexpr int SMB_COM_RENAME = 0x07;
    static constexpr int SMB_COM_QUERY_INFORMATION = 0x08;
    static constexpr int SMB_COM_WRITE = 0x0B;
    static constexpr int SMB_COM_CHECK_DIRECTORY = 0x10;
    static constexpr int SMB_COM_TRANSACTION = 0x25;
    static constexpr int SMB_COM_TRANSACTION_SECONDARY = 0x26;
    static constexpr int SMB_COM_MOVE = 0x2A;
    static constexpr int SMB_COM_ECHO = 0x2B;
    static constexpr int SMB_COM_OPEN_ANDX = 0x2D;
    static constexpr int SMB_COM_READ_ANDX = 0x2E;
    static constexpr int SMB_COM_WRITE_ANDX = 0x2F;
    static constexpr int SMB_COM_TRANSACTION2 = 0x32;
    // Continuation of a TRANSACTION2 request that needs more than one message.
    static constexpr int SMB_COM_TRANSACTION2_SECONDARY = 0x33;
    static constexpr int SMB_COM_FIND_CLOSE2 = 0x34;
    static constexpr int SMB_COM_TREE_DISCONNECT = 0x71;
    static constexpr int SMB_COM_NEGOTIATE = 0x72;
    static constexpr int SMB_COM_SESSION_SETUP_ANDX = 0x73;
    static constexpr int SMB_COM_LOGOFF_ANDX = 0x74;
    static constexpr int SMB_COM_TREE_CONNECT_ANDX = 0x75;
    static constexpr int SMB_COM_NT_TRANSACT = 0xA0;
    static constexpr int SMB_COM_NT_TRANSACT_SECONDARY = 0xA1;
    static constexpr int SMB_COM_NT_CREATE_ANDX = 0xA2;

    ~ServerMessageBlock() override;

    // The name descriptions print for a command code; "UNKNOWN" for codes without one.
    static const char* commandName(int command);

    // Little-endian integers. Writes that do not fit raise cls::IndexOutOfBoundsException;
    // reads past the end of `src` raise the malformed-message failure.
    static void putByte(int val, Bytes dst, int dstIndex);
    static void writeInt2(std::int64_t val, Bytes dst, int dstIndex);
    static void writeInt4(std::int64_t val, Bytes dst, int dstIndex);
    static void writeInt8(std::int64_t val, Bytes dst, int dstIndex);
    // Unsigned 16 bits.
    static int readInt2(CBytes src, int srcIndex);
    // Signed 32 bits.
    static int readInt4(CBytes src, int srcIndex);
    static std::int64_t readInt8(CBytes src, int srcIndex);
    static int readByte(CBytes src, int srcIndex);

    // FILETIME (100 ns since 1601) <-> milliseconds since 1970; 0 is written as 0.
    static std::int64_t readTime(CBytes src, int srcIndex);
    static void writeTime(std::int64_t t, Bytes dst, int dstIndex);
    // 32-bit seconds since 1970 <-> milliseconds. 0 and -1 are written as 0xFFFFFFFF; other
    // times are corrected for daylight saving time against the current moment first.
    static std::int64_t readUTime(CBytes src, int srcIndex);
    static void writeUTime(std::int64_t t, Bytes dst, int dstIndex);

    // Requires src[index, index + count) to lie inside the message; the failure names `what`.
    static void requireInside(CBytes src, int index, std::int64_t count, const char* what);
    [[noreturn]] static void malformed(const std::string& detail);

    virtual void reset();

    // Unicode: one zero byte first when (dstIndex - headerStart) is odd, then the UTF-16LE
    // units and two zero bytes. Otherwise the OEM set and one zero byte. Returns bytes written.
    int writeString(std::string_view str, Bytes dst, int dstIndex) const;
    int writeString(std::string_view str, Bytes dst, int dstIndex, bool unicode) const;
    // A zero-terminated string of at most maxLen bytes (256 in the short form). "zero
    // termination not found" as cls::RuntimeException when it is longer, as the
    // malformed-message failure when the message ends first.
    std::string readString(CBytes src, int srcIndex) const;
    std::string readString(CBytes src, int srcIndex, int maxLen, bool unicode) const;
    // As above, but the scan also stops at srcEnd: the string is then everything up to it.
    std::string readString(CBytes src, int srcIndex, int srcEnd, int maxLen, bool unicode) const;
    int stringWireLength(std::string_view str, int offset) const;
    // Non-zero bytes before the next zero byte; fails when more than max + 1 precede it.
    int readStringLength(CBytes src, int srcIndex, int max) const;

    virtual int encode(Bytes dst, int dstIndex);
    // `src` ends where the message ends. Returns the decoded length.
    virtual int decode(CBytes src, int srcIndex);
    int writeHeaderWireFormat(Bytes dst, int dstIndex);
    int readHeaderWireFormat(CBytes src, int srcIndex);
    bool isResponse() const { return (flags & FLAGS_RESPONSE) == FLAGS_RESPONSE; }

    // Each returns the bytes it wrote or read.
    virtual int writeParameterWordsWireFormat(Bytes dst, int dstIndex) = 0;
    virtual int writeBytesWireFormat(Bytes dst, int dstIndex) = 0;
    virtual int readParameterWordsWireFormat(CBytes src, int srcIndex) = 0;
    virtual int readBytesWireFormat(CBytes src, int srcIndex) = 0;

    // Equality and hash by multiplex identifier: the transport's key object finds the waiting
    // request through them.
    std::size_t hashCode() const noexcept override { return static_cast<std::size_t>(mid); }
    bool equals(const util::Request* other) const noexcept override;

    virtual std::string toString() const;

    int command = 0;
    int flags = FLAGS_PATH_NAMES_CASELESS | FLAGS_PATH_NAMES_CANONICALIZED;
    int flags2 = 0;
    int errorCode = 0;
    int tid = 0;
    int pid = 0;
    int uid = 0;
    int mid = 0;
    int headerStart = 0;
    int length = 0;
    int wordCount = 0;
    int byteCount = 0;
    int batchLevel = 0;
    bool useUnicode = false;
    // Decoded as the chained part of an AndX response.
    bool received = false;
    bool extendedSecurity = false;
    int signSeq = 0;
    bool verifyFailed = false;
    std::shared_ptr<NtlmPasswordAuthentication> auth;
    std::optional<std::string> path;
    std::shared_ptr<MessageSigner> digest;
    // The response expected for this request (signing needs it); not owned.
    ServerMessageBlock* response = nullptr;

    // Word count, parameter words, byte count and bytes at the given index: the plain body
    // that follows the header, or the whole of a plain message chained behind an AndX one.
    int writeBodyWireFormat(Bytes dst, int dstIndex);
    int readBodyWireFormat(CBytes src, int srcIndex);

protected:
    ServerMessageBlock();

    static const std::shared_ptr<util::LogStream>& log();
    void signIfNeeded(Bytes dst);

private:
    [[noreturn]] void stringNotTerminated(CBytes src, int start, int maxLen, bool pastMessage) const;
};

}  // namespace rivorido
