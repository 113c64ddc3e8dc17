#pragma once
// A scripted SMB1 server for the transport tests: it listens on 127.0.0.1 (a port the system
// picks) and runs the test's script for each connection it accepts, on a thread of its own.
// Every wait is bounded; the destructor ends the scripts (their reads return) and joins them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/smb/smb_wire_helpers.hpp"

namespace smbfixture {

using Bytes = std::vector<std::uint8_t>;

// The field values of a message (no prefix) a client sent.
inline int commandOf(const Bytes& m) { return m.size() > 4 ? m[4] : -1; }
inline int midOf(const Bytes& m) { return m.size() >= 32 ? m[30] | (m[31] << 8) : -1; }
inline int wordCountOf(const Bytes& m) { return m.size() > 32 ? m[32] : -1; }
// The bytes of a plain (non-AndX) message.
inline Bytes bytesOf(const Bytes& m) {
    const std::size_t wc = m.size() > 32 ? m[32] : 0;
    const std::size_t at = 33 + wc * 2;
    if (m.size() < at + 2) return {};
    const std::size_t n = m[at] | (m[at + 1] << 8);
    if (m.size() < at + 2 + n) return {};
    return Bytes(m.begin() + static_cast<std::ptrdiff_t>(at + 2), m.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
}

// A frame: the 4-byte prefix (0, 0, 16-bit big-endian length) and the message.
inline Bytes frame(const Bytes& message) {
    Bytes out = {0, 0, static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A NetBIOS keep-alive frame.
inline const Bytes kKeepAlive = {0x85, 0, 0, 0};

// A plain response to `request`: same command and multiplex identifier.
inline Bytes reply(const Bytes& request, const Bytes& words, const Bytes& bytes, std::uint32_t status = 0,
                   int mid = -1) {
    smbtest::Frame f(commandOf(request), status, 0x98, 0xC803, 0, 0, 0, mid >= 0 ? mid : midOf(request));
    f.u8(static_cast<int>(words.size() / 2)).raw(words).u16(static_cast<int>(bytes.size())).raw(bytes);
    return f.b;
}

// The answer to an ECHO request: sequence number 1 and the given data.
inline Bytes echoReply(const Bytes& request, const Bytes& data, int mid = -1) {
    return reply(request, {1, 0}, data, 0, mid);
}

// An accepted socket; closed once, by whichever side gets there first.
struct Conn {
    explicit Conn(int f) : fd(f) {}
    int fd;
    std::mutex m;
    bool closed = false;
    void shutdownBoth() {
        std::lock_guard<std::mutex> g(m);
        if (!closed) ::shutdown(fd, SHUT_RDWR);
    }
    // With linger 0 the close sends a reset instead of an orderly end.
    void close(bool reset) {
        std::lock_guard<std::mutex> g(m);
        if (closed) return;
        if (reset) {
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
        closed = true;
    }
};

// One accepted connection, seen from the server.
class Peer {
public:
    Peer(std::shared_ptr<Conn> conn, const std::atomic<bool>& stopping)
        : conn_(std::move(conn)), fd_(conn_->fd), stopping_(stopping) {}

    // Ends the connection with a TCP reset.
    void reset() { conn_->close(true); }

    // Waits for readability, at most timeoutMs and never past the server's end.
    bool waitReadable(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!stopping_.load()) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        return false;
    }
    bool readExactly(std::uint8_t* p, std::size_t n, int timeoutMs) {
        std::size_t got = 0;
        while (got < n) {
            if (!waitReadable(timeoutMs)) return false;
            const ssize_t r = ::recv(fd_, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    // The next message the client sent (prefix stripped); none when it closed or nothing came.
    std::optional<Bytes> readMessage(int timeoutMs = 10000) {
        std::uint8_t prefix[4];
        if (!readExactly(prefix, 4, timeoutMs)) return std::nullopt;
        Bytes m(static_cast<std::size_t>((prefix[2] << 8) | prefix[3]));
        if (!m.empty() && !readExactly(m.data(), m.size(), timeoutMs)) return std::nullopt;
        return m;
    }
    // True once the client closed its side (or the wait ended).
    bool waitClosed(int timeoutMs = 10000) {
        std::uint8_t b[4096];
        while (waitReadable(timeoutMs)) {
            if (::recv(fd_, b, sizeof b, 0) <= 0) return true;
        }
        return stopping_.load();
    }
    void send(const Bytes& b) {
        std::size_t sent = 0;
        while (sent < b.size() && !stopping_.load()) {
            const ssize_t r = ::send(fd_, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return;
            sent += static_cast<std::size_t>(r);
        }
    }
    void sendMessage(const Bytes& message) { send(frame(message)); }
    // Sleeps, waking early when the server ends.
    void pause(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int fd() const { return fd_; }

private:
    std::shared_ptr<Conn> conn_;
    int fd_;
    const std::atomic<bool>& stopping_;
};

// A one-shot signal between the test and a script, with bounded waits.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(int timeoutMs = 10000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class Server {
public:
    // script(peer, index): index counts the accepted connections from 0.
    using Script = std::function<void(Peer&, int)>;

    explicit Server(Script script, int receiveBuffer = 0) : script_(std::move(script)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) throw std::runtime_error("socket");
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receiveBuffer > 0) ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0) {
            ::close(listen_);
            throw std::runtime_error("bind/listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Server() {
        stopping_.store(true);
        acceptor_.join();
        for (auto& c : conns_) c->shutdownBoth();
        for (auto& t : peers_) t.join();
        for (auto& c : conns_) c->close(false);
        ::close(listen_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Scripts that have returned.
    int finished() const { return finished_.load(); }
    bool waitFinished(int n, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (finished_.load() < n) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void acceptLoop() {
        while (!stopping_.load()) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int index = accepted_.fetch_add(1);
            auto conn = std::make_shared<Conn>(fd);
            conns_.push_back(conn);
            peers_.emplace_back([this, conn, index] {
                Peer peer(conn, stopping_);
                try {
                    script_(peer, index);
                } catch (...) {
                }
                // Lets the client see the end of the stream after the script.
                conn->shutdownBoth();
                finished_.fetch_add(1);
            });
        }
    }

    Script script_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> finished_{0};
    std::thread acceptor_;
    std::vector<std::shared_ptr<Conn>> conns_;  // the acceptor's until it is joined
    std::vector<std::thread> peers_;
};

}  // namespace smbfixture
