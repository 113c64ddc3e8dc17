#pragma once
// Option ids shared by the TCP and UDP sockets and the boxed option value. The ids carry a
// "k" prefix because the system headers define the plain names (TCP_NODELAY, IP_TOS, ...) as
// macros.
#include <atomic>
#include <variant>

#include "net/InetAddress.hpp"

namespace brivex::net {

// Absent, a boolean, an integer, or an address (SO_BINDADDR, IP_MULTICAST_IF).
using OptionValue = std::variant<std::monostate, bool, int, InetAddress>;

class SocketOptions {
public:
    static constexpr int kTCP_NODELAY = 0x0001;
    static constexpr int kIP_TOS = 0x0003;
    static constexpr int kSO_REUSEADDR = 0x0004;
    static constexpr int kSO_KEEPALIVE = 0x0008;
    static constexpr int kSO_BINDADDR = 0x000F;
    static constexpr int kIP_MULTICAST_IF = 0x0010;
    static constexpr int kIP_MULTICAST_LOOP = 0x0012;
    static constexpr int kIP_MULTICAST_IF2 = 0x001F;
    static constexpr int kSO_BROADCAST = 0x0020;
    static constexpr int kSO_LINGER = 0x0080;
    static constexpr int kSO_SNDBUF = 0x1001;
    static constexpr int kSO_RCVBUF = 0x1002;
    static constexpr int kSO_OOBINLINE = 0x1003;
    static constexpr int kSO_TIMEOUT = 0x1006;

    virtual ~SocketOptions() = default;
    virtual void setOption(int optID, const OptionValue& value) = 0;
    virtual OptionValue getOption(int optID) = 0;
};

// Holds a system descriptor number (-1 once closed); shared by an implementation and the
// calls that use it.
struct FileDescriptor {
    std::atomic<int> fd{-1};
};

// Through it socketGetOption hands back the local address.
struct InetAddressContainer {
    InetAddress addr;
};

}  // namespace brivex::net
