#include "smb/conn/CifsTree.hpp"

#include "net/LogStream.hpp"
#include "platform/cls/Monitor.hpp"
#include "smb/cmd/CifsCmdTreeConnectAndX.hpp"
#include "smb/cmd/CifsCmdTreeConnectAndXResponse.hpp"
#include "smb/cmd/CifsCmdTreeDisconnect.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/wire/SmbComTransaction.hpp"
#include "smb/ntlm/NtlmText.hpp"

namespace rivorido {

using util::LogStream;

namespace {

constexpr const char* kAnyService = "?????";

std::string str(bool b) { return b ? "true" : "false"; }

bool startsWithAny(const std::string& s) { return s.rfind("??", 0) == 0; }

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return ntlm::toUpperCase(a) == ntlm::toUpperCase(b);
}

const std::shared_ptr<LogStream>& log() {
    static const std::shared_ptr<LogStream> instance = LogStream::getInstance();
    return instance;
}

// A request that the caller owns: chained without taking ownership.
std::shared_ptr<ServerMessageBlock> borrowed(ServerMessageBlock* m) {
    return std::shared_ptr<ServerMessageBlock>(std::shared_ptr<void>(), m);
}

}  // namespace

std::atomic<int> CifsTree::tree_conn_counter{0};

CifsTree::CifsTree(std::shared_ptr<CifsSession> owner, std::string shareName, std::optional<std::string> svc)
    : session(std::move(owner)),
      share(ntlm::toUpperCase(shareName)),
      service0(svc && !startsWithAny(*svc) ? *svc : kAnyService),
      service_(service0) {
    if (!session) throw cls::IllegalArgumentException("a tree needs its session");
}

std::shared_ptr<CifsTransport> CifsTree::transport() const { return session->transport(); }

std::string CifsTree::getService() const {
    std::lock_guard<std::mutex> guard(serviceLock_);
    return service_;
}

void CifsTree::setService(std::string s) {
    std::lock_guard<std::mutex> guard(serviceLock_);
    service_ = std::move(s);
}

bool CifsTree::matches(const std::string& otherShare, const std::optional<std::string>& otherService) const {
    if (!equalsIgnoreCase(share, otherShare)) return false;
    return !otherService || startsWithAny(*otherService) || equalsIgnoreCase(*otherService, getService());
}

bool CifsTree::equals(const CifsTree& other) const { return matches(other.share, other.getService()); }

void CifsTree::checkAllowed(const ServerMessageBlock& request, const std::string& service) const {
    if (service == "A:") return;
    switch (request.command) {
        case ServerMessageBlock::SMB_COM_CLOSE:
        case ServerMessageBlock::SMB_COM_OPEN_ANDX:
        case ServerMessageBlock::SMB_COM_READ_ANDX:
        case ServerMessageBlock::SMB_COM_WRITE_ANDX:
        case ServerMessageBlock::SMB_COM_NT_CREATE_ANDX:
        case ServerMessageBlock::SMB_COM_TREE_DISCONNECT:
            return;
        case ServerMessageBlock::SMB_COM_TRANSACTION:
        case ServerMessageBlock::SMB_COM_TRANSACTION2: {
            const auto* transaction = dynamic_cast<const CifsCmdTransaction*>(&request);
            switch (transaction != nullptr ? transaction->subCommand & 0xFF : -1) {
                case CifsCmdTransaction::NET_SHARE_ENUM:
                case CifsCmdTransaction::TRANS2_GET_DFS_REFERRAL:
                case CifsCmdTransaction::TRANS_PEEK_NAMED_PIPE:
                case CifsCmdTransaction::TRANS_TRANSACT_NAMED_PIPE:
                case CifsCmdTransaction::TRANS_WAIT_NAMED_PIPE:
                case CifsCmdTransaction::TRANS_CALL_NAMED_PIPE:
                case CifsCmdTransaction::NET_SERVER_ENUM2:
                case CifsCmdTransaction::NET_SERVER_ENUM3:
                    return;
                default:
                    throw CifsException("Invalid operation for " + service + " service");
            }
        }
        default:
            throw CifsException("Invalid operation for " + service + " service" + request.toString());
    }
}

void CifsTree::send(ServerMessageBlock& request, ServerMessageBlock* response) {
    if (response != nullptr) response->received = false;
    if (!stamp(request, response)) return;  // answered already: it travelled chained behind the tree connect
    try {
        session->send(request, response);
    } catch (const CifsException& e) {
        failed(e);
        throw;
    }
}

util::Pending CifsTree::submit(ServerMessageBlock& request, ServerMessageBlock& response) {
    response.received = false;
    stamp(request, nullptr);
    try {
        return session->submit(request, response);
    } catch (const CifsException& e) {
        failed(e);
        throw;
    }
}

void CifsTree::await(util::Pending& pending) {
    try {
        session->await(pending);
    } catch (const CifsException& e) {
        failed(e);
        throw;
    }
}

bool CifsTree::stamp(ServerMessageBlock& request, ServerMessageBlock* response) {
    const std::shared_ptr<CifsTransport> t = transport();
    // The monitor covers the connect and the stamping only: the request itself goes out
    // without it, so that several may be in flight.
    cls::Synchronized guard(t->monitor());
    treeConnect(response != nullptr ? &request : nullptr, response);
    if (response != nullptr && response->received) return false;

    const std::string service = getService();
    checkAllowed(request, service);
    request.tid = tid.load();
    if (inDfs.load() && service != "IPC" && request.path && !request.path->empty()) {
        request.flags2 = ServerMessageBlock::FLAGS2_RESOLVE_PATHS_IN_DFS;
        request.path = "\\" + t->tconHostName().value_or(std::string()) + "\\" + share + *request.path;
    }
    return true;
}

void CifsTree::failed(const CifsException& e) {
    if (e.getNtStatus() == NtStatus::NT_STATUS_NETWORK_NAME_DELETED) {
        // The share went away while connected: the next request reconnects cleanly.
        treeDisconnect(true);
    }
}

void CifsTree::treeConnect(ServerMessageBlock* andx, ServerMessageBlock* andxResponse) {
    const std::shared_ptr<CifsTransport> t = transport();
    cls::Monitor& monitor = t->monitor();
    cls::Synchronized guard(monitor);
    while (connectionState.load() == STATE_CONNECTING) monitor.wait();
    if (connectionState.load() != STATE_DISCONNECTED) return;
    connectionState.store(STATE_CONNECTING);
    try {
        // Only a connected transport knows the host name for the path.
        t->connect();
        const std::string unc = "\\\\" + t->tconHostName().value_or(std::string()) + "\\" + share;
        setService(service0);
        log()->log(4, [&] { return "treeConnect: unc=" + unc + ",service=" + service0; });

        CifsCmdTreeConnectAndXResponse response(borrowed(andxResponse));
        CifsCmdTreeConnectAndX request(*session, unc, service0, borrowed(andx));
        session->send(request, &response);

        tid.store(response.tid);
        setService(response.service);
        inDfs.store(response.shareIsInDfs);
        tree_num.store(tree_conn_counter.fetch_add(1));
        connectionState.store(STATE_CONNECTED);
        monitor.notifyAll();
    } catch (...) {
        // Any failure, not only the engine's own: a tree left in state 1 would hold every
        // later caller in the wait above.
        treeDisconnect(true);
        connectionState.store(STATE_DISCONNECTED);
        monitor.notifyAll();
        throw;
    }
}

void CifsTree::treeDisconnect(bool inError) {
    const std::shared_ptr<CifsTransport> t = transport();
    cls::Monitor& monitor = t->monitor();
    cls::Synchronized guard(monitor);
    if (connectionState.load() != STATE_CONNECTED) return;
    connectionState.store(STATE_DISCONNECTING);
    auto reset = [&] {
        inDfs.store(false);
        inDomainDfs.store(false);
        connectionState.store(STATE_DISCONNECTED);
        monitor.notifyAll();
    };
    if (!inError && tid.load() != 0) {
        try {
            CifsCmdTreeDisconnect request;
            send(request, nullptr);
        } catch (const CifsException& e) {
            if (LogStream::enabled(2)) e.printStackTrace(*log());
        } catch (...) {
            // Never leave the tree in state 3: it would not connect again.
            reset();
            throw;
        }
    }
    reset();
}

std::string CifsTree::toString() const {
    return "SmbTree[share=" + share + ",service=" + getService() + ",tid=" + std::to_string(tid.load()) +
           ",inDfs=" + str(inDfs.load()) + ",inDomainDfs=" + str(inDomainDfs.load()) +
           ",connectionState=" + std::to_string(connectionState.load()) + "]";
}

}  // namespace rivorido
