#include "net/InetAddress.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "net/SocketExceptions.hpp"
#include "platform/cls/Exceptions.hpp"

namespace brivex::net {

namespace {

std::int32_t valueOf(std::span<const std::uint8_t> b) {
    const std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                            (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    return static_cast<std::int32_t>(v);
}

std::mutex& lookupLock() {
    static std::mutex m;
    return m;
}

HostLookup& lookupSlot() {
    static HostLookup hook;
    return hook;
}

// Digits only, at most `max`; anything else (signs and blanks included) is not a number.
std::optional<std::uint64_t> decimalPart(std::string_view part, std::uint64_t max) {
    if (part.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > max) return std::nullopt;
    }
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// ---- InetAddress

InetAddress::InetAddress(std::optional<std::string> host, std::span<const std::uint8_t> addr) {
    holder_.hostName = std::move(host);
    if (addr.size() == INADDRSZ) holder_.address = valueOf(addr);
}

InetAddress::InetAddress(std::optional<std::string> host, std::int32_t address) {
    holder_.hostName = std::move(host);
    holder_.address = address;
}

std::vector<InetAddress> InetAddress::getAllByName(std::optional<std::string_view> host) {
    if (!host) return {getLocalHost()};
    if (IPAddressUtil::isStrictIPv4Literal(*host)) {
        if (auto bytes = IPAddressUtil::textToNumericFormatV4(*host))
            return {getByAddress(std::string(*host), std::span<const std::uint8_t>(*bytes))};
    }
    HostLookup hook;
    {
        std::lock_guard<std::mutex> g(lookupLock());
        hook = lookupSlot();
    }
    // Called without the lock: a lookup may take the resolver's whole time-out.
    const auto ips = hook ? hook(*host) : systemHostLookup(*host);
    if (!ips || ips->empty()) throw UnknownHostException();
    std::vector<InetAddress> out;
    out.reserve(ips->size());
    for (const auto& ip : *ips) {
        const auto bytes = IPAddressUtil::textToNumericFormatV4(ip);
        out.push_back(bytes ? getByAddress(ip, std::span<const std::uint8_t>(*bytes)) : getByAddress(ip, std::nullopt));
    }
    return out;
}

InetAddress InetAddress::getByName(std::optional<std::string_view> host) { return getAllByName(host).front(); }

InetAddress InetAddress::getByAddress(std::optional<std::string> host,
                                      std::optional<std::span<const std::uint8_t>> addr) {
    if (host && host->size() >= 2 && host->front() == '[' && host->back() == ']')
        host = host->substr(1, host->size() - 2);
    if (addr) {
        if (addr->size() == INADDRSZV6) {
            if (auto v4 = IPAddressUtil::convertFromIPv4MappedAddress(*addr))
                return InetAddress(std::move(host), std::span<const std::uint8_t>(*v4));
            throw ::cls::RuntimeException();
        }
        if (addr->size() == INADDRSZ) return InetAddress(std::move(host), *addr);
    }
    throw UnknownHostException("addr is of illegal length");
}

InetAddress InetAddress::getLocalHost() { return InetAddress(std::string("localhost"), std::int32_t{0x7F000001}); }

std::string InetAddress::getLocalHostName() {
    char buf[256] = {};
    if (::gethostname(buf, 255) != 0) return std::string();
    buf[255] = '\0';
    return std::string(buf);
}

std::string InetAddress::getHostAddress() const {
    const auto v = static_cast<std::uint32_t>(holder_.address);
    return std::to_string((v >> 24) & 0xFF) + "." + std::to_string((v >> 16) & 0xFF) + "." +
           std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

Bytes InetAddress::getAddress() const {
    const auto v = static_cast<std::uint32_t>(holder_.address);
    return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

bool InetAddress::equals(const InetAddress* other) const noexcept {
    return other != nullptr && other->holder_.address == holder_.address;
}

bool InetAddress::equals(const ForeignInetAddress* other) const {
    if (other == nullptr) return false;
    const Bytes theirs = other->getAddress();
    return theirs.size() == INADDRSZ && theirs == getAddress();
}

// ---- InetSocketAddress

bool InetSocketAddressHolder::equals(const InetSocketAddressHolder& other) const {
    bool same;
    if (addr)
        same = other.addr && *addr == *other.addr;
    else if (hostname)
        same = !other.addr && other.hostname && lower(*hostname) == lower(*other.hostname);
    else
        same = !other.addr && !other.hostname;
    return same && port == other.port;
}

std::size_t InetSocketAddressHolder::hashCode() const {
    if (addr) return addr->hashCode() + static_cast<std::size_t>(port);
    if (hostname) return std::hash<std::string>{}(lower(*hostname)) + static_cast<std::size_t>(port);
    return static_cast<std::size_t>(port);
}

InetSocketAddress::InetSocketAddress(const std::optional<InetAddress>& addr, int port)
    : holder_(std::nullopt, addr ? *addr : InetAddress::getLocalHost(), checkPort(port)) {}

InetSocketAddress::InetSocketAddress(int port) : InetSocketAddress(std::optional<InetAddress>(), port) {}

InetSocketAddress::InetSocketAddress(const std::string& host, int port) : holder_(std::nullopt, std::nullopt, 0) {
    std::optional<std::string> hostname;
    std::optional<InetAddress> addr;
    try {
        addr = InetAddress::getByName(host);
    } catch (const UnknownHostException&) {
        hostname = host;
    }
    holder_ = InetSocketAddressHolder(std::move(hostname), std::move(addr), checkPort(port));
}

InetSocketAddress InetSocketAddress::forHost(const std::optional<std::string>& host, int port) {
    return InetSocketAddress(checkHost(host), port);
}

std::optional<std::string> InetSocketAddress::getHostName() const {
    if (holder_.hostname) return holder_.hostname;
    if (holder_.addr) return holder_.addr->getHostName();
    return std::nullopt;
}

std::optional<std::string> InetSocketAddress::getHostString() const {
    if (holder_.hostname) return holder_.hostname;
    if (holder_.addr) {
        if (holder_.addr->getHostName()) return holder_.addr->getHostName();
        return holder_.addr->getHostAddress();
    }
    return std::nullopt;
}

std::string InetSocketAddress::toString() const {
    if (isUnresolved()) return holder_.hostname.value_or(std::string()) + ":" + std::to_string(holder_.port);
    return holder_.addr->toString() + ":" + std::to_string(holder_.port);
}

int InetSocketAddress::checkPort(int port) {
    if (port < 0 || port > 0xFFFF) throw ::cls::IllegalArgumentException("port out of range:" + std::to_string(port));
    return port;
}

const std::string& InetSocketAddress::checkHost(const std::optional<std::string>& host) {
    if (!host) throw ::cls::IllegalArgumentException("hostname can't be null");
    return *host;
}

// ---- IPAddressUtil

std::optional<Bytes> IPAddressUtil::textToNumericFormatV4(std::string_view src) {
    if (src.empty()) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = src.find('.', start);
        parts.push_back(src.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
        if (parts.size() > 4) return std::nullopt;
    }
    Bytes res(INADDR4SZ);
    auto put = [&res](std::size_t from, std::uint64_t v) {
        for (std::size_t i = INADDR4SZ; i-- > from;) {
            res[i] = static_cast<std::uint8_t>(v & 0xFF);
            v >>= 8;
        }
    };
    switch (parts.size()) {
        case 1: {
            const auto v = decimalPart(parts[0], 0xFFFFFFFFull);
            if (!v) return std::nullopt;
            put(0, *v);
            return res;
        }
        case 2: {
            const auto a = decimalPart(parts[0], 0xFF), b = decimalPart(parts[1], 0xFFFFFF);
            if (!a || !b) return std::nullopt;
            res[0] = static_cast<std::uint8_t>(*a);
            put(1, *b);
            return res;
        }
        case 3: {
            const auto a = decimalPart(parts[0], 0xFF), b = decimalPart(parts[1], 0xFF),
                       c = decimalPart(parts[2], 0xFFFF);
            if (!a || !b || !c) return std::nullopt;
            res[0] = static_cast<std::uint8_t>(*a);
            res[1] = static_cast<std::uint8_t>(*b);
            put(2, *c);
            return res;
        }
        case 4:
            for (std::size_t i = 0; i < 4; ++i) {
                const auto v = decimalPart(parts[i], 0xFF);
                if (!v) return std::nullopt;
                res[i] = static_cast<std::uint8_t>(*v);
            }
            return res;
        default:
            return std::nullopt;
    }
}

std::optional<Bytes> IPAddressUtil::textToNumericFormatV6(std::string_view src) {
    if (src.size() < 2) return std::nullopt;
    if (const auto pct = src.find('%'); pct != std::string_view::npos) {
        if (pct == src.size() - 1) return std::nullopt;
        src = src.substr(0, pct);
    }
    Bytes dst(INADDR16SZ);
    const std::size_t srcLen = src.size();
    std::size_t i = 0, j = 0, curtok = 0;
    long colonp = -1;
    if (srcLen > 0 && src[0] == ':') {
        if (srcLen < 2 || src[1] != ':') return std::nullopt;
        i = 1;
    }
    curtok = i;
    bool sawXdigit = false;
    unsigned val = 0, digits = 0;
    while (i < srcLen) {
        const char ch = src[i++];
        const int d = hexDigit(ch);
        if (d >= 0) {
            if (++digits > 4) return std::nullopt;
            val = (val << 4) | static_cast<unsigned>(d);
            sawXdigit = true;
            continue;
        }
        if (ch == ':') {
            curtok = i;
            if (!sawXdigit) {
                if (colonp != -1) return std::nullopt;
                colonp = static_cast<long>(j);
                continue;
            }
            if (i == srcLen) return std::nullopt;
            if (j + INT16SZ > INADDR16SZ) return std::nullopt;
            dst[j++] = static_cast<std::uint8_t>((val >> 8) & 0xFF);
            dst[j++] = static_cast<std::uint8_t>(val & 0xFF);
            sawXdigit = false;
            val = 0;
            digits = 0;
            continue;
        }
        if (ch == '.' && j + INADDR4SZ <= INADDR16SZ) {
            const std::string_view ia4 = src.substr(curtok);
            if (std::count(ia4.begin(), ia4.end(), '.') != 3) return std::nullopt;
            const auto v4 = textToNumericFormatV4(ia4);
            if (!v4) return std::nullopt;
            for (std::size_t k = 0; k < INADDR4SZ; ++k) dst[j++] = (*v4)[k];
            sawXdigit = false;
            break;
        }
        return std::nullopt;
    }
    if (sawXdigit) {
        if (j + INT16SZ > INADDR16SZ) return std::nullopt;
        dst[j++] = static_cast<std::uint8_t>((val >> 8) & 0xFF);
        dst[j++] = static_cast<std::uint8_t>(val & 0xFF);
    }
    if (colonp != -1) {
        if (j == INADDR16SZ) return std::nullopt;
        const std::size_t n = j - static_cast<std::size_t>(colonp);
        for (std::size_t k = 1; k <= n; ++k) {
            dst[INADDR16SZ - k] = dst[static_cast<std::size_t>(colonp) + n - k];
            dst[static_cast<std::size_t>(colonp) + n - k] = 0;
        }
        j = INADDR16SZ;
    }
    if (j != INADDR16SZ) return std::nullopt;
    if (auto v4 = convertFromIPv4MappedAddress(dst)) return v4;
    return dst;
}

bool IPAddressUtil::isIPv4MappedAddress(std::span<const std::uint8_t> addr) {
    if (addr.size() < INADDR16SZ) return false;
    for (std::size_t i = 0; i < 10; ++i)
        if (addr[i] != 0) return false;
    return addr[10] == 0xFF && addr[11] == 0xFF;
}

std::optional<Bytes> IPAddressUtil::convertFromIPv4MappedAddress(std::span<const std::uint8_t> addr) {
    if (!isIPv4MappedAddress(addr)) return std::nullopt;
    return Bytes(addr.begin() + 12, addr.begin() + 16);
}

bool IPAddressUtil::isStrictIPv4Literal(std::string_view src) {
    // inet_pton takes exactly four decimal parts and refuses leading zeros.
    if (src.empty() || src.size() > 15) return false;
    const std::string text(src);
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// ---- host lookup

HostLookup setHostLookup(HostLookup lookup) {
    std::lock_guard<std::mutex> g(lookupLock());
    HostLookup previous = std::move(lookupSlot());
    lookupSlot() = std::move(lookup);
    return previous;
}

std::optional<std::vector<std::string>> systemHostLookup(std::string_view host) {
    const std::string name(host);
    if (name.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
    std::vector<std::string> out;
    for (const addrinfo* p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
        char buf[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) == nullptr) continue;
        std::string ip(buf);
        if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(std::move(ip));
    }
    ::freeaddrinfo(res);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace brivex::net
