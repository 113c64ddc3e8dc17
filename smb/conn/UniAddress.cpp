#include "smb/conn/UniAddress.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/Lmhosts.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "smb/file/CifsFile.hpp"

namespace rivorido {

using brivex::net::InetAddress;
using brivex::net::UnknownHostException;
using netbios::NbtAddress;

namespace {

constexpr std::string_view kSmbServer = "*SMBSERVER     ";

// The first code point of each run of ten Unicode decimal digits (general category Nd).
constexpr std::array<char32_t, 68> kDigitZeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

bool isDecimalDigit(char32_t c) {
    for (const char32_t zero : kDigitZeros) {
        if (c >= zero && c < zero + 10) return true;
    }
    return false;
}

// Code points of UTF-8 text; a malformed sequence gives U+FFFD for its first byte.
std::u32string codePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cb >> 6) != 2) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Length as the class library counts it: UTF-16 units.
std::size_t textLength(std::string_view s) {
    std::size_t n = 0;
    for (const char32_t c : codePoints(s)) n += c >= 0x10000 ? 2 : 1;
    return n;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

struct ClassState {
    std::vector<int> resolveOrder;
    std::optional<InetAddress> baddr;
    std::shared_ptr<util::LogStream> log;
};

const ClassState& state() {
    static const ClassState* const s = [] {
        auto* st = new ClassState;  // never destroyed: lookups may run while the process exits
        st->log = util::LogStream::getInstance();
        const std::optional<std::string> ro = Config::getProperty(config::RESOLVE_ORDER);
        const std::optional<InetAddress> wins = NbtAddress::getWINSAddress();
        try {
            st->baddr = InetAddress::getByName(std::string_view("255.255.255.255"));
        } catch (const UnknownHostException&) {
        }
        if (!ro || ro->empty()) {
            st->resolveOrder = {UniAddress::RESOLVER_LMHOSTS};
            if (wins) st->resolveOrder.push_back(UniAddress::RESOLVER_WINS);
            st->resolveOrder.push_back(UniAddress::RESOLVER_DNS);
            st->resolveOrder.push_back(UniAddress::RESOLVER_BCAST);
        } else {
            std::string_view rest = *ro;
            for (;;) {
                const std::size_t comma = rest.find(',');
                const std::string s = trim(rest.substr(0, comma));
                int code = -1;
                if (equalsIgnoreCase(s, "LMHOSTS")) {
                    code = UniAddress::RESOLVER_LMHOSTS;
                } else if (equalsIgnoreCase(s, "WINS")) {
                    if (!wins) {
                        st->log->log(2, [] {
                            return std::string(
                                "UniAddress resolveOrder specifies WINS however the rivorido.netbios.wins property "
                                "has not been set");
                        });
                    } else {
                        code = UniAddress::RESOLVER_WINS;
                    }
                } else if (equalsIgnoreCase(s, "BCAST")) {
                    code = UniAddress::RESOLVER_BCAST;
                } else if (equalsIgnoreCase(s, "DNS")) {
                    code = UniAddress::RESOLVER_DNS;
                } else {
                    st->log->log(2, [&] { return "unknown resolver method: " + s; });
                }
                // Room for one of each resolver; further entries are dropped.
                if (code >= 0 && st->resolveOrder.size() < 4) st->resolveOrder.push_back(code);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        return st;
    }();
    return *s;
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

UniAddress::UniAddress(InetAddress addr) : addr_(std::move(addr)) {}

UniAddress::UniAddress(NbtPtr addr) : addr_(std::move(addr)) {
    if (!std::get<NbtPtr>(addr_)) throw cls::IllegalArgumentException();
}

const std::vector<int>& UniAddress::resolveOrder() { return state().resolveOrder; }

bool UniAddress::isDotQuadIP(std::string_view hostname) {
    const std::u32string cps = codePoints(hostname);
    if (cps.empty() || !isDecimalDigit(cps.front()) || !isDecimalDigit(cps.back())) return false;
    int dots = 0;
    bool lastWasDot = false;
    for (const char32_t c : cps) {
        if (c == U'.') {
            if (lastWasDot) return false;
            ++dots;
            lastWasDot = true;
        } else if (isDecimalDigit(c)) {
            lastWasDot = false;
        } else {
            return false;
        }
    }
    return dots == 3;
}

bool UniAddress::isAllDigits(std::string_view hostname) {
    const std::u32string cps = codePoints(hostname);
    return std::all_of(cps.begin(), cps.end(), isDecimalDigit);
}

std::optional<std::string> UniAddress::getIpFromNbtScanner(std::string_view name) {
    return netbios::NbtScanner::ipAddressWithNetbiosName(name);
}

UniAddress::NbtPtr UniAddress::lookupServerOrWorkgroup(std::string_view name, const InetAddress* svr) {
    const int type = svr != nullptr && NbtAddress::isWINS(*svr) ? 0x1B : 0x1D;
    // The slot outlives an abandoned wait: a late task writes into it harmlessly.
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        NbtPtr address;
        std::optional<UnknownHostException> failure;
    };
    auto slot = std::make_shared<Slot>();
    std::optional<InetAddress> server;
    if (svr != nullptr) server = *svr;
    platform::dispatch::Queue::global(platform::dispatch::Priority::Default)
        .async([slot, host = std::string(name), type, server] {
            NbtPtr found;
            std::optional<UnknownHostException> failure;
            try {
                found = NbtAddress::getByName(host, type, std::nullopt, server ? &*server : nullptr);
            } catch (const cls::Throwable& e) {
                failure = UnknownHostException(e.getMessage(), nullptr);
            } catch (const std::exception& e) {
                failure = UnknownHostException(std::string(e.what()));
            } catch (...) {
                failure = UnknownHostException();
            }
            std::lock_guard g(slot->m);
            slot->address = std::move(found);
            slot->failure = std::move(failure);
            slot->done = true;
            slot->cv.notify_all();
        });
    const int timeout = std::max(CifsFile::getResponseTimeout(), 0);
    std::unique_lock g(slot->m);
    const bool finished = slot->cv.wait_for(g, std::chrono::milliseconds(timeout), [&] { return slot->done; });
    if (finished && slot->address) return slot->address;
    if (finished && slot->failure) throw *slot->failure;
    throw UnknownHostException("Unknow Host, Request timeout");
}

UniAddress UniAddress::getByName(std::string_view hostname) { return getByName(hostname, false); }

UniAddress UniAddress::getByName(std::string_view hostname, bool possibleNTDomainOrWorkgroup) {
    return getAllByName(hostname, possibleNTDomainOrWorkgroup).front();
}

std::vector<UniAddress> UniAddress::getAllByName(std::optional<std::string_view> hostname,
                                                 bool possibleNTDomainOrWorkgroup) {
    if (!hostname || hostname->empty()) throw UnknownHostException();
    const std::string host(*hostname);
    if (isDotQuadIP(host)) return {UniAddress(NbtAddress::getByName(host))};

    const ClassState& st = state();
    const std::size_t length = textLength(host);
    for (const int resolver : st.resolveOrder) {
        try {
            NbtPtr found;
            switch (resolver) {
                case RESOLVER_LMHOSTS:
                    found = netbios::Lmhosts::getByName(std::string_view(host));
                    break;
                case RESOLVER_WINS: {
                    if (host == NbtAddress::MASTER_BROWSER_NAME() || length > 15) continue;
                    const std::optional<InetAddress> wins = NbtAddress::getWINSAddress();
                    if (!wins) continue;
                    found = possibleNTDomainOrWorkgroup ? lookupServerOrWorkgroup(host, &*wins)
                                                        : NbtAddress::getByName(host, 0x20, std::nullopt, &*wins);
                    break;
                }
                case RESOLVER_BCAST: {
                    if (length > 15) continue;
                    if (const std::optional<std::string> ip = getIpFromNbtScanner(host)) {
                        const auto bytes = brivex::net::IPAddressUtil::textToNumericFormatV4(*ip);
                        if (!bytes) continue;
                        return {UniAddress(InetAddress::getByAddress(host, std::span<const std::uint8_t>(*bytes)))};
                    }
                    const InetAddress* b = st.baddr ? &*st.baddr : nullptr;
                    found = possibleNTDomainOrWorkgroup ? lookupServerOrWorkgroup(host, b)
                                                        : NbtAddress::getByName(host, 0x20, std::nullopt, b);
                    break;
                }
                case RESOLVER_DNS: {
                    if (isAllDigits(host)) throw UnknownHostException(host);
                    const std::vector<InetAddress> all = InetAddress::getAllByName(std::string_view(host));
                    if (all.empty()) continue;
                    std::vector<UniAddress> out;
                    out.reserve(all.size());
                    for (const InetAddress& a : all) out.emplace_back(a);
                    return out;
                }
                default:
                    throw UnknownHostException(host);
            }
            if (found) return {UniAddress(std::move(found))};
        } catch (const cls::Throwable&) {
            // A failed step only moves on to the next one.
        }
    }
    throw UnknownHostException(host);
}

std::string UniAddress::getHostName() const {
    return std::visit(Overloaded{[](const InetAddress& a) { return a.getHostAddress(); },
                                 [](const NbtPtr& a) { return a->getHostName(); }},
                      addr_);
}

std::string UniAddress::getHostAddress() const {
    return std::visit(Overloaded{[](const InetAddress& a) { return a.getHostAddress(); },
                                 [](const NbtPtr& a) { return a->getHostAddress(); }},
                      addr_);
}

InetAddress UniAddress::toInetAddress() const {
    return std::visit(Overloaded{[](const InetAddress& a) { return a; },
                                 [](const NbtPtr& a) { return InetAddress(a->getHostAddress(), a->getAddressValue()); }},
                      addr_);
}

std::optional<std::string> UniAddress::firstCalledName() {
    if (const auto* nbt = std::get_if<NbtPtr>(&addr_)) return (*nbt)->firstCalledName();
    // The text it starts from, the dotted IP text, is always a dotted quad.
    calledName_ = std::string(kSmbServer);
    return calledName_;
}

std::optional<std::string> UniAddress::nextCalledName() {
    if (const auto* nbt = std::get_if<NbtPtr>(&addr_)) return (*nbt)->nextCalledName();
    if (calledName_ == kSmbServer) return std::nullopt;
    calledName_ = std::string(kSmbServer);
    return calledName_;
}

bool UniAddress::equals(const UniAddress& other) const {
    return std::visit(Overloaded{[&](const InetAddress& a) {
                                     return std::visit(Overloaded{[&](const InetAddress& b) { return a.equals(&b); },
                                                                  [&](const NbtPtr& b) { return a.equals(b.get()); }},
                                                       other.addr_);
                                 },
                                 [&](const NbtPtr& a) {
                                     return std::visit(
                                         Overloaded{[&](const InetAddress& b) { return a->equals(&b); },
                                                    [&](const NbtPtr& b) { return a->equals(b.get()); }},
                                         other.addr_);
                                 }},
                      addr_);
}

std::size_t UniAddress::hashCode() const {
    return std::visit(Overloaded{[](const InetAddress& a) { return a.hashCode(); },
                                 [](const NbtPtr& a) { return static_cast<std::size_t>(
                                                           static_cast<std::uint32_t>(a->hashCode())); }},
                      addr_);
}

std::string UniAddress::toString() const {
    return std::visit(Overloaded{[](const InetAddress& a) { return a.toString(); },
                                 [](const NbtPtr& a) { return a->toString(); }},
                      addr_);
}

}  // namespace rivorido
