#pragma once
// The SMB1 connection to one server: one TCP connection (port 445 with a length prefix, or the
// NetBIOS session service on port 139) with its negotiated parameters, the sessions that run
// over it, and send, through which every SMB request passes. Transports are pooled process-wide
// in CONNECTIONS, one per server address, port, local binding, host name and connection key
// (the credential's serverID), and are never removed by the engine.
//
// Transports live in std::shared_ptr (the pool, sessions and pending requests hold them).
//
// Lock order: the lock of CONNECTIONS, the monitor (held by sessions and trees for their own
// state, not across a request), the state lock (connect, disconnect), then the leaves of this class (sessions,
// flags, server data, host name). Every disconnect takes the monitor before the state lock;
// nothing that runs under the state lock takes the monitor.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/InetAddress.hpp"
#include "smb/cmd/CifsCmdNegotiate.hpp"
#include "smb/conn/CifsTransportHooks.hpp"
#include "smb/dfs/DfsReferral.hpp"
#include "smb/conn/ServerData.hpp"
#include "smb/conn/UniAddress.hpp"

namespace rivorido {

class CifsCmdNegotiateResponse;
class CifsSession;
class NtlmPasswordAuthentication;
class ServerMessageBlock;

class CifsTransport : public CifsTransportHooks {
public:
    using ServerData = rivorido::ServerData;
    using LocalAddress = std::optional<brivex::net::InetAddress>;

    // ---- the pool (under the lock of CONNECTIONS)

    // getSmbTransport(address, port, LADDR, LPORT, no host name, connection key).
    static std::shared_ptr<CifsTransport> getSmbTransport(const UniAddress& address, int port,
                                                          const std::optional<std::string>& servrID);
    // The first pooled transport that matches and has room for another session (SSN_LIMIT),
    // else a new, unconnected one put at the front of CONNECTIONS. SSN_LIMIT 1: always new.
    static std::shared_ptr<CifsTransport> getSmbTransport(const UniAddress& address, int port,
                                                          const LocalAddress& localAddr, int localPort,
                                                          const std::optional<std::string>& hostName,
                                                          const std::optional<std::string>& servrID);

    // Made unconnected; use the pool, or std::make_shared for a transport outside it.
    CifsTransport(UniAddress address, int port, LocalAddress localAddr, int localPort,
                  std::optional<std::string> servrID);
    ~CifsTransport() override;

    // Whether this transport serves the six values: host name (the given one, or the address's)
    // equal to tconHostName ignoring case when that is set; equal address; port 0, equal, or
    // 445 while this one fell back to 139; the same local binding; and, when this transport
    // has a connection key, the same key ignoring case.
    bool matches(const UniAddress& address, int port, const LocalAddress& localAddr, int localPort,
                 const std::optional<std::string>& hostName, const std::optional<std::string>& servrID) const;

    // The session for the credential (created when needed); the transport's flags2 and
    // negotiate request follow the credential's choice of extended security first. Idle sessions
    // past their expiration are swept (logged off softly, "log off sessions done" on stdout).
    std::shared_ptr<CifsSession> getSmbSession(const std::shared_ptr<NtlmPasswordAuthentication>& auth);
    // The same for the credential made of no domain, user name, password or key.
    std::shared_ptr<CifsSession> getSmbSession();

    // Opens the connection unless it is open: CifsException "Failed to connect: " + address,
    // with the transport failure as cause.
    void connect();
    using CifsTransportHooks::connect;
    // Connects, then whether every given bit is in the negotiated capabilities. A failed
    // connect is a CifsException with the transport failure's message and the failure as cause.
    bool hasCapability(int cap);
    // Signing is on (flags2 0x0004), no digest is installed yet, and the credential is not the
    // anonymous NULL_AUTH (by identity or equality).
    bool isSignatureSetupRequired(const NtlmPasswordAuthentication& auth) const;

    // Sends one request; with a response object, waits for it and checks its status (the
    // request's flags2, Unicode choice, response and digest are set here). Without one the
    // request goes out with multiplex identifier 0 and nothing is awaited or checked. Every
    // failure is a CifsException (an I/O failure becomes one with its message and itself as
    // cause); authentication statuses a CifsAuthException; a path not covered the DfsReferral.
    void send(ServerMessageBlock& request, ServerMessageBlock* response);
    // send's first half as two (see Pending.hpp): submit sends the request (not a
    // transaction), await waits for its answer and checks its status; the failures of send.
    util::Pending submit(ServerMessageBlock& request, ServerMessageBlock& response);
    void await(util::Pending& pending);
    // The negotiated multiplex count.
    int maxInFlight() const override;

    // The response's status (mapped to its NT form) as success or a failure, and a response
    // whose signature did not verify as a failure.
    void checkStatus(ServerMessageBlock& request, ServerMessageBlock& response);

    // The referrals of a path, asked on the IPC$ tree of the credential's session: a ring of at
    // most rn referrals (0: all), entered at the first; none when the answer has none.
    std::optional<DfsReferral> getDfsReferrals(const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                                               const std::string& path, int rn);
    // The same referrals, unlinked.
    std::vector<DfsReferral> __getDfsReferrals(const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                                               const std::string& path, int rn);
    // Splits "\server\share\rest\of\path" at its first three backslashes: "", "server",
    // "share", "rest\of\path"; parts the path does not reach are empty.
    static void dfsPathSplit(std::string_view path, std::array<std::string, 4>& result);

    // Takes the monitor first (sessions are logged off inside), then disconnects.
    void disconnect(bool hard) override;

    // The generic description, then "[" address ":" port "]".
    std::string toString() const override;

    // ---- fields the pool, sessions, trees and the extensions read

    const std::optional<std::string> servrID;
    const UniAddress address;
    // Requested port: 0 (445), 445, 139 or another; the port fallback changes it.
    std::atomic<int> port;
    const LocalAddress localAddr;
    const int localPort;

    std::atomic<int> flags2;
    std::atomic<int> maxMpxCount{MAX_MPX_COUNT()};
    std::atomic<int> snd_buf_size{SND_BUF_SIZE()};
    std::atomic<int> sessionKey{0};
    // Earliest time of the next sweep of idle sessions (ms since 1970).
    std::atomic<std::int64_t> sessionExpiration;

    // The server's parameters of the last negotiation (a copy).
    ServerData server() const;
    // The server's host name for tree paths; set at connect, cleared at disconnect.
    std::optional<std::string> tconHostName() const;
    // The sessions, oldest first (a copy of the list).
    std::vector<std::shared_ptr<CifsSession>> sessions() const;
    // flags2 of the negotiate request the next connect sends.
    int negotiateFlags2() const;

    // ---- test seams

    // Maps the port the engine dials (445, 139 or another) to the TCP port actually used; the
    // engine's port rules are unchanged. An empty function restores the identity. Returns the
    // previous map.
    using PortMap = std::function<int(int port)>;
    static PortMap setPortMap(PortMap map);

protected:
    // Port fallback and negotiation; adjusts flags2, buffer sizes, multiplex count,
    // capabilities and Unicode to the server's answer.
    void doConnect() override;
    // Sessions logged off with the hard flag, then the connection closed; digest and host name
    // go in every case.
    void doDisconnect(bool hard) override;
    void resetSessionsHard() override;
    void connectionAborted() override;

private:
    friend class CifsSession;

    // Connects, then stamps the request with the transport's flags2, Unicode choice, response
    // and digest.
    void prepare(ServerMessageBlock& request, ServerMessageBlock* response);

    // Opens the socket on the port (139: behind the NetBIOS session request) and does the
    // negotiate exchange; the connection it returns is not published yet.
    std::shared_ptr<SmbConnection> negotiate(int port, CifsCmdNegotiateResponse& response);
    std::shared_ptr<SmbConnection> ssn139();
    std::shared_ptr<brivex::net::Socket> openSocket(int port);
    // flags2 for a negotiated connection: signing bit by the server's signing rule, Unicode bit
    // cleared when Unicode is off.
    int adjustFlags2(int value) const;
    std::vector<DfsReferral> referrals(const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                                       const std::string& path, int rn);

    mutable std::mutex sessionsLock_;
    std::vector<std::shared_ptr<CifsSession>> sessions_;

    mutable std::mutex leafLock_;  // server_, tconHostName_, negotiated_, NEGOTIATE_REQUEST, flags2 changes
    ServerData server_;
    // A negotiation succeeded and its connection has not been closed since.
    bool negotiated_ = false;
    std::optional<std::string> tconHostName_;
    std::unique_ptr<CifsCmdNegotiate> NEGOTIATE_REQUEST;
};

}  // namespace rivorido
