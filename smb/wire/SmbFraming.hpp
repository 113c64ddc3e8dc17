#pragma once
// How SMB1 messages travel: each in a frame of a 4-byte prefix (two zero bytes and a 16-bit
// big-endian length; on port 445 the SMB-over-TCP prefix, on port 139 a NetBIOS session
// message of type 0x00, written and read the same way) and the message. NetBIOS keep-alive
// frames (0x85, no body) may come between messages.
//
// Here: one connection's socket, its buffers and reading state, and the contracts the framing
// needs of a READ_ANDX response and of a signing digest.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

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
// The largest message a 16-bit prefix length can announce.
inline constexpr int MAX_MESSAGE = 0xFFFF;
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

// One TCP connection of a transport: its socket and streams, the buffer requests are encoded
// into (used under the transport's write lock), the read buffer and the key object of the
// reading side (used by the one caller reading), and the 512-byte buffer of the negotiation.
// A reconnect makes a new one, so a stale reader only ever touches its own, closed connection.
class SmbConnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int SBUF_SIZE = 512;
    // What receive returns when `until` / the socket's read time-out passed first.
    static constexpr int TIMED_OUT = -1;
    static constexpr int SOCKET_TIMED_OUT = -2;

    // Takes the connected socket and its two streams, and turns Nagle's algorithm off.
    explicit SmbConnection(std::shared_ptr<brivex::net::Socket> socket);
    ~SmbConnection();
    SmbConnection(const SmbConnection&) = delete;
    SmbConnection& operator=(const SmbConnection&) = delete;

    brivex::net::Socket& socket() const { return *socket_; }
    cls::io::InputStream& in() const { return *in_; }

    // Writes all of data, each wait for room bounded so that the whole write ends before
    // `timeoutMs` (0 or less: no bound); brivex.net.SocketTimeoutException "Write timed out"
    // otherwise. A peer that stops reading thus cannot hold the connection for long.
    void write(std::span<const std::uint8_t> data, int timeoutMs);
    // The same for `head` followed by `tail`, sent without joining them first.
    void write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, int timeoutMs);

    // One receive of at most dst.size() bytes: the number received, 0 at the end of the stream,
    // TIMED_OUT once `until` has passed and SOCKET_TIMED_OUT once `socketUntil` has, with
    // nothing received. A reset is brivex.net.ConnectionResetException "Connection reset", a
    // closed connection brivex.net.SocketException "Socket closed".
    int receive(std::span<std::uint8_t> dst, Clock::time_point until, Clock::time_point socketUntil);
    // When a wait for data that begins now ends by the socket's read time-out (max(t - 100,
    // 100) ms for a time-out t; none for 0).
    Clock::time_point socketDeadline() const;

    // Shuts the output down and closes the streams and the socket; a read or write blocked in
    // another thread returns at once. Only the first call does anything; its first failure
    // passes on after every step was tried.
    void close();
    bool isClosed() const noexcept { return closed_.load(); }

    // The negotiation's buffer, and the header of the message the reader is at.
    std::array<std::uint8_t, SBUF_SIZE> sbuf{};
    CifsComBlankResponse key;

    // Requests are encoded here from index 4 on (under the transport's write lock).
    std::vector<std::uint8_t> wbuf;
    // Received and not yet consumed: rbuf[rpos, rend). A message is decoded where it lies.
    std::vector<std::uint8_t> rbuf;
    std::size_t rpos = 0;
    std::size_t rend = 0;
    // Part of a message was taken off the stream outside rbuf (READ_ANDX data read into the
    // caller's array): the stream is inside a message.
    bool inData = false;

private:
    std::shared_ptr<brivex::net::Socket> socket_;
    std::shared_ptr<brivex::net::AbstractPlainSocketImpl> impl_;
    std::shared_ptr<cls::io::InputStream> in_;
    std::shared_ptr<cls::io::OutputStream> out_;
    std::atomic<bool> closed_{false};
};

}  // namespace rivorido
