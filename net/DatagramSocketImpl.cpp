#include "net/DatagramSocketImpl.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/SocketExceptions.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/Exceptions.hpp"

namespace brivex::net {

namespace {
constexpr std::size_t kMaxDatagram = 65536;
}  // namespace

// ---- DatagramSocketImpl

std::shared_ptr<FileDescriptor> DatagramSocketImpl::getFileDescriptor() const {
    std::lock_guard<std::mutex> g(fdLock);
    return fd;
}

void DatagramSocketImpl::setFileDescriptor(std::shared_ptr<FileDescriptor> f) {
    std::lock_guard<std::mutex> g(fdLock);
    fd = std::move(f);
}

// ---- AbstractPlainDatagramSocketImpl

void AbstractPlainDatagramSocketImpl::create() {
    cls::Synchronized sync(monitor);
    setFileDescriptor(std::make_shared<FileDescriptor>());
    try {
        datagramSocketCreate();
    } catch (...) {
        setFileDescriptor(nullptr);
        throw;
    }
}

void AbstractPlainDatagramSocketImpl::bind(int lport, const InetAddress& laddr) {
    cls::Synchronized sync(monitor);
    bind0(lport, laddr);
}

void AbstractPlainDatagramSocketImpl::connect(const InetAddress& address, int port) {
    connect0(address, port);
    std::lock_guard<std::mutex> g(connLock_);
    connectedAddress_ = address;
    connected_.store(true);
}

void AbstractPlainDatagramSocketImpl::disconnect() {
    int family = -1;
    {
        std::lock_guard<std::mutex> g(connLock_);
        if (connectedAddress_) family = connectedAddress_->getFamily();
    }
    disconnect0(family);
    std::lock_guard<std::mutex> g(connLock_);
    connected_.store(false);
    connectedAddress_.reset();
}

void AbstractPlainDatagramSocketImpl::receive(DatagramPacket* p) {
    cls::Synchronized sync(monitor);
    receive0(p);
}

void AbstractPlainDatagramSocketImpl::close() {
    if (!getFileDescriptor()) return;
    datagramSocketClose();
    setFileDescriptor(nullptr);
}

bool AbstractPlainDatagramSocketImpl::isClosed() const { return !getFileDescriptor(); }

void AbstractPlainDatagramSocketImpl::setOption(int optID, const OptionValue& o) {
    if (isClosed()) throw SocketException("Socket Closed");
    switch (optID) {
        case kSO_TIMEOUT: {
            if (!std::holds_alternative<int>(o)) throw SocketException("bad argument for SO_TIMEOUT");
            const int tmp = std::get<int>(o);
            if (tmp < 0) throw ::cls::IllegalArgumentException("timeout < 0");
            timeout_.store(tmp);
            return;
        }
        case kIP_TOS:
            if (!std::holds_alternative<int>(o)) throw SocketException("bad argument for IP_TOS");
            trafficClass_.store(std::get<int>(o));
            break;
        case kSO_REUSEADDR:
            if (!std::holds_alternative<bool>(o)) throw SocketException("bad argument for SO_REUSEADDR");
            break;
        case kSO_BROADCAST:
            if (!std::holds_alternative<bool>(o)) throw SocketException("bad argument for SO_BROADCAST");
            break;
        case kSO_BINDADDR:
            throw SocketException("Cannot re-bind Socket");
        case kSO_RCVBUF:
        case kSO_SNDBUF:
            if (!std::holds_alternative<int>(o) || std::get<int>(o) < 0)
                throw SocketException("bad argument for SO_SNDBUF or SO_RCVBUF");
            break;
        case kIP_MULTICAST_IF:
            if (!std::holds_alternative<InetAddress>(o)) throw SocketException("bad argument for IP_MULTICAST_IF");
            break;
        case kIP_MULTICAST_LOOP:
            if (!std::holds_alternative<bool>(o)) throw SocketException("bad argument for IP_MULTICAST_LOOP");
            break;
        default:
            throw SocketException("invalid option: " + std::to_string(optID));
    }
    socketSetOption(optID, o);
}

OptionValue AbstractPlainDatagramSocketImpl::getOption(int optID) {
    if (isClosed()) throw SocketException("Socket Closed");
    switch (optID) {
        case kSO_TIMEOUT:
            return timeout_.load();
        case kIP_TOS: {
            OptionValue r = socketGetOption(optID);
            if (std::holds_alternative<int>(r) && std::get<int>(r) == -1) return trafficClass_.load();
            return r;
        }
        case kSO_BINDADDR:
        case kIP_MULTICAST_IF:
        case kIP_MULTICAST_IF2:
        case kSO_RCVBUF:
        case kSO_SNDBUF:
        case kIP_MULTICAST_LOOP:
        case kSO_REUSEADDR:
        case kSO_BROADCAST:
            return socketGetOption(optID);
        default:
            throw SocketException("invalid option: " + std::to_string(optID));
    }
}

// ---- PlainDatagramSocketImpl

PlainDatagramSocketImpl::~PlainDatagramSocketImpl() {
    try {
        AbstractPlainDatagramSocketImpl::close();
    } catch (...) {
    }
}

int PlainDatagramSocketImpl::currentFd() const {
    const auto f = getFileDescriptor();
    const int v = f ? f->fd.load() : -1;
    if (v < 0) throw SocketException("Socket closed");
    return v;
}

void PlainDatagramSocketImpl::datagramSocketCreate() {
    const auto f = getFileDescriptor();
    if (!f) throw SocketException("Socket closed");
    const int s = NET_Socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == -1) throw SocketException("Error creating socket");
    const int one = 1;
    NET_SetSockOpt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    f->fd.store(s);
}

void PlainDatagramSocketImpl::datagramSocketClose() {
    const auto f = getFileDescriptor();
    if (!f) return;
    const int n = f->fd.exchange(-1);
    if (n != -1) NET_SocketClose(n);
}

void PlainDatagramSocketImpl::bind0(int lport, const InetAddress& laddr) {
    cls::Synchronized sync(monitor);
    const int fdv = currentFd();
    sockaddr_in sa{};
    int len = 0;
    NET_InetAddressToSockaddr(laddr, lport, &sa, &len);
    if (NET_Bind(fdv, reinterpret_cast<const sockaddr*>(&sa), len) < 0) throw SocketException("Bind failed");
    if (lport != 0) {
        localPort.store(lport);
        return;
    }
    sockaddr_in local{};
    int llen = sizeof local;
    if (NET_GetSockName(fdv, reinterpret_cast<sockaddr*>(&local), &llen) == -1)
        throw SocketException("Error getting socket name");
    localPort.store(NET_GetPortFromSockaddr(local));
}

void PlainDatagramSocketImpl::send(DatagramPacket* p) {
    if (p == nullptr) throw SocketException("packet is null");
    const int fdv = currentFd();
    cls::Synchronized packetSync(p->monitor());
    const auto buf = p->getData();
    const auto addr = p->getAddress();
    if (!buf || !addr) throw SocketException("null buffer || null address");
    const std::size_t off = static_cast<std::size_t>(p->getOffset());
    std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(p->getLength()), kMaxDatagram);
    // The caller may have shrunk its array since the window was set.
    len = off <= buf->size() ? std::min(len, buf->size() - off) : 0;
    ssize_t n;
    if (isConnectedImpl()) {
        n = NET_Send(fdv, buf->data() + off, len, 0);
    } else {
        sockaddr_in sa{};
        int salen = 0;
        NET_InetAddressToSockaddr(*addr, p->getPort(), &sa, &salen);
        n = NET_SendTo(fdv, buf->data() + off, len, 0, reinterpret_cast<const sockaddr*>(&sa), salen);
    }
    if (n < 0) {
        if (errno == ECONNREFUSED) throw SocketException("ICMP Port Unreachable");
        throw SocketException("sendto failed");
    }
}

int PlainDatagramSocketImpl::peek(InetAddress* i) {
    cls::Synchronized sync(monitor);
    if (i == nullptr) throw SocketException("Null address in peek()");
    const int fdv = currentFd();
    if (getTimeout() != 0) {
        const int w = NET_Timeout(fdv, getTimeout());
        if (w == 0) throw SocketException("Peek timed out");
        if (w == -1) {
            if (errno == EBADF) throw SocketException("Socket closed");
            throw SocketException("Peek failed");
        }
    }
    std::uint8_t one[1];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    if (os_recvfrom(fdv, one, 1, MSG_PEEK, reinterpret_cast<sockaddr*>(&from), &flen) < 0) {
        if (errno == ECONNREFUSED) throw SocketException("ICMP Port Unreachable");
        if (errno == EBADF) throw SocketException("Socket closed");
        throw SocketException("Peek failed");
    }
    int port = 0;
    *i = NET_SockaddrToInetAddress(from, &port);
    return port;
}

int PlainDatagramSocketImpl::receiveInto(DatagramPacket* p, bool peek) {
    if (p == nullptr) throw SocketException("packet is null");
    cls::Synchronized packetSync(p->monitor());
    const auto buf = p->getData();
    if (!buf) throw SocketException("packet buffer is null");
    const int fdv = currentFd();
    if (getTimeout() != 0) {
        const int w = NET_Timeout(fdv, getTimeout());
        if (w == 0) throw SocketException("Receive timed out");
        if (w == -1) throw SocketException("Socket closed");
    }
    const std::size_t off = static_cast<std::size_t>(p->getOffset());
    std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(p->getBufLength()), kMaxDatagram);
    len = off <= buf->size() ? std::min(len, buf->size() - off) : 0;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    // Without MSG_TRUNC the count is the smaller of the room and the datagram.
    const ssize_t n = os_recvfrom(fdv, buf->data() + off, len, peek ? MSG_PEEK : 0,
                                  reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
        const int err = errno;
        p->clearWindow();
        if (err == ECONNREFUSED) throw SocketException("ICMP Port Unreachable");
        if (err == EBADF) throw SocketException("Socket closed");
        throw SocketException("Receive failed");
    }
    int port = 0;
    const InetAddress sender = NET_SockaddrToInetAddress(from, &port);
    p->setReceived(static_cast<int>(n), sender, port);
    return port;
}

int PlainDatagramSocketImpl::peekData(DatagramPacket* p) {
    cls::Synchronized sync(monitor);
    return receiveInto(p, true);
}

void PlainDatagramSocketImpl::receive0(DatagramPacket* p) {
    cls::Synchronized sync(monitor);
    receiveInto(p, false);
}

void PlainDatagramSocketImpl::setTimeToLive(int ttl) {
    const int fdv = currentFd();
    const int v = ttl;
    if (NET_SetSockOpt(fdv, IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) < 0)
        throw SocketException("Error setting socket option");
}

void PlainDatagramSocketImpl::setTTL(std::int8_t ttl) { setTimeToLive(static_cast<std::uint8_t>(ttl)); }

int PlainDatagramSocketImpl::getTimeToLive() {
    const int fdv = currentFd();
    unsigned char ttl = 0;
    int len = sizeof ttl;
    if (NET_GetSockOpt(fdv, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len) < 0)
        throw SocketException("Error getting socket option");
    return ttl;
}

std::int8_t PlainDatagramSocketImpl::getTTL() { return static_cast<std::int8_t>(getTimeToLive()); }

void PlainDatagramSocketImpl::socketSetOption(int opt, const OptionValue& value) {
    const int fdv = currentFd();
    if (std::holds_alternative<std::monostate>(value)) throw SocketException("value argument is null");
    if (opt == kIP_MULTICAST_IF || opt == kIP_MULTICAST_LOOP || opt == kIP_MULTICAST_IF2)
        throw ::cls::Exception("Not Implementation");
    int level = 0, optname = 0;
    if (NET_MapSocketOption(opt, &level, &optname) != 0) throw SocketException("Invalid option");
    int optval;
    switch (opt) {
        case kIP_TOS:
        case kSO_SNDBUF:
        case kSO_RCVBUF:
            optval = std::holds_alternative<int>(value) ? std::get<int>(value) : 0;
            break;
        case kSO_REUSEADDR:
        case kSO_BROADCAST:
            optval = std::holds_alternative<bool>(value) && std::get<bool>(value) ? 1 : 0;
            break;
        default:
            throw SocketException("Socket option not supported by PlainDatagramSocketImp");
    }
    if (NET_SetSockOpt(fdv, level, optname, &optval, sizeof optval) < 0)
        throw SocketException("Error setting socket option");
}

OptionValue PlainDatagramSocketImpl::socketGetOption(int opt) {
    const int fdv = currentFd();
    if (opt == kSO_BINDADDR) {
        sockaddr_in local{};
        int len = sizeof local;
        if (NET_GetSockName(fdv, reinterpret_cast<sockaddr*>(&local), &len) == -1)
            throw SocketException("Error getting socket name");
        int port = 0;
        return NET_SockaddrToInetAddress(local, &port);
    }
    if (opt == kIP_MULTICAST_IF || opt == kIP_MULTICAST_IF2) throw ::cls::Exception("Not Implementation");
    int level = 0, optname = 0;
    if (NET_MapSocketOption(opt, &level, &optname) != 0) throw SocketException("Invalid option");
    if (opt == kIP_MULTICAST_LOOP) {
        unsigned char loop = 0;
        int len = sizeof loop;
        if (NET_GetSockOpt(fdv, level, optname, &loop, &len) < 0) throw SocketException("Error getting socket option");
        return loop == 0;
    }
    int v = 0;
    int len = sizeof v;
    if (NET_GetSockOpt(fdv, level, optname, &v, &len) < 0) throw SocketException("Error getting socket option");
    switch (opt) {
        case kIP_TOS:
        case kSO_SNDBUF:
        case kSO_RCVBUF:
            return v;
        case kSO_REUSEADDR:
        case kSO_BROADCAST:
            return v != 0;
        default:
            return std::monostate{};
    }
}

void PlainDatagramSocketImpl::connect0(const InetAddress& address, int port) {
    const int fdv = currentFd();
    sockaddr_in sa{};
    int len = 0;
    NET_InetAddressToSockaddr(address, port, &sa, &len);
    if (NET_Connect(fdv, reinterpret_cast<const sockaddr*>(&sa), len) < 0) throw SocketException("Connect failed");
}

void PlainDatagramSocketImpl::disconnect0(int /*family*/) {
    const int fdv = currentFd();
    sockaddr sa{};
    sa.sa_family = AF_UNSPEC;
    NET_Connect(fdv, &sa, sizeof sa);
}

}  // namespace brivex::net
