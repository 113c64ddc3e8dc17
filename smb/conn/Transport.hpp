#pragma once
// A connection that carries requests and their responses: the connect/disconnect state
// machine, the table of outstanding requests, and the exchange: submit (send a request) and
// await (its response), with sendrecv the two in one. The framework starts no threads: the
// callers drive the exchange themselves. A caller sends on its own thread; a caller that
// awaits an answer reads the connection itself when nobody else does, decoding every message
// into the request it answers, and hands the reading on to another waiting caller once its
// own answer is in. With one caller there is no hand-off at all; several requests of one or
// more callers may be in flight at once (up to maxInFlight), each with its own deadline.
//
// The subclass supplies the wire through the hooks (makeKey ... doDisconnect).
//
// What the reader writes belongs to the exchange until it is delivered: every hook reaches the
// caller's request and response only through Exchange::deliver, which runs under the
// exchange's lock and only while the caller still waits. Once the caller has given up, a late
// answer is read off the wire (so the stream stays on a message boundary) and dropped; it
// never touches the caller's objects, which may already be gone or in use for a retry. Its
// key stays taken (isKeyTaken) until it has come, so a later request cannot take it.
//
// Transports must be owned by std::shared_ptr: a pending request keeps its transport alive.
//
// Locks: the write lock (requests go out one at a time, in the order they are signed), then
// an exchange's lock, then the table's lock (a leaf: it also guards who reads and every
// exchange's completion). The state lock (connect, disconnect) is never held while sending.
// The reader takes no lock of its callers: where the default abortConnection (a hard
// disconnect) would need one, the subclass overrides it.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "smb/conn/Pending.hpp"
#include "smb/conn/Request.hpp"
#include "smb/conn/Response.hpp"
#include "smb/status/TransportException.hpp"

namespace cls::io {
class InputStream;
}

namespace rivorido::util {

class LogStream;

// One outstanding request and the response waiting for it: an entry of the transport's table
// and the waiting caller's claim on it.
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

    // When its caller stops waiting (the submit time plus the response time-out).
    std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }

    // The exchange's failure; written before it is marked done, read by the caller after.
    std::exception_ptr failure() const noexcept { return failure_; }
    void setFailure(std::exception_ptr failure) noexcept { failure_ = std::move(failure); }

private:
    friend class Transport;
    friend class Pending;
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::size_t hash_ = 0;  // the request's hash when it was entered
    std::exception_ptr failure_;
    // Under the transport's table lock.
    bool done_ = false;
    bool waiting_ = false;  // its caller sleeps on cv_
    bool entered_ = false;
    bool answered_ = false;  // its answer was read after its caller gave up
    const void* connection_ = nullptr;  // what connectionTag() was when it was sent
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::condition_variable cv_;
};

class Transport : public std::enable_shared_from_this<Transport> {
public:
    using Exchange = util::Exchange;
    using Clock = std::chrono::steady_clock;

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
    // submit, then await: returns once the response has been read into `response` (none:
    // returns after the send). CifsTimeOutException "sendrecv Read Timeout" when the response
    // time-out passes first; otherwise the exchange's failure, if any.
    virtual void sendrecv(Request& request, Response* response);

    // Gives the request its key and sends it (see Pending.hpp); the handle is empty when
    // `response` is null. A failure of the send passes on (and ends the connection unless it
    // was the socket's read time-out).
    Pending submit(Request& request, Response* response);
    // Waits for the handle's response, reading the connection meanwhile when nobody else does;
    // the handle is empty afterwards. The failures of sendrecv.
    void await(Pending& pending);

    // How many requests may be outstanding at once; submit waits for room beyond it.
    virtual int maxInFlight() const { return INT_MAX; }

    // 0 not connected, 1 connecting, 2 connect finished and being checked, 3 connected.
    int getState() const;

    // "<Type: 0x...>": the object's generic description.
    virtual std::string toString() const;

    // ---- hooks of the subclass. peekKey, doRecv and doSkip run only in the caller that is
    // reading; makeKey and doSend under the write lock.

    // Gives the request the key under which its response will come back.
    virtual void makeKey(Request& request) = 0;
    // Reads the next incoming message's header; a key object equal to the request it answers,
    // or null at the end of the stream. readDeadline() bounds the wait (DeadlinePassed).
    virtual Request* peekKey() = 0;
    // Encodes and writes the exchange's request (reached through deliver; nothing is written
    // once the caller has given up).
    virtual void doSend(Exchange& exchange) = 0;
    // Reads the rest of the message whose header peekKey read and delivers it into the entry's
    // response; when the entry's caller has given up, the message is read and dropped. False
    // when the message is not an answer to the entry's request (read and dropped, the entry
    // still waits).
    virtual bool doRecv(Exchange& entry) = 0;
    // Reads and drops the rest of the message whose header peekKey read.
    virtual void doSkip() = 0;
    // Opens the connection and negotiates; any failure propagates.
    virtual void doConnect() = 0;
    // Closes the connection.
    virtual void doDisconnect(bool hard) = 0;

    // ---- the table of outstanding requests (also used by a subclass that enters transaction
    // responses itself)

    // Enters request -> response under the request's current hash; the entry is the exchange
    // whose deliver() guards the response.
    std::shared_ptr<Exchange> enterResponse(Request& request, Response* response);
    // Takes the entry out (nothing when it is no longer in).
    void removeResponse(const std::shared_ptr<Exchange>& entry);
    // The entry whose request equals `key`, or null.
    std::shared_ptr<Exchange> findResponse(const Request& key) const;
    // Whether a request with this key would be ambiguous: an entry has it, or a request given
    // up whose answer has not come yet had it (matched by hash: its request may be gone).
    bool isKeyTaken(const Request& key) const;
    bool hasOutstanding() const;

    // Keys of given-up requests kept taken at most (the oldest is let go beyond it).
    static constexpr std::size_t MAX_ABANDONED = 256;

    // Thrown by a reading hook when readDeadline() passed before any byte of a message was
    // read: the connection stays in step, the reading caller's own wait is over.
    struct DeadlinePassed {};

protected:
    Transport();

    // Called by a failing exchange in place of disconnect(true), without any lock of the
    // callers held, for the connection `tag` names (connectionTag). The default is
    // disconnect(true); a subclass whose disconnect needs its callers' lock closes only that
    // connection here and leaves the rest to applyPendingReset.
    virtual void abortConnection(const void* tag);
    // Finishes what an abortConnection left to the next caller: called before each exchange
    // and after a failed one, on the caller's thread. Default: nothing.
    virtual void applyPendingReset() {}
    // Right after a caller took up reading / right before it gives it up.
    virtual void beginReading() {}
    virtual void endReading() noexcept {}
    // Ends the reading begun by the caller that owns it, however it leaves.
    struct ReadingScope {
        Transport& t;
        bool begun = false;
        ~ReadingScope() {
            if (begun) t.endReading();
        }
    };
    // Identifies the connection a request goes out on (null: there is only one): a failure
    // of the reader fails the requests sent on its connection only.
    virtual const void* connectionTag() const { return nullptr; }
    // The tag of the connection the reading caller reads (after beginReading).
    virtual const void* readingTag() const { return connectionTag(); }
    // True while the reader has read part of a message: a failure then ends the connection,
    // even the socket's read time-out.
    virtual bool inMessage() const { return false; }
    // Whether a whole message has arrived and can be read without waiting (the reader then
    // reads it for a waiting caller before handing the reading on). Default: never.
    virtual bool messageReady() { return false; }
    // When the reader's own wait ends; the reading hooks wait no longer than this.
    Clock::time_point readDeadline() const noexcept { return readDeadline_; }
    // Whether a delivered response is complete (a transaction may take several messages).
    virtual bool isComplete(Exchange&) { return true; }
    // Lets go of the keys of given-up requests sent on any connection but `current` (a new
    // connection was published: no answer of an older one can arrive on it).
    void forgetAbandonedExcept(const void* current);

    // Sends the remaining parts of an entered exchange (under the write lock), then awaits
    // it: for a request whose answer is collected from several messages. `timeoutText` is the
    // message of the time-out. True when the entry was still waited for when sent.
    void sendAndAwait(const std::shared_ptr<Exchange>& entry, const std::function<void()>& send,
                      const char* where, const char* timeoutText);

    // Reads one message for the key peekKey returned: doRecv for an entry with a response
    // (then completes it unless its caller gave up meanwhile), doSkip otherwise.
    void receiveOne(const Request& key);

    static const std::shared_ptr<LogStream>& log();
    static Clock::time_point deadlineFromNow();

    // Guards te and every change of state; recursive so that a connect may ask for a
    // disconnect. A subclass's abortConnection may drop state 3 to 0 without it (hence atomic).
    mutable std::recursive_mutex stateLock;
    std::atomic<int> state{0};
    std::shared_ptr<const TransportException> te;
    // Requests go out one at a time.
    std::mutex writeLock;

private:
    friend class Pending;
    void enter(const std::shared_ptr<Exchange>& entry);
    // Marks the entry done (out of the table) and wakes its caller; under the table lock.
    void completeLocked(Exchange& entry);
    // Fails every entry sent on `tag` (all with a null tag) but `spared` with `failure`.
    void failAll(const void* tag, const std::exception_ptr& failure, const Exchange* spared = nullptr);
    // A failure of the send or of the reader: logged as "Exception in <where>: ...", ends the
    // connection unless it is a read time-out outside a message; true when it did.
    bool failed(const std::exception_ptr& failure, const char* where, bool midMessage, const void* tag) noexcept;
    // Reads messages until `until` holds (checked under the table lock) or the deadline
    // passes; false then.
    template <class Until>
    bool drive(std::unique_lock<std::mutex>& lk, Exchange* own, Clock::time_point deadline, const char* where,
               Until until);
    void readAsReader(std::unique_lock<std::mutex>& lk, Exchange* own, Clock::time_point deadline,
                      const char* where, bool once);
    void handOnReadingLocked();
    void awaitImpl(Pending& pending, const char* where, const char* timeoutText);
    void giveUp(const std::shared_ptr<Exchange>& exchange) noexcept;
    // The answer with this key has been read off the reading connection for a caller that
    // gave up (`entry`, when it was still in the table): the key is free again.
    void answeredAfterGivingUp(std::size_t hash, Exchange* entry);

    // A request given up before its answer came: its key stays taken until that answer has
    // been read off its connection or the connection has ended, so that no later request with
    // the same key (multiplex identifiers go round) takes the late answer for its own.
    struct Abandoned {
        std::size_t hash;
        const void* connection;
    };

    mutable std::mutex mapLock_;
    std::vector<std::shared_ptr<Exchange>> responseMap_;
    std::vector<Abandoned> abandoned_;  // oldest first
    bool readerActive_ = false;
    int roomWaiters_ = 0;
    std::condition_variable roomCv_;
    Clock::time_point readDeadline_{};
};

}  // namespace rivorido::util
