/*
 * Turns the abstract socket operations into system calls on one IPv4 descriptor and maps their
 * failures to exceptions. The number lives in a shared FileDescriptor object: socketCreate or
 * socketAccept stores it, currentFd reads it at the start of the other operations, and
 * socketClose0 swaps it for -1. fdLock guards the pointer to that object, while the number inside
 * is atomic, so blocking calls run without the lock. Connect, bind and accept also record
 * addresses and ports in the implementation objects once the system call has succeeded.
 */
#include "net/PlainSocketImpl.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "net/SocketExceptions.hpp"
#include "net/SysCalls.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/log/Log.hpp"

namespace brivex::net {

namespace {

// Written to the system log when a timed connect expires, just before the exception is raised.
constexpr std::string_view kConnectTimeoutLogLine = "======  Request Time OUT, throw BrivexNetSocketTimeoutException";

// Takes the flags read earlier with F_GETFL and writes them back without O_NONBLOCK. The
// descriptor ends up blocking even if the flag was already set in the saved value.
void setBlocking(int fd, int flags) { sysCalls().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }

// Maps an errno value from either connect path to an exception type, so callers can tell a refusal
// from a timeout or a missing route. EISCONN and EBADF share the text "Socket closed"; values not
// listed become a plain ConnectException.
[[noreturn]] void throwConnectFailure(int err) {
    switch (err) {
        case EPROTO:
            throw ::cls::RuntimeException("Protocol error");
        case ECONNREFUSED:
            throw ConnectException("Connection refused");
        case ETIMEDOUT:
            throw SocketTimeoutException("Connection timed out");
        case EHOSTUNREACH:
            throw NoRouteToHostException("Host unreachable");
        case EADDRNOTAVAIL:
            throw NoRouteToHostException("Address not available");
        case EISCONN:
        case EBADF:
            throw SocketException("Socket closed");
        default:
            throw ConnectException("connect failed");
    }
}

}  // namespace

// Closes on destruction. The qualified call bypasses virtual dispatch, and exceptions are
// swallowed because one leaving a destructor would terminate the process.
PlainSocketImpl::~PlainSocketImpl() {
    try {
        AbstractPlainSocketImpl::close();
    } catch (...) {
    }
}

// Copies the shared pointer under fdLock and reads the number after releasing it; the copy keeps
// the descriptor object alive meanwhile. With requireOpen false, a closed descriptor is returned
// as its negative number instead of throwing.
int PlainSocketImpl::currentFd(bool requireOpen) const {
    std::shared_ptr<FileDescriptor> f;
    {
        std::lock_guard<std::mutex> g(fdLock);
        f = fd;
    }
    if (!f) throw SocketException("Socket closed");
    const int v = f->fd.load();
    if (requireOpen && v < 0) throw SocketException("Socket closed");
    return v;
}

// Moves the pointer out under fdLock. The result is null if there was no descriptor object, and
// from then on currentFd throws "Socket closed".
std::shared_ptr<FileDescriptor> PlainSocketImpl::detachFileDescriptor() {
    std::lock_guard<std::mutex> g(fdLock);
    std::shared_ptr<FileDescriptor> out = std::move(fd);
    fd.reset();
    return out;
}

// Needs a descriptor object set beforehand, since the new number is stored into it and becomes
// visible to whoever shares it. SOCK_CLOEXEC keeps the descriptor from leaking into programs
// started by exec.
void PlainSocketImpl::socketCreate(bool stream) {
    std::shared_ptr<FileDescriptor> f;
    {
        std::lock_guard<std::mutex> g(fdLock);
        f = fd;
    }
    if (!f) throw SocketException("null fd object");
    const int s = NET_Socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (s == -1) throw SocketException("can't create socket");
    // Server sockets are non-blocking because a connection reported by poll may be gone before
    // accept runs; a blocking accept would then hang past its timeout. SO_REUSEADDR has to be set
    // before bind to have an effect there.
    if (getServerSocket() != nullptr) {
        const int flags = sysCalls().fcntl(s, F_GETFL, 0);
        sysCalls().fcntl(s, F_SETFL, flags | O_NONBLOCK);
        const int one = 1;
        NET_SetSockOpt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    f->fd.store(s);
}

// Both paths leave the outcome in err, where 0 means connected, and share the bookkeeping at the
// end. The timed path must restore blocking mode on each way out, because later reads and writes
// expect it.
void PlainSocketImpl::socketConnect(const InetAddress& address, int port, int timeout) {
    const int fdv = currentFd(true);
    sockaddr_in sa{};
    int len = 0;
    NET_InetAddressToSockaddr(address, port, &sa, &len);
    const auto* addr = reinterpret_cast<const sockaddr*>(&sa);
    const auto& sc = sysCalls();

    int err = 0;
    if (timeout <= 0) {
        if (NET_Connect(fdv, addr, len) != 0) err = errno;
    } else {
        const int flags = sc.fcntl(fdv, F_GETFL, 0);
        sc.fcntl(fdv, F_SETFL, flags | O_NONBLOCK);
        if (sc.connect(fdv, addr, static_cast<socklen_t>(len)) == 0) {
            setBlocking(fdv, flags);
        } else {
            // A connect cut short by a signal goes on in the background like one in progress.
            if (errno != EINPROGRESS && errno != EINTR) {
                setBlocking(fdv, flags);
                throw ConnectException("connect failed");
            }
            // Waits for writability with a shrinking budget, so repeated signals can't stretch the
            // timeout. With timeout 5000 and a signal after 1200 ms, left becomes 3800 for the
            // next poll. A budget used up this way sets n to 0 and is treated like an expired
            // poll.
            std::int64_t prev = NET_GetCurrentTime();
            std::int64_t left = timeout;
            int n;
            for (;;) {
                pollfd p{fdv, POLLOUT, 0};
                errno = 0;
                n = sc.poll(&p, 1, static_cast<int>(left));
                if (n >= 0 || errno != EINTR) break;
                const std::int64_t now = NET_GetCurrentTime();
                left -= now - prev;
                prev = now;
                if (left <= 0) {
                    n = 0;
                    break;
                }
            }
            // Nothing became ready in time. The shutdown stops the pending connect from completing
            // later on a descriptor that remains open.
            if (n == 0) {
                setBlocking(fdv, flags);
                NET_Shutdown(fdv, SHUT_RDWR);
                platform::log::system(kConnectTimeoutLogLine);
                throw SocketTimeoutException("connect timed out");
            }
            // A socket also becomes writable when its connect fails, so poll alone proves nothing.
            // SO_ERROR holds the real result: 0 for success, otherwise the errno of the failed
            // connect. If the query itself fails, its own errno is used.
            int soErr = 0;
            socklen_t l = sizeof soErr;
            if (sc.getsockopt(fdv, SOL_SOCKET, SO_ERROR, &soErr, &l) < 0) soErr = errno;
            setBlocking(fdv, flags);
            err = soErr;
        }
    }
    if (err != 0) throwConnectFailure(err);

    {
        // Another thread may have begun closing while the connect was waiting. Checking under
        // fdLock before recording the peer keeps a closing socket from being reported as
        // connected.
        std::lock_guard<std::mutex> g(fdLock);
        if (closePending) throw SocketException("Socket closed");
    }
    setAddress(address);
    setPort(port);
    // Port 0 means no bind has recorded a local port, so the system chose one during connect and
    // it is read back here.
    if (getLocalPort() == 0) {
        sockaddr_in local{};
        int llen = sizeof local;
        if (NET_GetSockName(fdv, reinterpret_cast<sockaddr*>(&local), &llen) == -1)
            throw SocketException("Error getting socket name");
        setLocalPort(NET_GetPortFromSockaddr(local));
    }
}

// Records the address and port after the system bind succeeds. A non-zero port is stored as given;
// for port 0 the system picks a free one, so the real number is asked for with getsockname.
void PlainSocketImpl::socketBind(const InetAddress& address, int port) {
    const int fdv = currentFd(true);
    sockaddr_in sa{};
    int len = 0;
    NET_InetAddressToSockaddr(address, port, &sa, &len);
    if (NET_Bind(fdv, reinterpret_cast<const sockaddr*>(&sa), len) < 0) throw SocketException("Bind failed");
    setAddress(address);
    if (port != 0) {
        setLocalPort(port);
        return;
    }
    sockaddr_in local{};
    int llen = sizeof local;
    if (NET_GetSockName(fdv, reinterpret_cast<sockaddr*>(&local), &llen) == -1)
        throw SocketException("Error getting socket name");
    setLocalPort(NET_GetPortFromSockaddr(local));
}

void PlainSocketImpl::socketListen(int backlog) {
    const int fdv = currentFd(true);
    // Lowers the largest int by one, 2147483647 to 2147483646; other values pass through
    // unchanged.
    if (backlog == INT_MAX) --backlog;
    if (NET_Listen(fdv, backlog) == -1) throw SocketException("Listen failed");
}

// Waits for a connection and fills in s, whose descriptor object must already exist because the
// accepted number is stored there. The state of s is left alone until accept has succeeded.
void PlainSocketImpl::socketAccept(SocketImpl& s) {
    const int fdv = currentFd(true);
    const std::shared_ptr<FileDescriptor> target = s.getFileDescriptor();
    if (!target) throw SocketException("socket is null");
    // Without a timeout left stays -1, the clock is not read and the loop has no deadline of its
    // own.
    std::int64_t left = getTimeout() > 0 ? getTimeout() : -1;
    std::int64_t prev = left > 0 ? NET_GetCurrentTime() : 0;
    sockaddr_in peer{};
    int newfd;
    for (;;) {
        const int w = NET_Timeout(fdv, static_cast<int>(left));
        if (w == 0) throw SocketException("Accept timed out");
        if (w == -1) {
            if (errno == EBADF) throw SocketException("Socket closed");
            throw SocketException("Accept failed");
        }
        socklen_t plen = sizeof peer;
        newfd = os_accept(fdv, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (newfd >= 0) break;
        // These errors mean the connection vanished between the wait and the accept, so the loop
        // waits again with the remaining time. With 1000 ms allowed and 300 spent, the next wait
        // gets 700. Other errors leave the loop with errno intact for the check below.
        if (errno != ECONNABORTED && errno != EWOULDBLOCK && errno != EAGAIN) break;
        if (left > 0) {
            const std::int64_t now = NET_GetCurrentTime();
            left -= now - prev;
            prev = now;
            if (left <= 0) throw SocketException("Accept timed out");
        }
    }
    if (newfd < 0) {
        if (errno == EBADF || errno == EINVAL) throw SocketException("Socket closed");
        throw SocketException("Accept failed");
    }
    // Some systems let an accepted socket inherit O_NONBLOCK from the listening one, so it is
    // cleared before the descriptor is published.
    const int flags = sysCalls().fcntl(newfd, F_GETFL, 0);
    setBlocking(newfd, flags);
    target->fd.store(newfd);
    int peerPort = 0;
    s.setAddress(NET_SockaddrToInetAddress(peer, &peerPort));
    s.setPort(peerPort);
    // The accepted connection's local port is the listening port.
    s.setLocalPort(getLocalPort());
}

// Here 0 from the wrapper means failure, unlike most system calls; the byte count comes back
// through the pointer.
int PlainSocketImpl::socketAvailable() {
    const int fdv = currentFd(true);
    int count = 0;
    if (os_socket_available(fdv, &count) == 0) {
        if (errno == ECONNRESET) throw SocketException("Connection Reset");
        throw SocketException("ioctl FIONREAD failed");
    }
    return count;
}

// A deferred close wakes threads blocked on the socket but keeps the number reserved, so the
// system can't reuse it under them. The final close swaps in -1 atomically, so a number is closed
// once even when calls repeat. Without a descriptor object, the deferred form returns quietly and
// the final one throws.
void PlainSocketImpl::socketClose0(bool useDeferredClose) {
    if (!fd) {
        if (useDeferredClose) return;
        throw SocketException("Socket closed");
    }
    if (useDeferredClose) {
        const int v = fd->fd.load();
        if (v != -1) NET_Shutdown(v, SHUT_RDWR);
        return;
    }
    const int v = fd->fd.exchange(-1);
    if (v != -1) NET_SocketClose(v);
}

void PlainSocketImpl::socketShutdown(int howto) {
    const int fdv = currentFd(true);
    NET_Shutdown(fdv, howto);
}

void PlainSocketImpl::socketSetOption(int cmd, bool on, const OptionValue& value) {
    const int fdv = currentFd(true);
    // The timeout isn't passed to the system socket. The check follows currentFd, so a closed
    // socket still raises an exception.
    if (cmd == kSO_TIMEOUT) return;
    int level = 0, optname = 0;
    if (NET_MapSocketOption(cmd, &level, &optname) != 0) throw SocketException("Invalid option");
    int rc;
    // Linger carries both a switch and a number of seconds. When on is false the zeroed struct
    // turns it off, and when on is true without an int value the time is 0.
    if (cmd == kSO_LINGER) {
        linger l{};
        if (on) {
            l.l_onoff = 1;
            l.l_linger = std::holds_alternative<int>(value) ? std::get<int>(value) : 0;
        }
        rc = NET_SetSockOpt(fdv, level, optname, &l, sizeof l);
    } else {
        int optval;
        // Buffer sizes and the traffic class take their number from value, 0 if it holds no int;
        // the remaining options are switches sent as 1 or 0.
        if (cmd == kSO_SNDBUF || cmd == kSO_RCVBUF || cmd == kIP_TOS)
            optval = std::holds_alternative<int>(value) ? std::get<int>(value) : 0;
        else
            optval = on ? 1 : 0;
        rc = NET_SetSockOpt(fdv, level, optname, &optval, sizeof optval);
    }
    if (rc < 0) throw SocketException("Error setting socket option");
}

// Results are packed into one int. Linger gives its seconds or -1 when off, sizes and traffic
// class give the raw value, and switches give 1 for on and -1 for off. The bind address goes into
// container, if there is one, and 0 is returned.
int PlainSocketImpl::socketGetOption(int opt, InetAddressContainer* container) {
    const int fdv = currentFd(true);
    if (opt == kSO_BINDADDR) {
        sockaddr_in local{};
        int len = sizeof local;
        if (NET_GetSockName(fdv, reinterpret_cast<sockaddr*>(&local), &len) == -1)
            throw SocketException("Error getting socket name");
        int port = 0;
        if (container != nullptr) container->addr = NET_SockaddrToInetAddress(local, &port);
        return 0;
    }
    int level = 0, optname = 0;
    if (NET_MapSocketOption(opt, &level, &optname) != 0) throw SocketException("Invalid option");
    if (opt == kSO_LINGER) {
        linger l{};
        int len = sizeof l;
        if (NET_GetSockOpt(fdv, level, optname, &l, &len) < 0) throw SocketException("Error getting socket option");
        return l.l_onoff ? l.l_linger : -1;
    }
    int v = 0;
    int len = sizeof v;
    if (NET_GetSockOpt(fdv, level, optname, &v, &len) < 0) throw SocketException("Error getting socket option");
    if (opt == kIP_TOS || opt == kSO_SNDBUF || opt == kSO_RCVBUF) return v;
    return v == 0 ? -1 : 1;
}

}  // namespace brivex::net
