#pragma once
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The machine's network interfaces and host name, as the system reports them.
namespace platform::device {

struct InterfaceAddress {
    std::string name;
    int family = AF_UNSPEC;  // AF_INET, AF_INET6, or the entry's other family (AF_PACKET...)
    std::string address;     // numeric text for AF_INET and AF_INET6, else empty
};

// The interface-address list (getifaddrs) in the system's order; none when it cannot be read.
std::optional<std::vector<InterfaceAddress>> interfaceAddresses();

// The host name (gethostname, at most 255 bytes); none when it cannot be read.
std::optional<std::string> hostName();

// Replacements for tests. An empty function restores the system's answer; the previous one is
// returned.
using InterfaceSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;
InterfaceSource setInterfaceSource(InterfaceSource source);
using HostNameSource = std::function<std::optional<std::string>()>;
HostNameSource setHostNameSource(HostNameSource source);

// Whether the interface is a wireless one: <sysfs root>/class/net/<name>/wireless is a folder.
bool isWireless(const std::string& name);
// The sysfs root for tests ("/sys" by default; an empty text restores it); the previous one is
// returned.
std::string setSysfsRoot(std::string root);

}  // namespace platform::device
