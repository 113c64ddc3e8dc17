#pragma once
// The socket classes reach the system only through these wrappers. The calls themselves go
// through a replaceable table, so tests can inject EINTR, errno values and poll results
// without a network or a wait.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "net/InetAddress.hpp"

namespace brivex::net {

struct SysCallTable {
    std::function<int(int domain, int type, int protocol)> socket;
    std::function<int(int fd, const sockaddr* addr, socklen_t len)> connect;
    std::function<int(pollfd* fds, nfds_t n, int timeoutMs)> poll;
    // F_GETFL / F_SETFL only.
    std::function<int(int fd, int cmd, int arg)> fcntl;
    std::function<int(int fd, int level, int name, void* value, socklen_t* len)> getsockopt;
    std::function<int(int fd, int level, int name, const void* value, socklen_t len)> setsockopt;
    std::function<int(int fd, sockaddr* addr, socklen_t* len)> getsockname;
    std::function<ssize_t(int fd, void* buf, std::size_t n)> read;
    std::function<ssize_t(int fd, const void* buf, std::size_t n, int flags)> send;
    std::function<ssize_t(int fd, void* buf, std::size_t n, int flags)> recv;
    std::function<int(int fd, int how)> shutdown;
    std::function<int(int fd)> close;
    std::function<int(int fd, const sockaddr* addr, socklen_t len)> bind;
    std::function<int(int fd, int backlog)> listen;
    std::function<int(int fd, sockaddr* addr, socklen_t* len, int flags)> accept;
    std::function<ssize_t(int fd, void* buf, std::size_t n, int flags, sockaddr* from, socklen_t* len)> recvfrom;
    std::function<ssize_t(int fd, const void* buf, std::size_t n, int flags, const sockaddr* to, socklen_t len)> sendto;
    // FIONREAD.
    std::function<int(int fd, int* count)> ioctlAvailable;
    // Milliseconds of a monotonic clock, for the remaining time of waits cut short by a signal.
    std::function<std::int64_t()> monotonicMillis;
};

// The table in use, and the system's own.
const SysCallTable& sysCalls() noexcept;
const SysCallTable& systemSysCalls();

// Puts a table in place for the guard's life (tests). Install it while no other thread uses
// sockets; guards nest.
class SysCallOverride {
public:
    explicit SysCallOverride(SysCallTable table);
    ~SysCallOverride();
    SysCallOverride(const SysCallOverride&) = delete;
    SysCallOverride& operator=(const SysCallOverride&) = delete;

private:
    SysCallTable table_;
    const SysCallTable* previous_;
};

// ---- wrappers called once (result and errno passed through)
int NET_Socket(int domain, int type, int protocol);
int NET_Shutdown(int fd, int how);
int NET_Listen(int fd, int backlog);
int NET_Bind(int fd, const sockaddr* addr, int len);
int NET_GetSockName(int fd, sockaddr* addr, int* len);
int NET_GetSockOpt(int fd, int level, int opt, void* value, int* len);
// IP_TOS values are masked with 0xFE first.
int NET_SetSockOpt(int fd, int level, int opt, const void* value, int len);

// ---- restarting wrappers (repeat while the call fails with EINTR)
// A blocking connect cut short by a signal goes on in the background; this waits for it to
// finish and reports its outcome instead of connecting again.
int NET_Connect(int fd, const sockaddr* addr, int len);
// Never raises SIGPIPE.
ssize_t NET_Send(int fd, const void* buf, std::size_t n, int flags);
ssize_t NET_Recv(int fd, void* buf, std::size_t n, int flags);
ssize_t os_restartable_read(int fd, void* buf, std::size_t n);
// The accepted descriptor is close-on-exec.
int os_accept(int fd, sockaddr* addr, socklen_t* len);
ssize_t os_recvfrom(int fd, void* buf, std::size_t n, int flags, sockaddr* from, socklen_t* len);
ssize_t NET_SendTo(int fd, const void* buf, std::size_t n, int flags, const sockaddr* to, int len);
// Once: on Linux the descriptor is released even when close reports EINTR, and a second
// close could hit a descriptor another thread has just opened.
int NET_SocketClose(int fd);
// FIONREAD into *count: 1 on success, 0 on failure or for a negative descriptor.
int os_socket_available(int fd, int* count);

// Waits until fd is readable or in error: poll's result (0 timed out, > 0 ready, -1 failed).
// A negative timeout waits without limit; a wait cut short by a signal goes on with the time
// that is left (0 once less than 1 ms is left).
int NET_Timeout(int fd, int timeoutMs);
// Waits for readability (flag 1) and/or writability (flags 2, 4): the time left when ready,
// -1 when the time is used up; a failed poll counts as not ready.
int NET_Wait(int fd, int flags, int timeoutMs);
// Monotonic milliseconds (through the table).
std::int64_t NET_GetCurrentTime();

// ---- addresses and options
int NET_InetAddressToSockaddr(const InetAddress& address, int port, sockaddr_in* out, int* len);
int NET_GetPortFromSockaddr(const sockaddr_in& sa);
// The address carries no host text.
InetAddress NET_SockaddrToInetAddress(const sockaddr_in& sa, int* port);
bool NET_SockaddrEqualsInetAddress(const sockaddr_in& sa, const InetAddress& address);
// 0 and the system level and option for a framework option id; -1 when it is not mapped.
int NET_MapSocketOption(int cmd, int* level, int* optname);

}  // namespace brivex::net
