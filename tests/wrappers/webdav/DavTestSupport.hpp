#pragma once
// Helpers of the WebDAV tests: a connection record, bounded waits on the facade's handlers, a
// delegate that records the plain reports, a small loopback HTTP server with scripted answers
// and a TCP proxy that cuts or stalls what a real server sends. Every wait and loop is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ServerInfo.hpp"
#include "tests/net/loopback.hpp"
#include "core/WrapperPorxy.hpp"
#include "tests/support/TempDir.hpp"
#include "wrappers/webdav/WebDavWrapper.hpp"

namespace davtest {

using namespace std::chrono_literals;
inline constexpr auto kWait = 30s;

// A container and a sandbox of our own (the facade's caches live in the sandbox).
class Layout {
public:
    bhtest::TempDir dir;
    const std::string container = dir.sub("group");
    const std::string sandbox = dir.sub("sandbox");

private:
    bhtest::EnvGuard c_{"BRAMBLEHOUSE_CONTAINER", container.c_str()};
    bhtest::EnvGuard s_{"BRAMBLEHOUSE_SANDBOX", sandbox.c_str()};
};

inline std::shared_ptr<bh::ServerInfo> davServer(const std::string& address, const std::string& user,
                                                 const std::string& password, const std::string& id = "dav1") {
    bh::WebDavWrapper::registerWithFactory();
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID(id);
    info->setProtocolType(6);
    info->setValue(address, "SMB_SERVER_ADDR_KEY");
    if (!user.empty()) info->setValue(user, "SMB_USER_NAME_KEY");
    if (!password.empty()) info->setValue(password, "SMB_PASSWORD_KEY_2");
    return info;
}

inline bh::BHMetadataPtr record(const std::string& path, bool isDir, std::optional<std::int64_t> size = std::nullopt) {
    auto m = bh::BHMetadata::initWithPath(path);
    m->isDir = isDir;
    m->fileSizeInBytes = size;
    m->protocolType = 6;
    return m;
}

// One value set once from another thread, waited for with a bound.
template <class T>
class Slot {
public:
    void set(T v) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = std::move(v);
        ++sets_;
        cv_.notify_all();
    }
    std::optional<T> wait(std::chrono::milliseconds bound = kWait) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, bound, [&] { return value_.has_value(); });
        return value_;
    }
    int sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    int sets_ = 0;
};

struct Listed {
    std::optional<bh::MetadataList> list;
    bh::OptionalError error;
};

inline std::optional<Listed> list(const std::shared_ptr<bh::ServerInfo>& info, const std::string& path) {
    auto slot = std::make_shared<Slot<Listed>>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    proxy->contentsOfDirectoryAtPath(record(path, true),
                                     [slot](const std::optional<bh::MetadataList>& l, const bh::OptionalError& e) {
                                         slot->set(Listed{l, e});
                                     });
    return slot->wait();
}

inline bh::BHMetadataPtr find(const bh::MetadataList& list, const std::string& name) {
    for (const auto& m : list)
        if (m->name == name) return m;
    return nullptr;
}

struct Transferred {
    std::optional<std::string> path;
    bh::OptionalError error;
    std::int64_t lastDone = 0;
    std::int64_t lastTotal = 0;
    int progressCalls = 0;
};

// A transfer through the facade: `start` gets the completion and the progress handlers.
template <class Start>
std::optional<Transferred> transfer(Start&& start) {
    struct Progress {
        std::mutex mutex;
        Transferred t;
    };
    auto progress = std::make_shared<Progress>();
    auto slot = std::make_shared<Slot<Transferred>>();
    start(
        [slot, progress](const std::optional<std::string>& p, const bh::OptionalError& e) {
            std::lock_guard lock(progress->mutex);
            progress->t.path = p;
            progress->t.error = e;
            slot->set(progress->t);
        },
        [progress](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(progress->mutex);
            progress->t.lastDone = done;
            progress->t.lastTotal = total;
            ++progress->t.progressCalls;
        });
    return slot->wait();
}

// A download into `saveToFolder` (or the facade's cache when none).
inline std::optional<Transferred> download(const std::shared_ptr<bh::ServerInfo>& info, const bh::BHMetadataPtr& m,
                                           const std::optional<std::string>& saveToFolder) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    proxy->setSaveToFolder(saveToFolder);
    return transfer([&](auto done, auto progress) { proxy->downloadWithMetadata(m, done, progress); });
}

inline std::optional<Transferred> upload(const std::shared_ptr<bh::ServerInfo>& info, const std::string& localPath,
                                         const std::string& folderPath) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    return transfer([&](auto done, auto progress) {
        proxy->startUploadLocalFile(localPath, record(folderPath, true), 0, done, progress);
    });
}

// Copy, move and rename through the facade: the error of the report.
enum class PairOp { Copy, Move, Rename };
inline std::optional<bh::OptionalError> pairOp(const std::shared_ptr<bh::ServerInfo>& info, PairOp op,
                                               const bh::BHMetadataPtr& a, const bh::BHMetadataPtr& b) {
    auto slot = std::make_shared<Slot<bh::OptionalError>>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    auto done = [slot](const bh::BHMetadataPtr&, const bh::BHMetadataPtr&, const bh::OptionalError& e) { slot->set(e); };
    if (op == PairOp::Copy) proxy->copyFrom(a, b, done, nullptr);
    if (op == PairOp::Move) proxy->moveFrom(a, b, done, nullptr);
    if (op == PairOp::Rename) proxy->renameFrom(a, b, done);
    return slot->wait();
}

// The facade's delegate for the plain operations (folder creation, deletion).
class Recorder : public bh::WrapperPorxyDelegate {
public:
    bool respondsToCallback(bh::WrapperCallback) const override { return true; }
    void didCreateFolder(const std::optional<std::string>& path, const bh::OptionalError& error) override {
        created.set({path, error});
    }
    void didDeletePath(const std::optional<bh::MetadataList>& list, const bh::OptionalError& error) override {
        deleted.set({list, error});
    }
    Slot<std::pair<std::optional<std::string>, bh::OptionalError>> created;
    Slot<std::pair<std::optional<bh::MetadataList>, bh::OptionalError>> deleted;
};

// ---- Loopback servers

inline int listenLoopback(int backlog = 16) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, backlog);
    return fd;
}

inline int portOf(int fd) {
    sockaddr_in sa{};
    socklen_t l = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
    return ntohs(sa.sin_port);
}

inline bool sendText(int fd, const std::string& s) { return nettest::sendAll(fd, nettest::bytesOf(s)); }

// A listening socket on 127.0.0.1 whose connections go, one at a time, to `serve` on a thread
// of its own, until the loop is destroyed; `serve` must return soon once `stopping()` is true.
// Declared last in its owner, so the thread ends before the owner's other members go.
class AcceptLoop {
public:
    explicit AcceptLoop(std::function<void(int fd)> serve) : serve_(std::move(serve)), fd_(listenLoopback()) {
        port_ = portOf(fd_);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) != 1) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                serve_(c);
                ::close(c);
            }
        });
    }
    ~AcceptLoop() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    int port() const { return port_; }
    bool stopping() const { return stop_.load(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::function<void(int)> serve_;
    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An HTTP/1.1 server of scripted answers, one connection at a time, on its own thread.
class HttpFixture {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    // Writes the whole answer (status line, headers, body) for a request; false closes the connection.
    using Answer = std::function<bool(int fd, const Request&)>;

    explicit HttpFixture(Answer answer) : answer_(std::move(answer)) {}

    int port() const { return loop_.port(); }
    std::string url(const std::string& path = "/dav") const { return loop_.url(path); }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    static std::string response(int status, const std::string& reason, const std::string& body,
                                const std::string& extraHeaders = "") {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
    }

private:
    void serve(int c) {
        std::string buffer;
        Request r;
        while (!loop_.stopping() && readRequest(c, buffer, r)) {
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(r);
            }
            if (!answer_(c, r)) break;
        }
    }

    // Reads one request; false on end, error or the stop flag. Bounded by poll time-outs.
    bool readRequest(int c, std::string& buffer, Request& r) {
        r = Request{};
        std::size_t headEnd = std::string::npos;
        int idle = 0;
        const auto more = [&]() {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) return ++idle < 100 && !loop_.stopping();
            char chunk[65536];
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            idle = 0;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        };
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!more()) return false;
        const std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        while (lineEnd != std::string::npos && lineEnd < head.size()) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                r.headers[name] = value;
            }
            lineEnd = next;
        }
        if (r.headers.count("expect")) sendText(c, "HTTP/1.1 100 Continue\r\n\r\n");
        const std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        while (buffer.size() < length)
            if (!more()) return false;
        r.body = buffer.substr(0, length);
        buffer.erase(0, length);
        return true;
    }

    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<Request> seen_;
    AcceptLoop loop_{[this](int c) { serve(c); }};
};

// A TCP proxy to a real server that, once `after` bytes of the server's answers have passed on a
// connection, either cuts that connection (as a server killed mid-transfer does) or stops
// passing anything on while keeping it open (a stalled server). `reset()` resets the open
// connections on both sides at once; a pace slows what the client sends, and a hold stops
// passing it on once a count of bytes has gone (until released), so a test can act in the
// middle of an upload however busy the machine is.
class FaultProxy {
public:
    enum class Fault { None, Cut, Stall };

    FaultProxy(int upstreamPort, Fault fault, std::size_t after) : upstream_(upstreamPort), fault_(fault), after_(after) {}

    int port() const { return loop_.port(); }
    std::string url(const std::string& path) const { return loop_.url(path); }
    std::size_t faults() const { return faults_.load(); }
    void reset() { reset_ = true; }
    // What clients have sent through the proxy, over all connections.
    std::size_t requestBytes() const { return requestBytes_.load(); }
    void setRequestPace(std::chrono::milliseconds perChunk) { pace_ = perChunk.count(); }
    // Nothing more of what clients send is passed on once `bytes` have been; held() says when
    // that point is reached. release() lets the rest through.
    void holdAfter(std::size_t bytes) { holdAt_ = bytes; }
    bool held() const { return requestBytes_.load() >= holdAt_.load(); }
    void release() { holdAt_ = std::numeric_limits<std::size_t>::max(); }

private:
    static void abort(int fd) {
        const linger l{1, 0};  // close with a reset
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    void serve(int c) {
        reset_ = false;
        const int s = nettest::rawConnect(upstream_);
        if (s < 0) return;
        pump(c, s);
        if (reset_) {
            abort(c);
            abort(s);
            ++faults_;
        }
        ::close(s);
    }

    void pump(int c, int s) {
        std::size_t passed = 0;
        bool stalled = false;
        char buf[65536];
        while (!loop_.stopping() && !reset_) {
            const std::size_t room = holdAt_.load() - std::min(holdAt_.load(), requestBytes_.load());
            pollfd p[2] = {{c, static_cast<short>(room > 0 ? POLLIN : 0), 0},
                           {s, static_cast<short>(stalled ? 0 : POLLIN), 0}};
            if (::poll(p, 2, room > 0 ? 100 : 5) <= 0) continue;
            if (room > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(c, buf, std::min(sizeof buf, room), 0);
                if (n <= 0) return;
                if (!stalled && !sendText(s, std::string(buf, static_cast<std::size_t>(n)))) return;
                requestBytes_ += static_cast<std::size_t>(n);
                if (pace_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_.load()));
            }
            if (!stalled && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::recv(s, buf, sizeof buf, 0);
                if (n <= 0) return;
                std::size_t len = static_cast<std::size_t>(n);
                if (fault_ != Fault::None && passed + len >= after_) {
                    len = after_ > passed ? after_ - passed : 0;
                    sendText(c, std::string(buf, len));
                    ++faults_;
                    if (fault_ == Fault::Cut) return;
                    stalled = true;
                    continue;
                }
                passed += len;
                if (!sendText(c, std::string(buf, len))) return;
            }
        }
    }

    int upstream_;
    Fault fault_;
    std::size_t after_;
    std::atomic<std::size_t> faults_{0};
    std::atomic<bool> reset_{false};
    std::atomic<std::size_t> requestBytes_{0};
    std::atomic<long> pace_{0};
    std::atomic<std::size_t> holdAt_{std::numeric_limits<std::size_t>::max()};
    AcceptLoop loop_{[this](int c) { serve(c); }};
};

}  // namespace davtest
