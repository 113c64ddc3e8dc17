#include "smb/wire/SmbFraming.hpp"

#include <poll.h>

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

void writePrefix(std::span<std::uint8_t> dst, int length) { Encdec::enc_uint32be(length & 0xFFFF, dst, 0); }

int readLength(std::span<const std::uint8_t> src) { return static_cast<std::uint16_t>(Encdec::dec_uint16be(src, 2)); }

bool atMessageStart(std::span<const std::uint8_t> src) {
    return src.size() >= 8 && src[0] == 0 && src[1] == 0 && src[4] == 0xFF && src[5] == 'S' && src[6] == 'M' &&
           src[7] == 'B';
}

}  // namespace framing

MessageBuffer& BUF() {
    static MessageBuffer* const instance = new MessageBuffer();  // never destroyed: tasks may outlive main
    return *instance;
}

void placeReadAndXData(ReadAndXTarget& response, std::span<const std::uint8_t> message) {
    const std::int64_t length = response.readAndXDataLength();
    if (length <= 0) return;
    const std::int64_t offset = response.readAndXDataOffset();
    const auto size = static_cast<std::int64_t>(message.size());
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

SmbConnection::SmbConnection(std::shared_ptr<brivex::net::Socket> socket) : socket_(std::move(socket)) {
    impl_ = std::dynamic_pointer_cast<brivex::net::AbstractPlainSocketImpl>(socket_->getImpl().shared_from_this());
    in_ = socket_->getInputStream();
    out_ = socket_->getOutputStream();
}

SmbConnection::~SmbConnection() {
    try {
        close();
    } catch (...) {
    }
}

void SmbConnection::write(std::span<const std::uint8_t> data, int timeoutMs) {
    using namespace brivex::net;
    if (data.empty()) return;
    if (impl_ == nullptr) {
        out_->write(data);
        return;
    }
    struct Use {
        AbstractPlainSocketImpl& impl;
        std::shared_ptr<FileDescriptor> fd;
        explicit Use(AbstractPlainSocketImpl& i) : impl(i), fd(i.acquireFD()) {}
        ~Use() { impl.releaseFD(); }
    } use(*impl_);
    const int fd = use.fd != nullptr ? use.fd->fd.load() : -1;
    if (fd == -1) throw SocketException("Socket closed");

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::size_t pos = 0;
    try {
        while (pos < data.size()) {
            const ssize_t n = NET_Send(fd, data.data() + pos, data.size() - pos, MSG_DONTWAIT);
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
                if (r < 0 && errno != EINTR) throw SocketException("select/poll failed");
                continue;
            }
            if (n < 0 && errno == ECONNRESET) throw SocketException("Connection reset");
            throw SocketException("Write failed");
        }
    } catch (const SocketException&) {
        if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
        throw;
    }
}

void SmbConnection::close() {
    if (closed_.exchange(true)) return;
    std::exception_ptr first;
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
