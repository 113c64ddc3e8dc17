/*
 * Reads and writes the 4-byte frame prefix, copies the file data out of a decoded READ_ANDX
 * answer, and moves raw bytes over one connection's socket. Writing and receiving both try a
 * non-blocking call first and poll only when the socket has no room or no data, so each wait can
 * be cut to the time left. When the socket's implementation is not the plain one, both go through
 * the streams instead. A close may come from another thread at any moment, so errors are checked
 * against the closed state before they are reported.
 */
#include "smb/wire/SmbFraming.hpp"

#include <poll.h>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "net/Encdec.hpp"
#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SocketImpl.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"

namespace rivorido {

using util::Encdec;

namespace framing {

// The mask leaves the upper two bytes zero, which makes this one 32-bit store the whole prefix:
// length 300 gives 00 00 01 2C.
void writePrefix(std::span<std::uint8_t> dst, int length) { Encdec::enc_uint32be(length & 0xFFFF, dst, 0); }

int readLength(std::span<const std::uint8_t> src) { return static_cast<std::uint16_t>(Encdec::dec_uint16be(src, 2)); }

// The size test comes first because the others index up to src[7]. Bytes 2 and 3 are left out
// since they may hold any length; a keep-alive frame already fails on src[0].
bool atMessageStart(std::span<const std::uint8_t> src) {
    return src.size() >= 8 && src[0] == 0 && src[1] == 0 && src[4] == 0xFF && src[5] == 'S' && src[6] == 'M' &&
           src[7] == 'B';
}

}  // namespace framing

void placeReadAndXData(ReadAndXTarget& response, std::span<const std::uint8_t> message) {
    // Both values are widened to 64 bits so that offset + length below cannot overflow, whatever
    // the answer claims.
    const std::int64_t length = response.readAndXDataLength();
    // An answer without data returns before its offset is looked at, so the offset may then hold
    // anything.
    if (length <= 0) return;
    const std::int64_t offset = response.readAndXDataOffset();
    const auto size = static_cast<std::int64_t>(message.size());
    // The earliest offset is 32 + 1 + 24 + 2 = 59. In a 1000-byte message, 940 bytes at offset 60
    // just fit, while 941 would end at 1001 and throw.
    if (offset < framing::READ_ANDX_MIN_DATA_OFFSET || offset + length > size) {
        throw cls::io::IOException("Invalid READ_ANDX data: " + std::to_string(length) + " bytes at offset " +
                                   std::to_string(offset) + " of a " + std::to_string(size) + "-byte message");
    }
    const std::span<std::uint8_t> dst = response.readAndXDestination();
    if (length > static_cast<std::int64_t>(dst.size())) {
        throw cls::io::IOException("Invalid READ_ANDX data: " + std::to_string(length) + " bytes for room of " +
                                   std::to_string(dst.size()));
    }
    std::memcpy(dst.data(), message.data() + offset, static_cast<std::size_t>(length));
}

// ---- SmbConnection

namespace {

// The prefix, the largest message and one spare byte: 4 + 65535 + 1 = 65540.
constexpr std::size_t kWriteBuffer = framing::PREFIX_LENGTH + framing::MAX_MESSAGE + 1;
// A whole message and the start of the next one.
constexpr std::size_t kReadBuffer = 2 * (framing::PREFIX_LENGTH + framing::MAX_MESSAGE) + 4096;

// Milliseconds from now to t, rounded up; -1 for no limit.
int millisUntil(SmbConnection::Clock::time_point t) {
    // poll takes a negative time-out as a wait without end, so -1 can be handed to it unchanged.
    if (t == SmbConnection::Clock::time_point::max()) return -1;
    const auto left = t - SmbConnection::Clock::now();
    if (left <= SmbConnection::Clock::duration::zero()) return 0;
    // With 1.2 ms left the sum is 2.199 ms, cut to 2. Plain truncation would turn the last half
    // millisecond into 0, which receive takes as expired.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999));
    return static_cast<int>(std::min<std::int64_t>(ms.count(), 0x7FFFFFFF));
}

// The descriptor held for one call: a close from another thread waits for the release.
struct FdUse {
    brivex::net::AbstractPlainSocketImpl& impl;
    std::shared_ptr<brivex::net::FileDescriptor> fd;
    explicit FdUse(brivex::net::AbstractPlainSocketImpl& i) : impl(i), fd(i.acquireFD()) {}
    ~FdUse() { impl.releaseFD(); }
    // A copy would release the same acquisition twice.
    FdUse(const FdUse&) = delete;
    FdUse& operator=(const FdUse&) = delete;
};

}  // namespace

SmbConnection::SmbConnection(std::shared_ptr<brivex::net::Socket> socket)
    : wbuf(kWriteBuffer), rbuf(kReadBuffer), socket_(std::move(socket)) {
    // Null when the socket has another kind of implementation; write and receive test for this and
    // fall back to the streams.
    impl_ = std::dynamic_pointer_cast<brivex::net::AbstractPlainSocketImpl>(socket_->getImpl().shared_from_this());
    // Several requests go out back to back without waiting for answers: small messages must
    // not wait for the peer's acknowledgement of the previous one.
    try {
        socket_->setTcpNoDelay(true);
    } catch (const cls::io::IOException&) {
    }
    in_ = socket_->getInputStream();
    out_ = socket_->getOutputStream();
}

// close passes on its first failure, and an exception leaving a destructor would end the process,
// so it is dropped here.
SmbConnection::~SmbConnection() {
    try {
        close();
    } catch (...) {
    }
}

void SmbConnection::write(std::span<const std::uint8_t> data, int timeoutMs) {
    write(data, std::span<const std::uint8_t>(), timeoutMs);
}

void SmbConnection::write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, int timeoutMs) {
    using namespace brivex::net;
    if (head.empty() && tail.empty()) return;
    if (impl_ == nullptr) {
        out_->write(head);
        out_->write(tail);
        return;
    }
    // Released on every way out, including the throws below.
    const FdUse use(*impl_);
    const int fd = use.fd != nullptr ? use.fd->fd.load() : -1;
    if (fd == -1) throw SocketException("Socket closed");

    // One deadline covers the whole write and is not restarted after a partial send, so a peer
    // taking a few bytes at a time cannot stretch it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    const std::size_t total = head.size() + tail.size();
    std::size_t pos = 0;
    try {
        while (pos < total) {
            ssize_t n = 0;
            if (tail.empty()) {
                n = NET_Send(fd, head.data() + pos, head.size() - pos, MSG_DONTWAIT);
            } else {
                iovec parts[2];
                int count = 0;
                // pos counts over head and tail together. With a 36-byte head and a 100-byte tail,
                // a first send of 50 leaves pos at 50, so the next round starts at tail index 14
                // with 86 bytes to go.
                if (pos < head.size()) {
                    parts[count++] = iovec{const_cast<std::uint8_t*>(head.data() + pos), head.size() - pos};
                    parts[count++] = iovec{const_cast<std::uint8_t*>(tail.data()), tail.size()};
                } else {
                    const std::size_t at = pos - head.size();
                    parts[count++] = iovec{const_cast<std::uint8_t*>(tail.data() + at), tail.size() - at};
                }
                msghdr msg{};
                msg.msg_iov = parts;
                msg.msg_iovlen = static_cast<std::size_t>(count);
                do {
                    // MSG_NOSIGNAL turns a broken connection into an error code; otherwise SIGPIPE
                    // could end the process.
                    n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
                } while (n < 0 && errno == EINTR);
            }
            if (n > 0) {
                pos += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                int wait = -1;
                if (timeoutMs > 0) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                    if (left <= 0) throw SocketTimeoutException("Write timed out");
                    wait = static_cast<int>(left);
                }
                pollfd p{fd, POLLOUT, 0};
                const int r = sysCalls().poll(&p, 1, wait);
                if (r == 0) throw SocketTimeoutException("Write timed out");
                // An interrupted poll is no failure: the loop tries to send again and works out
                // the remaining wait afresh.
                if (r < 0 && errno != EINTR) throw SocketException("select/poll failed");
                continue;
            }
            if (n < 0 && errno == ECONNRESET) throw SocketException("Connection reset");
            throw SocketException("Write failed");
        }
    } catch (const SocketException&) {
        // A close during the write can surface as any of the errors above; the caller is told of
        // the close instead.
        if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
        throw;
    }
}

SmbConnection::Clock::time_point SmbConnection::socketDeadline() const {
    const int t = impl_ != nullptr ? impl_->getTimeout() : 0;
    if (t == 0) return Clock::time_point::max();
    // A time-out of 30000 ms gives 29900, and one of 150 gives 100, not 50.
    return Clock::now() + std::chrono::milliseconds(std::max(t - 100, 100));
}

int SmbConnection::receive(std::span<std::uint8_t> dst, Clock::time_point until, Clock::time_point socketUntil) {
    using namespace brivex::net;
    // This 0 looks the same as the end of the stream, so callers must offer room for at least one
    // byte.
    if (dst.empty()) return 0;
    if (impl_ == nullptr) {
        const int n = in_->read(dst);
        // The stream's negative end mark becomes 0 because -1 already means TIMED_OUT here.
        return n < 0 ? 0 : n;
    }
    const FdUse use(*impl_);
    const int fd = use.fd != nullptr ? use.fd->fd.load() : -1;
    if (fd == -1 || impl_->isClosedOrPending()) throw SocketException("Socket closed");
    for (;;) {
        // Reading comes before the deadline check, so data that has already arrived is returned
        // even when the time is up.
        const ssize_t n = NET_Recv(fd, dst.data(), dst.size(), MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
            if (errno == ECONNRESET || errno == EPIPE) throw ConnectionResetException("Connection reset");
            throw SocketException("Read failed");
        }
        // The earlier of the two ends the wait.
        const bool byCaller = until <= socketUntil;
        const int wait = millisUntil(byCaller ? until : socketUntil);
        // When both deadlines are equal, the caller's one is reported.
        if (wait == 0) return byCaller ? TIMED_OUT : SOCKET_TIMED_OUT;
        pollfd p{fd, POLLIN, 0};
        const int r = sysCalls().poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
            throw SocketException("select/poll failed");
        }
        // Closing wakes the poll too; without this check the next read could take the local close
        // for the peer's end of stream.
        if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
    }
}

void SmbConnection::close() {
    // The exchange reads and sets the flag in one step, so of two threads closing together just
    // one goes on.
    if (closed_.exchange(true)) return;
    std::exception_ptr first;
    // Runs one closing step and keeps only the first exception, so a failed shutdown does not stop
    // the socket itself from being closed.
    auto step = [&](auto&& f) {
        try {
            f();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    step([&] {
        if (!socket_->isClosed() && !socket_->isOutputShutdown()) socket_->shutdownOutput();
    });
    step([&] { out_->close(); });
    step([&] { in_->close(); });
    step([&] { socket_->close(); });
    if (first) std::rethrow_exception(first);
}

}  // namespace rivorido
