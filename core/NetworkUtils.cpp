/*
 * Answers questions about this machine's addresses and about reachability, using the device layer
 * for interfaces, name lookup and flags. Name lookups go through getIPAddressForHost(), which
 * prints the resolver's message and returns the first address found. hostAvailable() chains the
 * steps: name to text address, text to sockaddr, sockaddr to flags. No state is kept between
 * calls.
 */
#include "core/NetworkUtils.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>

#include "platform/device/Interfaces.hpp"
#include "platform/device/Reachability.hpp"
#include "platform/device/Resolver.hpp"

namespace bh {

namespace device = platform::device;

namespace {

constexpr std::size_t kMaxHostName = 255;

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printResolverError(const std::string& message) {
    std::fprintf(stderr, "resolv: %s\n", message.c_str());
    std::fflush(stderr);
}

void printFlagsError() { printLine("Error. Could not recover network reachability flags"); }

}  // namespace

std::string NetworkUtils::localWifiIPAddress() {
    auto list = device::interfaceAddresses();
    if (!list) return "error";
    // The name alone is not enough: a wired "en0" is passed over, and the search goes on to later
    // entries.
    for (const auto& entry : *list)
        if (entry.family == AF_INET && (entry.name == "en0" || entry.name == "en1") && device::isWireless(entry.name))
            return entry.address;
    return "error";
}

std::optional<std::string> NetworkUtils::localIPAddress() {
    auto host = device::hostName();
    if (!host) {
        printResolverError("Unknown host");
        return std::nullopt;
    }
    std::string name = *host + ".local";
    if (name.size() > kMaxHostName) name.resize(kMaxHostName);
    return getIPAddressForHost(name);
}

std::string NetworkUtils::localHostName() {
    std::string name = device::hostName().value_or("");
    if (name.size() > kMaxHostName) name.resize(kMaxHostName);
    // "studio" becomes "studio.local", while "studio.local" stays as it is.
    if (!std::string_view(name).ends_with("local")) name += ".local";
    return name;
}

bool NetworkUtils::addressFromString(std::optional<std::string_view> text, sockaddr_in& address) {
    if (!text || text->empty()) return false;
    address.sin_family = AF_INET;  // Linux has no length field to set
    const std::string dotted(*text);
    // inet_pton() stops at the first NUL, so text with one inside is refused rather than judged by
    // its front part. Port and padding are not written, which is why hostAvailable() passes a
    // zeroed address.
    return dotted.find('\0') == std::string::npos && ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) == 1;
}

std::optional<std::string> NetworkUtils::getIPAddressForHost(const std::string& host) {
    device::Resolution result = device::resolveIPv4(host);
    if (result.addresses.empty()) {
        printResolverError(result.error);
        return std::nullopt;
    }
    return result.addresses.front();
}

bool NetworkUtils::hostAvailable(const std::string& host) {
    auto ip = getIPAddressForHost(host);
    if (!ip) {
        printLine("Error recovering IP address from host name");
        return false;
    }
    sockaddr_in address {};
    if (!addressFromString(*ip, address)) {
        printLine("Error recovering sockaddr address from " + *ip);
        return false;
    }
    auto flags = device::reachabilityFlags(address);
    if (!flags) {
        printFlagsError();
        return false;
    }
    // Tests the reachable bit alone, so a host that still needs a connection brought up counts as
    // available, unlike in connectedToNetwork().
    return (*flags & device::kReachable) != 0;
}

bool NetworkUtils::connectedToNetwork() {
    sockaddr_in zero {};
    zero.sin_family = AF_INET;
    auto flags = device::reachabilityFlags(zero);
    if (!flags) {
        printFlagsError();
        return false;
    }
    // Masking both bits and comparing with one requires kReachable set and kConnectionRequired
    // clear; other flags are ignored.
    return (*flags & (device::kReachable | device::kConnectionRequired)) == device::kReachable;
}

}  // namespace bh
