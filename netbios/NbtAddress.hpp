#pragma once
// A NetBIOS name bound to an IPv4 address, and the process-wide NetBIOS name cache, the
// device's own NetBIOS name and the called names tried when a session opens on port 139.
//
// Names are resolved through the name service client, which here answers only from the
// computers the LAN scanner has found; an answer (or its absence) is cached for
// "rivorido.netbios.cachePolicy" seconds (30 by default, -1 for ever, 0 for no cache).
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/InetAddress.hpp"
#include "netbios/Name.hpp"

namespace rivorido::netbios {

class NameServiceClient;
class NodeStatusResponse;

class NbtAddress final : public brivex::net::ForeignInetAddress, public std::enable_shared_from_this<NbtAddress> {
public:
    using Ptr = std::shared_ptr<NbtAddress>;
    using Bytes = std::vector<std::uint8_t>;

    static constexpr int B_NODE = 0;
    static constexpr int P_NODE = 1;
    static constexpr int M_NODE = 2;
    static constexpr int H_NODE = 3;
    static constexpr int DEFAULT_CACHE_POLICY = 30;
    static constexpr int FOREVER = -1;
    static constexpr std::string_view SMBSERVER_NAME = "*SMBSERVER     ";

    // "*" and 15 zero characters.
    static const std::string& ANY_HOSTS_NAME();
    // 0x01 0x02 "__MSBROWSE__" 0x02, looked up with type 0x01.
    static const std::string& MASTER_BROWSER_NAME();
    // Seconds a looked-up name stays cached ("rivorido.netbios.cachePolicy", default 30).
    static int CACHE_POLICY();
    // The name of addresses made from IP literals: "0.0.0.0" type 0x00.
    static const Name& UNKNOWN_NAME();
    // The marker of a failed lookup.
    static const Ptr& UNKNOWN_ADDRESS();
    static const Bytes& UNKNOWN_MAC_ADDRESS();

    // Node-status facts left false and unknown.
    NbtAddress(Name hostName, std::int32_t address, bool groupName, int nodeType);
    // With node-status facts; `macAddress` is kept as given (6 bytes, or empty for none).
    NbtAddress(Name hostName, std::int32_t address, bool groupName, int nodeType, bool isBeingDeleted,
               bool isInConflict, bool isActive, bool isPermanent, Bytes macAddress);

    // ---- lookups (UnknownHostException on failure)
    static Ptr getLocalHost();
    static Name getLocalName();
    static Ptr getByName(std::string_view host);
    static Ptr getByName(std::string_view host, int type, std::optional<std::string_view> scope);
    // An empty host is the local host; a dotted quad is taken as it is; anything else is a
    // name query (cache, then the name service client).
    static Ptr getByName(std::string_view host, int type, std::optional<std::string_view> scope,
                         const brivex::net::InetAddress* server);
    static std::vector<Ptr> getAllByName(std::string_view host, int type, std::optional<std::string_view> scope,
                                         const brivex::net::InetAddress* server);
    static std::vector<Ptr> getAllByAddress(std::string_view host);
    static std::vector<Ptr> getAllByAddress(std::string_view host, int type, std::optional<std::string_view> scope);
    // The node status of the address ("no name with type 0x.. ... for host ..." when it fails).
    static std::vector<Ptr> getAllByAddress(const Ptr& address);

    // Configured name servers: none in this system.
    static std::optional<brivex::net::InetAddress> getWINSAddress();
    static bool isWINS(const brivex::net::InetAddress& address);
    static std::optional<brivex::net::InetAddress> switchWINS();

    // ---- the called names of a port-139 session: the host name (or "*SMBSERVER     " for a
    // literal or a browser/domain name), then "*SMBSERVER     ", then none.
    std::optional<std::string> firstCalledName();
    std::optional<std::string> nextCalledName();

    std::string getHostName() const;
    Bytes getAddress() const override;
    std::int32_t getAddressValue() const noexcept { return address_; }
    brivex::net::InetAddress getInetAddress() const;
    std::string getHostAddress() const;
    int getNameType() const;
    Name hostName() const;

    // After checkData (fails for an address without a known name).
    bool isGroupAddress();
    int getNodeType();
    // After checkNodeStatusData (fails unless the facts came from a node status).
    bool isBeingDeleted();
    bool isInConflict();
    bool isActive();
    bool isPermanent();
    Bytes getMacAddress();
    bool isDataFromNodeStatus() const;

    std::int32_t hashCode() const noexcept { return address_; }
    // Another NbtAddress with the same IPv4 address; names are not compared. An InetAddress
    // never equals an NbtAddress from this side (it does from its own).
    bool equals(const NbtAddress* other) const noexcept { return other != nullptr && other->address_ == address_; }
    bool equals(const brivex::net::InetAddress*) const noexcept { return false; }
    // "0.0.0.0<00>/192.168.1.5".
    std::string toString() const;

    // ---- the name cache
    static void cacheAddress(const Name& hostName, const Ptr& address);
    static void cacheAddress(const Name& hostName, const Ptr& address, std::int64_t expiration);
    static void cacheAddressArray(const std::vector<Ptr>& addresses);
    static Ptr getCachedAddress(const Name& hostName);
    static Ptr doNameQuery(Name name, const brivex::net::InetAddress* server);

    // ---- replacements for tests
    // Milliseconds since 1970 for the cache's expiry; an empty function restores the clock.
    using Clock = std::function<std::int64_t()>;
    static Clock setClock(Clock clock);
    // The client every lookup asks; nullptr restores the built-in one. Returns the previous.
    static std::shared_ptr<NameServiceClient> setClient(std::shared_ptr<NameServiceClient> client);
    // The device's host name as the class set-up reads it; only effective before the first
    // use of this class.
    using HostNameSource = std::function<std::string()>;
    static void setLocalHostNameSource(HostNameSource source);

private:
    friend class NodeStatusResponse;
    void checkData();
    void checkNodeStatusData();
    // This address as shared (a node status may keep it), or a shared stand-in with the same
    // name and address when nothing shares this one.
    Ptr sharedSelf();
    // A node status answered for this very address.
    void applyNodeStatus(std::optional<Name> newName, bool groupName, int nodeType, bool isBeingDeleted,
                         bool isInConflict, bool isActive, bool isPermanent, Bytes macAddress);

    mutable std::mutex m_;
    Name hostName_;
    const std::int32_t address_;
    int nodeType_;
    bool groupName_;
    bool isBeingDeleted_ = false;
    bool isInConflict_ = false;
    bool isActive_ = false;
    bool isPermanent_ = false;
    bool isDataFromNodeStatus_ = false;
    Bytes macAddress_;
    std::optional<std::string> calledName_;
    enum class CalledStep { None, Host, SmbServer };
    CalledStep calledStep_ = CalledStep::None;
};

// The NetBIOS name service behind NbtAddress. It sends nothing: a name is answered from the
// LAN scanner's cache, every other request fails.
class NameServiceClient {
public:
    static constexpr int DEFAULT_SO_TIMEOUT = 5000;
    static constexpr int DEFAULT_RCV_BUF_SIZE = 576;
    static constexpr int DEFAULT_SND_BUF_SIZE = 576;
    static constexpr int NAME_SERVICE_UDP_PORT = 137;
    static constexpr int DEFAULT_RETRY_COUNT = 2;
    static constexpr int DEFAULT_RETRY_TIMEOUT = 3000;
    static constexpr int RESOLVER_LMHOSTS = 1;
    static constexpr int RESOLVER_BCAST = 2;
    static constexpr int RESOLVER_WINS = 3;

    // "rivorido.netbios.lport" (default 0); read once, used by nothing.
    static int LPORT();
    static const std::optional<brivex::net::InetAddress>& LADDR();

    NameServiceClient();
    virtual ~NameServiceClient() = default;

    // The scanner's address for the name, as an address named UNKNOWN_NAME;
    // UnknownHostException "Unknown Host" when it has none. Nothing is sent.
    virtual NbtAddress::Ptr getByName(const Name& name, const brivex::net::InetAddress* server);
    // UnknownHostException with the name text.
    virtual std::vector<NbtAddress::Ptr> getAllByName(const Name& name, const brivex::net::InetAddress* server);
    virtual std::vector<NbtAddress::Ptr> getNodeStatus(const NbtAddress::Ptr& address);

    std::optional<brivex::net::InetAddress> laddr;
    std::optional<brivex::net::InetAddress> baddr;
};

}  // namespace rivorido::netbios
