#include "net/SocketImpl.hpp"

#include <sys/socket.h>

#include "net/ServerSocket.hpp"
#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "net/SocketStreams.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

// ---- SocketImpl

void SocketImpl::shutdownInput() { throw ::cls::io::IOException("Method not implemented!"); }
void SocketImpl::shutdownOutput() { throw ::cls::io::IOException("Method not implemented!"); }

std::shared_ptr<FileDescriptor> SocketImpl::getFileDescriptor() const {
    std::lock_guard<std::mutex> g(fdLock);
    return fd;
}

void SocketImpl::setFileDescriptor(std::shared_ptr<FileDescriptor> newFd) {
    std::lock_guard<std::mutex> g(fdLock);
    fd = std::move(newFd);
}

std::optional<InetAddress> SocketImpl::getInetAddress() const {
    std::lock_guard<std::mutex> g(fieldLock_);
    return address_;
}

int SocketImpl::getPort() const {
    std::lock_guard<std::mutex> g(fieldLock_);
    return port_;
}

int SocketImpl::getLocalPort() const {
    std::lock_guard<std::mutex> g(fieldLock_);
    return localport_;
}

void SocketImpl::setAddress(std::optional<InetAddress> address) {
    std::lock_guard<std::mutex> g(fieldLock_);
    address_ = std::move(address);
}

void SocketImpl::setPort(int port) {
    std::lock_guard<std::mutex> g(fieldLock_);
    port_ = port;
}

void SocketImpl::setLocalPort(int localport) {
    std::lock_guard<std::mutex> g(fieldLock_);
    localport_ = localport;
}

std::string SocketImpl::toString() const {
    const auto addr = getInetAddress();
    return "Socket[addr=" + (addr ? addr->toString() : std::string("null")) + ",port=" + std::to_string(getPort()) +
           ",localport=" + std::to_string(getLocalPort()) + "]";
}

void SocketImpl::reset() {
    std::lock_guard<std::mutex> g(fieldLock_);
    address_.reset();
    port_ = 0;
    localport_ = 0;
}

// ---- AbstractPlainSocketImpl

void AbstractPlainSocketImpl::create(bool stream) {
    cls::Synchronized sync(monitor);
    setFileDescriptor(std::make_shared<FileDescriptor>());
    if (!stream) {
        try {
            socketCreate(false);
        } catch (const ::cls::io::IOException&) {
            setFileDescriptor(nullptr);
            throw;
        }
    } else {
        socketCreate(true);
    }
    if (Socket* s = getSocket()) s->setCreated();
    if (ServerSocket* ss = getServerSocket()) ss->setCreated();
}

void AbstractPlainSocketImpl::connect(const std::string& host, int port) {
    try {
        const InetAddress address = InetAddress::getByName(host);
        setPort(port);
        setAddress(address);
        doConnect(address, port, getTimeout());
    } catch (const ::cls::io::IOException&) {
        try {
            close();
        } catch (const ::cls::io::IOException&) {
        }
        throw;
    }
}

void AbstractPlainSocketImpl::connect(const InetAddress& address, int port) {
    setPort(port);
    setAddress(address);
    try {
        doConnect(address, port, getTimeout());
    } catch (const ::cls::io::IOException&) {
        try {
            close();
        } catch (const ::cls::io::IOException&) {
        }
        throw;
    }
}

void AbstractPlainSocketImpl::connect(const SocketAddress* address, int timeout) {
    try {
        const auto* addr = dynamic_cast<const InetSocketAddress*>(address);
        if (addr == nullptr) throw ::cls::IllegalArgumentException("unsupported address type");
        if (addr->isUnresolved()) throw UnknownHostException(addr->getHostName().value_or(std::string()));
        setPort(addr->getPort());
        setAddress(*addr->getAddress());
        doConnect(*addr->getAddress(), addr->getPort(), timeout);
    } catch (const ::cls::io::IOException&) {
        try {
            close();
        } catch (const ::cls::io::IOException&) {
        }
        throw;
    }
}

void AbstractPlainSocketImpl::doConnect(const InetAddress& address, int port, int timeout) {
    cls::Synchronized sync(monitor);
    acquireFD();
    struct Release {
        AbstractPlainSocketImpl* self;
        ~Release() { self->releaseFD(); }
    } release{this};
    socketConnect(address, port, timeout);
    if (Socket* s = getSocket()) {
        s->setBound();
        s->setConnected();
    }
}

void AbstractPlainSocketImpl::bind(const InetAddress& address, int port) {
    cls::Synchronized sync(monitor);
    socketBind(address, port);
    if (Socket* s = getSocket()) s->setBound();
    if (ServerSocket* ss = getServerSocket()) ss->setBound();
}

void AbstractPlainSocketImpl::listen(int backlog) {
    cls::Synchronized sync(monitor);
    socketListen(backlog);
}

void AbstractPlainSocketImpl::accept(SocketImpl& s) {
    acquireFD();
    struct Release {
        AbstractPlainSocketImpl* self;
        ~Release() { self->releaseFD(); }
    } release{this};
    socketAccept(s);
}

std::shared_ptr<::cls::io::InputStream> AbstractPlainSocketImpl::getInputStream() {
    cls::Synchronized sync(monitor);
    if (isClosedOrPending()) throw ::cls::io::IOException("Socket Closed");
    if (shut_rd_.load()) throw ::cls::io::IOException("Socket input is shutdown");
    std::lock_guard<std::mutex> g(streamLock_);
    auto kept = socketInputStream_.lock();
    if (!kept) {
        kept = std::make_shared<SocketInputStream>(
            std::static_pointer_cast<AbstractPlainSocketImpl>(shared_from_this()));
        socketInputStream_ = kept;
    }
    return kept;
}

std::shared_ptr<::cls::io::OutputStream> AbstractPlainSocketImpl::getOutputStream() {
    cls::Synchronized sync(monitor);
    if (isClosedOrPending()) throw ::cls::io::IOException("Socket Closed");
    if (shut_wr_.load()) throw ::cls::io::IOException("Socket output is shutdown");
    return std::make_shared<SocketOutputStream>(std::static_pointer_cast<AbstractPlainSocketImpl>(shared_from_this()));
}

int AbstractPlainSocketImpl::available() {
    cls::Synchronized sync(monitor);
    if (isClosedOrPending()) throw ::cls::io::IOException("Stream closed.");
    if (isConnectionReset()) return 0;
    const int n = socketAvailable();
    if (n == 0 && isConnectionResetPending()) setConnectionReset();
    return n;
}

void AbstractPlainSocketImpl::close() {
    std::lock_guard<std::mutex> g(fdLock);
    if (!fd) return;
    if (fdUseCount == 0) {
        if (closePending) return;
        closePending = true;
        try {
            socketPreClose();
        } catch (...) {
            socketClose();
            fd.reset();
            throw;
        }
        socketClose();
        fd.reset();
        return;
    }
    // In use: shut the connection down now so the blocked call returns; the last
    // releaseFD closes the descriptor.
    if (!closePending) {
        closePending = true;
        --fdUseCount;
        socketPreClose();
    }
}

void AbstractPlainSocketImpl::reset() {
    {
        std::lock_guard<std::mutex> g(fdLock);
        if (fd) socketClose();
        fd.reset();
    }
    SocketImpl::reset();
}

void AbstractPlainSocketImpl::shutdownInput() {
    if (!getFileDescriptor()) return;
    socketShutdown(SHUT_RD);
    setInputEOF(true);
    shut_rd_.store(true);
}

void AbstractPlainSocketImpl::shutdownOutput() {
    if (!getFileDescriptor()) return;
    socketShutdown(SHUT_WR);
    shut_wr_.store(true);
}

void AbstractPlainSocketImpl::setOption(int opt, const OptionValue& val) {
    if (isClosedOrPending()) throw SocketException("Socket Closed");
    bool on = true;
    switch (opt) {
        case kSO_LINGER:
            if (!std::holds_alternative<int>(val) && !std::holds_alternative<bool>(val))
                throw SocketException("Bad parameter for option");
            if (std::holds_alternative<bool>(val)) on = false;
            break;
        case kSO_TIMEOUT: {
            if (!std::holds_alternative<int>(val)) throw SocketException("Bad parameter for SO_TIMEOUT");
            const int tmp = std::get<int>(val);
            if (tmp < 0) throw ::cls::IllegalArgumentException("timeout < 0");
            timeout_.store(tmp);
            break;
        }
        case kIP_TOS:
            if (!std::holds_alternative<int>(val)) throw SocketException("bad argument for IP_TOS");
            trafficClass_.store(std::get<int>(val));
            break;
        case kSO_BINDADDR:
            throw SocketException("Cannot re-bind socket");
        case kTCP_NODELAY:
            if (!std::holds_alternative<bool>(val)) throw SocketException("bad parameter for TCP_NODELAY");
            on = std::get<bool>(val);
            break;
        case kSO_SNDBUF:
        case kSO_RCVBUF:
            if (!std::holds_alternative<int>(val) || std::get<int>(val) <= 0)
                throw SocketException("bad parameter for SO_SNDBUF or SO_RCVBUF");
            break;
        case kSO_KEEPALIVE:
            if (!std::holds_alternative<bool>(val)) throw SocketException("bad parameter for SO_KEEPALIVE");
            on = std::get<bool>(val);
            break;
        case kSO_OOBINLINE:
            if (!std::holds_alternative<bool>(val)) throw SocketException("bad parameter for SO_OOBINLINE");
            on = std::get<bool>(val);
            break;
        case kSO_REUSEADDR:
            if (!std::holds_alternative<bool>(val)) throw SocketException("bad parameter for SO_REUSEADDR");
            on = std::get<bool>(val);
            break;
        default:
            throw SocketException("unrecognized TCP option: " + std::to_string(opt));
    }
    socketSetOption(opt, on, val);
}

OptionValue AbstractPlainSocketImpl::getOption(int opt) {
    if (isClosedOrPending()) throw SocketException("Socket Closed");
    if (opt == kSO_TIMEOUT) return getTimeout();
    switch (opt) {
        case kTCP_NODELAY:
        case kSO_OOBINLINE:
        case kSO_REUSEADDR:
        case kSO_KEEPALIVE:
            return socketGetOption(opt, nullptr) != -1;
        case kSO_LINGER: {
            const int ret = socketGetOption(opt, nullptr);
            if (ret == -1) return false;
            return ret;
        }
        case kSO_SNDBUF:
        case kSO_RCVBUF:
            return socketGetOption(opt, nullptr);
        case kIP_TOS: {
            const int ret = socketGetOption(opt, nullptr);
            if (ret == -1) return trafficClass_.load();
            return ret;
        }
        case kSO_BINDADDR: {
            InetAddressContainer in;
            socketGetOption(opt, &in);
            return in.addr;
        }
        default:
            return std::monostate{};
    }
}

std::shared_ptr<FileDescriptor> AbstractPlainSocketImpl::acquireFD() {
    std::lock_guard<std::mutex> g(fdLock);
    ++fdUseCount;
    return fd;
}

void AbstractPlainSocketImpl::releaseFD() {
    std::lock_guard<std::mutex> g(fdLock);
    --fdUseCount;
    if (fdUseCount == -1 && fd) {
        try {
            socketClose();
        } catch (const ::cls::io::IOException&) {
        }
        fd.reset();
    }
}

bool AbstractPlainSocketImpl::isClosedOrPending() const {
    std::lock_guard<std::mutex> g(fdLock);
    return closePending || !fd;
}

bool AbstractPlainSocketImpl::isConnectionReset() const {
    std::lock_guard<std::mutex> g(resetLock_);
    return resetState_ == CONNECTION_RESET;
}

bool AbstractPlainSocketImpl::isConnectionResetPending() const {
    std::lock_guard<std::mutex> g(resetLock_);
    return resetState_ == CONNECTION_RESET_PENDING;
}

void AbstractPlainSocketImpl::setConnectionReset() {
    std::lock_guard<std::mutex> g(resetLock_);
    resetState_ = CONNECTION_RESET;
}

void AbstractPlainSocketImpl::setConnectionResetPending() {
    std::lock_guard<std::mutex> g(resetLock_);
    if (resetState_ == CONNECTION_NOT_RESET) resetState_ = CONNECTION_RESET_PENDING;
}

// Both run with fdLock held.
void AbstractPlainSocketImpl::socketPreClose() { socketClose0(true); }
void AbstractPlainSocketImpl::socketClose() { socketClose0(false); }

}  // namespace brivex::net
