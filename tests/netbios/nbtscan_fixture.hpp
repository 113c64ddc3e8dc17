#pragma once
// Test peers for the node-status scanner: node status answers built by hand, a private
// network namespace for the test process, and responders bound each to its own 127.0.0.x
// address on port 137. Nothing here sends anywhere but to the loopback of that namespace,
// and every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nbttest {

using Bytes = std::vector<std::uint8_t>;

struct ReplyName {
    std::string name;  // raw bytes, padded with blanks to 15
    std::uint8_t type = 0;
    bool group = false;
};

struct ReplyShape {
    std::array<std::uint8_t, 6> mac{};
    std::optional<int> announced;  // the name count byte, else names.size()
    std::optional<int> rdlength;   // else what the record really holds
    bool withStats = true;
    std::uint32_t goodSends = 0;  // one counter to see the byte order
};

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// A node status response (RFC 1002 4.2.18) written independently of the code under test.
inline Bytes nodeStatusReply(std::uint16_t txid, const std::vector<ReplyName>& names, const ReplyShape& shape = {}) {
    Bytes b;
    put16(b, txid);
    put16(b, 0x8400);  // response, AA
    put16(b, 0);
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    b.push_back(0x20);
    const std::uint8_t star[16] = {'*'};
    for (std::uint8_t c : star) {
        b.push_back(static_cast<std::uint8_t>('A' + (c >> 4)));
        b.push_back(static_cast<std::uint8_t>('A' + (c & 15)));
    }
    b.push_back(0);
    put16(b, 0x21);
    put16(b, 0x01);
    put16(b, 0);
    put16(b, 0);  // TTL
    Bytes rdata;
    rdata.push_back(static_cast<std::uint8_t>(shape.announced.value_or(static_cast<int>(names.size()))));
    for (const ReplyName& n : names) {
        std::string padded = n.name.substr(0, 15);
        padded.resize(15, ' ');
        rdata.insert(rdata.end(), padded.begin(), padded.end());
        rdata.push_back(n.type);
        put16(rdata, n.group ? 0x8400 : 0x0400);  // group bit, active
    }
    if (shape.withStats) {
        rdata.insert(rdata.end(), shape.mac.begin(), shape.mac.end());
        Bytes rest(40, 0);
        rest[14] = static_cast<std::uint8_t>(shape.goodSends >> 24);  // NUMBER_GOOD_SENDS at offset 20
        rest[15] = static_cast<std::uint8_t>(shape.goodSends >> 16);
        rest[16] = static_cast<std::uint8_t>(shape.goodSends >> 8);
        rest[17] = static_cast<std::uint8_t>(shape.goodSends);
        rdata.insert(rdata.end(), rest.begin(), rest.end());
    }
    put16(b, static_cast<unsigned>(shape.rdlength.value_or(static_cast<int>(rdata.size()))));
    b.insert(b.end(), rdata.begin(), rdata.end());
    return b;
}

inline std::uint32_t ip(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

inline ino_t netnsInode() {
    struct stat st {};
    if (::stat("/proc/thread-self/ns/net", &st) != 0) return 0;
    return st.st_ino;
}

inline bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Moves the calling thread into a new network namespace with only a loopback that is up.
// Threads it starts afterwards live there too. Returns "" or why it could not.
inline std::string enterPrivateNetwork() {
    const ino_t before = netnsInode();
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user namespace";
    }
    if (before == 0 || netnsInode() == before) return "still in the original network namespace";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP), ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) ::close(fd);
    return up ? "" : "cannot bring the loopback up";
}

// A UDP socket bound to address:port, or -1.
inline int boundUdp(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

enum class Answer {
    Normal,          // one answer with the query's transaction id
    Twice,           // the same answer twice
    WrongThenRight,  // first an answer with another transaction id, then the right one
    FromOther,       // the answer comes from otherAddress instead
    Silent,          // no answer at all
    Raw,             // `raw` as it is
};

struct Script {
    std::vector<ReplyName> names;
    ReplyShape shape;
    Answer answer = Answer::Normal;
    const char* otherAddress = "127.0.0.99";
    Bytes raw;
};

struct Query {
    std::uint16_t txid = 0;
    std::uint16_t fromPort = 0;
    std::size_t size = 0;
};

// Answers node status queries on address:137 from a thread of its own until destroyed.
class Responder {
public:
    Responder(const char* address, Script script) : address_(address), script_(std::move(script)) {
        fd_ = boundUdp(address, 137);
        if (script_.answer == Answer::FromOther) other_ = boundUdp(script_.otherAddress, 137);
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~Responder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        if (other_ >= 0) ::close(other_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool ok() const { return fd_ >= 0 && (script_.answer != Answer::FromOther || other_ >= 0); }
    std::vector<Query> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    // The number of queries seen, once it reaches n or the wait is over; for queries that
    // get no answer, whose arrival nothing else orders.
    std::size_t waitForQueries(std::size_t n, int waitMs = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (queries().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return queries().size();
    }

private:
    void run() {
        constexpr int kMaxAnswers = 1000;
        int answers = 0;
        while (!stop_ && answers < kMaxAnswers) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            std::uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 2) continue;
            const auto txid = static_cast<std::uint16_t>(buf[0] << 8 | buf[1]);
            {
                std::lock_guard lock(mutex_);
                queries_.push_back({txid, ntohs(from.sin_port), static_cast<std::size_t>(n)});
            }
            const Bytes reply = nodeStatusReply(txid, script_.names, script_.shape);
            const auto send = [&](int fd, const Bytes& b) {
                ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
                ++answers;
            };
            switch (script_.answer) {
                case Answer::Normal: send(fd_, reply); break;
                case Answer::Twice:
                    send(fd_, reply);
                    send(fd_, reply);
                    break;
                case Answer::WrongThenRight:
                    send(fd_, nodeStatusReply(static_cast<std::uint16_t>(txid + 500), script_.names, script_.shape));
                    send(fd_, reply);
                    break;
                case Answer::FromOther: send(other_, reply); break;
                case Answer::Silent: break;
                case Answer::Raw: send(fd_, script_.raw); break;
            }
        }
    }

    std::string address_;
    Script script_;
    int fd_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Query> queries_;
};

// Collects what a FILE* receives.
class MemFile {
public:
    MemFile() : f_(::open_memstream(&buf_, &size_)) {}
    ~MemFile() {
        if (f_ != nullptr) std::fclose(f_);
        std::free(buf_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    std::FILE* get() const { return f_; }
    std::string text() {
        std::fflush(f_);
        return std::string(buf_ != nullptr ? buf_ : "", size_);
    }

private:
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* f_;
};

// Host names in tests are only ever these; nothing reaches a real resolver.
inline bool literalOnly(const std::string& text, std::uint32_t& address) {
    in_addr a{};
    // inet_pton is strict (four decimal parts), unlike the resolver's legacy forms.
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}

}  // namespace nbttest
