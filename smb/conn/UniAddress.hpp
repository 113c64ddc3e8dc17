#pragma once
// A resolved server address: an IPv4 InetAddress or a NetBIOS NbtAddress, and the resolution of
// a server name (as it stands in an "smb://" URL or a DFS referral) through the resolvers of
// "rivorido.resolveOrder": the lmhosts file, a WINS server, the host lookup (which asks the LAN
// scan cache before the system) and the local-network step (the scan cache, then a NetBIOS
// lookup bounded by the response time-out).
//
// A UniAddress is a value: copies share the wrapped NbtAddress but each keeps its own called
// name, which only the transport owning the copy advances while it opens a port-139 session.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/InetAddress.hpp"

namespace rivorido {

namespace netbios {
class NbtAddress;
}

class UniAddress {
public:
    using NbtPtr = std::shared_ptr<netbios::NbtAddress>;
    using Address = std::variant<brivex::net::InetAddress, NbtPtr>;

    static constexpr int RESOLVER_WINS = 0;
    static constexpr int RESOLVER_BCAST = 1;
    static constexpr int RESOLVER_DNS = 2;
    static constexpr int RESOLVER_LMHOSTS = 3;

    // A holder of one count; nothing in the system makes one.
    class Sem {
    public:
        explicit Sem(int count) : count(count) {}
        int count;
    };

    explicit UniAddress(brivex::net::InetAddress addr);
    // cls::IllegalArgumentException (no message) for a null address.
    explicit UniAddress(NbtPtr addr);

    // ---- resolution (brivex::net::UnknownHostException on failure)

    // The first address of getAllByName(hostname, false / possibleNTDomainOrWorkgroup).
    static UniAddress getByName(std::string_view hostname);
    static UniAddress getByName(std::string_view hostname, bool possibleNTDomainOrWorkgroup);
    // Never empty. An absent or empty name fails without message; a dotted quad is taken as it
    // is; otherwise the resolvers in order, and the message of the final failure is the name.
    static std::vector<UniAddress> getAllByName(std::optional<std::string_view> hostname,
                                                bool possibleNTDomainOrWorkgroup);
    // One NetBIOS lookup of the server or workgroup name (type 0x1B from a WINS server, else
    // 0x1D), run as a task on the default-priority global queue and waited for at most the
    // response time-out: "Unknow Host, Request timeout" when it does not finish in time.
    static NbtPtr lookupServerOrWorkgroup(std::string_view name, const brivex::net::InetAddress* svr);
    // The IP text the LAN scan cache holds for the name.
    static std::optional<std::string> getIpFromNbtScanner(std::string_view name);

    // Four runs of decimal digits (any Unicode decimal digit) separated by single dots,
    // starting and ending with a digit.
    static bool isDotQuadIP(std::string_view hostname);
    // Every character a decimal digit (true for the empty text).
    static bool isAllDigits(std::string_view hostname);

    // The resolvers, read once: "rivorido.resolveOrder", else LMHOSTS, [WINS,] DNS, BCAST. At
    // most four entries.
    static const std::vector<int>& resolveOrder();

    // ---- the address

    const Address& getAddress() const noexcept { return addr_; }
    bool isNbtAddress() const noexcept { return std::holds_alternative<NbtPtr>(addr_); }
    // The NetBIOS host name of an NbtAddress; the dotted IP text of an InetAddress.
    std::string getHostName() const;
    std::string getHostAddress() const;
    // The wrapped address as an InetAddress (the same four bytes).
    brivex::net::InetAddress toInetAddress() const;

    // Called names of a port-139 session request: an NbtAddress's own sequence; for an
    // InetAddress "*SMBSERVER     " once, then none.
    std::optional<std::string> firstCalledName();
    std::optional<std::string> nextCalledName();

    // By the wrapped class's equality (an InetAddress equals an NbtAddress of the same bytes,
    // not the other way round).
    bool equals(const UniAddress& other) const;
    std::size_t hashCode() const;
    // The wrapped address's text form.
    std::string toString() const;

private:
    Address addr_;
    std::optional<std::string> calledName_;
};

}  // namespace rivorido
