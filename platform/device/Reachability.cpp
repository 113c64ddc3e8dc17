#include "platform/device/Reachability.hpp"

#include <net/route.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/device/Hook.hpp"

namespace platform::device {
namespace {

detail::Hook<ReachabilitySource> g_source;

// The calling thread's namespace first: a thread may have entered another network namespace.
std::optional<bool> hasDefaultRoute() {
    std::ifstream in("/proc/thread-self/net/route");
    if (!in) in.open("/proc/net/route");
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        try {
            if (std::stoul(destination, nullptr, 16) == 0 && std::stoul(mask, nullptr, 16) == 0 &&
                (std::stoul(flags, nullptr, 16) & RTF_UP) != 0)
                return true;
        } catch (const std::exception&) {
            continue;  // a line we do not understand names no route
        }
    }
    return false;
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::optional<std::uint32_t> routeLookup(const sockaddr_in& address) {
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return std::nullopt;
    sockaddr_in destination = address;
    destination.sin_family = AF_INET;
    if (destination.sin_port == 0) destination.sin_port = htons(9);  // any port: connect only picks a route
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
        switch (errno) {
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EADDRNOTAVAIL:
        case EACCES:  // broadcast
        case EPERM:
            return 0;
        default:
            return std::nullopt;
        }
    }
    std::uint32_t flags = kReachable;
    sockaddr_in local {};
    socklen_t length = sizeof local;
    const std::uint32_t target = ntohl(destination.sin_addr.s_addr);
    if ((target >> 24) == 127) {
        flags |= kIsLocalAddress;
    } else if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
               local.sin_addr.s_addr == destination.sin_addr.s_addr) {
        flags |= kIsLocalAddress;
    }
    return flags;
}

std::optional<std::uint32_t> emulate(const sockaddr_in& address) {
    if (address.sin_family != AF_INET) return std::nullopt;
    if (address.sin_addr.s_addr == htonl(INADDR_ANY)) {
        auto route = hasDefaultRoute();
        if (!route) return std::nullopt;
        return *route ? kReachable : 0;
    }
    return routeLookup(address);
}

}  // namespace

std::optional<std::uint32_t> reachabilityFlags(const sockaddr_in& address) {
    auto source = g_source.get();
    return source ? source(address) : emulate(address);
}

ReachabilitySource setReachabilitySource(ReachabilitySource source) { return g_source.set(std::move(source)); }

}  // namespace platform::device
