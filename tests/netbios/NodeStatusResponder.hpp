#pragma once
// Scripted NetBIOS nodes for scan tests: each answers node-status queries on 127.0.0.x:137
// with a name table of its own. Only for use inside a private network namespace (see
// PrivateNetwork.hpp): the sockets bind to loopback addresses and answer only the sender of
// a query. The serving thread is bounded by a stop flag and a poll time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bhtest::nbt {

struct NodeName {
    std::string name;
    std::uint8_t type = 0;
    bool group = false;
};

struct Node {
    std::string address;             // 127.0.0.x the node listens on
    std::vector<NodeName> names;
    std::string replyFrom;           // answer from this address instead (a spoofer); "" = own
    int transactionIdDelta = 0;      // added to the query's id in the answer
    int answers = 1;                 // datagrams per query
    std::vector<std::uint8_t> mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
};

// The RFC 1002 node status response for `node`, answering transaction id `id`.
inline std::vector<std::uint8_t> nodeStatusAnswer(const Node& node, std::uint16_t id) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x84, 0x00,
                                     0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 'C', 'K'};
    out.insert(out.end(), 30, 'A');
    out.push_back(0x00);
    const std::vector<std::uint8_t> rest = {0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0};
    out.insert(out.end(), rest.begin(), rest.end());
    std::vector<std::uint8_t> rdata = {static_cast<std::uint8_t>(node.names.size())};
    for (const auto& n : node.names) {
        std::string padded = n.name;
        padded.resize(15, ' ');
        rdata.insert(rdata.end(), padded.begin(), padded.end());
        rdata.push_back(n.type);
        rdata.push_back(static_cast<std::uint8_t>((n.group ? 0x80 : 0x00) | 0x04));
        rdata.push_back(0x00);
    }
    rdata.insert(rdata.end(), node.mac.begin(), node.mac.end());
    rdata.insert(rdata.end(), 40, 0);  // the rest of the statistics
    out.push_back(static_cast<std::uint8_t>(rdata.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
    return out;
}

class Responders {
public:
    explicit Responders(std::vector<Node> nodes) : nodes_(std::move(nodes)) {
        for (const auto& n : nodes_) {
            listen_.push_back(bound(n.address, 137));
            reply_.push_back(n.replyFrom.empty() ? -1 : bound(n.replyFrom, 0));
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~Responders() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : listen_)
            if (fd >= 0) ::close(fd);
        for (int fd : reply_)
            if (fd >= 0) ::close(fd);
    }
    Responders(const Responders&) = delete;
    Responders& operator=(const Responders&) = delete;

    bool ready() const {
        for (int fd : listen_)
            if (fd < 0) return false;
        for (std::size_t i = 0; i < reply_.size(); ++i)
            if (!nodes_[i].replyFrom.empty() && reply_[i] < 0) return false;
        return true;
    }
    int queries() const { return queries_.load(); }

private:
    static int bound(const std::string& address, std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void serve() {
        std::vector<pollfd> fds;
        for (int fd : listen_) fds.push_back({fd, POLLIN, 0});
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                std::uint8_t buf[1024];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const long n = ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 2) continue;
                ++queries_;
                const auto id = static_cast<std::uint16_t>(((buf[0] << 8) | buf[1]) + nodes_[i].transactionIdDelta);
                const auto answer = nodeStatusAnswer(nodes_[i], id);
                const int out = reply_[i] >= 0 ? reply_[i] : fds[i].fd;
                for (int k = 0; k < nodes_[i].answers; ++k)
                    ::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
            }
        }
    }

    std::vector<Node> nodes_;
    std::vector<int> listen_, reply_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

}  // namespace bhtest::nbt
