#include "net/DatagramSocket.hpp"

#include "net/SocketExceptions.hpp"
#include "platform/cls/Exceptions.hpp"

namespace brivex::net {

namespace {
int asInt(const OptionValue& o) { return std::holds_alternative<int>(o) ? std::get<int>(o) : 0; }
bool asBool(const OptionValue& o) { return std::holds_alternative<bool>(o) && std::get<bool>(o); }
}  // namespace

DatagramSocket::DatagramSocket() {
    try {
        createImpl();
        const InetSocketAddress any(0);
        bind(&any);
    } catch (const SocketException&) {
        throw;
    } catch (const ::cls::Exception& e) {
        throw SocketException(e.getMessage(), nullptr);
    }
}

DatagramSocket::DatagramSocket(const SocketAddress* bindaddr) {
    createImpl();
    if (bindaddr != nullptr) bind(bindaddr);
}

DatagramSocket::DatagramSocket(int port) : DatagramSocket(port, std::nullopt) {}

DatagramSocket::DatagramSocket(int port, const std::optional<InetAddress>& laddr) {
    const InetSocketAddress ep(laddr, port);
    createImpl();
    bind(&ep);
}

DatagramSocket::DatagramSocket(std::shared_ptr<DatagramSocketImpl> impl) {
    if (!impl) throw ::cls::NullPointerException();
    impl_ = std::move(impl);
}

DatagramSocket::~DatagramSocket() {
    try {
        close();
    } catch (...) {
    }
}

void DatagramSocket::createImpl() {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    if (!impl_) impl_ = std::make_shared<PlainDatagramSocketImpl>();
    impl_->create();
    created_.store(true);
}

DatagramSocketImpl& DatagramSocket::getImpl() {
    std::lock_guard<std::recursive_mutex> g(implLock_);
    if (!created_.load()) createImpl();
    return *impl_;
}

void DatagramSocket::bind(const SocketAddress* addr) {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    if (isBound()) throw SocketException("already bound");
    if (addr != nullptr && dynamic_cast<const InetSocketAddress*>(addr) == nullptr)
        throw ::cls::IllegalArgumentException("Unsupported address type!");
    const InetSocketAddress epoint =
        addr != nullptr ? *dynamic_cast<const InetSocketAddress*>(addr) : InetSocketAddress(0);
    if (epoint.isUnresolved()) throw SocketException("Unresolved address");
    try {
        getImpl().bind(epoint.getPort(), *epoint.getAddress());
    } catch (const SocketException&) {
        getImpl().close();
        throw;
    }
    bound_.store(true);
}

void DatagramSocket::connect(const InetAddress& address, int port) {
    try {
        connectInternal(address, port);
    } catch (const SocketException& e) {
        throw ::cls::Error(std::string("connect failed"), ::cls::Cause(e.clone()));
    }
}

void DatagramSocket::connect(const SocketAddress* addr) {
    if (addr == nullptr) throw ::cls::IllegalArgumentException("Address can't be null");
    const auto* epoint = dynamic_cast<const InetSocketAddress*>(addr);
    if (epoint == nullptr) throw ::cls::IllegalArgumentException("Unsupported address type");
    if (epoint->isUnresolved()) throw SocketException("Unresolved address");
    connectInternal(*epoint->getAddress(), epoint->getPort());
}

void DatagramSocket::connectInternal(const InetAddress& address, int port) {
    cls::Synchronized sync(monitor_);
    if (port < 0 || port > 0xFFFF) throw ::cls::IllegalArgumentException("connect: " + std::to_string(port));
    if (isClosed()) return;
    if (!isBound()) bind(nullptr);
    try {
        getImpl().connect(address, port);
        connectState_.store(ST_CONNECTED);
    } catch (const SocketException&) {
        connectState_.store(ST_CONNECTED_NO_IMPL);
    }
    std::lock_guard<std::mutex> g(peerLock_);
    connectedAddress_ = address;
    connectedPort_ = port;
}

void DatagramSocket::disconnect() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) return;
    if (connectState_.load() == ST_CONNECTED) getImpl().disconnect();
    std::lock_guard<std::mutex> g(peerLock_);
    connectedAddress_.reset();
    connectedPort_ = -1;
    connectState_.store(ST_NOT_CONNECTED);
}

void DatagramSocket::send(DatagramPacket& p) {
    cls::Synchronized packetSync(p.monitor());
    if (isClosed()) throw SocketException("Socket is closed");
    if (connectState_.load() != ST_NOT_CONNECTED) {
        std::optional<InetAddress> peer;
        int peerPort;
        {
            std::lock_guard<std::mutex> g(peerLock_);
            peer = connectedAddress_;
            peerPort = connectedPort_;
        }
        const auto packetAddress = p.getAddress();
        if (!packetAddress) {
            p.setAddress(peer);
            p.setPort(peerPort);
        } else if (!peer || !(*packetAddress == *peer) || p.getPort() != peerPort) {
            throw ::cls::IllegalArgumentException("connected address and packet address differ");
        }
    }
    if (!isBound()) bind(nullptr);
    getImpl().send(&p);
}

void DatagramSocket::receive(DatagramPacket& p) {
    cls::Synchronized sync(monitor_);
    cls::Synchronized packetSync(p.monitor());
    if (!isBound()) bind(nullptr);
    if (connectState_.load() == ST_CONNECTED_NO_IMPL) {
        std::optional<InetAddress> peer;
        int peerPort;
        {
            std::lock_guard<std::mutex> g(peerLock_);
            peer = connectedAddress_;
            peerPort = connectedPort_;
        }
        for (;;) {
            DatagramPacket peekPacket(std::make_shared<std::vector<std::uint8_t>>(1), 1);
            const int peekPort = getImpl().peekData(&peekPacket);
            const auto peekAddress = peekPacket.getAddress();
            if (peer && peekAddress && *peekAddress == *peer && peekPort == peerPort) break;
            // From someone else: drop it.
            DatagramPacket tmp(std::make_shared<std::vector<std::uint8_t>>(1), 1);
            getImpl().receive(&tmp);
        }
    }
    getImpl().receive(&p);
}

void DatagramSocket::setSoTimeout(int timeout) {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_TIMEOUT, timeout);
}

int DatagramSocket::getSoTimeout() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    return asInt(getImpl().getOption(SocketOptions::kSO_TIMEOUT));
}

void DatagramSocket::setSendBufferSize(int size) {
    cls::Synchronized sync(monitor_);
    if (size < 1) throw ::cls::IllegalArgumentException("negative send size");
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_SNDBUF, size);
}

int DatagramSocket::getSendBufferSize() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    return asInt(getImpl().getOption(SocketOptions::kSO_SNDBUF));
}

void DatagramSocket::setReceiveBufferSize(int size) {
    cls::Synchronized sync(monitor_);
    if (size < 1) throw ::cls::IllegalArgumentException("invalid receive size");
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_RCVBUF, size);
}

int DatagramSocket::getReceiveBufferSize() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    return asInt(getImpl().getOption(SocketOptions::kSO_RCVBUF));
}

void DatagramSocket::setReuseAddress(bool on) {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_REUSEADDR, on);
}

bool DatagramSocket::getReuseAddress() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    return asBool(getImpl().getOption(SocketOptions::kSO_REUSEADDR));
}

void DatagramSocket::setBroadcast(bool on) {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kSO_BROADCAST, on);
}

bool DatagramSocket::getBroadcast() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    return asBool(getImpl().getOption(SocketOptions::kSO_BROADCAST));
}

void DatagramSocket::setTrafficClass(int tc) {
    cls::Synchronized sync(monitor_);
    if (tc < 0 || tc > 255) throw ::cls::IllegalArgumentException("tc is not in range 0 -- 255");
    if (isClosed()) throw SocketException("Socket is closed");
    getImpl().setOption(SocketOptions::kIP_TOS, tc);
}

int DatagramSocket::getTrafficClass() {
    cls::Synchronized sync(monitor_);
    if (isClosed()) throw SocketException("Socket is closed");
    return asInt(getImpl().getOption(SocketOptions::kIP_TOS));
}

void DatagramSocket::close() {
    std::lock_guard<std::mutex> g(closeLock_);
    if (closed_) return;
    std::shared_ptr<DatagramSocketImpl> impl;
    {
        std::lock_guard<std::recursive_mutex> ig(implLock_);
        impl = impl_;
    }
    if (impl) impl->close();
    closed_ = true;
}

bool DatagramSocket::isClosed() const {
    std::lock_guard<std::mutex> g(closeLock_);
    return closed_;
}

std::optional<InetAddress> DatagramSocket::getInetAddress() const {
    std::lock_guard<std::mutex> g(peerLock_);
    return connectedAddress_;
}

int DatagramSocket::getPort() const {
    std::lock_guard<std::mutex> g(peerLock_);
    return connectedPort_;
}

std::optional<InetSocketAddress> DatagramSocket::getRemoteSocketAddress() const {
    if (!isConnected()) return std::nullopt;
    return InetSocketAddress(getInetAddress(), getPort());
}

std::optional<InetAddress> DatagramSocket::getLocalAddress() {
    if (isClosed()) return std::nullopt;
    try {
        const OptionValue o = getImpl().getOption(SocketOptions::kSO_BINDADDR);
        if (std::holds_alternative<InetAddress>(o)) return std::get<InetAddress>(o);
    } catch (const ::cls::Exception&) {
    }
    return std::nullopt;
}

int DatagramSocket::getLocalPort() {
    if (isClosed()) return -1;
    try {
        return getImpl().getLocalPort();
    } catch (const ::cls::Exception&) {
        return 0;
    }
}

std::optional<InetSocketAddress> DatagramSocket::getLocalSocketAddress() {
    if (isClosed() || !isBound()) return std::nullopt;
    return InetSocketAddress(getLocalAddress(), getLocalPort());
}

}  // namespace brivex::net
