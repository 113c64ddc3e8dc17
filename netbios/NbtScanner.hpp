#pragma once
// The LAN scanner: a node-status query to every address of the Wi-Fi /24 network, the
// computers that share files kept for the life of the process (the scan cache), and the
// name lookups that ask that cache before any resolver. Its cache-first lookup is the host
// lookup of InetAddress from the moment the framework is loaded.
//
// Scans run one after another on the serial queue "Scan Queue"; their results are merged
// into the cache on the main queue. An answer counts only when it comes from an address
// this scan queried and carries a transaction id this scan sent to that address, so no
// other sender can plant a name in the cache.
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netbios/NbtInfo.hpp"
#include "platform/cls/Monitor.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace rivorido::netbios {

namespace nbtscan {
struct NbtStatRecord;
}

// The scan cache: every read and change holds its monitor.
struct ScanCache {
    cls::Monitor monitor;
    std::vector<std::shared_ptr<NbtInfo>> entries;
};

class NbtScanner : public std::enable_shared_from_this<NbtScanner> {
public:
    using InfoList = std::vector<std::shared_ptr<NbtInfo>>;
    using Handler = std::function<void(const InfoList&)>;

    // A scanner with the quick settings: 2 s of silence ends a scan, 3 ms between queries.
    static std::shared_ptr<NbtScanner> create();

    // Starts a scan of the Wi-Fi /24 network and returns at once. Not quick: 5 s, 20 ms.
    // Without a Wi-Fi address only "{NBT} Cannot get correct local IP" goes to the system log.
    static void backgroudScan(bool quick);
    // "a.b.c.0/24" for the address "a.b.c.d"; none for anything without four parts.
    static std::optional<std::string> scanTargetForAddress(std::string_view address);

    // IPv4 texts for a server name: a literal itself, a cached computer (with or without
    // ".local"), else the resolver for the name and then for its other form; none when
    // nothing knows it.
    static std::optional<std::vector<std::string>> ipListWithHostName(std::optional<std::string_view> host);
    // The ip of the cached computer of that name (ignoring case, with or without ".local").
    static std::optional<std::string> ipAddressWithNetbiosName(std::string_view name);
    static void clearNbtNameCache();
    // Adds new computers; a known one whose address changed gets the new address (logged).
    static void mergeFoundedInfo(const InfoList& list);
    // The cached entry for a name, or none. Takes the cache's monitor (callers usually hold it
    // already, which the monitor allows); read the entry's fields under it too.
    static std::shared_ptr<NbtInfo> lookUpNbtInfoFromCache(std::string_view name);

    // The process-wide cache and the serial scan queue, made at their first use.
    static ScanCache& cachedComputerInfo();
    static platform::dispatch::Queue scanq();

    // Queues a scan of `target` (the engine's target syntax); nothing without a handler.
    // The scanner stays alive until its scan has ended. On the main queue the results lose
    // later entries whose computer name repeats (ignoring case), are merged into the cache
    // and handed to the handler.
    void scanNetwork(const std::string& target, Handler handler);
    // The scan itself (on the scan queue): the computers that share files, in answer order.
    InfoList scann_impl(const std::string& target);
    std::shared_ptr<NbtInfo> nbtInfoWithResponse(const nbtscan::NbtStatRecord& record) const;

    // Settings of this scanner, fixed before scanNetwork.
    int timeout_secs = 2;
    int write_sleep_msecs = 3;
    void setFoundNewServersHandler(Handler handler);
    Handler foundNewServersHandler() const;

    // ---- replacements for tests
    // The system's IPv4 host lookup behind ipListWithHostName; an empty function restores it.
    struct Resolution {
        std::vector<std::string> addresses;  // dotted quads in the resolver's order
        std::string error;                   // the resolver's message when there are none
    };
    using Resolver = std::function<Resolution(const std::string& host)>;
    static Resolver setResolver(Resolver resolver);
    static Resolution resolve(const std::string& host);

private:
    NbtScanner() = default;
    mutable std::mutex handlerLock_;
    Handler handler_;
};

// The Wi-Fi address and small address tests.
class NetworkHelper {
public:
    struct InterfaceAddress {
        std::string name;
        int family = AF_UNSPEC;
        std::string address;  // numeric text for IPv4
    };
    using InterfaceSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;

    // The first IPv4 address of "en0" or "en1" in the interface list whose sysfs entry says it is
    // wireless, else "error".
    static std::string localWifiIPAddress();
    // Four decimal parts 0..255 without leading zeros; false for none.
    static bool isIpAddress(std::optional<std::string_view> text);
    static bool compareString1(std::string_view s1, std::string_view s2);
    // The first IPv4 address of "<host name>.local"; a failure prints "resolv: <reason>".
    static std::optional<std::string> localIPAddress();
    static std::optional<std::string> getIPAddressForHost(std::string_view host);
    // Length 16, family IPv4, the address; false for an empty or invalid text.
    static bool addressFromString(std::string_view text, sockaddr_in& address);
    // Whether a route leads to the host's first address (nothing is sent).
    static bool hostAvailable(std::string_view host);
    // Whether a default route is up.
    static bool connectedToNetwork();

    // The system's interface list (getifaddrs) unless replaced; an empty function restores it.
    static InterfaceSource setInterfaceSource(InterfaceSource source);
    static std::optional<std::vector<InterfaceAddress>> interfaceAddresses();
    // Where <root>/class/net/<name>/wireless is looked for ("/sys" unless replaced; an empty text
    // restores it); the previous root is returned.
    static std::string setSysfsRoot(std::string root);
    static bool isWireless(const std::string& name);
};

}  // namespace rivorido::netbios
