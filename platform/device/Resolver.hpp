#pragma once
#include <functional>
#include <string>
#include <vector>

// Host lookups through the system's resolver (getaddrinfo), IPv4 only.
namespace platform::device {

struct Resolution {
    std::vector<std::string> addresses;  // dotted IPv4 texts in the resolver's order
    std::string error;                   // the resolver's message when there is no address
};

Resolution resolveIPv4(const std::string& name);

// A replacement for tests, so no test has to ask the system about a name it does not know.
// An empty function restores the system's resolver; the previous one is returned.
using Resolver = std::function<Resolution(const std::string& name)>;
Resolver setResolver(Resolver resolver);

}  // namespace platform::device
