#pragma once
// One connection to a share within an SMB session. It connects lazily on the first request
// (TREE_CONNECT_ANDX, which may carry that request chained behind it), stamps every request
// with its tree identifier, lets only pipe and file-handle commands through to shares that are
// not disk shares, rewrites paths for shares in DFS, and disconnects on request or when the
// server reports the share gone.
//
// Every state change happens under the monitor of the session's transport (requests go out
// without it); a thread that finds
// the tree connecting waits on that monitor and is woken at the end of every connect and
// disconnect. Trees live in std::shared_ptr; the session keeps them in its list, and a tree
// keeps its session alive.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "smb/conn/Pending.hpp"

namespace rivorido {

class CifsException;
class CifsSession;
class CifsTransport;
class ServerMessageBlock;

class CifsTree {
public:
    // connectionState values.
    static constexpr int STATE_DISCONNECTED = 0;
    static constexpr int STATE_CONNECTING = 1;
    static constexpr int STATE_CONNECTED = 2;
    static constexpr int STATE_DISCONNECTING = 3;

    // Service "?????" (any) unless another is given that does not begin with "??"; the share
    // is kept upper-cased.
    CifsTree(std::shared_ptr<CifsSession> session, std::string share, std::optional<std::string> service);
    CifsTree(const CifsTree&) = delete;
    CifsTree& operator=(const CifsTree&) = delete;

    // The share equals ignoring case, and the service is none, begins with "??", or equals this
    // tree's ignoring case.
    bool matches(const std::string& share, const std::optional<std::string>& service) const;
    bool equals(const CifsTree& other) const;

    // Connects first when needed (the request may ride chained behind the tree connect and be
    // answered with it; it is then not sent again), then sends the request through the session
    // with this tree's identifier. CifsException "Invalid operation for <service> service" for
    // a request a non-disk share does not take. When the server reports the share deleted
    // (0xC00000C9) the tree is disconnected without a message and the failure passed on.
    void send(ServerMessageBlock& request, ServerMessageBlock* response);
    // send in two halves (see Pending.hpp), with the same rules; the request is never chained
    // behind a tree connect. The file layer keeps several READ_ANDX or WRITE_ANDX of one
    // stream in flight with these.
    util::Pending submit(ServerMessageBlock& request, ServerMessageBlock& response);
    void await(util::Pending& pending);
    // Connects the tree unless it is connected; `andx` (with its response) may be chained.
    // A failed connect leaves the tree disconnected and passes the failure on.
    void treeConnect(ServerMessageBlock* andx, ServerMessageBlock* andxResponse);
    // Disconnects a connected tree; unless inError, and when it has a tree identifier, sends
    // TREE_DISCONNECT first (a failure of that is logged and ignored).
    void treeDisconnect(bool inError);

    // "SmbTree[share=...,service=...,tid=...,inDfs=...,inDomainDfs=...,connectionState=...]".
    std::string toString() const;

    const std::shared_ptr<CifsSession>& getSession() const noexcept { return session; }
    const std::string& getShare() const noexcept { return share; }
    std::string getService() const;
    // The service chosen at construction; each connect starts from it again.
    const std::string& getService0() const noexcept { return service0; }

    // The next serial number of a successful connect (of any tree).
    static int peekTreeConnCounter() noexcept { return tree_conn_counter.load(); }

    std::atomic<int> connectionState{STATE_DISCONNECTED};
    std::atomic<int> tid{0};
    std::atomic<bool> inDfs{false};
    // Set by the file access layer for domain-based DFS; cleared at disconnect.
    std::atomic<bool> inDomainDfs{false};
    // Serial number of this tree's last connect.
    std::atomic<int> tree_num{0};

private:
    std::shared_ptr<CifsTransport> transport() const;
    void setService(std::string s);
    // Connects the tree (the request chained behind the connect when `response` is given) and
    // stamps the request; false when it was answered with the connect.
    bool stamp(ServerMessageBlock& request, ServerMessageBlock* response);
    void failed(const CifsException& e);
    // Throws when a non-disk share does not take the request.
    void checkAllowed(const ServerMessageBlock& request, const std::string& service) const;

    static std::atomic<int> tree_conn_counter;

    const std::shared_ptr<CifsSession> session;
    const std::string share;
    const std::string service0;
    mutable std::mutex serviceLock_;
    std::string service_;
};

}  // namespace rivorido
