#include "smb/conn/Transport.hpp"

#include "netbios/SessionServicePacket.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "net/LogStream.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/log/Log.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsTimeOutException.hpp"

namespace rivorido::util {

namespace {

// The text form of a failure as the system log shows it.
std::string describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const cls::Throwable& t) {
        return t.toString();
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The socket read time-out leaves the connection usable; every other failure ends it.
bool isReadTimeout(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const cls::Throwable& t) {
        return t.getMessage() && *t.getMessage() == "Read timed out";
    } catch (...) {
        return false;
    }
}

cls::Cause causeOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const cls::Throwable& t) {
        return cls::Cause(t.clone());
    } catch (const std::exception& x) {
        return std::make_shared<cls::RuntimeException>(std::string(x.what()));
    } catch (...) {
        return std::make_shared<cls::RuntimeException>(std::string("unknown failure"));
    }
}

}  // namespace

namespace {

// How many messages a reader whose own answer is in reads for others before it hands on.
constexpr int kExtraMessages = 16;

}  // namespace

Transport::Transport() { responseMap_.reserve(16); }

Transport::~Transport() = default;

const std::shared_ptr<LogStream>& Transport::log() {
    static const std::shared_ptr<LogStream> instance = LogStream::getInstance();
    return instance;
}

int Transport::readn(cls::io::InputStream& in, std::span<std::uint8_t> b, int off, int len) {
    return netbios::SessionServicePacket::readn(in, b, off, len);
}

std::string Transport::toString() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && plain != nullptr ? plain : mangled;
    std::free(plain);
    const auto colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
    char identity[2 + 2 * sizeof(void*) + 1];
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    return "<" + name + ": " + identity + ">";
}

int Transport::getState() const { return state.load(); }

// ---- state machine

void Transport::connect(long /*timeout*/) {
    std::lock_guard<std::recursive_mutex> guard(stateLock);
    if (state == 3) return;
    if (state != 0) {
        const int was = state.load();
        state = 0;
        throw TransportException("Invalid state: " + std::to_string(was));
    }
    state = 1;
    te.reset();
    try {
        doConnect();
    } catch (...) {
        te = std::make_shared<const TransportException>(causeOf(std::current_exception()));
        state = 0;
        throw TransportException(*te);
    }
    state = 2;
    state = 3;
}

void Transport::disconnect(bool hard) {
    std::lock_guard<std::recursive_mutex> guard(stateLock);
    switch (state) {
        case 0:
            return;
        case 2:
            hard = true;
            [[fallthrough]];
        case 3: {
            if (!hard && hasOutstanding()) return;
            struct Reset {
                std::atomic<int>& s;
                ~Reset() { s.store(0); }
            } reset{state};
            doDisconnect(hard);
            return;
        }
        default:
            // Asked for from inside a connect (a refused NetBIOS session): only the state goes.
            log()->log(1, [&] { return "Invalid state: " + std::to_string(state.load()); });
            state = 0;
            return;
    }
}

void Transport::abortConnection(const void*) { disconnect(true); }

// ---- the table of outstanding requests

void Transport::enter(const std::shared_ptr<Exchange>& entry) {
    entry->hash_ = entry->request->hashCode();
    std::lock_guard<std::mutex> guard(mapLock_);
    entry->done_ = false;
    entry->entered_ = true;
    responseMap_.push_back(entry);
}

std::shared_ptr<Exchange> Transport::enterResponse(Request& request, Response* response) {
    auto entry = std::make_shared<Exchange>(&request, response);
    entry->connection_ = connectionTag();
    enter(entry);
    return entry;
}

void Transport::removeResponse(const std::shared_ptr<Exchange>& entry) {
    std::lock_guard<std::mutex> guard(mapLock_);
    std::erase(responseMap_, entry);
    if (roomWaiters_ > 0) roomCv_.notify_all();
}

std::shared_ptr<Exchange> Transport::findResponse(const Request& key) const {
    const std::size_t hash = key.hashCode();
    std::lock_guard<std::mutex> guard(mapLock_);
    // Entries leave the table when their caller gives up, so a request seen here is still alive.
    for (const auto& entry : responseMap_) {
        if (entry->hash_ == hash && key.equals(entry->request)) return entry;
    }
    return nullptr;
}

bool Transport::isKeyTaken(const Request& key) const {
    const std::size_t hash = key.hashCode();
    std::lock_guard<std::mutex> guard(mapLock_);
    for (const auto& entry : responseMap_) {
        if (entry->hash_ == hash && key.equals(entry->request)) return true;
    }
    // A given-up request may be gone: its key is known by its hash only.
    return std::any_of(abandoned_.begin(), abandoned_.end(), [&](const Abandoned& a) { return a.hash == hash; });
}

void Transport::forgetAbandonedExcept(const void* current) {
    std::lock_guard<std::mutex> guard(mapLock_);
    std::erase_if(abandoned_, [&](const Abandoned& a) { return a.connection != current; });
}

bool Transport::hasOutstanding() const {
    std::lock_guard<std::mutex> guard(mapLock_);
    return !responseMap_.empty();
}

void Transport::completeLocked(Exchange& entry) {
    entry.done_ = true;
    std::erase_if(responseMap_, [&](const std::shared_ptr<Exchange>& e) { return e.get() == &entry; });
    if (roomWaiters_ > 0) roomCv_.notify_all();
}

void Transport::failAll(const void* tag, const std::exception_ptr& failure, const Exchange* spared) {
    std::vector<std::shared_ptr<Exchange>> woken;
    {
        std::lock_guard<std::mutex> guard(mapLock_);
        for (const auto& e : responseMap_) {
            if (e.get() != spared && (tag == nullptr || e->connection_ == tag || e->connection_ == nullptr)) {
                woken.push_back(e);
            }
        }
        for (const auto& e : woken) {
            e->failure_ = failure;
            completeLocked(*e);
        }
        // Nothing more comes on that connection.
        std::erase_if(abandoned_, [&](const Abandoned& a) {
            return tag == nullptr || a.connection == tag || a.connection == nullptr;
        });
    }
    for (const auto& e : woken) e->cv_.notify_one();
}

// ---- the exchange

Transport::Clock::time_point Transport::deadlineFromNow() {
    const int timeout = CifsFile::getResponseTimeout();
    // 0 or less: no time-out, as for the socket.
    if (timeout <= 0) return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(timeout);
}

void Transport::giveUp(const std::shared_ptr<Exchange>& exchange) noexcept {
    exchange->cancel();
    std::lock_guard<std::mutex> guard(mapLock_);
    // Sent and not answered: the answer may still come, so its key stays taken until then.
    if (std::erase(responseMap_, exchange) > 0 && !exchange->done_ && !exchange->answered_) {
        if (abandoned_.size() >= MAX_ABANDONED) abandoned_.erase(abandoned_.begin());
        abandoned_.push_back(Abandoned{exchange->hash_, exchange->connection_});
    }
    if (roomWaiters_ > 0) roomCv_.notify_all();
}

bool Transport::failed(const std::exception_ptr& failure, const char* where, bool midMessage,
                       const void* tag) noexcept {
    bool ends = true;
    try {
        platform::log::system(std::string("Exception in ") + where + ": " + describe(failure));
        ends = midMessage || !isReadTimeout(failure);
        if (ends) {
            try {
                abortConnection(tag);
            } catch (const cls::io::IOException& e) {
                platform::log::system("Exception when try to soft disconnect: " + e.toString());
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return ends;
}

Pending Transport::submit(Request& request, Response* response) {
    applyPendingReset();
    const Clock::time_point deadline = deadlineFromNow();
    auto exchange = std::make_shared<Exchange>(&request, response);
    exchange->deadline_ = deadline;
    std::shared_ptr<Transport> self = shared_from_this();
    if (response != nullptr) {
        std::unique_lock<std::mutex> lk(mapLock_);
        if (static_cast<int>(responseMap_.size()) >= maxInFlight()) {
            ++roomWaiters_;
            bool room = false;
            try {
                room = drive(lk, nullptr, deadline, "sendrecv",
                             [&] { return static_cast<int>(responseMap_.size()) < maxInFlight(); });
            } catch (...) {
                if (!lk.owns_lock()) lk.lock();
                --roomWaiters_;
                throw;
            }
            --roomWaiters_;
            if (!room) {
                lk.unlock();
                platform::log::system("End sendrecv Timeout: " + toString());
                throw CifsTimeOutException("sendrecv Read Timeout");
            }
        }
    }
    {
        std::lock_guard<std::mutex> writing(writeLock);
        try {
            makeKey(request);
            if (response != nullptr) {
                response->isReceived.store(false);
                exchange->connection_ = connectionTag();
                enter(exchange);
            }
            doSend(*exchange);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (response != nullptr) removeResponse(exchange);
            if (failed(failure, "sendrecv", false, exchange->connection_)) failAll(exchange->connection_, failure);
            applyPendingReset();
            throw;
        }
    }
    if (response == nullptr) return Pending();
    return Pending(std::move(self), std::move(exchange), deadline);
}

void Transport::await(Pending& pending) { awaitImpl(pending, "sendrecv", "sendrecv Read Timeout"); }

void Transport::sendrecv(Request& request, Response* response) {
    Pending pending = submit(request, response);
    if (pending) await(pending);
}

void Transport::sendAndAwait(const std::shared_ptr<Exchange>& entry, const std::function<void()>& send,
                             const char* where, const char* timeoutText) {
    applyPendingReset();
    const Clock::time_point deadline = deadlineFromNow();
    {
        std::lock_guard<std::mutex> writing(writeLock);
        try {
            {
                std::lock_guard<std::mutex> guard(mapLock_);
                entry->connection_ = connectionTag();
                entry->deadline_ = deadline;
            }
            send();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            removeResponse(entry);
            if (failed(failure, where, false, entry->connection_)) failAll(entry->connection_, failure);
            applyPendingReset();
            throw;
        }
    }
    Pending pending(shared_from_this(), entry, deadline);
    awaitImpl(pending, where, timeoutText);
}

void Transport::awaitImpl(Pending& pending, const char* where, const char* timeoutText) {
    if (!pending) return;
    const std::shared_ptr<Exchange> exchange = pending.exchange_;
    const std::shared_ptr<Transport> keep = std::move(pending.transport_);
    pending.exchange_.reset();
    bool done = false;
    {
        std::unique_lock<std::mutex> lk(mapLock_);
        // An exchange that never entered the table (a request without a response) is done.
        done = !exchange->entered_ ||
               drive(lk, exchange.get(), pending.deadline_, where, [&] { return exchange->done_; });
    }
    if (!done) {
        giveUp(exchange);
        try {
            // A reader whose time ran out inside a message has abandoned the connection.
            applyPendingReset();
        } catch (...) {
        }
        platform::log::system("End sendrecv Timeout: " + toString());
        throw CifsTimeOutException(timeoutText);
    }
    if (const std::exception_ptr failure = exchange->failure()) {
        applyPendingReset();
        std::rethrow_exception(failure);
    }
}

template <class Until>
bool Transport::drive(std::unique_lock<std::mutex>& lk, Exchange* own, Clock::time_point deadline, const char* where,
                      Until until) {
    for (;;) {
        if (until()) return true;
        if (!readerActive_) {
            if (Clock::now() >= deadline) {
                // Leaving with the reading free: someone else still waiting takes it up.
                handOnReadingLocked();
                return false;
            }
            readAsReader(lk, own, deadline, where, own == nullptr);
            continue;
        }
        std::condition_variable& cv = own != nullptr ? own->cv_ : roomCv_;
        if (own != nullptr) own->waiting_ = true;
        bool timedOut = false;
        if (deadline == Clock::time_point::max()) {
            cv.wait(lk);
        } else {
            timedOut = cv.wait_until(lk, deadline) == std::cv_status::timeout;
        }
        if (own != nullptr) own->waiting_ = false;
        if (timedOut && !until()) {
            if (!readerActive_) handOnReadingLocked();
            return false;
        }
    }
}

void Transport::readAsReader(std::unique_lock<std::mutex>& lk, Exchange* own, Clock::time_point deadline,
                             const char* where, bool once) {
    readerActive_ = true;
    readDeadline_ = deadline;
    const std::size_t before = responseMap_.size();
    lk.unlock();
    std::exception_ptr failure;
    bool endOfStream = false;
    bool midMessage = false;
    bool deadlinePassed = false;
    const void* tag = nullptr;
    {
        ReadingScope reading{*this};
        try {
            beginReading();
            reading.begun = true;
            tag = readingTag();
            for (int extra = 0;;) {
                bool over = false;
                bool othersWait = false;
                {
                    std::lock_guard<std::mutex> guard(mapLock_);
                    over = own != nullptr ? own->done_ : responseMap_.size() < before;
                    if (over) {
                        othersWait = std::any_of(responseMap_.begin(), responseMap_.end(),
                                                 [](const auto& e) { return e->waiting_ && !e->done_; });
                    }
                }
                // Done: an answer for someone waiting that has already arrived is read before
                // the reading is handed on (a hand-off costs a wake-up, reading it does not).
                if (over && (!othersWait || ++extra > kExtraMessages || !messageReady())) break;
                const Request* key = peekKey();
                if (key == nullptr) {
                    failure = std::make_exception_ptr(cls::io::IOException("end of stream"));
                    endOfStream = true;
                    break;
                }
                receiveOne(*key);
                if (once) break;
            }
        } catch (const DeadlinePassed&) {
            deadlinePassed = true;
            midMessage = inMessage();
        } catch (...) {
            failure = std::current_exception();
            midMessage = inMessage();
        }
    }
    if (deadlinePassed && midMessage) {
        // The stream stopped inside a message: it cannot be resynchronised.
        failure = std::make_exception_ptr(brivex::net::SocketTimeoutException("Read timed out"));
    }
    if (failure) {
        bool ends = true;
        if (endOfStream) {
            // Nothing more can come: the connection ends at once.
            try {
                abortConnection(tag);
            } catch (...) {
            }
        } else {
            ends = failed(failure, where, midMessage, tag);
        }
        if (ends) {
            // Every request sent on this connection fails with it, but a reader whose own time
            // was up times out as its caller expects.
            failAll(tag, failure, deadlinePassed ? own : nullptr);
        } else if (own != nullptr) {
            std::lock_guard<std::mutex> guard(mapLock_);
            own->failure_ = failure;
            completeLocked(*own);
        }
    }
    lk.lock();
    readerActive_ = false;
    handOnReadingLocked();
    if (failure && own == nullptr) {
        // A caller waiting for room gets the reader's failure as its own.
        lk.unlock();
        std::rethrow_exception(failure);
    }
}

void Transport::handOnReadingLocked() {
    for (const auto& e : responseMap_) {
        if (e->waiting_ && !e->done_) {
            e->cv_.notify_one();
            return;
        }
    }
    if (roomWaiters_ > 0) roomCv_.notify_all();
}

void Transport::receiveOne(const Request& key) {
    const std::size_t hash = key.hashCode();
    const std::shared_ptr<Exchange> entry = findResponse(key);
    if (entry == nullptr || entry->response == nullptr) {
        doSkip();
        if (entry == nullptr) answeredAfterGivingUp(hash, nullptr);
        return;
    }
    if (!doRecv(*entry)) return;  // not an answer to it: it still waits
    bool complete = false;
    const bool waited = entry->deliver([&] {
        complete = isComplete(*entry);
        entry->response->isReceived.store(true);
    });
    if (!waited) {
        answeredAfterGivingUp(hash, entry.get());
        return;
    }
    if (!complete) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mapLock_);
        if (entry->entered_ && !entry->done_) {
            completeLocked(*entry);
            wake = entry->waiting_;
        }
    }
    if (wake) entry->cv_.notify_one();
}

void Transport::answeredAfterGivingUp(std::size_t hash, Exchange* entry) {
    const void* tag = readingTag();
    std::lock_guard<std::mutex> guard(mapLock_);
    // Given up while its answer was being read: it is not kept taken when it leaves the table.
    if (entry != nullptr) entry->answered_ = true;
    const auto late = std::find_if(abandoned_.begin(), abandoned_.end(),
                                   [&](const Abandoned& a) { return a.hash == hash && a.connection == tag; });
    if (late != abandoned_.end()) abandoned_.erase(late);
}

// ---- the handle

Pending& Pending::operator=(Pending&& other) noexcept {
    if (this != &other) {
        reset();
        transport_ = std::move(other.transport_);
        exchange_ = std::move(other.exchange_);
        deadline_ = other.deadline_;
    }
    return *this;
}

Pending::~Pending() { reset(); }

void Pending::reset() noexcept {
    if (exchange_ != nullptr && transport_ != nullptr) transport_->giveUp(exchange_);
    exchange_.reset();
    transport_.reset();
}

bool Pending::ready() const noexcept {
    if (exchange_ == nullptr || transport_ == nullptr) return false;
    std::lock_guard<std::mutex> guard(transport_->mapLock_);
    return exchange_->done_ || !exchange_->entered_;
}

Request* Pending::request() const noexcept { return exchange_ != nullptr ? exchange_->request : nullptr; }
Response* Pending::response() const noexcept { return exchange_ != nullptr ? exchange_->response : nullptr; }

}  // namespace rivorido::util
