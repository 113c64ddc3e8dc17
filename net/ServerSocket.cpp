/*
 * Listens for connections and hands each one out as a Socket. The constructors attach an
 * implementation object, but the system socket is created later, by the first getImpl call,
 * whether from bind or from an option. The usual order is bind, which also starts listening, then
 * accept, then close. implLock_ guards the implementation pointer and closeLock_ the closed flag,
 * so close can run while another thread waits in accept.
 */
#include "net/ServerSocket.hpp"

#include "net/SocketExceptions.hpp"
#include "net/SocksSocketImpl.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

ServerSocket::ServerSocket() { setImpl(); }

ServerSocket::ServerSocket(int port) : ServerSocket(port, 50, std::nullopt) {}

ServerSocket::ServerSocket(int port, int backlog) : ServerSocket(port, backlog, std::nullopt) {}

// A backlog below 1 becomes 50. If bind fails the socket is closed here, because the destructor
// doesn't run for an object whose constructor throws.
ServerSocket::ServerSocket(int port, int backlog, const std::optional<InetAddress>& bindAddr) {
    setImpl();
    if (port < 0 || port > 0xFFFF)
        throw ::cls::IllegalArgumentException("Port value out of range: " + std::to_string(port));
    if (backlog < 1) backlog = 50;
    try {
        const InetSocketAddress ep(bindAddr, port);
        bind(&ep, backlog);
    } catch (const ::cls::io::IOException&) {
        close();
        throw;
    }
}

ServerSocket::~ServerSocket() {
    try {
        close();
    } catch (...) {
    }
    // The implementation is shared and may outlive this object, so its raw back pointer is
    // cleared.
    if (auto impl = implRef()) impl->setServerSocket(nullptr);
}

// The back pointer is set before the implementation is published. PlainSocketImpl::socketCreate
// tests it to choose the server setup.
void ServerSocket::setImpl() {
    auto impl = std::make_shared<SocksSocketImpl>();
    impl->setServerSocket(this);
    std::lock_guard<std::recursive_mutex> g(implLock_);
    impl_ = std::move(impl);
}

// Returns a copy taken under the lock, which keeps the implementation alive after the lock is
// released.
std::shared_ptr<SocketImpl> ServerSocket::implRef() const {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    return impl_;
}

// The lock has to be recursive: getImpl already holds it, and setImpl takes it again. created_ is
// set after create succeeds, so a failed attempt is repeated by the next getImpl. Other I/O errors
// are rewrapped as SocketException with the same message.
void ServerSocket::createImpl() {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    if (!impl_) setImpl();
    try {
        impl_->create(true);
        created_.store(true);
    } catch (const SocketException&) {
        throw;
    } catch (const ::cls::io::IOException& e) {
        throw SocketException(e.getMessage(), nullptr);
    }
}

SocketImpl& ServerSocket::getImpl() {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    if (!created_.load()) createImpl();
    return *impl_;
}

// A null endpoint means port 0, which lets the system choose the port. bound_ becomes true once
// both bind and listen have succeeded, so accept can't pass its check on a socket that isn't
// listening.
void ServerSocket::bind(const SocketAddress* endpoint, int backlog) {
    if (isClosed()) throw SocketException("Socket is closed");
    if (isBound()) throw SocketException("Already bound");
    if (endpoint != nullptr && dynamic_cast<const InetSocketAddress*>(endpoint) == nullptr)
        throw ::cls::IllegalArgumentException("Unsupported address type");
    const InetSocketAddress epoint =
        endpoint != nullptr ? *dynamic_cast<const InetSocketAddress*>(endpoint) : InetSocketAddress(0);
    if (epoint.isUnresolved()) throw SocketException("Unresolved address");
    if (backlog < 1) backlog = 50;
    try {
        SocketImpl& impl = getImpl();
        impl.bind(*epoint.getAddress(), epoint.getPort());
        impl.listen(backlog);
        bound_.store(true);
    } catch (const ::cls::io::IOException&) {
        bound_.store(false);
        throw;
    }
}

std::unique_ptr<Socket> ServerSocket::accept() {
    if (isClosed()) throw SocketException("Socket is closed");
    if (!isBound()) throw SocketException("Socket is not bound yet");
    // The Socket starts without an implementation, so implAccept gives it a new one.
    auto s = std::make_unique<Socket>(std::shared_ptr<SocketImpl>());
    implAccept(*s);
    return s;
}

// Detaches the implementation from s while waiting, so s never exposes a half-filled connection.
// It is put back after success, or after a reset on failure.
void ServerSocket::implAccept(Socket& s) {
    std::shared_ptr<SocketImpl> si = s.implRef();
    if (!si) {
        s.setImpl();
        si = s.implRef();
    } else {
        si->reset();
    }
    s.setImplRef(nullptr);
    si->setAddress(InetAddress());
    // The accepting side stores the new descriptor number in this object and throws if there is
    // none.
    si->setFileDescriptor(std::make_shared<FileDescriptor>());
    try {
        // getImpl releases implLock_ on return, so the wait itself doesn't block other users of
        // this object.
        getImpl().accept(*si);
    } catch (...) {
        si->reset();
        s.setImplRef(si);
        throw;
    }
    s.setImplRef(si);
    s.postAccept();
}

// Tests bound, not closed. close leaves bound_ as it was, so a closed socket still asks its
// implementation.
std::optional<InetAddress> ServerSocket::getInetAddress() const {
    if (!isBound()) return std::nullopt;
    try {
        if (auto impl = implRef()) return impl->getInetAddress();
    } catch (const SocketException&) {
    }
    return std::nullopt;
}

int ServerSocket::getLocalPort() const {
    if (!isBound()) return -1;
    try {
        if (auto impl = implRef()) return impl->getLocalPort();
    } catch (const SocketException&) {
    }
    return -1;
}

std::optional<InetSocketAddress> ServerSocket::getLocalSocketAddress() const {
    if (!isBound()) return std::nullopt;
    return InetSocketAddress(getInetAddress(), getLocalPort());
}

// Closes the implementation if a system socket was created; repeated calls do nothing. closed_ is
// set last, so if closing throws, a later call tries again. closeLock_ is a plain mutex, so
// isClosed must not be called while it is held.
void ServerSocket::close() {
    std::lock_guard<std::mutex> g(closeLock_);
    if (closed_) return;
    if (created_.load()) {
        if (auto impl = implRef()) impl->close();
    }
    closed_ = true;
}

bool ServerSocket::isClosed() const {
    std::lock_guard<std::mutex> g(closeLock_);
    return closed_;
}

// Calling this before bind creates the system socket through getImpl, as the other option methods
// do.
void ServerSocket::setSoTimeout(int timeout) {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_TIMEOUT, timeout);
}

int ServerSocket::getSoTimeout() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    const OptionValue o = getImpl().getOption(SocketOptions::kSO_TIMEOUT);
    return std::holds_alternative<int>(o) ? std::get<int>(o) : 0;
}

void ServerSocket::setReuseAddress(bool on) {
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_REUSEADDR, on);
}

bool ServerSocket::getReuseAddress() {
    if (isClosed()) throw SocketException("Socket is closed");
    const OptionValue o = getImpl().getOption(SocketOptions::kSO_REUSEADDR);
    return std::holds_alternative<bool>(o) && std::get<bool>(o);
}

void ServerSocket::setReceiveBufferSize(int size) {
    cls::Synchronized sync(monitor_);
    // Checked before the closed test, so a size of 0 or less raises IllegalArgumentException even
    // on a closed socket.
    if (size <= 0) throw ::cls::IllegalArgumentException("negative receive size");
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_RCVBUF, size);
}

int ServerSocket::getReceiveBufferSize() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    const OptionValue o = getImpl().getOption(SocketOptions::kSO_RCVBUF);
    return std::holds_alternative<int>(o) ? std::get<int>(o) : 0;
}

// Accepts the three preferences and ignores them.
void ServerSocket::setPerformancePreferences(int, int, int) {}

// Prints "null" for a missing address, and -1 as the port when there is no implementation.
std::string ServerSocket::toString() const {
    if (!isBound()) return "ServerSocket[unbound]";
    const auto impl = implRef();
    const auto addr = impl ? impl->getInetAddress() : std::nullopt;
    return "ServerSocket[addr=" + (addr ? addr->toString() : std::string("null")) +
           ",localport=" + std::to_string(impl ? impl->getLocalPort() : -1) + "]";
}

}  // namespace brivex::net
