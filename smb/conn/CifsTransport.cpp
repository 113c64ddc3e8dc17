#include "smb/conn/CifsTransport.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "net/Hexdump.hpp"
#include "net/LogStream.hpp"
#include "net/Socket.hpp"
#include "net/SocketExceptions.hpp"
#include "netbios/Name.hpp"
#include "netbios/NbtAddress.hpp"
#include "netbios/NbtException.hpp"
#include "netbios/SessionRequestPacket.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "smb/wire/BufferCache.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/cmd/CifsCmdNegotiateResponse.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/dfs/Dfs.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/wire/SmbComTransactionResponse.hpp"
#include "smb/cmd/Trans2GetDfsReferral.hpp"
#include "smb/cmd/Trans2GetDfsReferralResponse.hpp"

namespace rivorido {

using brivex::net::InetAddress;
using brivex::net::InetSocketAddress;
using util::Hexdump;
using util::LogStream;

namespace {

constexpr int kNetbiosPort = 139;
constexpr int kSbufSize = SmbConnection::SBUF_SIZE;

struct PortMapHolder {
    std::mutex lock;
    CifsTransport::PortMap map;
};

PortMapHolder& portMap() {
    static PortMapHolder* const holder = new PortMapHolder();  // never destroyed: connects may run at exit
    return *holder;
}

int dialedPort(int port) {
    CifsTransport::PortMap map;
    {
        std::lock_guard g(portMap().lock);
        map = portMap().map;
    }
    return map ? map(port) : port;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isAuthStatus(std::uint32_t status) {
    switch (status) {
        case 0xC0000022u:  // NT_STATUS_ACCESS_DENIED
        case 0xC000006Au:  // NT_STATUS_WRONG_PASSWORD
        case 0xC000006Du:  // NT_STATUS_LOGON_FAILURE
        case 0xC000006Eu:  // NT_STATUS_ACCOUNT_RESTRICTION
        case 0xC000006Fu:  // NT_STATUS_INVALID_LOGON_HOURS
        case 0xC0000070u:  // NT_STATUS_INVALID_WORKSTATION
        case 0xC0000071u:  // NT_STATUS_PASSWORD_EXPIRED
        case 0xC0000072u:  // NT_STATUS_ACCOUNT_DISABLED
        case 0xC000018Cu:  // NT_STATUS_TRUSTED_DOMAIN_FAILURE
        case 0xC0000234u:  // NT_STATUS_ACCOUNT_LOCKED_OUT
            return true;
        default:
            return false;
    }
}

constexpr std::uint32_t kPathNotCovered = 0xC0000257u;

// A failure made from a caught one, for a cause.
cls::Cause causeOf(const cls::Throwable& t) { return cls::Cause(t.clone()); }

void closeQuietly(SmbConnection& c) {
    try {
        c.close();
    } catch (const cls::Throwable&) {
    }
}

}  // namespace

// ---- the pool

std::shared_ptr<CifsTransport> CifsTransport::getSmbTransport(const UniAddress& address, int port,
                                                              const std::optional<std::string>& servrID) {
    return getSmbTransport(address, port, LADDR(), LPORT(), std::nullopt, servrID);
}

std::shared_ptr<CifsTransport> CifsTransport::getSmbTransport(const UniAddress& address, int port,
                                                              const LocalAddress& localAddr, int localPort,
                                                              const std::optional<std::string>& hostName,
                                                              const std::optional<std::string>& servrID) {
    TransportList& pool = CONNECTIONS();
    cls::Synchronized hold(pool.monitor);
    const int limit = SSN_LIMIT();
    if (limit != 1) {
        for (const std::shared_ptr<CifsTransport>& t : pool.items) {
            if (!t->matches(address, port, localAddr, localPort, hostName, servrID)) continue;
            if (limit == 0 || t->sessions().size() < static_cast<std::size_t>(limit)) return t;
        }
    }
    auto t = std::make_shared<CifsTransport>(address, port, localAddr, localPort, servrID);
    pool.items.push_front(t);
    return t;
}

CifsTransport::CifsTransport(UniAddress address, int port, LocalAddress localAddr, int localPort,
                             std::optional<std::string> servrID)
    : servrID(std::move(servrID)),
      address(std::move(address)),
      port(port),
      localAddr(std::move(localAddr)),
      localPort(localPort),
      flags2(DEFAULT_FLAGS2_EXT()),
      sessionExpiration(cls::System::currentTimeMillis() + CifsFile::getResponseTimeout()),
      NEGOTIATE_REQUEST(std::make_unique<CifsCmdNegotiate>(DEFAULT_FLAGS2_EXT())) {}

CifsTransport::~CifsTransport() {
    // Sessions and their trees keep each other alive; without this transport nothing would
    // free them.
    for (const std::shared_ptr<CifsSession>& s : sessions_) s->releaseTrees();
}

bool CifsTransport::matches(const UniAddress& addr, int p, const LocalAddress& laddr, int lport,
                            const std::optional<std::string>& hostName,
                            const std::optional<std::string>& key) const {
    const std::string host = hostName ? *hostName : addr.getHostName();
    if (const std::optional<std::string> tcon = tconHostName(); tcon && !equalsIgnoreCase(host, *tcon)) return false;
    if (!addr.equals(address)) return false;
    const int mine = port.load();
    if (!(p == 0 || p == mine || (p == 445 && mine == kNetbiosPort))) return false;
    if (laddr.has_value() != localAddr.has_value()) return false;
    if (laddr && !(*laddr == *localAddr)) return false;
    if (lport != localPort) return false;
    if (servrID && (!key || !equalsIgnoreCase(*key, *servrID))) return false;
    return true;
}

// ---- sessions

std::vector<std::shared_ptr<CifsSession>> CifsTransport::sessions() const {
    std::lock_guard g(sessionsLock_);
    return sessions_;
}

std::shared_ptr<CifsSession> CifsTransport::getSmbSession() {
    return getSmbSession(std::make_shared<NtlmPasswordAuthentication>(std::nullopt, std::nullopt, std::nullopt));
}

std::shared_ptr<CifsSession> CifsTransport::getSmbSession(const std::shared_ptr<NtlmPasswordAuthentication>& auth) {
    if (!auth) throw cls::NullPointerException("credential");
    // Extended security follows the credential; negotiated signing and Unicode choices stay.
    {
        const int base = auth->getNotUseExtend() ? DEFAULT_FLAGS2_NOEXT() : DEFAULT_FLAGS2_EXT();
        std::lock_guard g(leafLock_);
        NEGOTIATE_REQUEST = std::make_unique<CifsCmdNegotiate>(base);
        flags2 = negotiated_ ? adjustFlags2(base) : base;
    }

    std::shared_ptr<CifsSession> made;
    std::vector<std::shared_ptr<CifsSession>> expired;
    bool swept = false;
    {
        std::lock_guard g(sessionsLock_);
        for (const std::shared_ptr<CifsSession>& s : sessions_) {
            if (s->matches(auth)) {
                s->setAuth(auth);
                return s;
            }
        }
        const int timeout = CifsFile::getResponseTimeout();
        const std::int64_t now = cls::System::currentTimeMillis();
        if (timeout > 0 && sessionExpiration.load() < now) {
            swept = true;
            sessionExpiration = now + timeout;
            auto idle = [&](const std::shared_ptr<CifsSession>& s) { return s->expiration.load() < now; };
            std::copy_if(sessions_.begin(), sessions_.end(), std::back_inserter(expired), idle);
            std::erase_if(sessions_, idle);
        }
        made = std::make_shared<CifsSession>(address, port.load(), localAddr, localPort, auth);
        made->setTransport(std::static_pointer_cast<CifsTransport>(shared_from_this()));
        sessions_.push_back(made);
    }
    if (swept) {
        // Outside the list's lock: a logoff waits for this transport's monitor.
        for (const std::shared_ptr<CifsSession>& s : expired) s->logoff(false);
        std::fputs("log off sessions done\n", stdout);
        std::fflush(stdout);
    }
    return made;
}

// ---- connect

void CifsTransport::connect() {
    try {
        CifsTransportHooks::connect(CifsFile::getResponseTimeout());
    } catch (const util::TransportException& te) {
        throw CifsException("Failed to connect: " + address.toString(), causeOf(te));
    }
}

bool CifsTransport::hasCapability(int cap) {
    try {
        CifsTransportHooks::connect(CifsFile::getResponseTimeout());
    } catch (const util::TransportException& te) {
        throw CifsException(te.getMessage().value_or(std::string()), causeOf(te));
    }
    return (capabilities.load() & cap) == cap;
}

bool CifsTransport::isSignatureSetupRequired(const NtlmPasswordAuthentication& auth) const {
    if ((flags2.load() & FLAGS2_SECURITY_SIGNATURES) == 0 || getDigest() != nullptr) return false;
    const auto& anonymous = NtlmPasswordAuthentication::NULL_AUTH();
    return &auth != anonymous.get() && !anonymous->equals(auth);
}

int CifsTransport::adjustFlags2(int value) const {
    const bool sign = server_.signaturesRequired || (server_.signaturesEnabled && SIGNPREF());
    value = sign ? (value | FLAGS2_SECURITY_SIGNATURES) : (value & 0xFFFB);
    if (!useUnicode.load()) value &= 0x7FFF;
    return value;
}

int CifsTransport::negotiateFlags2() const {
    std::lock_guard g(leafLock_);
    return NEGOTIATE_REQUEST->flags2;
}

ServerData CifsTransport::server() const {
    std::lock_guard g(leafLock_);
    return server_;
}

std::optional<std::string> CifsTransport::tconHostName() const {
    std::lock_guard g(leafLock_);
    return tconHostName_;
}

CifsTransport::PortMap CifsTransport::setPortMap(PortMap map) {
    std::lock_guard g(portMap().lock);
    PortMap previous = std::move(portMap().map);
    portMap().map = std::move(map);
    return previous;
}

void CifsTransport::doConnect() {
    ServerData data;
    CifsCmdNegotiateResponse response(data);
    std::shared_ptr<SmbConnection> c;
    int p = port.load();
    try {
        c = negotiate(p, response);
    } catch (const brivex::net::ConnectException&) {
        p = (p == 0 || p == 445) ? kNetbiosPort : 445;
        port = p;
        c = negotiate(p, response);
    } catch (const brivex::net::NoRouteToHostException&) {
        p = (p == 0 || p == 445) ? kNetbiosPort : 445;
        port = p;
        c = negotiate(p, response);
    }
    try {
        if (response.dialectIndex > 10) throw CifsException("This client does not support the negotiated dialect.");
        {
            std::lock_guard g(leafLock_);
            server_ = data;
            tconHostName_ = address.getHostName();
        }
        maxMpxCount = std::max(1, std::min(maxMpxCount.load(), data.maxMpxCount));
        snd_buf_size = std::min(snd_buf_size.load(), data.maxBufferSize);
        int caps = capabilities.load() & data.capabilities;
        // The offered capabilities never hold the sign bit, so the AND alone would lose it.
        if ((data.capabilities & CAP_EXTENDED_SECURITY) == CAP_EXTENDED_SECURITY) caps |= CAP_EXTENDED_SECURITY;
        bool unicode = useUnicode.load();
        if ((caps & CAP_UNICODE) == 0) {
            if (FORCE_UNICODE()) {
                caps |= CAP_UNICODE;
            } else {
                unicode = false;
            }
        }
        capabilities = caps;
        useUnicode = unicode;
        {
            std::lock_guard g(leafLock_);
            flags2 = adjustFlags2(flags2.load());
            negotiated_ = true;
        }
        setConnection(c);
    } catch (...) {
        closeQuietly(*c);
        throw;
    }
}

std::shared_ptr<brivex::net::Socket> CifsTransport::openSocket(int p) {
    auto socket = std::make_shared<brivex::net::Socket>();
    try {
        if (localAddr) socket->bind(InetSocketAddress(localAddr, localPort));
        socket->connect(InetSocketAddress(address.getHostAddress(), dialedPort(p)), CifsFile::getConnectionTimeout());
        socket->setSoTimeout(CifsFile::getResponseTimeout());
    } catch (...) {
        try {
            socket->close();
        } catch (const cls::Throwable&) {
        }
        throw;
    }
    return socket;
}

std::shared_ptr<SmbConnection> CifsTransport::ssn139() {
    UniAddress called = address;  // this attempt's own sequence of called names
    netbios::Name calledName(called.firstCalledName().value_or(std::string()), 0x20, std::nullopt);
    for (;;) {
        auto c = std::make_shared<SmbConnection>(openSocket(kNetbiosPort));
        const std::span<std::uint8_t> sbuf(c->sbuf);
        netbios::SessionRequestPacket request(calledName, netbios::NbtAddress::getLocalName());
        const int n = request.writeWireFormat(sbuf, 0);
        try {
            c->write(sbuf.first(static_cast<std::size_t>(n)), CifsFile::getResponseTimeout());
        } catch (...) {
            closeQuietly(*c);
            throw;
        }
        int got = 0;
        try {
            got = readn(c->in(), sbuf, 0, 4);
        } catch (...) {
            closeQuietly(*c);
            throw;
        }
        if (got < 4) {
            closeQuietly(*c);
            throw CifsException("EOF during NetBIOS session request");
        }
        const int type = sbuf[0];
        if (type == netbios::SessionServicePacket::POSITIVE_SESSION_RESPONSE) {
            log()->log(4, [&] { return "session established ok with " + address.toString(); });
            return c;
        }
        int errorCode = 0;
        if (type == netbios::SessionServicePacket::NEGATIVE_SESSION_RESPONSE) {
            try {
                errorCode = c->in().read() & 0xFF;  // 255 when the stream has ended
            } catch (...) {
                closeQuietly(*c);
                throw;
            }
            closeQuietly(*c);
            if (errorCode == netbios::NbtException::NOT_LISTENING_CALLED ||
                errorCode == netbios::NbtException::CALLED_NOT_PRESENT) {
                const std::optional<std::string> next = called.nextCalledName();
                if (!next) throw cls::io::IOException("Failed to establish session with " + address.toString());
                calledName = netbios::Name(*next, 0x20, std::nullopt);
                continue;
            }
        } else {
            closeQuietly(*c);
        }
        // Inside the connect only the state is reset; the monitor is not needed (nor taken).
        CifsTransportHooks::disconnect(true);
        throw netbios::NbtException(netbios::NbtException::ERR_SSN_SRVC, errorCode);
    }
}

std::shared_ptr<SmbConnection> CifsTransport::negotiate(int p, CifsCmdNegotiateResponse& response) {
    std::shared_ptr<SmbConnection> c =
        p == kNetbiosPort ? ssn139() : std::make_shared<SmbConnection>(openSocket(p == 0 ? 445 : p));
    try {
        const std::span<std::uint8_t> sbuf(c->sbuf);
        CifsCmdNegotiate request(negotiateFlags2());
        makeKey(request);
        const int n = request.encode(sbuf, framing::PREFIX_LENGTH);
        framing::writePrefix(sbuf, n);
        if (LogStream::enabled(4)) {
            log()->println(request.toString());
            if (LogStream::enabled(6)) Hexdump::hexdump(*log(), sbuf, framing::PREFIX_LENGTH, n);
        }
        c->write(sbuf.first(static_cast<std::size_t>(framing::PREFIX_LENGTH + n)), CifsFile::getResponseTimeout());

        // Only the socket's read time-out bounds the negotiation, as for any connect.
        constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
        if (peekKey(*c, kNoDeadline) == nullptr) throw cls::io::IOException("transport closed in negotiate");
        const int size = framing::readLength(sbuf);
        if (size < HEADER_LENGTH + 1 || size + framing::PREFIX_LENGTH > kSbufSize) {
            throw cls::io::IOException("Invalid payload size: " + std::to_string(size));
        }
        const auto whole = static_cast<std::size_t>(framing::PREFIX_LENGTH + size);
        if (!fill(*c, whole, kNoDeadline, c->socketDeadline())) {
            throw cls::io::IOException("transport closed in negotiate");
        }
        std::copy_n(c->rbuf.data() + c->rpos, whole, sbuf.data());
        c->rpos += whole;
        response.decode(std::span<const std::uint8_t>(sbuf.data(), whole), framing::PREFIX_LENGTH);
        if (LogStream::enabled(4)) {
            log()->println(response.toString());
            if (LogStream::enabled(6)) Hexdump::hexdump(*log(), sbuf, framing::PREFIX_LENGTH, size);
        }
    } catch (...) {
        closeQuietly(*c);
        throw;
    }
    return c;
}

// ---- disconnect

void CifsTransport::disconnect(bool hard) {
    cls::Synchronized hold(monitor());
    CifsTransportHooks::disconnect(hard);
}

void CifsTransport::doDisconnect(bool hard) {
    std::exception_ptr first;
    try {
        for (const std::shared_ptr<CifsSession>& s : sessions()) s->logoff(hard);
    } catch (...) {
        first = std::current_exception();
    }
    try {
        closeConnection();
    } catch (...) {
        if (!first) first = std::current_exception();
    }
    {
        std::lock_guard g(leafLock_);
        tconHostName_.reset();
        negotiated_ = false;
    }
    if (first) std::rethrow_exception(first);
}

void CifsTransport::resetSessionsHard() {
    for (const std::shared_ptr<CifsSession>& s : sessions()) s->logoff(true);
}

void CifsTransport::connectionAborted() {
    std::lock_guard g(leafLock_);
    tconHostName_.reset();
    negotiated_ = false;
}

// ---- send

void CifsTransport::prepare(ServerMessageBlock& request, ServerMessageBlock* response) {
    connect();
    request.flags2 |= flags2.load();
    request.useUnicode = useUnicode.load();
    request.response = response;
    if (!request.digest) request.digest = getDigest();
}

void CifsTransport::send(ServerMessageBlock& request, ServerMessageBlock* response) {
    prepare(request, response);
    try {
        if (response == nullptr) {
            doSend0(request);
            return;
        }
        response->command = request.command;
        if (auto* transaction = dynamic_cast<CifsCmdTransaction*>(&request)) {
            auto* txnResponse = dynamic_cast<CifsCmdTransactionResponse*>(response);
            if (txnResponse == nullptr) throw cls::IllegalArgumentException("a transaction needs a transaction response");
            transaction->maxBufferSize = snd_buf_size.load();
            txnResponse->reset();
            BufferCache::getBuffers(*transaction, *txnResponse);
            struct GiveBack {
                CifsCmdTransaction& req;
                CifsCmdTransactionResponse& resp;
                ~GiveBack() {
                    BufferCache::releaseBuffer(std::move(req.txn_buf));
                    BufferCache::releaseBuffer(std::move(resp.txn_buf));
                }
            } giveBack{*transaction, *txnResponse};
            transaction->nextElement();
            if (transaction->hasMoreElements()) {
                // The primary's own answer is the interim one: signed with the primary's
                // second number, and verified like any other answer.
                CifsComBlankResponse interim;
                transaction->response = &interim;
                sendrecv(*transaction, &interim);
                transaction->response = txnResponse;
                checkStatus(*transaction, interim);
                transaction->nextElement();
            } else {
                makeKey(*transaction);
            }
            cls::Synchronized hold(monitor());
            txnResponse->received = false;
            txnResponse->isReceived = false;
            const std::shared_ptr<Exchange> entry = enterResponse(*transaction, txnResponse);
            struct Remove {
                CifsTransport& t;
                const std::shared_ptr<Exchange>& e;
                ~Remove() { t.removeResponse(e); }
            } remove{*this, entry};
            sendMultipleFragments(*transaction, txnResponse);
            if (txnResponse->errorCode != 0) checkStatus(*transaction, *txnResponse);
        } else {
            sendrecv(request, response);
        }
        checkStatus(request, *response);
    } catch (const CifsException&) {
        throw;
    } catch (const cls::io::IOException& e) {
        throw CifsException(e.getMessage().value_or(std::string()), causeOf(e));
    }
}

util::Pending CifsTransport::submit(ServerMessageBlock& request, ServerMessageBlock& response) {
    if (dynamic_cast<CifsCmdTransaction*>(&request) != nullptr) {
        throw cls::IllegalArgumentException("a transaction is sent with send");
    }
    prepare(request, &response);
    response.command = request.command;
    try {
        return Transport::submit(request, &response);
    } catch (const CifsException&) {
        throw;
    } catch (const cls::io::IOException& e) {
        throw CifsException(e.getMessage().value_or(std::string()), causeOf(e));
    }
}

void CifsTransport::await(util::Pending& pending) {
    auto* request = dynamic_cast<ServerMessageBlock*>(pending.request());
    auto* response = dynamic_cast<ServerMessageBlock*>(pending.response());
    if (request == nullptr || response == nullptr) {
        pending.reset();
        return;
    }
    try {
        Transport::await(pending);
        checkStatus(*request, *response);
    } catch (const CifsException&) {
        throw;
    } catch (const cls::io::IOException& e) {
        throw CifsException(e.getMessage().value_or(std::string()), causeOf(e));
    }
}

int CifsTransport::maxInFlight() const { return std::max(1, maxMpxCount.load()); }

void CifsTransport::checkStatus(ServerMessageBlock& request, ServerMessageBlock& response) {
    response.errorCode = CifsException::getStatusByCode(response.errorCode);
    const auto status = static_cast<std::uint32_t>(response.errorCode);
    switch (status) {
        case 0x00000000u:  // NT_STATUS_OK
        case 0xC0000016u:  // NT_STATUS_MORE_PROCESSING_REQUIRED
        case 0x80000005u:  // buffer overflow
        case 0x80000006u:  // no more files
            break;
        default:
            if (isAuthStatus(status)) throw CifsAuthException(response.errorCode);
            // Only a request with a path can be redirected: an empty path would ask for the
            // trusted domains instead. And a server that answers the referral request itself
            // this way must not make it ask again (and again).
            if (status == kPathNotCovered && request.auth && request.path && !request.path->empty() &&
                dynamic_cast<const Trans2GetDfsReferral*>(&request) == nullptr) {
                if (std::optional<DfsReferral> dr = getDfsReferrals(request.auth, *request.path, 0)) {
                    CifsFile::dfs().insert(*request.path, *dr);
                    throw *dr;
                }
            }
            throw CifsException(response.errorCode, nullptr);
    }
    if (response.verifyFailed) throw CifsException("Signature verification failed.");
}

// ---- DFS

void CifsTransport::dfsPathSplit(std::string_view path, std::array<std::string, 4>& result) {
    result = {};
    std::size_t part = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < path.size() && part < 3; ++i) {
        if (path[i] == '\\') {
            result[part++] = std::string(path.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    // The end of the path ends the part it is in; everything behind the third backslash is
    // the last part.
    if (begin <= path.size()) result[part] = std::string(path.substr(begin));
}

std::vector<DfsReferral> CifsTransport::referrals(const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                                                  const std::string& path, int rn) {
    const std::shared_ptr<CifsSession> session = getSmbSession(auth);
    const std::shared_ptr<CifsTree> ipc = session->getSmbTree(std::string("IPC$"), std::nullopt);
    Trans2GetDfsReferral request(path);
    Trans2GetDfsReferralResponse response;
    ipc->send(request, &response);

    const int n = std::min<int>(response.numReferrals, static_cast<int>(response.referrals.size()));
    if (n <= 0) return {};
    if (rn == 0 || n < rn) rn = n;
    const std::int64_t expiration = cls::System::currentTimeMillis() + Dfs::TTL() * 1000;
    std::vector<DfsReferral> out;
    out.reserve(static_cast<std::size_t>(rn));
    for (int i = 0; i < rn; ++i) {
        const Trans2GetDfsReferralResponse::Referral& entry = response.referrals[static_cast<std::size_t>(i)];
        DfsReferral dr;
        dr.resolveHashes() = auth->areHashesExternal();
        dr.ttl() = entry.ttl;
        dr.expiration() = expiration;
        if (path.empty()) {
            dr.server() = lowerCase(entry.path.empty() ? std::string_view() : std::string_view(entry.path).substr(1));
        } else {
            std::array<std::string, 4> parts;
            dfsPathSplit(entry.node, parts);
            dr.server() = parts[1];
            dr.share() = parts[2];
            dr.path() = parts[3];
        }
        dr.pathConsumed() = response.pathConsumed;
        out.push_back(dr);
    }
    return out;
}

std::optional<DfsReferral> CifsTransport::getDfsReferrals(const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                                                          const std::string& path, int rn) {
    std::vector<DfsReferral> all = referrals(auth, path, rn);
    if (all.empty()) return std::nullopt;
    for (std::size_t i = 1; i < all.size(); ++i) all[i - 1].append(all[i]);
    return all.front();
}

std::vector<DfsReferral> CifsTransport::__getDfsReferrals(const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                                                          const std::string& path, int rn) {
    return referrals(auth, path, rn);
}

std::string CifsTransport::toString() const {
    return CifsTransportHooks::toString() + "[" + address.toString() + ":" + std::to_string(port.load()) + "]";
}

}  // namespace rivorido
