#pragma once
#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace bh {

// Network facts of this machine. Nothing here raises: failures give "error", none or false,
// with a line on standard output (the resolver's message on standard error).
class NetworkUtils {
public:
    // IPv4 address of the first "en0" or "en1" entry of the interface list that is a wireless
    // interface (so the LAN scan stays on a Wi-Fi network); "error" when none.
    static std::string localWifiIPAddress();
    // The host name + ".local", looked up; its first IPv4 address.
    static std::optional<std::string> localIPAddress();
    // The host name, with ".local" appended unless it ends with "local".
    static std::string localHostName();
    // Fills `address` (family IPv4) from dotted text. False for missing or empty text, which
    // leaves `address` as it was, and for text that does not parse.
    static bool addressFromString(std::optional<std::string_view> text, sockaddr_in& address);
    // The first IPv4 address of the name; none (and the resolver's message) when it has none.
    static std::optional<std::string> getIPAddressForHost(const std::string& host);
    static bool hostAvailable(const std::string& host);
    // Some network is reachable without first having to bring up a connection.
    static bool connectedToNetwork();
};

}  // namespace bh
