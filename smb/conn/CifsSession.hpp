#pragma once
// One logged-on user on one pooled SMB1 transport: the user id the server assigned, the trees
// opened under it, and the state machine that runs SESSION_SETUP_ANDX when the session's first
// request goes out, either as one request with the credential's LM and NT responses or as a
// loop of requests carrying NTLMSSP tokens. Sessions live in std::shared_ptr; the transport
// keeps them in its list.
//
// All state changes happen under the monitor of the session's transport; threads that find a
// setup running wait on that monitor. Requests themselves go out without it, so that several
// may be in flight.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/InetAddress.hpp"
#include "smb/ntlm/NtlmChallenge.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/conn/UniAddress.hpp"

namespace rivorido {

class CifsException;
class CifsTransport;
class CifsTree;
class NtlmPasswordAuthentication;
class ServerMessageBlock;

class CifsSession : public std::enable_shared_from_this<CifsSession> {
public:
    // connectionState values.
    static constexpr int STATE_IDLE = 0;
    static constexpr int STATE_SETTING_UP = 1;
    static constexpr int STATE_LOGGED_ON = 2;
    static constexpr int STATE_LOGGING_OFF = 3;

    // Texts empty, no transport, no trees, state 0.
    CifsSession(UniAddress address, int port, std::optional<brivex::net::InetAddress> localAddr, int localPort,
                std::shared_ptr<NtlmPasswordAuthentication> auth);
    ~CifsSession();
    CifsSession(const CifsSession&) = delete;
    CifsSession& operator=(const CifsSession&) = delete;

    // Share absent means "IPC$"; the first tree that matches (share, service), else a new one
    // appended to the trees, as one step.
    std::shared_ptr<CifsTree> getSmbTree(std::optional<std::string> share, std::optional<std::string> service);
    // The same credential object, or an equal one.
    bool matches(const std::shared_ptr<NtlmPasswordAuthentication>& auth) const;
    // The owning transport; when none was set, the pooled transport for this session's server
    // and the credential's connection key, kept from then on. The session does not keep its
    // transport alive (the pool and the callers do): when the transport is gone, its logon went
    // with it, and the pooled transport is looked up again.
    std::shared_ptr<CifsTransport> transport();

    // Logs on first when needed (a request may travel chained behind the session setup; it is
    // then not sent again), then sends the request with this session's user id and credential.
    // After a failed tree connect or a time-out the session is
    // logged off hard, so that the next request sets it up again.
    void send(ServerMessageBlock& request, ServerMessageBlock* response);
    // send in two halves (see Pending.hpp), with the same failure rules; the request is never
    // chained behind a session setup.
    util::Pending submit(ServerMessageBlock& request, ServerMessageBlock& response);
    void await(util::Pending& pending);
    // Sets the session up unless it is (or is being) logged on; `andx` and its response may be
    // chained behind a non-extended setup.
    void sessionSetup(ServerMessageBlock* andx, ServerMessageBlock* andxResponse);
    // Disconnects the trees and, unless inError or the server is share-level, sends LOGOFF_ANDX
    // without waiting. Does nothing unless logged on; never fails.
    void logoff(bool inError);

    // "SmbSession[accountName=...,primaryDomain=...,uid=...,connectionState=...]".
    std::string toString() const;

    // ---- domain controller operations (process-wide; nothing in the product calls them)

    static NtlmChallenge getChallengeForDomain(const std::optional<std::string>& servrID);
    static NtlmChallenge interrogate(const std::shared_ptr<netbios::NbtAddress>& addr,
                                     const std::optional<std::string>& servrID);
    static std::vector<std::uint8_t> getChallenge(const UniAddress& dc, const std::optional<std::string>& servrID);
    static std::vector<std::uint8_t> getChallenge(const UniAddress& dc, int port,
                                                  const std::optional<std::string>& servrID);
    static void logon(const UniAddress& dc, const std::shared_ptr<NtlmPasswordAuthentication>& auth);
    static void logon(const UniAddress& dc, int port, const std::shared_ptr<NtlmPasswordAuthentication>& auth);

    // Settings, read once: "rivorido.smb.client.logonShare" and the rest.
    static const std::optional<std::string>& LOGON_SHARE();
    static int LOOKUP_RESP_LIMIT();
    static const std::optional<std::string>& DOMAIN();
    static const std::optional<std::string>& USERNAME();
    static std::int64_t CACHE_POLICY();

    // ---- fields

    // The server's texts from the last session setup response.
    std::string nativeOs() const;
    std::string nativeLanMan() const;
    std::string primaryDomain() const;

    std::atomic<int> connectionState{STATE_IDLE};
    std::atomic<int> uid{0};
    const UniAddress address;
    const int port;
    const std::optional<brivex::net::InetAddress> localAddr;
    const int localPort;
    // Now + response time-out at each send.
    std::atomic<std::int64_t> expiration{0};

    // The credential; the transport replaces it by the equal object of the latest lookup.
    std::shared_ptr<NtlmPasswordAuthentication> getAuth() const;
    void setAuth(std::shared_ptr<NtlmPasswordAuthentication> auth);
    // The trees, in creation order (a copy).
    std::vector<std::shared_ptr<CifsTree>> trees() const;

private:
    friend class CifsTransport;

    void setTransport(const std::shared_ptr<CifsTransport>& transport);
    // After a failed request: a failed tree connect or a time-out logs the session off hard.
    void failed(ServerMessageBlock& request, const CifsException& e);
    // Called by a transport that goes away: the trees go (a tree keeps its session alive).
    void releaseTrees();
    void extendedSetup(CifsTransport& t, const std::shared_ptr<NtlmPasswordAuthentication>& auth);
    void plainSetup(CifsTransport& t, const std::shared_ptr<NtlmPasswordAuthentication>& auth,
                    ServerMessageBlock* andx, ServerMessageBlock* andxResponse);
    void setTexts(std::string nativeOs, std::string nativeLanMan, std::optional<std::string> primaryDomain);

    mutable std::mutex lock_;  // texts, auth, transport
    std::string nativeOs_;
    std::string nativeLanMan_;
    std::string primaryDomain_;
    std::shared_ptr<NtlmPasswordAuthentication> auth_;
    std::weak_ptr<CifsTransport> transport_;
    bool hadTransport_ = false;

    mutable std::mutex treesLock_;
    std::vector<std::shared_ptr<CifsTree>> trees_;
};

}  // namespace rivorido
