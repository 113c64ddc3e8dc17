#include "platform/device/Interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/device/Hook.hpp"

namespace platform::device {
namespace {

detail::Hook<InterfaceSource> g_interfaces;
detail::Hook<HostNameSource> g_hostName;
std::mutex g_sysfsMutex;
std::string g_sysfsRoot;

std::string numeric(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        sockaddr_in in {};
        std::memcpy(&in, sa, sizeof in);
        if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return text;
    } else if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, sa, sizeof in6);
        if (::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text)) return text;
    }
    return {};
}

std::optional<std::vector<InterfaceAddress>> systemInterfaces() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return std::nullopt;
    std::vector<InterfaceAddress> list;
    for (const ifaddrs* it = head; it; it = it->ifa_next) {
        InterfaceAddress entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        if (it->ifa_addr) {
            entry.family = it->ifa_addr->sa_family;
            entry.address = numeric(it->ifa_addr);
        }
        list.push_back(std::move(entry));
    }
    ::freeifaddrs(head);
    return list;
}

std::optional<std::string> systemHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name, ::strnlen(name, 255));
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> interfaceAddresses() {
    auto source = g_interfaces.get();
    return source ? source() : systemInterfaces();
}

std::optional<std::string> hostName() {
    auto source = g_hostName.get();
    std::optional<std::string> name = source ? source() : systemHostName();
    if (name && name->size() > 255) name->resize(255);
    return name;
}

InterfaceSource setInterfaceSource(InterfaceSource source) { return g_interfaces.set(std::move(source)); }

HostNameSource setHostNameSource(HostNameSource source) { return g_hostName.set(std::move(source)); }

bool isWireless(const std::string& name) {
    // A name that could climb out of class/net is no interface.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    std::string root;
    {
        std::lock_guard lock(g_sysfsMutex);
        root = g_sysfsRoot.empty() ? "/sys" : g_sysfsRoot;
    }
    std::error_code ec;
    return std::filesystem::is_directory(root + "/class/net/" + name + "/wireless", ec);
}

std::string setSysfsRoot(std::string root) {
    std::lock_guard lock(g_sysfsMutex);
    std::swap(g_sysfsRoot, root);
    return root;
}

}  // namespace platform::device
