#pragma once
// A loopback relay between the client under test and a real SMB server: it counts the
// client's requests by their 4-byte length prefix (per SMB command too) and the round trips it
// waited for, can clear
// CAP_NT_SMBS in the server's NEGOTIATE answer (which is never signed), and can be told to
// cut every connection, or edit the server's answers (frames whole, prefix included; an edit
// may change their length but must keep the prefix right). One thread polls all sockets; the
// destructor stops it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace smbpeer {

class SmbRelay {
public:
    using Edit = std::function<void(std::vector<std::uint8_t>& frame)>;

    // Listens on 127.0.0.1 and a free port, or on the given loopback address and port.
    SmbRelay(const std::string& targetIp, int targetPort, bool clearNtSmbs = false, Edit editAnswer = {},
             const std::string& listenIp = "127.0.0.1", int listenPort = 0)
        : targetIp_(targetIp), targetPort_(targetPort), clearNtSmbs_(clearNtSmbs), edit_(std::move(editAnswer)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, listenIp.c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<std::uint16_t>(listenPort));
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
            throw std::runtime_error("relay: cannot listen on " + listenIp);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (::pipe(wake_) != 0) throw std::runtime_error("relay: no pipe");
        thread_ = std::thread([this] { run(); });
    }
    ~SmbRelay() {
        stop_ = true;
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        for (auto& c : conns_) closeConn(c);
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    SmbRelay(const SmbRelay&) = delete;
    SmbRelay& operator=(const SmbRelay&) = delete;

    int port() const { return port_; }
    // Requests the client sent, in all and of one command.
    int requests() const { return requests_.load(); }
    int requests(int command) const { return byCommand_[static_cast<std::size_t>(command & 0xFF)].load(); }
    int connections() const { return accepted_.load(); }
    // Round trips the client waited for: requests sent while none of its awaited ones was
    // outstanding on the connection. A request sent without awaiting its answer (multiplex id 0)
    // is not one.
    int waits() const { return waits_.load(); }
    void resetCounts() {
        requests_ = 0;
        waits_ = 0;
        for (auto& c : byCommand_) c = 0;
    }
    // Closes every relayed connection at the next turn of the loop.
    void cutAll() {
        cut_ = true;
        (void)!::write(wake_[1], "x", 1);
    }

private:
    struct Conn {
        int client = -1;
        int server = -1;
        std::vector<std::uint8_t> fromClient;  // a partly received frame
        std::vector<std::uint8_t> fromServer;
        std::set<int> awaited;  // multiplex ids of requests whose answer is still to come
    };

    static void closeConn(Conn& c) {
        if (c.client >= 0) ::close(c.client);
        if (c.server >= 0) ::close(c.server);
        c.client = c.server = -1;
    }

    static bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // Passes whole frames from `buf` on; `request` frames are counted, NEGOTIATE answers edited.
    bool forward(std::vector<std::uint8_t>& buf, int to, bool request, std::set<int>& awaited) {
        std::size_t at = 0;
        while (buf.size() - at >= 4) {
            const std::size_t len = (static_cast<std::size_t>(buf[at + 1] & 1) << 16) | (buf[at + 2] << 8) | buf[at + 3];
            if (buf.size() - at < 4 + len) break;
            std::uint8_t* f = buf.data() + at;
            if (buf[at] == 0 && len >= 32 && std::memcmp(f + 4, "\xFFSMB", 4) == 0) {
                const int command = f[8];
                const int mid = f[4 + 30] | (f[4 + 31] << 8);
                if (request) {
                    ++requests_;
                    ++byCommand_[static_cast<std::size_t>(command)];
                    if (mid != 0) {
                        if (awaited.empty()) ++waits_;
                        awaited.insert(mid);
                    }
                } else {
                    awaited.erase(mid);
                    if (clearNtSmbs_ && command == 0x72 && len >= 53 + 4)
                        f[4 + 52] &= static_cast<std::uint8_t>(~0x10);  // capabilities, low byte
                }
            }
            if (!request && edit_) {
                std::vector<std::uint8_t> copy(f, f + 4 + len);
                edit_(copy);
                if (!sendAll(to, copy.data(), copy.size())) return false;
            } else if (!sendAll(to, f, 4 + len)) {
                return false;
            }
            at += 4 + len;
        }
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    void accept() {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
        ::inet_pton(AF_INET, targetIp_.c_str(), &a.sin_addr);
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(c);
            if (s >= 0) ::close(s);
            return;
        }
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++accepted_;
        conns_.push_back(Conn{c, s, {}, {}, {}});
    }

    void run() {
        std::vector<std::uint8_t> chunk(1 << 16);
        while (!stop_) {
            if (cut_.exchange(false)) {
                for (auto& c : conns_) closeConn(c);
                conns_.clear();
            }
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (auto& c : conns_) {
                fds.push_back({c.client, POLLIN, 0});
                fds.push_back({c.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[0].revents) {
                char d[16];
                (void)!::read(wake_[0], d, sizeof d);
            }
            if (fds[1].revents & POLLIN) accept();
            for (std::size_t i = 0; i < conns_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
                Conn& c = conns_[i];
                for (int side = 0; side < 2; ++side) {
                    if (!(fds[2 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int from = side == 0 ? c.client : c.server;
                    const int to = side == 0 ? c.server : c.client;
                    auto& buf = side == 0 ? c.fromClient : c.fromServer;
                    const ssize_t n = ::recv(from, chunk.data(), chunk.size(), 0);
                    if (n <= 0) {
                        closeConn(c);
                        break;
                    }
                    buf.insert(buf.end(), chunk.begin(), chunk.begin() + n);
                    if (!forward(buf, to, side == 0, c.awaited)) {
                        closeConn(c);
                        break;
                    }
                }
            }
            std::erase_if(conns_, [](const Conn& c) { return c.client < 0; });
        }
    }

    const std::string targetIp_;
    const int targetPort_;
    const bool clearNtSmbs_;
    const Edit edit_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> waits_{0};
    std::atomic<int> accepted_{0};
    std::array<std::atomic<int>, 256> byCommand_{};
    std::vector<Conn> conns_;
    std::thread thread_;
};

}  // namespace smbpeer
