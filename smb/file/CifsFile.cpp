#include "smb/file/CifsFile.hpp"

#include <algorithm>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtAddress.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/System.hpp"
#include "platform/cls/TextCase.hpp"
#include "smb/cmd/CifsCmdClose.hpp"
#include "smb/cmd/CifsCmdNTCreateAndX.hpp"
#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"
#include "smb/cmd/CifsCmdOpenAndX.hpp"
#include "smb/cmd/CifsCmdOpenAndXResponse.hpp"
#include "smb/cmd/CifsCmdQueryInformation.hpp"
#include "smb/cmd/CifsCmdQueryInformationResponse.hpp"
#include "smb/cmd/Trans2QueryFSInformation.hpp"
#include "smb/cmd/Trans2QueryFSInformationResponse.hpp"
#include "smb/cmd/Trans2QueryPathInformation.hpp"
#include "smb/cmd/Trans2QueryPathInformationResponse.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/dfs/Dfs.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/ntlm/NtlmAuthenticator.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/url/MalformedURLException.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/wire/SmbComTransaction.hpp"

namespace rivorido {

using brivex::net::URL;

namespace {

const std::shared_ptr<util::LogStream>& log() {
    static const std::shared_ptr<util::LogStream> instance = util::LogStream::getInstance();
    return instance;
}

std::int64_t now() { return cls::System::currentTimeMillis(); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return cls::text::toUpperSimple(a) == cls::text::toUpperSimple(b);
}

constexpr std::uint32_t kPathNotCovered = 0xC0000257u;
constexpr std::uint32_t kNotFound = 0xC0000225u;

int nt(std::uint32_t status) { return static_cast<int>(status); }

}  // namespace

// ---- Handler

std::shared_ptr<brivex::net::URLConnection> Handler::openConnectionForSmb(const URL& u) {
    return std::make_shared<CifsFile>(u);
}

std::shared_ptr<brivex::net::URLConnection> Handler::openConnection(const URL&) { throw cls::RuntimeException(); }

void Handler::parseURL(URL& u, std::string spec, int start, int limit) {
    if (spec == "smb://") {
        spec = "smb:////";
        limit += 2;
    } else if (spec.rfind("smb://", 0) != 0 && u.hasHost() && u.getHost().empty()) {
        spec = "//" + spec;
        limit += 2;
    }
    URLStreamHandler::parseURL(u, spec, start, limit);
    std::string path = u.getPath();
    if (u.getRef()) path += "#" + *u.getRef();
    int port = u.getPort();
    if (port == -1) port = getDefaultPort();
    setURL(u, std::string("smb"), u.getHost(), port, u.getAuthority(), u.getUserInfo(), path, u.getQuery(),
           std::nullopt);
}

// ---- class state

std::atomic<int> CifsFile::responseTimeout_{10000};
std::atomic<int> CifsFile::connectionTimeout_{60000};

std::int64_t CifsFile::attrExpirationPeriod() {
    static const std::int64_t period =
        Config::getLong(config::SMB_CLIENT_ATTR_EXPIRATION_PERIOD, config::SMB_CLIENT_ATTR_EXPIRATION_PERIOD_DEFAULT);
    return period;
}

Dfs& CifsFile::dfs() {
    static Dfs* const instance = new Dfs();  // never destroyed: exchanges may outlive static teardown
    return *instance;
}

const std::shared_ptr<Handler>& CifsFile::SMB_HANDLER() {
    static const std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    return handler;
}

// ---- construction

URL CifsFile::parse(std::string_view spec) { return URL(nullptr, spec, SMB_HANDLER()); }

URL CifsFile::resolveAgainst(CifsFile& context, std::string_view name) {
    if (context.isWorkgroup0()) return parse("smb://" + std::string(name));
    return URL(&context.url, name, SMB_HANDLER());
}

CifsFile::CifsFile(std::string_view u) : CifsFile(parse(u), nullptr) {}

CifsFile::CifsFile(CifsFile& context, std::string_view name) : URLConnection(resolveAgainst(context, name)) {
    init(context.auth);
}

CifsFile::CifsFile(std::string_view context, std::string_view name)
    : CifsFile(URL(&static_cast<const URL&>(parse(context)), name, SMB_HANDLER()), nullptr) {}

CifsFile::CifsFile(std::string_view u, Auth a) : CifsFile(parse(u), std::move(a)) {}

CifsFile::CifsFile(std::string_view u, Auth a, int shareAccessValue, int portValue, bool dfsOn)
    : CifsFile(parse(u), std::move(a)) {
    enableDFS = dfsOn;
    port = portValue;
    checkShareAccess(shareAccessValue);
    shareAccess = shareAccessValue;
}

CifsFile::CifsFile(std::string_view context, std::string_view name, Auth a, int shareAccessValue)
    : CifsFile(URL(&static_cast<const URL&>(parse(context)), name, SMB_HANDLER()), std::move(a)) {
    checkShareAccess(shareAccessValue);
    shareAccess = shareAccessValue;
}

CifsFile::CifsFile(CifsFile& context, std::string_view name, int shareAccessValue) : CifsFile(context, name) {
    checkShareAccess(shareAccessValue);
    shareAccess = shareAccessValue;
}

CifsFile::CifsFile(const URL& u) : CifsFile(u, nullptr) {}

CifsFile::CifsFile(const URL& u, Auth a) : URLConnection(u) { init(std::move(a)); }

CifsFile::~CifsFile() = default;

void CifsFile::init(Auth a) {
    auth = a ? std::move(a) : std::make_shared<NtlmPasswordAuthentication>(
                                  url.getUserInfo() ? std::optional<std::string_view>(*url.getUserInfo())
                                                    : std::nullopt);
    getUncPath0();
    if (!canonDone_) throw brivex::net::MalformedURLException("Invalid smb: URL: " + url.toString());
}

void CifsFile::checkShareAccess(int value) const {
    if (static_cast<unsigned>(value) >= 8u) throw cls::RuntimeException("Illegal shareAccess parameter");
}

CifsComBlankResponse& CifsFile::blankResponse() {
    if (!blank_resp) blank_resp = std::make_unique<CifsComBlankResponse>();
    return *blank_resp;
}

// ---- names

std::string CifsFile::getUncPath0() {
    if (canonDone_) return *unc;
    const std::string& path = url.getPath();
    const std::size_t len = path.size();
    std::string out;
    out.reserve(len);
    if (len > 0 && path[0] != '/') return std::string();  // not canonical: the constructor refuses it
    enum { AFTER_SLASH, IN_SEGMENT } state = AFTER_SLASH;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = path[i];
        if (i == 0) {
            out.push_back('/');
            continue;
        }
        if (state == AFTER_SLASH) {
            if (c == '/') continue;
            if (c == '.' && (i + 1 >= len || path[i + 1] == '/')) {
                i += 1;
                continue;
            }
            if (c == '.' && i + 1 < len && path[i + 1] == '.' && (i + 2 >= len || path[i + 2] == '/')) {
                i += 2;
                if (out.size() > 1) {
                    out.pop_back();
                    out.resize(out.rfind('/') + 1);
                }
                continue;
            }
            state = IN_SEGMENT;
            out.push_back(c);
        } else {
            out.push_back(c);
            if (c == '/') state = AFTER_SLASH;
        }
    }
    canon = out;
    if (canon.size() > 1) {
        const std::size_t next = canon.find('/', 1);
        if (next == std::string::npos) {
            share = canon.substr(1);
            unc = "\\";
        } else if (next == canon.size() - 1) {
            share = canon.substr(1, next - 1);
            unc = "\\";
        } else {
            share = canon.substr(1, next - 1);
            std::string rest = canon.substr(next, canon.back() == '/' ? canon.size() - next - 1 : std::string::npos);
            std::replace(rest.begin(), rest.end(), '/', '\\');
            unc = rest;
        }
    } else {
        share.reset();
        unc = "\\";
    }
    canonDone_ = true;
    return *unc;
}

std::optional<std::string> CifsFile::getShare() {
    getUncPath0();
    return share;
}

std::optional<std::string> CifsFile::getServer() const {
    if (url.getHost().empty()) return std::nullopt;
    return url.getHost();
}

std::optional<std::string> CifsFile::getServerWithDfs() const {
    if (dfsReferral) return dfsReferral->server();
    return getServer();
}

std::string CifsFile::getName() {
    getUncPath0();
    if (canon.size() > 1) {
        std::size_t i = canon.size() - 2;
        while (canon[i] != '/') --i;
        return canon.substr(i + 1);
    }
    if (!url.getHost().empty()) return url.getHost() + "/";
    return "smb://";
}

std::string CifsFile::getParent() {
    const std::string authority = url.getAuthority().value_or("");
    if (authority.empty()) return "smb://";
    getUncPath0();
    const std::string str = "smb://" + authority + (canon.size() > 1 ? canon : std::string("/"));
    std::size_t i = str.size() - 2;
    while (str[i] != '/') --i;
    return str.substr(0, i + 1);
}

std::string CifsFile::getCanonicalPath() {
    getUncPath0();
    const std::string authority = url.getAuthority().value_or("");
    if (authority.empty()) return "smb://";
    return "smb://" + authority + canon;
}

std::string CifsFile::getUncPath() {
    getUncPath0();
    if (share) {
        std::string s = canon;
        std::replace(s.begin(), s.end(), '/', '\\');
        return "\\\\" + url.getHost() + s;
    }
    return "\\\\" + url.getHost();
}

std::string CifsFile::getPath() const { return url.toString(); }
std::string CifsFile::toString() const { return url.toString(); }

// ---- kind, equality

int CifsFile::getType() {
    if (type == 0) {
        if (getUncPath0().size() > 1) {
            type = TYPE_FILESYSTEM;
        } else if (share) {
            connect0();
            if (*share == "IPC$") {
                type = TYPE_NAMED_PIPE;
            } else {
                const std::string service = tree->getService();
                type = service == "LPT1:" ? TYPE_PRINTER : service == "COMM" ? TYPE_COMM : TYPE_SHARE;
            }
        } else if (url.getAuthority().value_or("").empty()) {
            type = TYPE_WORKGROUP;
        } else {
            UniAddress addr = [&] {
                try {
                    return getAddress();
                } catch (const brivex::net::UnknownHostException& uhe) {
                    throw CifsException(url.toString(), uhe.clone());
                }
            }();
            type = TYPE_SERVER;
            if (addr.isNbtAddress()) {
                const int t = std::get<UniAddress::NbtPtr>(addr.getAddress())->getNameType();
                if (t == 0x1D || t == 0x1B) type = TYPE_WORKGROUP;
            }
        }
    }
    return type;
}

bool CifsFile::isWorkgroup0() {
    if (type == TYPE_WORKGROUP || url.getHost().empty()) {
        type = TYPE_WORKGROUP;
        return true;
    }
    getUncPath0();
    if (share) return false;
    UniAddress addr = getAddress();
    if (addr.isNbtAddress()) {
        const int t = std::get<UniAddress::NbtPtr>(addr.getAddress())->getNameType();
        if (t == 0x1D || t == 0x1B) {
            type = TYPE_WORKGROUP;
            return true;
        }
    }
    type = TYPE_SERVER;
    return false;
}

std::size_t CifsFile::hashCode() {
    std::size_t hash;
    try {
        hash = getAddress().hashCode();
    } catch (const brivex::net::UnknownHostException&) {
        hash = std::hash<std::string>()(cls::text::toUpperSimple(getServer().value_or("")));
    }
    getUncPath0();
    return hash + std::hash<std::string>()(cls::text::toUpperSimple(canon));
}

bool CifsFile::pathNamesPossiblyEqual(std::string_view path1, std::string_view path2) {
    const std::size_t p1 = path1.rfind('/');
    const std::size_t p2 = path2.rfind('/');
    const std::string_view t1 = p1 == std::string_view::npos ? path1 : path1.substr(p1);
    const std::string_view t2 = p2 == std::string_view::npos ? path2 : path2.substr(p2);
    const std::string_view l1 = p1 == std::string_view::npos ? t1 : t1.substr(1);
    const std::string_view l2 = p2 == std::string_view::npos ? t2 : t2.substr(1);
    if ((!l1.empty() && l1[0] == '.') || (!l2.empty() && l2[0] == '.')) return true;
    return t1.size() == t2.size() && equalsIgnoreCase(t1, t2);
}

bool CifsFile::equals(CifsFile& f) {
    if (this == &f) return true;
    if (!pathNamesPossiblyEqual(url.getPath(), f.url.getPath())) return false;
    getUncPath0();
    f.getUncPath0();
    if (!equalsIgnoreCase(canon, f.canon)) return false;
    try {
        return getAddress().equals(f.getAddress());
    } catch (const brivex::net::UnknownHostException&) {
        return equalsIgnoreCase(getServer().value_or(""), f.getServer().value_or(""));
    }
}

std::optional<std::string> CifsFile::queryLookup(std::string_view query, std::string_view key) {
    std::size_t entry = 0;
    while (entry <= query.size()) {
        std::size_t end = query.find('&', entry);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view e = query.substr(entry, end - entry);
        const std::size_t eq = e.rfind('=');
        if (eq != std::string_view::npos && equalsIgnoreCase(e.substr(0, eq), key)) return std::string(e.substr(eq + 1));
        entry = end + 1;
    }
    return std::nullopt;
}

// ---- addresses

UniAddress CifsFile::getAddress() {
    if (addressIndex == 0) return getFirstAddress();
    return addresses[static_cast<std::size_t>(addressIndex - 1)];
}

UniAddress CifsFile::getFirstAddress() {
    addressIndex = 0;
    addresses.clear();
    const std::string host = url.getHost();
    const std::string path = url.getPath();
    if (const auto& query = url.getQuery()) {
        if (auto server = queryLookup(*query, "server"); server && !server->empty()) {
            addresses.push_back(UniAddress::getByName(*server));
            return *getNextAddress();
        }
        if (auto address = queryLookup(*query, "address"); address && !address->empty()) {
            const brivex::net::InetAddress ip = brivex::net::InetAddress::getByName(*address);
            addresses.emplace_back(brivex::net::InetAddress::getByAddress(host, ip.getAddress()));
            return *getNextAddress();
        }
    }
    if (host.empty()) {
        try {
            auto nbt = netbios::NbtAddress::getByName(netbios::NbtAddress::MASTER_BROWSER_NAME(), 0x01, std::nullopt);
            addresses.push_back(UniAddress::getByName(nbt->getHostAddress()));
        } catch (const brivex::net::UnknownHostException&) {
            NtlmPasswordAuthentication::initDefaults();
            if (NtlmPasswordAuthentication::DEFAULT_DOMAIN() == "?") throw;
            addresses = UniAddress::getAllByName(NtlmPasswordAuthentication::DEFAULT_DOMAIN(), true);
        }
    } else if (path.empty() || path == "/") {
        addresses = UniAddress::getAllByName(host, true);
    } else {
        addresses = UniAddress::getAllByName(host, false);
    }
    return *getNextAddress();
}

std::optional<UniAddress> CifsFile::getNextAddress() {
    if (addressIndex < static_cast<int>(addresses.size())) return addresses[static_cast<std::size_t>(addressIndex++)];
    return std::nullopt;
}

bool CifsFile::hasNextAddress() const { return addressIndex < static_cast<int>(addresses.size()); }

// ---- connection

bool CifsFile::isConnected() const { return tree && tree->connectionState.load() == CifsTree::STATE_CONNECTED; }

void CifsFile::connect() {
    if (isConnected()) return;
    getUncPath0();
    getFirstAddress();
    for (;;) {
        try {
            doConnect();
            return;
        } catch (const CifsAuthException&) {
            throw;
        } catch (const CifsException& se) {
            if (!getNextAddress()) throw;
            if (util::LogStream::enabled(3)) log()->print(se.stackTrace());
            // The tree of the failed address would keep its transport: the next address
            // gets its own.
            tree.reset();
        }
    }
}

void CifsFile::connect0() {
    try {
        connect();
    } catch (const CifsException&) {
        throw;
    } catch (const brivex::net::UnknownHostException& uhe) {
        throw CifsException("Failed to connect to server", uhe.clone());
    } catch (const cls::io::IOException& ioe) {
        throw CifsException("Failed to connect to server", ioe.clone());
    }
}

void CifsFile::doConnect() {
    const UniAddress addr = getAddress();
    std::shared_ptr<CifsTransport> trans;
    std::shared_ptr<CifsSession> ssn;
    if (tree) {
        trans = tree->getSession()->transport();
    } else {
        const int p = url.getPort() < 1 ? port : url.getPort();
        trans = CifsTransport::getSmbTransport(addr, p, auth->getServerID());
        ssn = trans->getSmbSession(auth);
        tree = ssn->getSmbTree(share, std::nullopt);
    }
    const auto domainDfsCheck = [&] {
        const bool inDomainDfs =
            dfs().resolve(*this, getServerWithDfs().value_or(""), tree->getShare(), std::nullopt, auth).has_value();
        tree->inDomainDfs = inDomainDfs;
        if (inDomainDfs) tree->connectionState = CifsTree::STATE_CONNECTED;
    };
    domainDfsCheck();
    log()->log(3, [&] { return "doConnect: " + addr.toString(); });
    try {
        tree->treeConnect(nullptr, nullptr);
    } catch (const CifsAuthException& sae) {
        if (!share) {
            ssn = trans->getSmbSession(NtlmPasswordAuthentication::NULL_AUTH());
            tree = ssn->getSmbTree(std::nullopt, std::nullopt);
            tree->treeConnect(nullptr, nullptr);
        } else {
            auto a = NtlmAuthenticator::requestNtlmPasswordAuthentication(url.toString(), sae);
            if (!a) {
                if (util::LogStream::enabled(1) && hasNextAddress()) log()->print(sae.stackTrace());
                throw;
            }
            auth = std::move(a);
            ssn = trans->getSmbSession(auth);
            tree = ssn->getSmbTree(share, std::nullopt);
            domainDfsCheck();
            tree->treeConnect(nullptr, nullptr);
        }
    }
    if (ssn) {
        if (primaryDomain.empty()) primaryDomain = ssn->primaryDomain();
        if (nativeOs.empty()) nativeOs = ssn->nativeOs();
        if (nativeLanMan.empty()) nativeLanMan = ssn->nativeLanMan();
    }
}

// ---- requests

bool CifsFile::resolveDfs(ServerMessageBlock* request) {
    if (request != nullptr && request->command == ServerMessageBlock::SMB_COM_CLOSE) return false;
    connect0();
    const auto trans0 = tree->getSession()->transport();
    std::optional<DfsReferral> dr =
        dfs().resolve(*this, trans0 ? trans0->tconHostName().value_or("") : std::string(), tree->getShare(), unc, auth);
    if (!dr) {
        const bool exempt =
            request == nullptr || request->command == ServerMessageBlock::SMB_COM_CLOSE ||
            request->command == ServerMessageBlock::SMB_COM_FIND_CLOSE2 ||
            (request->command == ServerMessageBlock::SMB_COM_NT_TRANSACT &&
             dynamic_cast<CifsCmdNtTransaction*>(request) != nullptr &&
             static_cast<CifsCmdNtTransaction*>(request)->function == CifsCmdNtTransaction::NT_TRANSACT_QUERY_SECURITY_DESC);
        if (tree->inDomainDfs.load() && !exempt) throw CifsException(nt(kNotFound), false);
        if (request != nullptr) request->flags2 &= ~FLAGS2_RESOLVE_PATHS_IN_DFS;
        return false;
    }

    std::optional<std::string> service;
    if (request != nullptr) {
        service = "A:";
        if (request->command == ServerMessageBlock::SMB_COM_TRANSACTION ||
            request->command == ServerMessageBlock::SMB_COM_TRANSACTION2) {
            if (const auto* t = dynamic_cast<const CifsCmdTransaction*>(request);
                t != nullptr && (t->subCommand & 0xFF) == CifsCmdTransaction::TRANS2_GET_DFS_REFERRAL) {
                service.reset();
            }
        }
    }

    const DfsReferral start = *dr;
    DfsReferral r = start;
    std::optional<CifsException> last;
    do {
        try {
            log()->log(2, [&] { return "DFS redirect: " + r.toString(); });
            const UniAddress addr = UniAddress::getByName(r.server());
            const int p = url.getPort() < 1 ? port : url.getPort();
            auto trans = CifsTransport::getSmbTransport(addr, p, auth->getServerID());
            trans->connect();
            tree = trans->getSmbSession(auth)->getSmbTree(r.share(), service);
            if (!r.sameAs(start)) dfs().putBack(r);
            last.reset();
            break;
        } catch (const CifsException& e) {
            last = e;
        } catch (const cls::io::IOException& e) {
            last = CifsException(r.server(), e.clone());
        }
        r = r.next();
    } while (!r.sameAs(start));
    if (last) throw *last;

    log()->log(3, [&] { return r.toString(); });
    dfsReferral = r;
    const std::string& u = *unc;
    const int consumed = std::clamp(r.pathConsumed(), 0, static_cast<int>(u.size()));
    r.pathConsumed() = consumed;
    std::string dunc = u.substr(static_cast<std::size_t>(consumed));
    if (dunc.empty()) dunc = "\\";
    if (!r.path().empty()) dunc = "\\" + r.path() + dunc;
    unc = dunc;
    if (request != nullptr) {
        if (request->path && !request->path->empty() && request->path->back() == '\\' && dunc.back() != '\\')
            dunc += '\\';
        request->path = dunc;
        request->flags2 |= FLAGS2_RESOLVE_PATHS_IN_DFS;
    }
    return true;
}

void CifsFile::send(ServerMessageBlock& request, ServerMessageBlock* response) {
    int referrals = 0;
    for (;;) {
        const bool applied = resolveDfs(&request);
        // A referral that cannot be applied (DFS off, or nothing cached for the path) would
        // make the engine re-ask the same path for ever.
        if (referrals > 0 && !applied) throw CifsException(nt(kPathNotCovered), false);
        try {
            tree->send(request, response);
            return;
        } catch (const DfsReferral& dre) {
            if (dre.resolveHashes()) throw;
            if (++referrals > MAX_DFS_REFERRALS) throw CifsException(nt(kPathNotCovered), false);
            request.reset();
        }
    }
}

util::Pending CifsFile::submit(ServerMessageBlock& request, ServerMessageBlock& response) {
    resolveDfs(&request);
    return tree->submit(request, response);
}

// ---- open file id

int CifsFile::open0(int flags, int access, int attrs, int options) {
    connect0();
    log()->log(3, [&] { return "open0: " + unc.value_or(""); });
    int f;
    openLength = -1;
    if (tree->getSession()->transport()->hasCapability(CAP_NT_SMBS)) {
        CifsCmdNTCreateAndXResponse response;
        CifsCmdNTCreateAndX request(*unc, flags, access, shareAccess, attrs, options, nullptr);
        if (isNamedPipe()) {
            request.flags0 |= 0x16;
            request.desiredAccess |= 0x20000;
            response.isExtended = true;
        }
        send(request, &response);
        f = response.fid;
        openLength = response.endOfFile;
        attributes = response.extFileAttributes & ATTR_GET_MASK;
        attrExpiration = now() + attrExpirationPeriod();
        isExists = true;
    } else {
        CifsCmdOpenAndXResponse response;
        CifsCmdOpenAndX request(*unc, access, flags, nullptr);
        send(request, &response);
        f = response.fid;
    }
    return f;
}

void CifsFile::open(int flags, int access, int attrs, int options) {
    if (isOpen()) return;
    fid = open0(flags, access, attrs, options);
    opened = true;
    tree_num = tree->tree_num.load();
}

bool CifsFile::isOpen() const { return opened && isConnected() && tree_num == tree->tree_num.load(); }

void CifsFile::close(int f, std::int64_t lastWriteTime) {
    log()->log(3, [&] { return "close: " + std::to_string(f); });
    CifsCmdClose request(f, lastWriteTime);
    send(request, nullptr);
}

void CifsFile::close(std::int64_t lastWriteTime) {
    if (!isOpen()) return;
    close(fid, lastWriteTime);
    opened = false;
}

void CifsFile::close() { close(0); }

// ---- queries

std::unique_ptr<Info> CifsFile::queryPath(const std::string& path, int infoLevel) {
    connect0();
    log()->log(3, [&] { return "queryPath: " + path; });
    const auto trans = tree->getSession()->transport();
    if (trans->hasCapability(CAP_NT_SMBS)) {
        Trans2QueryPathInformationResponse response(infoLevel);
        Trans2QueryPathInformation request(path, infoLevel);
        send(request, &response);
        if (!response.info) throw CifsException("The answer to the path query held no information");
        return std::move(response.info);
    }
    auto response = std::make_unique<CifsCmdQueryInformationResponse>(
        static_cast<std::int64_t>(trans->server().serverTimeZone) * 1000 * 60);
    CifsCmdQueryInformation request(path);
    send(request, response.get());
    return response;
}

bool CifsFile::exists() {
    if (attrExpiration > now()) return isExists;
    attributes = ATTR_READONLY | ATTR_DIRECTORY;
    createTime_ = 0;
    lastModified_ = 0;
    isExists = false;
    try {
        getUncPath0();
        if (url.getHost().empty()) {
        } else if (!share) {
            if (getType() == TYPE_WORKGROUP) {
                UniAddress::getByName(url.getHost(), true);
            } else {
                UniAddress::getByName(url.getHost()).getHostName();
            }
        } else if (unc->size() == 1 || equalsIgnoreCase(*share, "IPC$")) {
            connect0();
        } else {
            const std::unique_ptr<Info> info = queryPath(*unc, 0x101);
            attributes = info->getAttributes();
            createTime_ = info->getCreateTime();
            lastModified_ = info->getLastWriteTime();
        }
        isExists = true;
    } catch (const brivex::net::UnknownHostException&) {
    } catch (const CifsException& se) {
        switch (static_cast<std::uint32_t>(se.getNtStatus())) {
            case 0xC000000Fu:  // no such file
            case 0xC0000033u:  // object name invalid
            case 0xC0000034u:  // object name not found
            case 0xC000003Au:  // object path not found
            case 0xC00000CCu:  // bad network name: the share does not exist
                break;
            default:
                throw;
        }
    }
    attrExpiration = now() + attrExpirationPeriod();
    return isExists;
}

bool CifsFile::canRead() {
    if (getType() == TYPE_NAMED_PIPE) return true;
    return exists();
}

bool CifsFile::canWrite() {
    if (getType() == TYPE_NAMED_PIPE) return true;
    return exists() && (attributes & ATTR_READONLY) == 0;
}

bool CifsFile::isDirectory() {
    if (getUncPath0().size() == 1) return true;
    return (attributes & ATTR_DIRECTORY) == ATTR_DIRECTORY;
}

bool CifsFile::isFile() {
    if (getUncPath0().size() == 1) return false;
    return (attributes & ATTR_DIRECTORY) == 0;
}

bool CifsFile::isHidden() {
    getUncPath0();
    if (!share) return false;
    if (unc->size() == 1) return !share->empty() && share->back() == '$';
    return (attributes & ATTR_HIDDEN) == ATTR_HIDDEN;
}

int CifsFile::getAttributes() {
    if (getUncPath0().size() == 1) return 0;
    exists();
    return attributes & ATTR_GET_MASK;
}

std::int64_t CifsFile::createTime() {
    if (getUncPath0().size() > 1) {
        exists();
        return createTime_;
    }
    return 0;
}

std::int64_t CifsFile::lastModified() {
    if (getUncPath0().size() > 1) {
        exists();
        return lastModified_;
    }
    return 0;
}

std::int64_t CifsFile::length() {
    if (sizeExpiration > now()) return size;
    if (getType() == TYPE_SHARE) {
        Trans2QueryFSInformationResponse response(Trans2QueryFSInformationResponse::SMB_INFO_ALLOCATION);
        Trans2QueryFSInformation request(Trans2QueryFSInformationResponse::SMB_INFO_ALLOCATION);
        send(request, &response);
        if (!response.info) throw CifsException("The answer to the file system query held no information");
        size = response.info->getCapacity();
    } else if (getUncPath0().size() > 1 && type != TYPE_NAMED_PIPE) {
        const std::unique_ptr<Info> info = queryPath(*unc, 0x102);
        size = info->getSize();
    } else {
        size = 0;
    }
    sizeExpiration = now() + attrExpirationPeriod();
    return size;
}

std::int64_t CifsFile::getDiskFreeSpace() {
    if (getType() == TYPE_SHARE || type == TYPE_FILESYSTEM) {
        try {
            return queryFSInformation(Trans2QueryFSInformationResponse::SMB_FS_FULL_SIZE_INFORMATION);
        } catch (const CifsException& ex) {
            switch (static_cast<std::uint32_t>(ex.getNtStatus())) {
                case 0xC0000003u:  // invalid info class
                case 0xC0000001u:  // unsuccessful
                    return queryFSInformation(Trans2QueryFSInformationResponse::SMB_INFO_ALLOCATION);
                default:
                    throw;
            }
        }
    }
    return 0;
}

std::int64_t CifsFile::queryFSInformation(int level) {
    Trans2QueryFSInformationResponse response(level);
    Trans2QueryFSInformation request(level);
    send(request, &response);
    if (!response.info) throw CifsException("The answer to the file system query held no information");
    if (type == TYPE_SHARE) {
        size = response.info->getCapacity();
        sizeExpiration = now() + attrExpirationPeriod();
    }
    return response.info->getFree();
}

std::optional<std::string> CifsFile::getDfsPath() {
    resolveDfs(nullptr);
    if (!dfsReferral) return std::nullopt;
    std::string path = "smb://" + dfsReferral->server() + "/" + dfsReferral->share() + unc.value_or("");
    std::replace(path.begin(), path.end(), '\\', '/');
    if (isDirectory()) path += '/';
    return path;
}

// ---- URLConnection

int CifsFile::getContentLength() {
    try {
        return static_cast<int>(static_cast<std::uint32_t>(length() & 0xFFFFFFFFLL));
    } catch (const CifsException&) {
        return 0;
    }
}

std::int64_t CifsFile::getDate() {
    try {
        return lastModified();
    } catch (const CifsException&) {
        return 0;
    }
}

std::int64_t CifsFile::getLastModified() { return getDate(); }

std::shared_ptr<cls::io::InputStream> CifsFile::getInputStream() {
    return std::make_shared<CifsFileInputStream>(shared_from_this());
}

std::shared_ptr<cls::io::OutputStream> CifsFile::getOutputStream() {
    return std::make_shared<CifsFileOutputStream>(shared_from_this());
}

}  // namespace rivorido
