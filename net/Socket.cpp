#include "net/Socket.hpp"

#include <algorithm>

#include "net/SocketExceptions.hpp"
#include "net/SocksSocketImpl.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"

namespace brivex::net {

namespace {

InetSocketAddress endpointFor(const std::optional<std::string>& host, int port) {
    if (host) return InetSocketAddress(*host, port);
    return InetSocketAddress(InetAddress::getByName(std::nullopt), port);
}

std::optional<InetSocketAddress> endpointFor(const std::optional<InetAddress>& address, int port) {
    if (!address) return std::nullopt;
    return InetSocketAddress(address, port);
}

}  // namespace

// ---- construction

Socket::Socket() { setImpl(); }

Socket::Socket(std::shared_ptr<SocketImpl> impl) : impl_(std::move(impl)) {
    if (impl_) impl_->setSocket(this);
}

Socket::Socket(std::optional<InetSocketAddress> address, std::optional<InetSocketAddress> localAddr, bool stream) {
    setImpl();
    if (!address) throw ::cls::NullPointerException();
    try {
        createImpl(stream);
        if (localAddr) bind(&*localAddr);
        connect(&*address);
    } catch (const ::cls::io::IOException&) {
        try {
            close();
        } catch (const ::cls::io::IOException&) {
        }
        throw;
    }
}

Socket::Socket(const std::optional<std::string>& host, int port) : Socket(endpointFor(host, port), std::nullopt, true) {}

Socket::Socket(const std::optional<InetAddress>& address, int port)
    : Socket(endpointFor(address, port), std::nullopt, true) {}

Socket::Socket(const std::optional<std::string>& host, int port, const std::optional<InetAddress>& localAddr,
               int localPort)
    : Socket(endpointFor(host, port), InetSocketAddress(localAddr, localPort), true) {}

Socket::Socket(const std::optional<std::string>& host, int port, bool stream)
    : Socket(endpointFor(host, port), std::nullopt, stream) {}

Socket::Socket(const std::optional<InetAddress>& address, int port, bool stream)
    : Socket(endpointFor(address, port), InetSocketAddress(0), stream) {}

Socket::Socket(const std::optional<InetAddress>& address, int port, const std::optional<InetAddress>& localAddr,
               int localPort)
    : Socket(endpointFor(address, port), InetSocketAddress(localAddr, localPort), true) {}

Socket::~Socket() {
    try {
        close();
    } catch (...) {
    }
    if (auto impl = implRef()) impl->setSocket(nullptr);
}

// ---- implementation

std::shared_ptr<SocketImpl> Socket::implRef() const {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    return impl_;
}

void Socket::setImplRef(std::shared_ptr<SocketImpl> impl) {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    impl_ = std::move(impl);
}

void Socket::setImpl() {
    auto impl = std::make_shared<SocksSocketImpl>();
    impl->setSocket(this);
    setImplRef(std::move(impl));
}

void Socket::createImpl(bool stream) {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    if (!impl_) setImpl();
    try {
        impl_->create(stream);
        created_.store(true);
    } catch (const SocketException&) {
        throw;
    } catch (const ::cls::io::IOException& e) {
        throw SocketException(e.getMessage(), nullptr);
    }
}

SocketImpl& Socket::getImpl() {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    if (!created_.load()) createImpl(true);
    return *impl_;
}

SocketImpl& Socket::requireOpenImpl() {
    if (isClosed()) throw SocketException("Socket is closed");
    return getImpl();
}

// ---- connect, bind, streams

void Socket::connect(const SocketAddress* endpoint, int timeout) {
    if (endpoint == nullptr) throw ::cls::IllegalArgumentException("connect: The address can't be null");
    if (timeout < 0) throw ::cls::IllegalArgumentException("connect: timeout can't be negative");
    if (isClosed()) throw SocketException("Socket is closed");
    if (isConnected()) throw SocketException("already connected");
    if (dynamic_cast<const InetSocketAddress*>(endpoint) == nullptr)
        throw ::cls::IllegalArgumentException("Unsupported address type");
    // An InetSocketAddress holds nothing but IPv4 addresses, so the address kind check passes.
    {
        std::lock_guard<std::recursive_mutex> g(implLock_);
        if (!created_.load()) createImpl(true);
    }
    implRef()->connect(endpoint, timeout);
    connected_.store(true);
    bound_.store(true);
}

void Socket::bind(const SocketAddress* bindpoint) {
    if (isClosed()) throw SocketException("Socket is closed");
    if (isBound()) throw SocketException("Already bound");
    if (bindpoint != nullptr && dynamic_cast<const InetSocketAddress*>(bindpoint) == nullptr)
        throw ::cls::IllegalArgumentException("Unsupported address type");
    const InetSocketAddress epoint =
        bindpoint != nullptr ? *dynamic_cast<const InetSocketAddress*>(bindpoint) : InetSocketAddress(0);
    if (epoint.isUnresolved()) throw SocketException("Unresolved address");
    getImpl().bind(*epoint.getAddress(), epoint.getPort());
    bound_.store(true);
}

std::shared_ptr<::cls::io::InputStream> Socket::getInputStream() {
    if (isClosed()) throw SocketException("Socket is closed");
    if (!isConnected()) throw SocketException("Socket is not connected");
    if (isInputShutdown()) throw SocketException("Socket input is shutdown");
    return implRef()->getInputStream();
}

std::shared_ptr<::cls::io::OutputStream> Socket::getOutputStream() {
    if (isClosed()) throw SocketException("Socket is closed");
    if (!isConnected()) throw SocketException("Socket is not connected");
    if (isOutputShutdown()) throw SocketException("Socket output is shutdown");
    return implRef()->getOutputStream();
}

// ---- options

void Socket::setSoTimeout(int timeout) {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    if (timeout < 0) throw ::cls::IllegalArgumentException("timeout can't be negative");
    getImpl().setOption(SocketOptions::kSO_TIMEOUT, timeout);
}

int Socket::getSoTimeout() {
    cls::Synchronized sync(monitor_);
    const OptionValue o = requireOpenImpl().getOption(SocketOptions::kSO_TIMEOUT);
    return std::holds_alternative<int>(o) ? std::get<int>(o) : 0;
}

namespace {
bool asBool(const OptionValue& o) { return std::holds_alternative<bool>(o) && std::get<bool>(o); }
int asInt(const OptionValue& o, int def) { return std::holds_alternative<int>(o) ? std::get<int>(o) : def; }
}  // namespace

void Socket::setTcpNoDelay(bool on) { requireOpenImpl().setOption(SocketOptions::kTCP_NODELAY, on); }
bool Socket::getTcpNoDelay() { return asBool(requireOpenImpl().getOption(SocketOptions::kTCP_NODELAY)); }

void Socket::setSoLinger(bool on, int linger) {
    SocketImpl& impl = requireOpenImpl();
    if (!on) {
        impl.setOption(SocketOptions::kSO_LINGER, false);
        return;
    }
    if (linger < 0) throw ::cls::IllegalArgumentException("invalid value for SO_LINGER");
    impl.setOption(SocketOptions::kSO_LINGER, std::min(linger, 65535));
}

int Socket::getSoLinger() { return asInt(requireOpenImpl().getOption(SocketOptions::kSO_LINGER), -1); }

void Socket::setOOBInline(bool on) { requireOpenImpl().setOption(SocketOptions::kSO_OOBINLINE, on); }
bool Socket::getOOBInline() { return asBool(requireOpenImpl().getOption(SocketOptions::kSO_OOBINLINE)); }
void Socket::setKeepAlive(bool on) { requireOpenImpl().setOption(SocketOptions::kSO_KEEPALIVE, on); }
bool Socket::getKeepAlive() { return asBool(requireOpenImpl().getOption(SocketOptions::kSO_KEEPALIVE)); }
void Socket::setReuseAddress(bool on) { requireOpenImpl().setOption(SocketOptions::kSO_REUSEADDR, on); }
bool Socket::getReuseAddress() { return asBool(requireOpenImpl().getOption(SocketOptions::kSO_REUSEADDR)); }

void Socket::setSendBufferSize(int size) {
    if (size <= 0) throw ::cls::IllegalArgumentException("negative send size");
    cls::Synchronized sync(monitor_);
    requireOpenImpl().setOption(SocketOptions::kSO_SNDBUF, size);
}

int Socket::getSendBufferSize() {
    cls::Synchronized sync(monitor_);
    return asInt(requireOpenImpl().getOption(SocketOptions::kSO_SNDBUF), 0);
}

void Socket::setReceiveBufferSize(int size) {
    if (size <= 0) throw ::cls::IllegalArgumentException("invalid receive size");
    cls::Synchronized sync(monitor_);
    requireOpenImpl().setOption(SocketOptions::kSO_RCVBUF, size);
}

int Socket::getReceiveBufferSize() {
    cls::Synchronized sync(monitor_);
    return asInt(requireOpenImpl().getOption(SocketOptions::kSO_RCVBUF), 0);
}

void Socket::setTrafficClass(int tc) {
    if (tc < 0 || tc > 255) throw ::cls::IllegalArgumentException("tc is not in range 0 -- 255");
    requireOpenImpl().setOption(SocketOptions::kIP_TOS, tc);
}

int Socket::getTrafficClass() { return asInt(getImpl().getOption(SocketOptions::kIP_TOS), 0); }

// ---- shutdown and close

void Socket::shutdownInput() {
    if (isClosed()) throw SocketException("Socket is closed");
    if (!isConnected()) throw SocketException("Socket is not connected");
    if (isInputShutdown()) throw SocketException("Socket input is already shutdown");
    getImpl().shutdownInput();
    shutIn_.store(true);
}

void Socket::shutdownOutput() {
    if (isClosed()) throw SocketException("Socket is closed");
    if (!isConnected()) throw SocketException("Socket is not connected");
    if (isOutputShutdown()) throw SocketException("Socket output is already shutdown");
    getImpl().shutdownOutput();
    shutOut_.store(true);
}

void Socket::close() {
    cls::Synchronized sync(monitor_);
    std::lock_guard<std::mutex> g(closeLock_);
    if (closed_) return;
    if (created_.load()) {
        if (auto impl = implRef()) impl->close();
    }
    closed_ = true;
}

bool Socket::isClosed() const {
    std::lock_guard<std::mutex> g(closeLock_);
    return closed_;
}

// ---- addresses and text

std::optional<InetAddress> Socket::getInetAddress() const {
    if (!isConnected()) return std::nullopt;
    try {
        if (auto impl = implRef()) return impl->getInetAddress();
    } catch (const SocketException&) {
    }
    return std::nullopt;
}

int Socket::getPort() const {
    if (!isConnected()) return 0;
    try {
        if (auto impl = implRef()) return impl->getPort();
    } catch (const SocketException&) {
    }
    return -1;
}

int Socket::getLocalPort() const {
    if (!isBound()) return -1;
    try {
        if (auto impl = implRef()) return impl->getLocalPort();
    } catch (const SocketException&) {
    }
    return -1;
}

InetAddress Socket::getLocalAddress() {
    if (!isBound()) return InetAddress::getLocalHost();
    try {
        const OptionValue o = getImpl().getOption(SocketOptions::kSO_BINDADDR);
        if (std::holds_alternative<InetAddress>(o)) return std::get<InetAddress>(o);
    } catch (const ::cls::Exception&) {
    }
    return InetAddress::getLocalHost();
}

std::optional<InetSocketAddress> Socket::getRemoteSocketAddress() const {
    if (!isConnected()) return std::nullopt;
    return InetSocketAddress(getInetAddress(), getPort());
}

std::optional<InetSocketAddress> Socket::getLocalSocketAddress() {
    if (!isBound()) return std::nullopt;
    return InetSocketAddress(getLocalAddress(), getLocalPort());
}

std::string Socket::toString() const {
    try {
        if (isConnected()) {
            const auto addr = getInetAddress();
            return "Socket[addr=" + (addr ? addr->toString() : std::string("null")) +
                   ",port=" + std::to_string(getPort()) + ",localport=" + std::to_string(getLocalPort()) + "]";
        }
    } catch (const SocketException&) {
    }
    return "Socket[unconnected]";
}

}  // namespace brivex::net
