#include "smb/conn/Transport.hpp"

#include "netbios/SessionServicePacket.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/dispatch/Dispatch.hpp"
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

Transport::Transport() { responseMap_.reserve(4); }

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

void Transport::abortConnection() { disconnect(true); }

// ---- response map

void Transport::enter(const std::shared_ptr<Exchange>& entry) {
    entry->hash_ = entry->request->hashCode();
    std::lock_guard<std::mutex> guard(mapLock_);
    responseMap_.push_back(entry);
}

std::shared_ptr<Transport::Exchange> Transport::enterResponse(Request& request, Response* response) {
    auto entry = std::make_shared<Exchange>(&request, response);
    enter(entry);
    return entry;
}

void Transport::removeResponse(const std::shared_ptr<Exchange>& entry) {
    std::lock_guard<std::mutex> guard(mapLock_);
    std::erase(responseMap_, entry);
}

std::shared_ptr<Transport::Exchange> Transport::findResponse(const Request& key) const {
    const std::size_t hash = key.hashCode();
    std::lock_guard<std::mutex> guard(mapLock_);
    // Entries leave the map when their caller gives up, so a request seen here is still alive.
    for (const auto& entry : responseMap_) {
        if (entry->hash_ == hash && key.equals(entry->request)) return entry;
    }
    return nullptr;
}

bool Transport::hasOutstanding() const {
    std::lock_guard<std::mutex> guard(mapLock_);
    return !responseMap_.empty();
}

// ---- the exchange

void Transport::giveUp(const std::shared_ptr<Exchange>& exchange) {
    exchange->cancel();
    removeResponse(exchange);
}

bool Transport::runAndWait(const std::shared_ptr<Exchange>& exchange, std::function<void()> body) {
    namespace dispatch = platform::dispatch;
    dispatch::Group group;
    group.async(dispatch::Queue::global(dispatch::Priority::High), std::move(body));
    const int timeout = std::max(CifsFile::getResponseTimeout(), 0);
    const bool finished = group.wait(std::chrono::milliseconds(timeout));
    giveUp(exchange);
    return finished;
}

void Transport::sendrecv(Request& request, Response* response) {
    applyPendingReset();
    auto exchange = std::make_shared<Exchange>(&request, response);
    std::shared_ptr<Transport> self = shared_from_this();
    if (!runAndWait(exchange, [self, exchange] { self->exchangeTask(exchange); })) {
        platform::log::system("End sendrecv Timeout: " + toString());
        throw CifsTimeOutException("sendrecv Read Timeout");
    }
    if (const std::exception_ptr failure = exchange->failure()) {
        applyPendingReset();
        std::rethrow_exception(failure);
    }
}

void Transport::receiveOne(const Request& key) {
    const std::shared_ptr<Exchange> entry = findResponse(key);
    if (entry == nullptr || entry->response == nullptr) {
        doSkip();
        return;
    }
    doRecv(*entry);
    entry->deliver([&] { entry->response->isReceived.store(true); });
}

void Transport::failExchange(Exchange& exchange, const char* where) noexcept {
    const std::exception_ptr failure = std::current_exception();
    try {
        platform::log::system(std::string("Exception in ") + where + ": " + describe(failure));
        if (!isReadTimeout(failure)) {
            try {
                abortConnection();
            } catch (const cls::io::IOException& e) {
                platform::log::system("Exception when try to soft disconnect: " + e.toString());
            } catch (...) {
            }
        }
    } catch (...) {
    }
    exchange.setFailure(failure);
}

void Transport::exchangeTask(const std::shared_ptr<Exchange>& exchange) {
    Exchange& ex = *exchange;
    if (ex.request == nullptr || ex.isCancelled()) return;
    std::lock_guard<std::mutex> reader(readerLock);
    ReadingScope reading{*this};
    try {
        beginReading();
        reading.begun = true;
        const bool entered = ex.deliver([&] {
            makeKey(*ex.request);
            if (ex.response != nullptr) ex.response->isReceived.store(false);
            enter(exchange);
        });
        if (entered) {
            doSend(ex);
            while (ex.response != nullptr) {
                bool waiting = false;
                if (!ex.deliver([&] { waiting = !ex.response->isReceived.load(); }) || !waiting) break;
                const Request* key = peekKey();
                if (key == nullptr) {
                    // The connection is left open on this path.
                    ex.setFailure(std::make_exception_ptr(cls::io::IOException("end of stream")));
                    break;
                }
                receiveOne(*key);
            }
        }
    } catch (...) {
        failExchange(ex, "sendrecv");
    }
    removeResponse(exchange);
}

}  // namespace rivorido::util
