/*
 * Pairs each accepted client with its own connection to the target and copies bytes between the
 * two from run(), on a thread the constructor starts. The test's thread steers through atomics:
 * setMode() and resetAfter() store a wish, which run() picks up on its next pass, at the latest
 * after the 50 ms poll if no piece is in hand. The counters go the other way and may be read while
 * traffic flows. The connection list has no lock, as it belongs to the proxy thread until the
 * destructor has joined it.
 */
#pragma once
// A loopback TCP proxy in front of a real server that injects transfer faults: pass bytes on,
// black-hole them (connections stay open, nothing moves), reset every connection (RST), or
// delay each piece. It counts accepted connections and the SMB1 session setups clients send.
// One thread polls every socket with a bound; the destructor stops it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/PeerEnv.hpp"

namespace smbwraptest {

class FaultProxy {
public:
    enum class Mode { Pass, BlackHole, Reset, Delay };

    FaultProxy(std::string targetIp, int targetPort) : ip_(std::move(targetIp)), port_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
            throw std::runtime_error("proxy: cannot listen");
        // The bind left the port at 0, so the system chose a free one; getsockname reads it back
        // for port(). This happens before the thread starts, so listen_ and listenPort_ need no
        // atomics.
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        listenPort_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FaultProxy() {
        // The join must come before the closing: run() still uses conns_ and listen_ until it sees
        // stop_.
        stop_ = true;
        thread_.join();
        for (auto& c : conns_) closeConn(c, false);
        ::close(listen_);
    }
    // The thread's lambda holds this, and the object owns its descriptors, so a copy would close
    // them twice.
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return listenPort_; }
    void setMode(Mode m, int delayMs = 0) {
        // The delay is stored before the mode, so a thread that sees Delay also sees its delay.
        delayMs_ = delayMs;
        mode_ = m;
    }
    // Resets once as soon as `bytes` more have gone from the server to the client.
    void resetAfter(std::int64_t bytes) { resetAfter_ = bytes; }
    int connections() const { return accepted_.load(); }
    int sessionSetups() const { return setups_.load(); }
    std::int64_t toClient() const { return toClient_.load(); }

private:
    struct Conn {
        int client = -1;
        int server = -1;
    };

    static void closeConn(Conn& c, bool reset) {
        for (int fd : {c.client, c.server}) {
            if (fd < 0) continue;
            if (reset) {
                // Linger on with zero seconds makes close() drop unsent data and send RST instead
                // of an orderly FIN.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            ::close(fd);
        }
        // The -1 makes a second close a no-op and marks the pair for the erase at the end of a
        // pass in run().
        c.client = c.server = -1;
    }

    static bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            // send may take only part of the piece, hence the loop; MSG_NOSIGNAL turns a write to
            // a closed peer into an error instead of a SIGPIPE that would end the test process.
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    void accept() {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        int s = -1;
        try {
            s = bhpeer::connectTcp(ip_, port_);
        } catch (const bhpeer::PeerError&) {
            ::close(c);
            // A client whose target cannot be reached is dropped uncounted, so connections()
            // counts complete pairs.
            return;
        }
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++accepted_;
        conns_.push_back(Conn{c, s});
    }

    // Session setups: the SMB1 header's command byte 0x73 at the start of a piece the client
    // sent (requests go one per send from this client, so piece starts are frame starts often
    // enough to count; the tests compare counts, not exact totals).
    void countSetups(const std::uint8_t* p, std::size_t n) {
        // Tries every offset, so a header behind a 4-byte frame prefix is found at i = 4. Written
        // as i + 5 <= n because n - 5 would wrap for pieces shorter than 5 bytes.
        for (std::size_t i = 0; i + 5 <= n; ++i)
            if (p[i] == 0xFF && p[i + 1] == 'S' && p[i + 2] == 'M' && p[i + 3] == 'B' && p[i + 4] == 0x73) ++setups_;
    }

    void run() {
        std::vector<std::uint8_t> chunk(1 << 16);
        while (!stop_) {
            const Mode m = mode_.load();
            // Reset acts once: the existing pairs are cut, then the mode falls back to Pass and
            // new connections work.
            if (m == Mode::Reset) {
                for (auto& c : conns_) closeConn(c, true);
                conns_.clear();
                mode_ = Mode::Pass;
                continue;
            }
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            // In a black hole the pairs are left out of the poll: their unread data would make it
            // return at once, over and over. The bytes wait in the socket buffers and move on when
            // the mode changes.
            if (m != Mode::BlackHole)
                for (auto& c : conns_) {
                    fds.push_back({c.client, POLLIN, 0});
                    fds.push_back({c.server, POLLIN, 0});
                }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) accept();
            if (m == Mode::BlackHole) continue;
            // Slot 0 is the listener, pair i has slots 1 + 2i (client) and 2 + 2i (server).
            // accept() may just have added a pair that was not polled: with one pair polled there
            // are 3 slots, so i = 1 gives 4 < 3 and the new pair waits for the next pass.
            for (std::size_t i = 0; i < conns_.size() && 2 + 2 * i < fds.size(); ++i) {
                Conn& c = conns_[i];
                for (int side = 0; side < 2 && c.client >= 0; ++side) {
                    if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int from = side == 0 ? c.client : c.server;
                    const int to = side == 0 ? c.server : c.client;
                    const ssize_t n = ::recv(from, chunk.data(), chunk.size(), 0);
                    // An end of stream or an error on either side closes both.
                    if (n <= 0) {
                        closeConn(c, false);
                        break;
                    }
                    if (side == 0) countSetups(chunk.data(), static_cast<std::size_t>(n));
                    // The sleep holds up the single thread, so it slows all connections. 24 MiB in
                    // pieces of at most 64 KiB is at least 384 pieces, so 2 ms each adds 768 ms or
                    // more.
                    if (m == Mode::Delay && delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
                    if (!sendAll(to, chunk.data(), static_cast<std::size_t>(n))) {
                        closeConn(c, false);
                        break;
                    }
                    if (side == 1) {
                        toClient_ += n;
                        // Zero means not armed. With 1000 set and two pieces of 600, the count
                        // goes to 400, then -200; the second piece has already been sent on whole,
                        // and the reset follows on the next pass.
                        if (const std::int64_t r = resetAfter_.load(); r > 0 && (resetAfter_ -= n) <= 0) {
                            resetAfter_ = 0;
                            mode_ = Mode::Reset;
                        }
                    }
                }
            }
            // Erased after the loop, since removing a pair earlier would shift the others away
            // from their poll slots.
            std::erase_if(conns_, [](const Conn& c) { return c.client < 0; });
        }
    }

    const std::string ip_;
    const int port_;
    int listen_ = -1;
    int listenPort_ = 0;
    std::atomic<Mode> mode_{Mode::Pass};
    std::atomic<int> delayMs_{0};
    std::atomic<std::int64_t> resetAfter_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> setups_{0};
    std::atomic<std::int64_t> toClient_{0};
    std::vector<Conn> conns_;
    std::thread thread_;
};

}  // namespace smbwraptest
