#include "netbios/NbtAddress.hpp"

#include <unordered_map>
#include <unordered_set>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/Hexdump.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtScanner.hpp"
#include "platform/cls/Random.hpp"
#include "platform/cls/System.hpp"

namespace rivorido::netbios {

using brivex::net::InetAddress;
using brivex::net::UnknownHostException;

namespace {

struct Seams {
    std::mutex m;
    NbtAddress::Clock clock;
    std::shared_ptr<NameServiceClient> client;
    NbtAddress::HostNameSource hostName;
};

Seams& seams() {
    static Seams* s = new Seams;  // never destroyed: lookups may run while the process exits
    return *s;
}

struct CacheEntry {
    Name hostName;
    NbtAddress::Ptr address;
    std::int64_t expiration;
};

struct State {
    int cachePolicy = NbtAddress::DEFAULT_CACHE_POLICY;
    std::mutex cacheLock;
    std::unordered_map<Name, CacheEntry> cache;
    std::mutex lookupLock;
    std::condition_variable lookupDone;
    std::unordered_set<Name> lookupTable;
    std::shared_ptr<NameServiceClient> client;
    NbtAddress::Ptr localhost;
};

std::int64_t now() {
    NbtAddress::Clock clock;
    {
        std::lock_guard g(seams().m);
        clock = seams().clock;
    }
    return clock ? clock() : cls::System::currentTimeMillis();
}

std::string dottedQuad(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
           "." + std::to_string(v & 0xFF);
}

void putEntry(State& s, const Name& hostName, const NbtAddress::Ptr& address, std::int64_t expiration) {
    auto it = s.cache.find(hostName);
    if (it == s.cache.end()) {
        s.cache.emplace(hostName, CacheEntry{hostName, address, expiration});
    } else {
        it->second.address = address;
        it->second.expiration = expiration;
    }
}

State* makeState() {
    auto* s = new State;
    s->cachePolicy = Config::getInt(config::NETBIOS_CACHE_POLICY, config::NAME_SERVICE_CACHE_POLICY_DEFAULT);
    s->client = std::make_shared<NameServiceClient>();
    if (s->cachePolicy != 0)
        putEntry(*s, NbtAddress::UNKNOWN_NAME(), NbtAddress::UNKNOWN_ADDRESS(), NbtAddress::FOREVER);

    const InetAddress local = s->client->laddr ? *s->client->laddr : InetAddress::getLocalHost();
    NbtAddress::HostNameSource source;
    {
        std::lock_guard g(seams().m);
        source = seams().hostName;
    }
    std::string localHostName = source ? source() : InetAddress::getLocalHostName();
    if (localHostName.empty()) {
        const auto b = local.getAddress();
        cls::Random random;
        const int r = static_cast<int>(random.nextDouble() * 255);
        localHostName = "BCIFS" + std::to_string(b[2]) + "_" + std::to_string(b[3]) + "_" +
                        util::Hexdump::toHexString(r, 2);
    }
    Name localName(localHostName, 0x00, Config::getProperty(config::NETBIOS_SCOPE));
    s->localhost = std::make_shared<NbtAddress>(localName, local.getAddressValue(), false, NbtAddress::B_NODE, false,
                                                false, true, false, NbtAddress::UNKNOWN_MAC_ADDRESS());
    if (s->cachePolicy != 0) putEntry(*s, localName, s->localhost, NbtAddress::FOREVER);
    return s;
}

State& state() {
    static State* s = makeState();
    return *s;
}

std::shared_ptr<NameServiceClient> client() {
    {
        std::lock_guard g(seams().m);
        if (seams().client) return seams().client;
    }
    return state().client;
}

// Four runs of decimal digits joined by single dots.
bool isDottedDigits(std::string_view s) {
    int parts = 0;
    std::size_t run = 0;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            ++run;
        } else if (c == '.' && run > 0) {
            ++parts;
            run = 0;
        } else {
            return false;
        }
    }
    return run > 0 && parts == 3;
}

// A dotted quad with every part 0..255; the address value.
std::optional<std::int32_t> parseLiteral(std::string_view s) {
    if (!isDottedDigits(s)) return std::nullopt;
    std::uint32_t value = 0;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = std::min(s.find('.', start), s.size());
        const std::string_view part = s.substr(start, end - start);
        // Leading zeros count for nothing ("0010" is 10); only the value is limited.
        unsigned b = 0;
        for (char c : part) {
            b = b * 10 + static_cast<unsigned>(c - '0');
            if (b > 0xFF) return std::nullopt;
        }
        value = (value << 8) + b;
        start = end + 1;
    }
    return static_cast<std::int32_t>(value);
}

bool startsWithDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

NbtAddress::Ptr checkLookupTable(const Name& name) {
    State& s = state();
    {
        std::unique_lock lk(s.lookupLock);
        if (!s.lookupTable.contains(name)) {
            s.lookupTable.insert(name);
            return nullptr;
        }
        s.lookupDone.wait(lk, [&] { return !s.lookupTable.contains(name); });
    }
    NbtAddress::Ptr found = NbtAddress::getCachedAddress(name);
    if (!found) {
        std::lock_guard g(s.lookupLock);
        s.lookupTable.insert(name);
    }
    return found;
}

void updateLookupTable(const Name& name) {
    State& s = state();
    {
        std::lock_guard g(s.lookupLock);
        s.lookupTable.erase(name);
    }
    s.lookupDone.notify_all();
}

}  // namespace

// ---- constants

const std::string& NbtAddress::ANY_HOSTS_NAME() {
    static const std::string n = std::string("*") + std::string(15, '\0');
    return n;
}

const std::string& NbtAddress::MASTER_BROWSER_NAME() {
    static const std::string n = std::string("\x01\x02__MSBROWSE__\x02");
    return n;
}

int NbtAddress::CACHE_POLICY() { return state().cachePolicy; }

const Name& NbtAddress::UNKNOWN_NAME() {
    static const Name n("0.0.0.0", 0x00, std::nullopt);
    return n;
}

const NbtAddress::Ptr& NbtAddress::UNKNOWN_ADDRESS() {
    static const Ptr a = std::make_shared<NbtAddress>(UNKNOWN_NAME(), 0, false, B_NODE);
    return a;
}

const NbtAddress::Bytes& NbtAddress::UNKNOWN_MAC_ADDRESS() {
    static const Bytes mac(6, 0);
    return mac;
}

// ---- construction

NbtAddress::NbtAddress(Name hostName, std::int32_t address, bool groupName, int nodeType)
    : hostName_(std::move(hostName)), address_(address), nodeType_(nodeType), groupName_(groupName) {}

NbtAddress::NbtAddress(Name hostName, std::int32_t address, bool groupName, int nodeType, bool isBeingDeleted,
                       bool isInConflict, bool isActive, bool isPermanent, Bytes macAddress)
    : hostName_(std::move(hostName)),
      address_(address),
      nodeType_(nodeType),
      groupName_(groupName),
      isBeingDeleted_(isBeingDeleted),
      isInConflict_(isInConflict),
      isActive_(isActive),
      isPermanent_(isPermanent),
      isDataFromNodeStatus_(true),
      macAddress_(std::move(macAddress)) {}

// ---- lookups

NbtAddress::Ptr NbtAddress::getLocalHost() { return state().localhost; }

Name NbtAddress::getLocalName() { return state().localhost->hostName(); }

NbtAddress::Ptr NbtAddress::getByName(std::string_view host) { return getByName(host, 0x00, std::nullopt, nullptr); }

NbtAddress::Ptr NbtAddress::getByName(std::string_view host, int type, std::optional<std::string_view> scope) {
    return getByName(host, type, scope, nullptr);
}

NbtAddress::Ptr NbtAddress::getByName(std::string_view host, int type, std::optional<std::string_view> scope,
                                      const InetAddress* server) {
    if (host.empty()) return getLocalHost();
    if (startsWithDigit(host)) {
        // A literal never reaches the cache: it names itself.
        if (const auto value = parseLiteral(host)) return std::make_shared<NbtAddress>(UNKNOWN_NAME(), *value, false, B_NODE);
    }
    return doNameQuery(Name(host, type, scope), server);
}

std::vector<NbtAddress::Ptr> NbtAddress::getAllByName(std::string_view host, int type,
                                                      std::optional<std::string_view> scope,
                                                      const InetAddress* server) {
    return client()->getAllByName(Name(host, type, scope), server);
}

std::vector<NbtAddress::Ptr> NbtAddress::getAllByAddress(std::string_view host) {
    return getAllByAddress(getByName(host, 0x00, std::nullopt));
}

std::vector<NbtAddress::Ptr> NbtAddress::getAllByAddress(std::string_view host, int type,
                                                         std::optional<std::string_view> scope) {
    return getAllByAddress(getByName(host, type, scope));
}

std::vector<NbtAddress::Ptr> NbtAddress::getAllByAddress(const Ptr& address) {
    try {
        auto addresses = client()->getNodeStatus(address);
        cacheAddressArray(addresses);
        return addresses;
    } catch (const UnknownHostException&) {
        const Name n = address->hostName();
        throw UnknownHostException("no name with type 0x" + util::Hexdump::toHexString(n.hexCode, 2) +
                                   (!n.scope || n.scope->empty() ? std::string(" with no scope")
                                                                 : " with scope " + *n.scope) +
                                   " for host " + address->getHostAddress());
    }
}

std::optional<InetAddress> NbtAddress::getWINSAddress() { return std::nullopt; }

bool NbtAddress::isWINS(const InetAddress&) { return false; }

std::optional<InetAddress> NbtAddress::switchWINS() { return std::nullopt; }

NbtAddress::Ptr NbtAddress::doNameQuery(Name name, const InetAddress* server) {
    std::optional<InetAddress> svr;
    if (server) svr = *server;
    const auto nsc = client();
    if (name.hexCode == 0x1D && !svr) svr = nsc->baddr;
    name.srcHashCode = svr ? static_cast<std::int32_t>(svr->hashCode()) : 0;

    Ptr address = getCachedAddress(name);
    if (!address) {
        address = checkLookupTable(name);
        if (!address) {
            try {
                address = nsc->getByName(name, svr ? &*svr : nullptr);
            } catch (const UnknownHostException&) {
                address = UNKNOWN_ADDRESS();
            } catch (...) {
                // Whatever else fails still ends this lookup, so waiters do not hang.
                cacheAddress(name, nullptr);
                updateLookupTable(name);
                throw;
            }
            cacheAddress(name, address);
            updateLookupTable(name);
        }
    }
    if (address == UNKNOWN_ADDRESS()) throw UnknownHostException(name.toString());
    return address;
}

// ---- the cache

void NbtAddress::cacheAddress(const Name& hostName, const Ptr& address) {
    const int policy = CACHE_POLICY();
    if (policy == 0) return;
    std::int64_t expiration = FOREVER;
    if (policy != FOREVER) expiration = now() + static_cast<std::int64_t>(policy) * 1000;
    cacheAddress(hostName, address, expiration);
}

void NbtAddress::cacheAddress(const Name& hostName, const Ptr& address, std::int64_t expiration) {
    State& s = state();
    if (s.cachePolicy == 0) return;
    std::lock_guard g(s.cacheLock);
    putEntry(s, hostName, address, expiration);
}

void NbtAddress::cacheAddressArray(const std::vector<Ptr>& addresses) {
    State& s = state();
    if (s.cachePolicy == 0) return;
    std::int64_t expiration = FOREVER;
    if (s.cachePolicy != FOREVER) expiration = now() + static_cast<std::int64_t>(s.cachePolicy) * 1000;
    std::lock_guard g(s.cacheLock);
    for (const auto& a : addresses)
        if (a) putEntry(s, a->hostName(), a, expiration);
}

NbtAddress::Ptr NbtAddress::getCachedAddress(const Name& hostName) {
    State& s = state();
    if (s.cachePolicy == 0) return nullptr;
    const std::int64_t t = now();
    std::lock_guard g(s.cacheLock);
    const auto it = s.cache.find(hostName);
    if (it == s.cache.end()) return nullptr;
    // Expired entries stay in the map; they are only not answered.
    if (it->second.expiration >= 0 && it->second.expiration < t) return nullptr;
    return it->second.address;
}

// ---- called names

std::optional<std::string> NbtAddress::firstCalledName() {
    std::lock_guard g(m_);
    const std::string n = hostName_.name.value_or("");
    bool wildcard = false;
    if (startsWithDigit(n)) {
        wildcard = isDottedDigits(n);
    } else {
        switch (hostName_.hexCode) {
            case 0x1B:
            case 0x1C:
            case 0x1D:
                wildcard = true;
                break;
            default:
                break;
        }
    }
    calledName_ = wildcard ? std::string(SMBSERVER_NAME) : n;
    // The step is kept apart from the text, so a host literally named like the wildcard
    // cannot make the sequence go round.
    calledStep_ = wildcard ? CalledStep::SmbServer : CalledStep::Host;
    return calledName_;
}

std::optional<std::string> NbtAddress::nextCalledName() {
    CalledStep step;
    {
        std::lock_guard g(m_);
        step = calledStep_;
        if (step == CalledStep::Host) {
            calledName_ = std::string(SMBSERVER_NAME);
            calledStep_ = CalledStep::SmbServer;
            return calledName_;
        }
        calledName_.reset();
        calledStep_ = CalledStep::None;
        if (step != CalledStep::SmbServer) return std::nullopt;
    }
    // After the wildcard: the names a node status reports, which the client here never has.
    try {
        const auto addresses = client()->getNodeStatus(sharedSelf());
        if (getNameType() == 0x1D) {
            for (const auto& a : addresses)
                if (a && a->getNameType() == 0x20) return a->hostName().name;
            return std::nullopt;
        }
        std::lock_guard g(m_);
        if (isDataFromNodeStatus_) return hostName_.name;
    } catch (const UnknownHostException&) {
    }
    return std::nullopt;
}

// ---- accessors

Name NbtAddress::hostName() const {
    std::lock_guard g(m_);
    return hostName_;
}

std::string NbtAddress::getHostName() const {
    const Name n = hostName();
    if (n == UNKNOWN_NAME()) return getHostAddress();
    return n.name.value_or("");
}

NbtAddress::Bytes NbtAddress::getAddress() const {
    const auto v = static_cast<std::uint32_t>(address_);
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

InetAddress NbtAddress::getInetAddress() const { return InetAddress::getByName(getHostAddress()); }

std::string NbtAddress::getHostAddress() const { return dottedQuad(address_); }

int NbtAddress::getNameType() const { return hostName().hexCode; }

NbtAddress::Ptr NbtAddress::sharedSelf() {
    if (Ptr self = weak_from_this().lock()) return self;
    return std::make_shared<NbtAddress>(hostName(), address_, false, B_NODE);
}

void NbtAddress::checkData() {
    if (hostName() == UNKNOWN_NAME()) getAllByAddress(sharedSelf());
}

void NbtAddress::checkNodeStatusData() {
    if (!isDataFromNodeStatus()) getAllByAddress(sharedSelf());
}

bool NbtAddress::isGroupAddress() {
    checkData();
    std::lock_guard g(m_);
    return groupName_;
}

int NbtAddress::getNodeType() {
    checkData();
    std::lock_guard g(m_);
    return nodeType_;
}

bool NbtAddress::isBeingDeleted() {
    checkNodeStatusData();
    std::lock_guard g(m_);
    return isBeingDeleted_;
}

bool NbtAddress::isInConflict() {
    checkNodeStatusData();
    std::lock_guard g(m_);
    return isInConflict_;
}

bool NbtAddress::isActive() {
    checkNodeStatusData();
    std::lock_guard g(m_);
    return isActive_;
}

bool NbtAddress::isPermanent() {
    checkNodeStatusData();
    std::lock_guard g(m_);
    return isPermanent_;
}

NbtAddress::Bytes NbtAddress::getMacAddress() {
    checkNodeStatusData();
    std::lock_guard g(m_);
    return macAddress_;
}

bool NbtAddress::isDataFromNodeStatus() const {
    std::lock_guard g(m_);
    return isDataFromNodeStatus_;
}

std::string NbtAddress::toString() const { return hostName().toString() + "/" + getHostAddress(); }

void NbtAddress::applyNodeStatus(std::optional<Name> newName, bool groupName, int nodeType, bool isBeingDeleted,
                                 bool isInConflict, bool isActive, bool isPermanent, Bytes macAddress) {
    std::lock_guard g(m_);
    if (newName) hostName_ = std::move(*newName);
    groupName_ = groupName;
    nodeType_ = nodeType;
    isBeingDeleted_ = isBeingDeleted;
    isInConflict_ = isInConflict;
    isActive_ = isActive;
    isPermanent_ = isPermanent;
    macAddress_ = std::move(macAddress);
    isDataFromNodeStatus_ = true;
}

// ---- seams

NbtAddress::Clock NbtAddress::setClock(Clock clock) {
    std::lock_guard g(seams().m);
    std::swap(seams().clock, clock);
    return clock;
}

std::shared_ptr<NameServiceClient> NbtAddress::setClient(std::shared_ptr<NameServiceClient> c) {
    std::lock_guard g(seams().m);
    std::swap(seams().client, c);
    return c;
}

void NbtAddress::setLocalHostNameSource(HostNameSource source) {
    std::lock_guard g(seams().m);
    seams().hostName = std::move(source);
}

// ---- NameServiceClient

int NameServiceClient::LPORT() {
    static const int port = Config::getInt(config::NETBIOS_LPORT, config::NETBIOS_LPORT_DEFAULT);
    return port;
}

const std::optional<InetAddress>& NameServiceClient::LADDR() {
    static const std::optional<InetAddress> none;
    return none;
}

NameServiceClient::NameServiceClient() { (void)LPORT(); }

NbtAddress::Ptr NameServiceClient::getByName(const Name& name, const InetAddress*) {
    const auto ip = NbtScanner::ipAddressWithNetbiosName(name.name.value_or(""));
    if (ip) {
        if (const auto bytes = brivex::net::IPAddressUtil::textToNumericFormatV4(*ip); bytes && bytes->size() == 4) {
            const std::int32_t value = static_cast<std::int32_t>((std::uint32_t{(*bytes)[0]} << 24) |
                                                                 (std::uint32_t{(*bytes)[1]} << 16) |
                                                                 (std::uint32_t{(*bytes)[2]} << 8) | (*bytes)[3]);
            return std::make_shared<NbtAddress>(NbtAddress::UNKNOWN_NAME(), value, false, NbtAddress::B_NODE);
        }
    }
    throw UnknownHostException("Unknown Host");
}

std::vector<NbtAddress::Ptr> NameServiceClient::getAllByName(const Name& name, const InetAddress*) {
    throw UnknownHostException(name.name.value_or(""));
}

std::vector<NbtAddress::Ptr> NameServiceClient::getNodeStatus(const NbtAddress::Ptr& address) {
    throw UnknownHostException(address ? address->hostName().name.value_or("") : std::string());
}

}  // namespace rivorido::netbios
