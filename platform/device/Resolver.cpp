#include "platform/device/Resolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/device/Hook.hpp"

namespace platform::device {
namespace {

detail::Hook<Resolver> g_resolver;

Resolution systemResolve(const std::string& name) {
    Resolution result;
    if (name.find('\0') != std::string::npos) {
        result.error = ::gai_strerror(EAI_NONAME);
        return result;
    }
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* head = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &head);
    if (rc != 0) {
        result.error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return result;
    }
    for (const addrinfo* it = head; it; it = it->ai_next) {
        if (it->ai_family != AF_INET || !it->ai_addr) continue;
        sockaddr_in in {};
        std::memcpy(&in, it->ai_addr, sizeof in);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) result.addresses.emplace_back(text);
    }
    ::freeaddrinfo(head);
    if (result.addresses.empty()) result.error = ::gai_strerror(EAI_NODATA);
    return result;
}

}  // namespace

Resolution resolveIPv4(const std::string& name) {
    auto resolver = g_resolver.get();
    Resolution result = resolver ? resolver(name) : systemResolve(name);
    if (result.addresses.empty() && result.error.empty()) result.error = "Unknown host";
    return result;
}

Resolver setResolver(Resolver resolver) { return g_resolver.set(std::move(resolver)); }

}  // namespace platform::device
