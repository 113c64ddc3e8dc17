#include "netbios/NbtScanner.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "net/InetAddress.hpp"
#include "netbios/TextCase.hpp"
#include "netbios/nbtscan/scan.hpp"
#include "platform/log/Log.hpp"

namespace rivorido::netbios {

namespace dispatch = platform::dispatch;

namespace {

constexpr std::string_view kLocal = ".local";

struct Seams {
    std::mutex m;
    NbtScanner::Resolver resolver;
    NetworkHelper::InterfaceSource interfaces;
    std::string sysfsRoot;
};

Seams& seams() {
    static Seams* s = new Seams;
    return *s;
}

NbtScanner::Resolution systemResolve(const std::string& host) {
    NbtScanner::Resolution r;
    if (host.empty()) {
        r.error = ::gai_strerror(EAI_NONAME);
        return r;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        r.error = rc != 0 ? ::gai_strerror(rc) : ::gai_strerror(EAI_NONAME);
        return r;
    }
    for (const addrinfo* p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
        char buf[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) == nullptr) continue;
        std::string ip(buf);
        if (std::find(r.addresses.begin(), r.addresses.end(), ip) == r.addresses.end()) r.addresses.push_back(ip);
    }
    ::freeaddrinfo(res);
    if (r.addresses.empty()) r.error = ::gai_strerror(EAI_NONAME);
    return r;
}

std::optional<std::vector<NetworkHelper::InterfaceAddress>> systemInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<NetworkHelper::InterfaceAddress> out;
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        NetworkHelper::InterfaceAddress a;
        a.name = p->ifa_name ? p->ifa_name : "";
        a.family = p->ifa_addr ? p->ifa_addr->sa_family : AF_UNSPEC;
        if (a.family == AF_INET) {
            char buf[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) a.address = buf;
        }
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

// Installed when the framework is loaded, so every host lookup of InetAddress asks the scan
// cache first.
[[maybe_unused]] const bool kHostLookupInstalled = [] {
    brivex::net::setHostLookup(
        [](std::string_view host) { return NbtScanner::ipListWithHostName(host); });
    return true;
}();

}  // namespace

// ---- process-wide state

ScanCache& NbtScanner::cachedComputerInfo() {
    static ScanCache* cache = new ScanCache;  // lives for the process; lookups may run at exit
    return *cache;
}

dispatch::Queue NbtScanner::scanq() {
    static const dispatch::Queue q = dispatch::Queue::serial("Scan Queue");
    return q;
}

// ---- scanning

std::shared_ptr<NbtScanner> NbtScanner::create() { return std::shared_ptr<NbtScanner>(new NbtScanner()); }

std::optional<std::string> NbtScanner::scanTargetForAddress(std::string_view address) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = address.find('.', start);
        parts.push_back(address.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    return std::string(parts[0]) + "." + std::string(parts[1]) + "." + std::string(parts[2]) + ".0/24";
}

void NbtScanner::backgroudScan(bool quick) {
    auto scanner = create();
    if (!quick) {
        scanner->timeout_secs = 5;
        scanner->write_sleep_msecs = 20;
    }
    const auto target = scanTargetForAddress(NetworkHelper::localWifiIPAddress());
    if (!target) {
        platform::log::system("{NBT} Cannot get correct local IP");
        return;
    }
    scanner->scanNetwork(*target, [](const InfoList&) {});
}

void NbtScanner::setFoundNewServersHandler(Handler handler) {
    std::lock_guard g(handlerLock_);
    handler_ = std::move(handler);
}

NbtScanner::Handler NbtScanner::foundNewServersHandler() const {
    std::lock_guard g(handlerLock_);
    return handler_;
}

void NbtScanner::scanNetwork(const std::string& target, Handler handler) {
    if (!handler) return;
    setFoundNewServersHandler(std::move(handler));
    auto self = shared_from_this();
    scanq().async([self, target] {
        InfoList list = self->scann_impl(target);
        dispatch::Queue::main().async([self, list = std::move(list)] {
            InfoList unique;
            for (const auto& info : list) {
                const bool repeat = !info->computerName.empty() &&
                                    std::any_of(unique.begin(), unique.end(), [&](const auto& u) {
                                        return text::equalsIgnoreCase(u->computerName, info->computerName);
                                    });
                if (!repeat) unique.push_back(info);
            }
            mergeFoundedInfo(unique);
            if (const Handler h = self->foundNewServersHandler()) h(unique);
        });
    });
}

NbtScanner::InfoList NbtScanner::scann_impl(const std::string& target) {
    nbtscan::ScanSettings settings;
    settings.timeout_secs = timeout_secs;
    settings.write_sleep_msecs = write_sleep_msecs;
    InfoList found;
    // The engine hands over only answers from an address this scan queried that carry the
    // transaction id sent to it, each address once.
    nbtscan::scanNodes(target, settings, [&](const nbtscan::NbtStatRecord& record) {
        auto info = nbtInfoWithResponse(record);
        if (info->hasSharing)
            found.push_back(std::move(info));
        else
            platform::log::system("Found computer " + info->computerName + "(" + info->ip +
                                  "), but no sharing on it, ignore it");
    });
    return found;
}

std::shared_ptr<NbtInfo> NbtScanner::nbtInfoWithResponse(const nbtscan::NbtStatRecord& record) const {
    auto info = std::make_shared<NbtInfo>();
    if (!record.domain.empty() || !record.computer.empty()) {
        info->computerName = record.computer;
        info->domainName = record.domain;
    } else {
        info->computerName = "";
    }
    info->ip = nbtscan::dottedQuad(record.senderAddress());
    info->hasSharing = record.sharing;
    info->isDC = record.dc;
    info->hasIIS = record.iis;
    info->hasExchange = record.exchange;
    info->hasNotes = record.notes;
    info->hasRAS = record.ras;
    info->hasUnknown = record.undescribed > 0;
    return info;
}

// ---- the cache

void NbtScanner::mergeFoundedInfo(const InfoList& list) {
    if (list.empty()) return;
    ScanCache& cache = cachedComputerInfo();
    cls::Synchronized guard(cache.monitor);
    for (const auto& info : list) {
        if (!info) continue;
        const auto cached = lookUpNbtInfoFromCache(info->computerName);
        if (!cached) {
            cache.entries.push_back(info);
        } else if (!info->ip.empty() && !text::equalsIgnoreCase(info->ip, cached->ip)) {
            platform::log::system("{NBT} Update table: " + cached->computerName + " , old: " + cached->ip +
                                  ", new: " + info->ip);
            cached->ip = info->ip;
        }
    }
}

std::shared_ptr<NbtInfo> NbtScanner::lookUpNbtInfoFromCache(std::string_view name) {
    std::optional<std::string_view> shortName;
    if (text::endsWithAsciiIgnoreCase(name, kLocal)) shortName = name.substr(0, name.size() - kLocal.size());
    ScanCache& cache = cachedComputerInfo();
    cls::Synchronized guard(cache.monitor);
    for (const auto& info : cache.entries) {
        if (text::equalsIgnoreCase(info->computerName, name) ||
            (shortName && text::equalsIgnoreCase(info->computerName, *shortName)))
            return info;
    }
    return nullptr;
}

std::optional<std::string> NbtScanner::ipAddressWithNetbiosName(std::string_view name) {
    ScanCache& cache = cachedComputerInfo();
    cls::Synchronized guard(cache.monitor);
    if (const auto info = lookUpNbtInfoFromCache(name)) return info->ip;
    return std::nullopt;
}

void NbtScanner::clearNbtNameCache() {
    platform::log::system("{NBT}: ========= Clear NBT cache ...");
    ScanCache& cache = cachedComputerInfo();
    cls::Synchronized guard(cache.monitor);
    cache.entries.clear();
}

std::optional<std::vector<std::string>> NbtScanner::ipListWithHostName(std::optional<std::string_view> host) {
    if (!host) return std::nullopt;
    const std::string name(*host);
    if (NetworkHelper::isIpAddress(name)) return std::vector<std::string>{name};
    const std::string other = text::endsWithAsciiIgnoreCase(name, kLocal)
                                  ? name.substr(0, name.size() - kLocal.size())
                                  : name + std::string(kLocal);
    for (const std::string& candidate : {text::toLower(name), text::toLower(other)})
        if (auto ip = ipAddressWithNetbiosName(candidate)) return std::vector<std::string>{*ip};
    for (const std::string& candidate : {name, other}) {
        Resolution r = resolve(candidate);
        if (!r.addresses.empty()) return std::move(r.addresses);
    }
    return std::nullopt;
}

NbtScanner::Resolver NbtScanner::setResolver(Resolver resolver) {
    std::lock_guard g(seams().m);
    std::swap(seams().resolver, resolver);
    return resolver;
}

NbtScanner::Resolution NbtScanner::resolve(const std::string& host) {
    Resolver r;
    {
        std::lock_guard g(seams().m);
        r = seams().resolver;
    }
    return r ? r(host) : systemResolve(host);
}

// ---- NetworkHelper

NetworkHelper::InterfaceSource NetworkHelper::setInterfaceSource(InterfaceSource source) {
    std::lock_guard g(seams().m);
    std::swap(seams().interfaces, source);
    return source;
}

std::optional<std::vector<NetworkHelper::InterfaceAddress>> NetworkHelper::interfaceAddresses() {
    InterfaceSource source;
    {
        std::lock_guard g(seams().m);
        source = seams().interfaces;
    }
    return source ? source() : systemInterfaces();
}

std::string NetworkHelper::localWifiIPAddress() {
    const auto list = interfaceAddresses();
    if (list) {
        for (const auto& a : *list)
            if (a.family == AF_INET && (a.name == "en0" || a.name == "en1") && !a.address.empty() && isWireless(a.name))
                return a.address;
    }
    return "error";
}

std::string NetworkHelper::setSysfsRoot(std::string root) {
    std::lock_guard g(seams().m);
    std::swap(seams().sysfsRoot, root);
    return root;
}

bool NetworkHelper::isWireless(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    std::string root;
    {
        std::lock_guard g(seams().m);
        root = seams().sysfsRoot.empty() ? "/sys" : seams().sysfsRoot;
    }
    struct stat st{};
    return ::stat((root + "/class/net/" + name + "/wireless").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NetworkHelper::isIpAddress(std::optional<std::string_view> text) {
    if (!text) return false;
    return brivex::net::IPAddressUtil::isStrictIPv4Literal(*text);
}

bool NetworkHelper::compareString1(std::string_view s1, std::string_view s2) { return text::equalsIgnoreCase(s1, s2); }

std::optional<std::string> NetworkHelper::localIPAddress() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    const auto r = NbtScanner::resolve(std::string(buf) + std::string(kLocal));
    if (r.addresses.empty()) {
        std::fprintf(stderr, "resolv: %s\n", r.error.c_str());
        return std::nullopt;
    }
    return r.addresses.front();
}

std::optional<std::string> NetworkHelper::getIPAddressForHost(std::string_view host) {
    const auto r = NbtScanner::resolve(std::string(host));
    if (r.addresses.empty()) {
        std::fprintf(stderr, "resolv: %s\n", r.error.c_str());
        return std::nullopt;
    }
    return r.addresses.front();
}

bool NetworkHelper::addressFromString(std::string_view text, sockaddr_in& address) {
    if (text.empty()) return false;
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return false;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr = a;
    return true;
}

namespace {

// A route lookup: connecting a UDP socket picks a route and sends nothing.
std::optional<bool> routeExists(const sockaddr_in& to) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in dst = to;
    if (dst.sin_port == 0) dst.sin_port = htons(9);  // any port: nothing goes out
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool NetworkHelper::hostAvailable(std::string_view host) {
    const auto ip = getIPAddressForHost(host);
    if (!ip) {
        std::printf("Error recovering IP address from host name\n");
        return false;
    }
    sockaddr_in address{};
    if (!addressFromString(*ip, address)) {
        std::printf("Error recovering sockaddr address from %s\n", ip->c_str());
        return false;
    }
    const auto reachable = routeExists(address);
    if (!reachable) {
        std::printf("Error. Could not recover network reachability flags\n");
        return false;
    }
    return *reachable;
}

bool NetworkHelper::connectedToNetwork() {
    // 0.0.0.0 stands for "any network": reachable when a default route is up.
    std::ifstream routes("/proc/net/route");
    if (!routes) {
        std::printf("Error. Could not recover network reachability flags\n");
        return false;
    }
    std::string line;
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream in(line);
        std::string iface, destination, gateway, flags;
        if (!(in >> iface >> destination >> gateway >> flags)) continue;
        const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && (f & 0x1) != 0) return true;  // RTF_UP
    }
    return false;
}

}  // namespace rivorido::netbios
