#pragma once
// The wire side of the SMB1 transport: the exchange hooks (multiplex identifiers, reading
// incoming headers, sending, receiving and skipping messages), doSend0, and the exchange of a
// fragmented transaction. The SMB1 transport derives from this class and adds the connection
// set-up (doConnect, which publishes a new SmbConnection with setConnection), doDisconnect
// (its sessions, then closeConnection), the pool and send.
//
// Connections: every connect makes a new SmbConnection. An exchange task takes the current one
// when it gets the reader lock and uses only that one, so a stale task never reads or writes a
// newer connection.
//
// A failing exchange task never takes the transport's monitor (callers hold it while they wait
// for the task): it closes its own connection and marks the sessions for a hard reset, which
// the next holder of the monitor performs (applyPendingReset) before the transport carries
// another request: sendrecv, sendMultipleFragments and connect all begin with it.
//
// Lock order: monitor, state lock, reader lock, the message buffer's lock, an exchange's lock,
// then the leaves (connection, response map, multiplex identifier).
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/cls/Monitor.hpp"
#include "smb/wire/SmbConstants.hpp"
#include "smb/wire/SmbFraming.hpp"
#include "smb/conn/Transport.hpp"

namespace rivorido {

class CifsCmdTransaction;
class CifsCmdTransactionResponse;
class ServerMessageBlock;

class CifsTransportHooks : public util::Transport, public CifsCmdConstants {
public:
    // Multiplex identifiers run 1 .. MAX_MID, then start again at 1.
    static constexpr int MAX_MID = 31999;

    ~CifsTransportHooks() override;

    // Held by sessions and trees around each whole request (recursive; wait releases it fully).
    cls::Monitor& monitor() noexcept { return monitor_; }

    // mid = 1 after MAX_MID, else mid + 1; the request (an SMB message) takes it.
    void makeKey(util::Request& request) override;
    // On the reader's connection.
    util::Request* peekKey() override;
    // Skips keep-alive frames, reads the 32-byte header into sbuf[4..35] behind its prefix,
    // scans past anything that is not a frame of an SMB message, and returns the connection's
    // key carrying the header's multiplex identifier; null at the end of the stream. Also for
    // the negotiation, on a connection that is not published yet.
    util::Request* peekKey(SmbConnection& connection);
    void doSend(Exchange& exchange) override;
    void doRecv(Exchange& entry) override;
    void doSkip() override;

    // Sends a request without an exchange on the caller's thread, over the current connection.
    // On an I/O failure the connection is closed (as an exchange failure closes it) and the
    // failure passed on.
    void doSend0(ServerMessageBlock& request);

    // Sends the remaining fragments of a transaction and collects the response's fragments,
    // waiting at most the response time-out: CifsTimeOutException "MultipleFragments Read
    // Timeout". The request -> response entry may already be in the response map (the caller
    // removes it afterwards); otherwise one is entered for the exchange.
    void sendMultipleFragments(CifsCmdTransaction& request, CifsCmdTransactionResponse* response);

    // Applies the pending reset first.
    void connect(long timeout) override;

    // The current connection, or null.
    std::shared_ptr<SmbConnection> connection() const;

    // The signing digest, installed by the session setup once signing starts and dropped when
    // the connection goes.
    std::shared_ptr<MessageSigner> getDigest() const;
    void setDigest(std::shared_ptr<MessageSigner> digest);

    // True while sessions wait for the hard reset a failed exchange asked for.
    bool isResetPending() const noexcept { return resetPending_.load(); }
    void applyPendingReset() override;

    // The last multiplex identifier handed out.
    std::atomic<int> mid{0};
    // Largest accepted frame, prefix included (never above the message buffer).
    std::atomic<int> rcv_buf_size{RCV_BUF_SIZE()};
    std::atomic<int> capabilities{CAPABILITIES()};
    std::atomic<bool> useUnicode{USE_UNICODE()};

protected:
    CifsTransportHooks();

    // Publishes the connection a connect made (the older one, if any, is the caller's to close).
    void setConnection(std::shared_ptr<SmbConnection> connection);
    // doDisconnect's socket part: takes the current connection and the digest away and closes
    // the connection; a failure of the close passes on.
    void closeConnection();

    // Logs every session off without messages. Runs with the monitor held. Default: nothing.
    virtual void resetSessionsHard() {}
    // After an aborted connection, with the monitor held (the state is 0 again): clear what
    // belonged to that connection. Default: nothing.
    virtual void connectionAborted() {}

    // A failing task closes its own connection; see the class comment.
    void abortConnection() override;
    void beginReading() override;
    void endReading() noexcept override;

private:
    // Encodes the request into the message buffer (through the exchange when there is one)
    // and writes the frame. False when the exchange's caller had given up: nothing was sent.
    // The request is reached only inside the exchange's delivery when there is an exchange.
    bool sendOn(SmbConnection& connection, util::Request* request, Exchange* exchange);
    // sendOn, closing the connection on an I/O failure.
    bool sendOrAbandon(const std::shared_ptr<SmbConnection>& connection, util::Request* request, Exchange* exchange);
    // Closes the connection; when it is the current one, it and the digest go, the state drops
    // to 0 and the sessions are marked for the hard reset. Takes neither the monitor nor the
    // state lock.
    void abandon(const std::shared_ptr<SmbConnection>& connection);
    void fragmentsTask(const std::shared_ptr<Exchange>& exchange);
    SmbConnection& reading() const;
    int frameLimit() const;

    cls::Monitor monitor_;
    mutable std::mutex connLock_;  // conn_ and digest_
    std::shared_ptr<SmbConnection> conn_;
    std::shared_ptr<MessageSigner> digest_;
    std::shared_ptr<SmbConnection> readerConn_;  // the reader lock's holder's connection
    std::atomic<bool> resetPending_{false};
};

}  // namespace rivorido
