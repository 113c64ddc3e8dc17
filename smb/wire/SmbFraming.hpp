#pragma once
// How SMB1 messages travel: each in a frame of a 4-byte prefix (two zero bytes and a 16-bit
// big-endian length; on port 445 the SMB-over-TCP prefix, on port 139 a NetBIOS session
// message of type 0x00, written and read the same way) and the message. NetBIOS keep-alive
// frames (0x85, no body) may come between messages.
//
// Here: the process-wide message buffer, one connection's streams and reading state, and the
// contracts the framing needs of a READ_ANDX response and of a signing digest.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/wire/ServerMessageBlock.hpp"

namespace brivex::net {
class Socket;
class AbstractPlainSocketImpl;
}  // namespace brivex::net

namespace cls::io {
class InputStream;
class OutputStream;
}  // namespace cls::io

namespace rivorido {

namespace framing {

inline constexpr int PREFIX_LENGTH = 4;
// The prefix and the 32-byte header: what the reader keeps of the current message.
inline constexpr int HEADER_END = PREFIX_LENGTH + CifsCmdConstants::HEADER_LENGTH;
inline constexpr std::uint8_t SESSION_KEEP_ALIVE = 0x85;
// Where a READ_ANDX answer's data may begin at the earliest: header, word count, 12 words and
// the byte count.
inline constexpr int READ_ANDX_MIN_DATA_OFFSET = CifsCmdConstants::HEADER_LENGTH + 1 + 24 + 2;

// Writes the prefix of a message of `length` bytes (its low 16 bits) at dst[0..3].
void writePrefix(std::span<std::uint8_t> dst, int length);
// The 16-bit length of the prefix at src[0..3].
int readLength(std::span<const std::uint8_t> src);
// True when src[0..7] is a frame prefix with a 16-bit length followed by the SMB signature.
bool atMessageStart(std::span<const std::uint8_t> src);

}  // namespace framing

// The one message buffer of the process: requests are encoded into it at index 4 and responses
// read into it. Its lock is held while one request is encoded, signed and written, and while
// one response is read, decoded and verified, so a signing digest is never used by two threads
// at once.
struct MessageBuffer {
    static constexpr int SIZE = 0xFFFF;
    std::mutex lock;
    std::array<std::uint8_t, SIZE> bytes{};
};
MessageBuffer& BUF();

// What the framing needs of a READ_ANDX response: its decoded DataOffset (counted from the
// header start) and DataLength, and where the file data goes (the caller's array from the
// destination offset on). The SMB1 file access's READ_ANDX response implements it.
class ReadAndXTarget {
public:
    virtual ~ReadAndXTarget() = default;
    virtual int readAndXDataOffset() const = 0;
    virtual int readAndXDataLength() const = 0;
    virtual std::span<std::uint8_t> readAndXDestination() = 0;
};

// Puts the file data of a decoded READ_ANDX answer where its response wants it. `message`
// ends where the message ends. The data must lie inside the message, behind the byte count,
// and fit the destination; anything else is a cls::io::IOException and nothing is copied.
void placeReadAndXData(ReadAndXTarget& response, std::span<const std::uint8_t> message);

// The verifying half of a signing digest. The transport's digest is a MessageSigner (requests
// sign themselves while they are encoded); when it also implements this, responses with status
// 0 are verified. `data` ends where the message ends, `offset` is its header start. Sets the
// response's verifyFailed; true when the check failed.
class MessageVerifier {
public:
    virtual ~MessageVerifier() = default;
    virtual bool verify(std::span<const std::uint8_t> data, int offset, ServerMessageBlock& response) = 0;
};

// One TCP connection of a transport: its socket and streams, the 512-byte header buffer of
// the reading side and the key object filled from each incoming header. A reconnect makes a
// new one, so a stale reader only ever touches its own, closed connection.
class SmbConnection {
public:
    static constexpr int SBUF_SIZE = 512;

    // Takes the connected socket and its two streams.
    explicit SmbConnection(std::shared_ptr<brivex::net::Socket> socket);
    ~SmbConnection();
    SmbConnection(const SmbConnection&) = delete;
    SmbConnection& operator=(const SmbConnection&) = delete;

    brivex::net::Socket& socket() const { return *socket_; }
    cls::io::InputStream& in() const { return *in_; }

    // Writes all of data, each wait for room bounded so that the whole write ends before
    // `timeoutMs` (0 or less: no bound); brivex.net.SocketTimeoutException "Write timed out"
    // otherwise. A peer that stops reading thus cannot hold the message buffer for long.
    void write(std::span<const std::uint8_t> data, int timeoutMs);

    // Shuts the output down and closes the streams and the socket; a read or write blocked in
    // another thread returns at once. Only the first call does anything; its first failure
    // passes on after every step was tried.
    void close();
    bool isClosed() const noexcept { return closed_.load(); }

    // Held by the negotiation while it uses sbuf directly.
    std::mutex sbufLock;
    std::array<std::uint8_t, SBUF_SIZE> sbuf{};
    CifsComBlankResponse key;

private:
    std::shared_ptr<brivex::net::Socket> socket_;
    std::shared_ptr<brivex::net::AbstractPlainSocketImpl> impl_;
    std::shared_ptr<cls::io::InputStream> in_;
    std::shared_ptr<cls::io::OutputStream> out_;
    std::atomic<bool> closed_{false};
};

}  // namespace rivorido
