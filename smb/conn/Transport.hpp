#pragma once
// A connection that carries requests and their responses: the connect/disconnect state
// machine, the table of outstanding requests, and sendrecv, the exchange of one request for
// one response. The framework starts no threads: each exchange runs as one task on the
// high-priority global dispatch queue while the caller waits for it up to the response
// time-out; the caller's time-out is the result of its own wait.
//
// The subclass supplies the wire through the hooks (makeKey ... doDisconnect).
//
// What a reader task writes belongs to the exchange until it is delivered: every hook reaches
// the caller's request and response only through Exchange::deliver, which runs under the
// exchange's lock and only while the caller still waits. Once the caller has given up, a late
// answer is read off the wire (so the stream stays on a message boundary) and dropped; it
// never touches the caller's objects, which may already be gone or in use for a retry.
//
// Transports must be owned by std::shared_ptr: a running task keeps its transport alive.
//
// Locks: the reader lock (one task reads a transport's stream at a time), then an exchange's
// lock, then the response map's lock (a leaf). The state lock (connect, disconnect) is never
// held while waiting for the reader lock. A reader task takes no lock of its callers: where
// the default abortConnection (a hard disconnect) would need one, the subclass overrides it.
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "smb/conn/Request.hpp"
#include "smb/conn/Response.hpp"
#include "smb/status/TransportException.hpp"

namespace cls::io {
class InputStream;
}

namespace rivorido::util {

class LogStream;

class Transport : public std::enable_shared_from_this<Transport> {
public:
    // One outstanding request and the response waiting for it: an entry of the response map and
    // the waiting caller's claim on it.
    class Exchange {
    public:
        // `response` may be null (nothing is awaited). Neither is owned.
        Exchange(Request* request, Response* response) : request(request), response(response) {}
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

        Request* const request;
        Response* const response;

        // Runs f under the exchange's lock unless the caller has given up; true when f ran.
        // A failure of f passes on (the lock is released).
        template <class F>
        bool deliver(F&& f) {
            std::lock_guard<std::mutex> guard(lock_);
            if (cancelled_) return false;
            f();
            return true;
        }
        // The caller gives up; waits while a delivery is under way, so that nothing is written
        // into the caller's objects after this returns.
        void cancel() {
            std::lock_guard<std::mutex> guard(lock_);
            cancelled_ = true;
        }
        bool isCancelled() const {
            std::lock_guard<std::mutex> guard(lock_);
            return cancelled_;
        }

        // The task's failure; written before the task finishes, read by the caller only after
        // its wait saw the task finish.
        std::exception_ptr failure() const noexcept { return failure_; }
        void setFailure(std::exception_ptr failure) noexcept { failure_ = std::move(failure); }

    private:
        friend class Transport;
        mutable std::mutex lock_;
        bool cancelled_ = false;
        std::size_t hash_ = 0;  // the request's hash when it was entered
        std::exception_ptr failure_;
    };

    virtual ~Transport();

    // Reads until len bytes are in b[off, off + len) or a read returns 0 or less; the number
    // read (less than len at the end of the stream).
    static int readn(cls::io::InputStream& in, std::span<std::uint8_t> b, int off, int len);

    // Opens the connection unless it is open. The time-out is not used: the subclass's own
    // connect and read time-outs apply. TransportException with doConnect's failure as cause;
    // "Invalid state: N" while a connect is under way.
    virtual void connect(long timeout);
    // Closes the connection, unless `hard` is false and requests are outstanding.
    virtual void disconnect(bool hard);
    // Sends the request and returns once its response has been read into `response` (none:
    // returns after the send). CifsTimeOutException "sendrecv Read Timeout" when the response
    // time-out passes first; otherwise the exchange's failure, if any.
    virtual void sendrecv(Request& request, Response* response);

    // 0 not connected, 1 connecting, 2 connect finished and being checked, 3 connected.
    int getState() const;

    // "<Type: 0x...>": the object's generic description.
    virtual std::string toString() const;

    // ---- hooks of the subclass. All but makeKey, doConnect and doDisconnect run only in the
    // task that holds the reader lock.

    // Gives the request the key under which its response will come back.
    virtual void makeKey(Request& request) = 0;
    // Reads the next incoming message's header; a key object equal to the request it answers,
    // or null at the end of the stream.
    virtual Request* peekKey() = 0;
    // Encodes and writes the exchange's request (reached through deliver; nothing is written
    // once the caller has given up).
    virtual void doSend(Exchange& exchange) = 0;
    // Reads the rest of the message whose header peekKey read and delivers it into the entry's
    // response; when the entry's caller has given up, the message is read and dropped.
    virtual void doRecv(Exchange& entry) = 0;
    // Reads and drops the rest of the message whose header peekKey read.
    virtual void doSkip() = 0;
    // Opens the connection and negotiates; any failure propagates.
    virtual void doConnect() = 0;
    // Closes the connection.
    virtual void doDisconnect(bool hard) = 0;

    // ---- the response map (also used by a subclass that enters transaction responses itself)

    // Enters request -> response under the request's current hash; the entry is the exchange
    // whose deliver() guards the response.
    std::shared_ptr<Exchange> enterResponse(Request& request, Response* response);
    // Takes the entry out (nothing when it is no longer in).
    void removeResponse(const std::shared_ptr<Exchange>& entry);
    // The entry whose request equals `key`, or null.
    std::shared_ptr<Exchange> findResponse(const Request& key) const;
    bool hasOutstanding() const;

protected:
    Transport();

    // Called by a failing exchange task in place of disconnect(true), without any lock of the
    // task's callers held. The default is disconnect(true); a subclass whose disconnect needs
    // its callers' lock closes only the connection here and leaves the rest to
    // applyPendingReset.
    virtual void abortConnection();
    // Finishes what an abortConnection left to the next caller: called by sendrecv before
    // each exchange and after a failed one, on the caller's thread. Default: nothing.
    virtual void applyPendingReset() {}
    // Right after a task took the reader lock / right before it gives it up.
    virtual void beginReading() {}
    virtual void endReading() noexcept {}
    // Ends the reading begun by the task that owns it, however the task leaves.
    struct ReadingScope {
        Transport& t;
        bool begun = false;
        ~ReadingScope() {
            if (begun) t.endReading();
        }
    };

    // Runs `body` as one task on the high-priority global queue and waits for it up to the
    // response time-out; then gives the exchange up (cancelled and out of the map) in every
    // case. True when the task finished in time.
    bool runAndWait(const std::shared_ptr<Exchange>& exchange, std::function<void()> body);
    // The caller gives up: cancel, then take the entry out of the map.
    void giveUp(const std::shared_ptr<Exchange>& exchange);
    // Reads one message for the key peekKey returned: doRecv for an entry with a response
    // (then marks it received unless its caller gave up meanwhile), doSkip otherwise.
    void receiveOne(const Request& key);
    // In a catch block of a task: logs "Exception in <where>: <failure>", aborts the connection
    // unless the failure is the socket's "Read timed out", and stores the failure.
    void failExchange(Exchange& exchange, const char* where) noexcept;

    static const std::shared_ptr<LogStream>& log();

    // Guards te and every change of state; recursive so that a connect may ask for a
    // disconnect. A subclass's abortConnection may drop state 3 to 0 without it (hence atomic).
    mutable std::recursive_mutex stateLock;
    std::atomic<int> state{0};
    std::shared_ptr<const TransportException> te;
    // At most one task reads the stream of a transport at a time.
    std::mutex readerLock;

private:
    void exchangeTask(const std::shared_ptr<Exchange>& exchange);
    void enter(const std::shared_ptr<Exchange>& entry);

    mutable std::mutex mapLock_;
    std::vector<std::shared_ptr<Exchange>> responseMap_;
};

}  // namespace rivorido::util
