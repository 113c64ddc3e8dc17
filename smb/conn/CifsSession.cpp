#include "smb/conn/CifsSession.hpp"

#include "smb/conn/Pending.hpp"

#include <algorithm>

#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/NbtAddress.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/System.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/cmd/CifsCmdLogoffAndX.hpp"
#include "smb/cmd/CifsCmdSessionSetupAndX.hpp"
#include "smb/cmd/CifsCmdSessionSetupAndXResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/ntlm/NtlmChallenge.hpp"
#include "smb/ntlm/NtlmContext.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/SigningDigest.hpp"
#include "smb/conn/ThreadDictionary.hpp"

namespace rivorido {

using util::LogStream;

namespace {

const std::shared_ptr<LogStream>& log() {
    static const std::shared_ptr<LogStream> instance = LogStream::getInstance();
    return instance;
}

// A request the caller owns, handed to a message that chains it (never freed through this).
std::shared_ptr<ServerMessageBlock> borrowed(ServerMessageBlock* m) {
    return m == nullptr ? nullptr : std::shared_ptr<ServerMessageBlock>(std::shared_ptr<ServerMessageBlock>(), m);
}

bool isTimeOut(const CifsException& e) {
    if (dynamic_cast<const CifsTimeOutException*>(&e) != nullptr) return true;
    return dynamic_cast<const CifsTimeOutException*>(e.getRootCause().get()) != nullptr;
}

struct DcList {
    std::mutex lock;  // the lock on DOMAIN
    std::vector<std::shared_ptr<netbios::NbtAddress>> list;
    std::int64_t expiration = 0;
    int counter = 0;
};

DcList& dcList() {
    static DcList* const s = new DcList();  // never destroyed
    return *s;
}

}  // namespace

// ---- settings

const std::optional<std::string>& CifsSession::LOGON_SHARE() {
    static const std::optional<std::string> v = Config::getProperty(config::SMB_CLIENT_LOGON_SHARE);
    return v;
}

int CifsSession::LOOKUP_RESP_LIMIT() {
    static const int v = Config::getInt(config::NETBIOS_LOOKUP_RESP_LIMIT, config::NETBIOS_LOOKUP_RESP_LIMIT_DEFAULT);
    return v;
}

const std::optional<std::string>& CifsSession::DOMAIN() {
    static const std::optional<std::string> v = Config::getProperty(config::SMB_CLIENT_DOMAIN);
    return v;
}

const std::optional<std::string>& CifsSession::USERNAME() {
    static const std::optional<std::string> v = Config::getProperty(config::SMB_CLIENT_USERNAME);
    return v;
}

std::int64_t CifsSession::CACHE_POLICY() {
    static const std::int64_t v =
        static_cast<std::int64_t>(Config::getInt(config::NETBIOS_CACHE_POLICY, config::TRANSPORT_CACHE_POLICY_DEFAULT)) *
        60;
    return v;
}

// ---- the session

CifsSession::CifsSession(UniAddress address, int port, std::optional<brivex::net::InetAddress> localAddr,
                         int localPort, std::shared_ptr<NtlmPasswordAuthentication> auth)
    : address(std::move(address)),
      port(port),
      localAddr(std::move(localAddr)),
      localPort(localPort),
      auth_(std::move(auth)) {}

CifsSession::~CifsSession() = default;

std::string CifsSession::nativeOs() const {
    std::lock_guard g(lock_);
    return nativeOs_;
}

std::string CifsSession::nativeLanMan() const {
    std::lock_guard g(lock_);
    return nativeLanMan_;
}

std::string CifsSession::primaryDomain() const {
    std::lock_guard g(lock_);
    return primaryDomain_;
}

void CifsSession::setTexts(std::string os, std::string lanMan, std::optional<std::string> domain) {
    std::lock_guard g(lock_);
    nativeOs_ = std::move(os);
    nativeLanMan_ = std::move(lanMan);
    if (domain) primaryDomain_ = std::move(*domain);
}

std::shared_ptr<NtlmPasswordAuthentication> CifsSession::getAuth() const {
    std::lock_guard g(lock_);
    return auth_;
}

void CifsSession::setAuth(std::shared_ptr<NtlmPasswordAuthentication> auth) {
    std::lock_guard g(lock_);
    auth_ = std::move(auth);
}

std::vector<std::shared_ptr<CifsTree>> CifsSession::trees() const {
    std::lock_guard g(treesLock_);
    return trees_;
}

void CifsSession::setTransport(const std::shared_ptr<CifsTransport>& transport) {
    std::lock_guard g(lock_);
    transport_ = transport;
    hadTransport_ = true;
}

void CifsSession::releaseTrees() {
    std::vector<std::shared_ptr<CifsTree>> gone;
    {
        std::lock_guard g(treesLock_);
        gone.swap(trees_);
    }
}

std::shared_ptr<CifsTransport> CifsSession::transport() {
    std::shared_ptr<NtlmPasswordAuthentication> auth;
    {
        std::lock_guard g(lock_);
        if (std::shared_ptr<CifsTransport> t = transport_.lock()) return t;
        if (hadTransport_) {
            // The user id belonged to the connection of a transport that no longer exists.
            hadTransport_ = false;
            uid = 0;
            connectionState = STATE_IDLE;
        }
        auth = auth_;
    }
    // The pool's lock comes before this session's, so the lookup runs outside it.
    std::shared_ptr<CifsTransport> found = CifsTransport::getSmbTransport(
        address, port, localAddr, localPort, std::nullopt, auth ? auth->getServerID() : std::nullopt);
    std::lock_guard g(lock_);
    if (std::shared_ptr<CifsTransport> t = transport_.lock()) return t;
    transport_ = found;
    hadTransport_ = true;
    return found;
}

bool CifsSession::matches(const std::shared_ptr<NtlmPasswordAuthentication>& auth) const {
    const std::shared_ptr<NtlmPasswordAuthentication> mine = getAuth();
    if (mine == auth) return true;
    return mine && auth && mine->equals(*auth);
}

std::shared_ptr<CifsTree> CifsSession::getSmbTree(std::optional<std::string> share,
                                                  std::optional<std::string> service) {
    const std::string name = share.value_or(std::string("IPC$"));
    std::lock_guard g(treesLock_);
    for (const std::shared_ptr<CifsTree>& t : trees_) {
        if (t->matches(name, service)) return t;
    }
    auto t = std::make_shared<CifsTree>(shared_from_this(), name, std::move(service));
    trees_.push_back(t);
    return t;
}

void CifsSession::send(ServerMessageBlock& request, ServerMessageBlock* response) {
    if (response != nullptr) response->received = false;
    expiration = cls::System::currentTimeMillis() + CifsFile::getResponseTimeout();
    sessionSetup(&request, response);
    // Answered already: it travelled chained behind the session setup.
    if (response != nullptr && response->received) return;
    request.uid = uid.load();
    request.auth = getAuth();
    try {
        transport()->send(request, response);
    } catch (const CifsException& e) {
        failed(request, e);
        throw;
    }
}

util::Pending CifsSession::submit(ServerMessageBlock& request, ServerMessageBlock& response) {
    response.received = false;
    expiration = cls::System::currentTimeMillis() + CifsFile::getResponseTimeout();
    sessionSetup(nullptr, nullptr);
    request.uid = uid.load();
    request.auth = getAuth();
    try {
        return transport()->submit(request, response);
    } catch (const CifsException& e) {
        failed(request, e);
        throw;
    }
}

void CifsSession::await(util::Pending& pending) {
    auto* request = dynamic_cast<ServerMessageBlock*>(pending.request());
    try {
        transport()->await(pending);
    } catch (const CifsException& e) {
        if (request != nullptr) failed(*request, e);
        throw;
    }
}

void CifsSession::failed(ServerMessageBlock& request, const CifsException& e) {
    if (request.command == ServerMessageBlock::SMB_COM_TREE_CONNECT_ANDX || isTimeOut(e)) logoff(true);
    request.digest.reset();
}

void CifsSession::sessionSetup(ServerMessageBlock* andx, ServerMessageBlock* andxResponse) {
    const std::shared_ptr<CifsTransport> t = transport();
    cls::Monitor& monitor = t->monitor();
    cls::Synchronized hold(monitor);
    while (connectionState.load() == STATE_SETTING_UP) monitor.wait();
    if (connectionState.load() != STATE_IDLE) return;
    connectionState = STATE_SETTING_UP;
    try {
        t->connect();
        const std::shared_ptr<NtlmPasswordAuthentication> auth = getAuth();
        log()->log(4, [&] {
            return "sessionSetup: accountName=" + auth->getUsername() + ",primaryDomain=" + auth->getDomain();
        });
        // No stale user id rides on the new setup.
        uid = 0;
        if (auth.get() != NtlmPasswordAuthentication::ANONYMOUS().get() &&
            t->hasCapability(CifsTransport::CAP_EXTENDED_SECURITY)) {
            extendedSetup(*t, auth);
        } else {
            plainSetup(*t, auth, andx, andxResponse);
        }
        monitor.notifyAll();
    } catch (...) {
        logoff(true);
        connectionState = STATE_IDLE;
        monitor.notifyAll();
        throw;
    }
}

void CifsSession::extendedSetup(CifsTransport& t, const std::shared_ptr<NtlmPasswordAuthentication>& auth) {
    std::vector<std::uint8_t> token;
    std::unique_ptr<NtlmContext> context;
    for (;;) {
        if (!context) {
            context = std::make_unique<NtlmContext>(
                auth, (t.flags2.load() & CifsTransport::FLAGS2_SECURITY_SIGNATURES) != 0);
            // Read by the NTLMSSP messages built on this thread.
            ThreadDictionary::set("BCIFS_SERVER_OS_TYPE", static_cast<std::int64_t>(auth->getServerOSType()));
        }
        log()->log(4, [&] { return context->toString(); });
        if (context->isEstablished()) {
            connectionState = STATE_LOGGED_ON;
            return;
        }
        try {
            token = context->initSecContext(token, 0, static_cast<int>(token.size()));
        } catch (const CifsException&) {
            // The server would expect the next token of the old exchange.
            try {
                t.disconnect(true);
            } catch (const cls::io::IOException&) {
            }
            uid = 0;
            throw;
        }
        CifsCmdSessionSetupAndX request(*this, nullptr, CifsCmdSessionSetupAndX::Credential(token));
        CifsCmdSessionSetupAndXResponse response(nullptr);
        if (t.isSignatureSetupRequired(*auth) && context->getSigningKey()) {
            request.digest = std::make_shared<SigningDigest>(*context->getSigningKey(), true);
        }
        request.uid = uid.load();
        uid = 0;
        try {
            t.send(request, &response);
        } catch (const CifsAuthException&) {
            throw;
        } catch (const CifsException&) {
            try {
                t.disconnect(true);
            } catch (const cls::Throwable&) {
            }
            throw;
        }
        uid = response.uid;
        setTexts(response.nativeOs, response.nativeLanMan, response.primaryDomain);
        if (request.digest) t.setDigest(request.digest);
        token = response.blob.value_or(std::vector<std::uint8_t>());
    }
}

void CifsSession::plainSetup(CifsTransport& t, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                             ServerMessageBlock* andx, ServerMessageBlock* andxResponse) {
    CifsCmdSessionSetupAndX request(*this, borrowed(andx), CifsCmdSessionSetupAndX::Credential(auth));
    CifsCmdSessionSetupAndXResponse response(borrowed(andxResponse));
    if (t.isSignatureSetupRequired(*auth)) {
        if (auth->areHashesExternal() && NtlmPasswordAuthentication::isDefaultPasswordConfigured()) {
            // Pre-authentication with the default credentials signs the transport first.
            t.getSmbSession(NtlmPasswordAuthentication::DEFAULT())
                ->getSmbTree(LOGON_SHARE(), std::nullopt)
                ->treeConnect(nullptr, nullptr);
        } else if (const std::optional<std::vector<std::uint8_t>> key =
                       auth->getSigningKey(t.server().encryptionKey)) {
            request.digest = std::make_shared<SigningDigest>(*key, false);
        }
    }
    request.auth = auth;
    t.send(request, &response);
    uid = response.uid;
    setTexts(response.nativeOs, response.nativeLanMan, response.primaryDomain);
    if (request.digest) t.setDigest(request.digest);
    connectionState = STATE_LOGGED_ON;
}

void CifsSession::logoff(bool inError) {
    // A session that never got a transport has nothing to log off (and must not create one).
    if (connectionState.load() != STATE_LOGGED_ON) return;
    const std::shared_ptr<CifsTransport> t = transport();
    cls::Monitor& monitor = t->monitor();
    cls::Synchronized hold(monitor);
    if (connectionState.load() != STATE_LOGGED_ON) return;
    connectionState = STATE_LOGGING_OFF;
    // A connection a failed exchange dropped takes no messages, and none is reopened for them.
    const bool hard = inError || t->isResetPending();
    try {
        for (const std::shared_ptr<CifsTree>& tree : trees()) tree->treeDisconnect(hard);
        if (!hard && t->server().security != CifsTransport::SECURITY_SHARE) {
            CifsCmdLogoffAndX request(nullptr);
            request.uid = uid.load();
            try {
                t->send(request, nullptr);
            } catch (const cls::Throwable&) {
            }
            uid = 0;
        }
    } catch (const cls::Throwable& e) {
        if (LogStream::enabled(2)) e.printStackTrace(*log());
    }
    connectionState = STATE_IDLE;
    monitor.notifyAll();
}

std::string CifsSession::toString() const {
    const std::shared_ptr<NtlmPasswordAuthentication> auth = getAuth();
    return "SmbSession[accountName=" + (auth ? auth->getUsername() : std::string()) +
           ",primaryDomain=" + (auth ? auth->getDomain() : std::string()) + ",uid=" + std::to_string(uid.load()) +
           ",connectionState=" + std::to_string(connectionState.load()) + "]";
}

// ---- domain controller operations

std::vector<std::uint8_t> CifsSession::getChallenge(const UniAddress& dc, const std::optional<std::string>& servrID) {
    return getChallenge(dc, 0, servrID);
}

std::vector<std::uint8_t> CifsSession::getChallenge(const UniAddress& dc, int port,
                                                    const std::optional<std::string>& servrID) {
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(dc, port, servrID);
    t->connect();
    return t->server().encryptionKey;
}

NtlmChallenge CifsSession::interrogate(const std::shared_ptr<netbios::NbtAddress>& addr,
                                       const std::optional<std::string>& servrID) {
    const UniAddress dc(addr);
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(dc, 0, servrID);
    if (USERNAME()) {
        t->getSmbSession(NtlmPasswordAuthentication::DEFAULT())
            ->getSmbTree(LOGON_SHARE(), std::nullopt)
            ->treeConnect(nullptr, nullptr);
    } else {
        log()->log(3, [] {
            return std::string(
                "Default credentials (rivorido.smb.client.username/password) not specified. SMB signing may not work "
                "propertly.  Skipping DC interrogation.");
        });
        t->connect();
    }
    return NtlmChallenge(t->server().encryptionKey, std::make_shared<const UniAddress>(dc));
}

NtlmChallenge CifsSession::getChallengeForDomain(const std::optional<std::string>& servrID) {
    if (!DOMAIN()) throw CifsException("A domain was not specified");
    DcList& dcs = dcList();
    std::lock_guard g(dcs.lock);
    constexpr std::int64_t kRetryMillis = 15LL * 60 * 1000;
    for (int round = 0; round < 2; ++round) {
        const std::int64_t now = cls::System::currentTimeMillis();
        if (dcs.expiration < now) {
            std::vector<std::shared_ptr<netbios::NbtAddress>> list;
            try {
                list = netbios::NbtAddress::getAllByName(*DOMAIN(), 0x1C, std::nullopt, nullptr);
            } catch (const cls::io::IOException&) {
            }
            if (!list.empty()) {
                dcs.list = std::move(list);
                dcs.expiration = now + CACHE_POLICY() * 1000;
            } else {
                dcs.expiration = now + kRetryMillis;
                log()->log(2, [] { return std::string("Failed to retrieve DC list from WINS"); });
            }
        }
        const int max = std::min(static_cast<int>(dcs.list.size()), LOOKUP_RESP_LIMIT());
        for (int j = 0; j < max; ++j) {
            const int i = dcs.counter++ % max;
            const std::shared_ptr<netbios::NbtAddress> entry = dcs.list[static_cast<std::size_t>(i)];
            if (!entry) continue;
            try {
                return interrogate(entry, servrID);
            } catch (const CifsException& e) {
                log()->log(2, [&] { return "Failed validate DC: " + entry->toString(); });
                if (LogStream::enabled(3)) e.printStackTrace(*log());
            }
            dcs.list[static_cast<std::size_t>(i)].reset();
        }
        // Nothing found in this round: force a new lookup.
        dcs.expiration = 0;
    }
    dcs.expiration = cls::System::currentTimeMillis() + kRetryMillis;
    throw brivex::net::UnknownHostException("Failed to negotiate with a suitable domain controller for " + *DOMAIN());
}

void CifsSession::logon(const UniAddress& dc, const std::shared_ptr<NtlmPasswordAuthentication>& auth) {
    logon(dc, 0, auth);
}

void CifsSession::logon(const UniAddress& dc, int port, const std::shared_ptr<NtlmPasswordAuthentication>& auth) {
    const std::shared_ptr<CifsTransport> t = CifsTransport::getSmbTransport(dc, port, auth->getServerID());
    const std::shared_ptr<CifsTree> tree = t->getSmbSession(auth)->getSmbTree(LOGON_SHARE(), std::nullopt);
    // With a configured logon share the server is also asked for a listing of its root, which
    // needs the directory search messages of the file access layer; the tree connect alone
    // proves the logon.
    tree->treeConnect(nullptr, nullptr);
}

}  // namespace rivorido
