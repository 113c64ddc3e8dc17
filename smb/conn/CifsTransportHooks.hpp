#pragma once
// The wire side of the SMB1 transport: the exchange hooks (multiplex identifiers, reading
// incoming headers, sending, receiving and skipping messages), doSend0, and the exchange of a
// fragmented transaction. The SMB1 transport derives from this class and adds the connection
// set-up (doConnect, which publishes a new SmbConnection with setConnection), doDisconnect
// (its sessions, then closeConnection), the pool and send.
//
// Connections: every connect makes a new SmbConnection with its own buffers. A request goes out
// on the current one; the reading caller takes the current one when it begins and reads only
// that one, so a stale reader never reads or writes a newer connection.
//
// A failing exchange never takes the transport's monitor (callers may hold it): it closes its
// own connection and marks the sessions for a hard reset, which the next holder of the monitor
// performs (applyPendingReset) before the transport carries another request: submit,
// sendMultipleFragments and connect all begin with it.
//
// Reading: each message is read whole before it is delivered, with the reading caller's
// deadline for every wait; a time-out or the end of the stream inside a message ends the
// connection (the rest of the stream cannot be trusted), a time-out between messages does not.
//
// Lock order: monitor, state lock, write lock, an exchange's lock, then the leaves
// (connection, the table, multiplex identifier).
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

    // Held by sessions and trees while they change their state (recursive; wait releases it fully).
    cls::Monitor& monitor() noexcept { return monitor_; }

    // mid = 1 after MAX_MID, else mid + 1, skipping identifiers still outstanding or given up
    // with their answer still to come; the request (an SMB message) takes it.
    void makeKey(util::Request& request) override;
    // On the reader's connection, until the reader's deadline.
    util::Request* peekKey() override;
    // Skips keep-alive frames, buffers the prefix and the 32-byte header (copied to
    // sbuf[0..35]), scans past anything that is not a frame of an SMB message, and returns the
    // connection's key carrying the header's multiplex identifier; null at the end of the
    // stream. Waits until `until` (DeadlinePassed) or the socket's read time-out ("Read timed
    // out"). Also for the negotiation, on a connection that is not published yet.
    util::Request* peekKey(SmbConnection& connection, Clock::time_point until);
    // After peekKey: the whole message (prefix included), buffered, valid until the next read.
    std::span<const std::uint8_t> readMessage(SmbConnection& connection, Clock::time_point until);
    void doSend(Exchange& exchange) override;
    // Answers whose command is not their request's are dropped.
    bool doRecv(Exchange& entry) override;
    void doSkip() override;

    // Sends a request without an exchange on the caller's thread, over the current connection.
    // On an I/O failure the connection is closed (as an exchange failure closes it) and the
    // failure passed on.
    void doSend0(ServerMessageBlock& request);

    // Sends the remaining fragments of a transaction (together, under the write lock, so that
    // their signatures follow each other) and collects the response's fragments, waiting at
    // most the response time-out: CifsTimeOutException "MultipleFragments Read Timeout". The
    // request -> response entry may already be in the table (the caller removes it
    // afterwards); otherwise one is entered for the exchange.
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
    // Largest accepted frame, prefix included (never above framing::MAX_MESSAGE + 4).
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

    // Buffers at least n bytes of the stream (n fits rbuf): false at the end of the stream.
    // DeadlinePassed when `until` passes first, "Read timed out" when `socketUntil` does;
    // inMessage() tells whether the stream is still in step then.
    bool fill(SmbConnection& c, std::size_t n, Clock::time_point until, Clock::time_point socketUntil);

    // A failing exchange closes its own connection; see the class comment.
    void abortConnection(const void* tag) override;
    void beginReading() override;
    void endReading() noexcept override;
    const void* connectionTag() const override;
    const void* readingTag() const override { return readerConn_.get(); }
    bool inMessage() const override;
    bool messageReady() override;
    bool isComplete(Exchange& entry) override;

private:
    // Encodes the request into the connection's buffer (through the exchange when there is
    // one) and writes the frame, a WRITE_ANDX's data from the caller's array. False when the
    // exchange's caller had given up: nothing was sent. Under the write lock.
    bool sendOn(SmbConnection& connection, util::Request* request, Exchange* exchange);
    // sendOn, closing the connection on an I/O failure.
    bool sendOrAbandon(const std::shared_ptr<SmbConnection>& connection, util::Request* request, Exchange* exchange);
    // A READ_ANDX answer whose data goes into the caller's array straight from the socket;
    // false when the message does not have the plain form this needs (then nothing was read).
    bool receiveReadAndX(SmbConnection& c, Exchange& entry, int size, int status);
    void finishReceive(Exchange& entry, std::span<const std::uint8_t> frame, int status, bool placed);
    // Closes the connection; when it is the current one, it and the digest go, the state drops
    // to 0 and the sessions are marked for the hard reset. Takes neither the monitor nor the
    // state lock.
    void abandon(const std::shared_ptr<SmbConnection>& connection);
    SmbConnection& reading() const;
    int frameLimit() const;

    cls::Monitor monitor_;
    mutable std::mutex connLock_;  // conn_, digest_, changes of readerConn_
    std::shared_ptr<SmbConnection> conn_;
    std::shared_ptr<MessageSigner> digest_;
    std::shared_ptr<SmbConnection> readerConn_;  // the reading caller's connection
    std::atomic<bool> resetPending_{false};
};

}  // namespace rivorido
