#pragma once
// IPv4 addresses, socket end points, address text conversions and the host lookup hook.
// The framework is IPv4 only; an IPv6 text can be parsed but never becomes an address.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brivex::net {

using Bytes = std::vector<std::uint8_t>;

class InetAddressHolder {
public:
    InetAddressHolder() = default;
    InetAddressHolder(std::optional<std::string> hostName, std::int32_t address, std::int32_t family)
        : hostName(std::move(hostName)), address(address), family(family) {}

    // Replaces the host text and, unless family is -1, the family.
    void init(std::optional<std::string> host, std::int32_t fam) {
        hostName = std::move(host);
        if (fam != -1) family = fam;
    }

    std::optional<std::string> hostName;
    std::int32_t address = 0;  // first byte most significant
    std::int32_t family = 1;   // always IPv4
};

// An address kind of another layer (the NetBIOS address) that an InetAddress compares equal
// to when the four bytes match. The other kind decides its own equality, so the relation holds
// one way only.
class ForeignInetAddress {
public:
    virtual ~ForeignInetAddress() = default;
    virtual Bytes getAddress() const = 0;
};

class InetAddress final {
public:
    static constexpr int INADDRSZ = 4;
    static constexpr int INADDRSZV6 = 16;

    // Host absent, value 0.
    InetAddress() = default;
    // The value is taken from the bytes only when there are exactly 4 of them.
    InetAddress(std::optional<std::string> host, std::span<const std::uint8_t> addr);
    InetAddress(std::optional<std::string> host, std::int32_t address);

    // An absent host gives 127.0.0.1 "localhost"; a strict IPv4 literal gives that address
    // with the literal as host text; anything else goes to the host lookup hook, whose IP texts
    // become the results (each carrying its IP text as host text). UnknownHostException
    // without message when the hook has no answer.
    static std::vector<InetAddress> getAllByName(std::optional<std::string_view> host);
    static InetAddress getByName(std::optional<std::string_view> host);
    // Brackets around the host text are dropped. 4 bytes, or 16 bytes of an IPv4-mapped
    // address (cls::RuntimeException without message for other 16 bytes); anything else,
    // absent included: UnknownHostException "addr is of illegal length".
    static InetAddress getByAddress(std::optional<std::string> host,
                                    std::optional<std::span<const std::uint8_t>> addr);
    // Always 127.0.0.1 named "localhost"; never fails.
    static InetAddress getLocalHost();
    // The system's host name.
    static std::string getLocalHostName();

    const std::optional<std::string>& getHostName() const noexcept { return holder_.hostName; }
    // Dotted quad, bytes unsigned.
    std::string getHostAddress() const;
    Bytes getAddress() const;
    std::int32_t getAddressValue() const noexcept { return holder_.address; }
    std::int32_t getFamily() const noexcept { return holder_.family; }
    const InetAddressHolder& holder() const noexcept { return holder_; }

    // Same 32-bit value; host texts are ignored.
    bool equals(const InetAddress* other) const noexcept;
    bool equals(const ForeignInetAddress* other) const;
    bool operator==(const InetAddress& other) const noexcept { return holder_.address == other.holder_.address; }
    // Consistent with equals: the 32-bit value.
    std::size_t hashCode() const noexcept { return static_cast<std::uint32_t>(holder_.address); }
    // The dotted quad.
    std::string toString() const { return getHostAddress(); }

private:
    InetAddressHolder holder_;
};

// Base of socket end points; no state of its own.
class SocketAddress {
public:
    virtual ~SocketAddress() = default;

protected:
    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = default;
    SocketAddress& operator=(const SocketAddress&) = default;
};

class InetSocketAddressHolder {
public:
    InetSocketAddressHolder(std::optional<std::string> hostname, std::optional<InetAddress> addr, int port)
        : hostname(std::move(hostname)), addr(std::move(addr)), port(port) {}

    // Same address and port; unresolved: host texts equal ignoring case, same port.
    bool equals(const InetSocketAddressHolder& other) const;
    std::size_t hashCode() const;

    std::optional<std::string> hostname;  // only when unresolved
    std::optional<InetAddress> addr;      // absent = unresolved
    int port;
};

class InetSocketAddress final : public SocketAddress {
public:
    // An absent address means 127.0.0.1, not a wildcard.
    // cls::IllegalArgumentException "port out of range:<port>".
    InetSocketAddress(const std::optional<InetAddress>& addr, int port);
    // Looks the host up; when that fails the address is unresolved and keeps the host text.
    InetSocketAddress(const std::string& host, int port);
    // 127.0.0.1 and the port.
    explicit InetSocketAddress(int port);
    // As (host, port) for a host text that may be absent:
    // cls::IllegalArgumentException "hostname can't be null" when it is.
    static InetSocketAddress forHost(const std::optional<std::string>& host, int port);

    bool isUnresolved() const noexcept { return !holder_.addr.has_value(); }
    int getPort() const noexcept { return holder_.port; }
    const std::optional<InetAddress>& getAddress() const noexcept { return holder_.addr; }
    std::optional<std::string> getHostName() const;
    std::optional<std::string> getHostString() const;
    // "host:port" when unresolved, else the address's text form, ":" and the port.
    std::string toString() const;
    const InetSocketAddressHolder& holder() const noexcept { return holder_; }

    static int checkPort(int port);
    static const std::string& checkHost(const std::optional<std::string>& host);

private:
    InetSocketAddressHolder holder_;
};

class IPAddressUtil {
public:
    static constexpr int INADDR4SZ = 4;
    static constexpr int INADDR16SZ = 16;
    static constexpr int INT16SZ = 2;

    // 1 to 4 dot-separated decimal parts (the last part fills the remaining bytes).
    static std::optional<Bytes> textToNumericFormatV4(std::string_view src);
    // 16 bytes, or 4 for an IPv4-mapped address.
    static std::optional<Bytes> textToNumericFormatV6(std::string_view src);
    static bool isIPv4LiteralAddress(std::string_view src) { return textToNumericFormatV4(src).has_value(); }
    static bool isIPv6LiteralAddress(std::string_view src) { return textToNumericFormatV6(src).has_value(); }
    static std::optional<Bytes> convertFromIPv4MappedAddress(std::span<const std::uint8_t> addr);
    // Four decimal parts 0..255 without leading zeros (the platform's strict IPv4 text form).
    static bool isStrictIPv4Literal(std::string_view src);

private:
    static bool isIPv4MappedAddress(std::span<const std::uint8_t> addr);
};

// Host lookup behind getAllByName for texts that are not IPv4 literals: IPv4 texts in order,
// or none when the name is unknown. The LAN scanner installs its cache-first lookup here;
// until then the system resolver answers.
using HostLookup = std::function<std::optional<std::vector<std::string>>(std::string_view host)>;
// Replaces the lookup and returns the previous one; an empty function restores the system's.
HostLookup setHostLookup(HostLookup lookup);
// The system resolver's IPv4 answers for a name.
std::optional<std::vector<std::string>> systemHostLookup(std::string_view host);

}  // namespace brivex::net
