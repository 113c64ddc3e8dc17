#include "net/SocketStreams.hpp"

#include <algorithm>
#include <cerrno>

#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/Exceptions.hpp"

namespace brivex::net {

namespace {

constexpr int kSmallBuffer = 8192;
constexpr int kMaxBuffer = 65536;

// A request above the small buffer size moves up to 64 KiB per call.
std::size_t transferSize(int len) {
    return static_cast<std::size_t>(len > kSmallBuffer ? std::min(len, kMaxBuffer) : len);
}

bool badBounds(std::size_t size, int off, int len) {
    return len <= 0 || off < 0 || static_cast<std::size_t>(off) > size ||
           static_cast<std::size_t>(len) > size - static_cast<std::size_t>(off);
}

[[noreturn]] void outOfBounds(std::size_t size, int off, int len) {
    throw ::cls::IndexOutOfBoundsException("offset " + std::to_string(off) + ", count " + std::to_string(len) +
                                           ", length " + std::to_string(size));
}

struct FdUse {
    explicit FdUse(AbstractPlainSocketImpl& impl) : impl(impl), fd(impl.acquireFD()) {}
    ~FdUse() { impl.releaseFD(); }
    AbstractPlainSocketImpl& impl;
    std::shared_ptr<FileDescriptor> fd;
};

void closeOwner(AbstractPlainSocketImpl& impl, std::atomic<bool>& closing) {
    if (closing.exchange(true)) return;
    struct Done {
        std::atomic<bool>& c;
        ~Done() { c.store(false); }
    } done{closing};
    if (Socket* s = impl.getSocket()) {
        if (!s->isClosed()) s->close();
    } else {
        impl.close();
    }
}

}  // namespace

// ---- SocketInputStream

SocketInputStream::SocketInputStream(std::shared_ptr<AbstractPlainSocketImpl> impl) : impl_(std::move(impl)) {}

int SocketInputStream::socketRead0(const FileDescriptor* fdObj, std::span<std::uint8_t> b, int off, int len,
                                   int timeout) {
    const int fd = fdObj != nullptr ? fdObj->fd.load() : -1;
    if (fd == -1) throw SocketException("Socket closed");
    const std::size_t n = transferSize(len);
    if (timeout != 0) {
        const int w = NET_Timeout(fd, std::max(timeout - 100, 100));
        if (w == 0) throw SocketTimeoutException("Read timed out");
        if (w == -1) {
            if (errno == EBADF) throw SocketException("Socket closed");
            throw SocketException("select/poll failed");
        }
    }
    const ssize_t r = os_restartable_read(fd, b.data() + off, n);
    if (r >= 0) return static_cast<int>(r);
    switch (errno) {
        case ECONNRESET:
        case EPIPE:
            throw ConnectionResetException("Connection reset");
        case EBADF:
            throw SocketException("Socket closed");
        case EINTR:
            throw SocketException("Operation interrupted");
        default:
            throw SocketException("Read failed");
    }
}

int SocketInputStream::read(std::span<std::uint8_t> b, int off, int len) {
    if (impl_->inputEOF()) return -1;
    if (impl_->isConnectionReset()) throw ConnectionResetException("Connection reset");
    if (badBounds(b.size(), off, len)) {
        if (len == 0) return 0;
        outOfBounds(b.size(), off, len);
    }
    bool gotReset = false;
    {
        FdUse use(*impl_);
        try {
            const int n = socketRead0(use.fd.get(), b, off, len, impl_->getTimeout());
            if (n > 0) return n;
        } catch (const ConnectionResetException&) {
            gotReset = true;
        }
    }
    if (gotReset) {
        // Data that arrived before the reset is still handed out.
        impl_->setConnectionResetPending();
        FdUse use(*impl_);
        try {
            const int n = socketRead0(use.fd.get(), b, off, len, impl_->getTimeout());
            if (n > 0) return n;
        } catch (const ConnectionResetException&) {
        }
    }
    if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
    if (impl_->isConnectionResetPending()) impl_->setConnectionReset();
    if (impl_->isConnectionReset()) throw ConnectionResetException("Connection reset");
    impl_->setInputEOF(true);
    return -1;
}

int SocketInputStream::read(std::span<std::uint8_t> b) {
    return read(b, 0, static_cast<int>(std::min<std::size_t>(b.size(), 0x7FFFFFFF)));
}

int SocketInputStream::read() {
    if (impl_->inputEOF()) return -1;
    std::uint8_t temp[1];
    const int n = read(std::span<std::uint8_t>(temp), 0, 1);
    if (n <= 0) return -1;
    return temp[0];
}

std::int64_t SocketInputStream::skip(std::int64_t numbytes) {
    if (numbytes <= 0) return 0;
    std::int64_t n = numbytes;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::min<std::int64_t>(1024, n)));
    while (n > 0) {
        const int r = read(std::span<std::uint8_t>(data), 0,
                           static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(data.size()), n)));
        if (r < 0) break;
        n -= r;
    }
    return numbytes - n;
}

int SocketInputStream::available() { return impl_->available(); }

void SocketInputStream::close() { closeOwner(*impl_, closing_); }

// ---- SocketOutputStream

SocketOutputStream::SocketOutputStream(std::shared_ptr<AbstractPlainSocketImpl> impl) : impl_(std::move(impl)) {}

void SocketOutputStream::socketWrite0(const FileDescriptor* fdObj, std::span<const std::uint8_t> b, int off,
                                      int len) {
    const int fd = fdObj != nullptr ? fdObj->fd.load() : -1;
    if (fd == -1) throw SocketException("Socket closed");
    if (len <= 0) return;
    const std::size_t chunkMax = transferSize(len);
    std::size_t pos = static_cast<std::size_t>(off);
    std::size_t left = static_cast<std::size_t>(len);
    while (left > 0) {
        const std::size_t chunk = std::min(left, chunkMax);
        std::size_t sent = 0;
        while (sent < chunk) {
            const ssize_t n = NET_Send(fd, b.data() + pos + sent, chunk - sent, 0);
            if (n <= 0) {
                if (n < 0 && errno == ECONNRESET) throw SocketException("Connection reset");
                throw SocketException("Write failed");
            }
            sent += static_cast<std::size_t>(n);
        }
        pos += chunk;
        left -= chunk;
    }
}

void SocketOutputStream::socketWrite(std::span<const std::uint8_t> b, int off, int len) {
    if (badBounds(b.size(), off, len)) {
        if (len == 0) return;
        outOfBounds(b.size(), off, len);
    }
    try {
        FdUse use(*impl_);
        socketWrite0(use.fd.get(), b, off, len);
    } catch (const SocketException&) {
        if (impl_->isClosedOrPending()) throw SocketException("Socket closed");
        throw;
    }
}

void SocketOutputStream::write(std::span<const std::uint8_t> b, int off, int len) { socketWrite(b, off, len); }

void SocketOutputStream::write(std::span<const std::uint8_t> b) {
    socketWrite(b, 0, static_cast<int>(std::min<std::size_t>(b.size(), 0x7FFFFFFF)));
}

void SocketOutputStream::write(int b) {
    const std::uint8_t temp[1] = {static_cast<std::uint8_t>(b)};
    socketWrite(std::span<const std::uint8_t>(temp), 0, 1);
}

void SocketOutputStream::close() { closeOwner(*impl_, closing_); }

}  // namespace brivex::net
