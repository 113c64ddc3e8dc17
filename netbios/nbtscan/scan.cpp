#include "netbios/nbtscan/scan.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "platform/log/Log.hpp"

namespace rivorido::netbios::nbtscan {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

std::uint64_t queryKey(std::uint16_t transactionId, std::uint32_t address) {
    return std::uint64_t{transactionId} << 32 | address;
}

int pollMillis(int seconds) {
    constexpr int kMaxSeconds = 2147483;  // keeps the product in an int
    return std::clamp(seconds, 0, kMaxSeconds) * 1000;
}

// Queries to absent hosts of the local link wait in the system (charged to the socket)
// until address resolution fails, a few seconds later, so a large scan can find the socket
// not writable for a while. That is not the quiet time that ends a scan; sending goes on
// once the system lets go of them, within this limit.
constexpr std::chrono::milliseconds kSendStallLimit{10000};
constexpr int kMinSendWaitMs = 100;

void logLine(const std::string& line) { platform::log::system(line); }

class LogHandler : public ScanHandler {
public:
    LogHandler(const std::string& errbuf, const std::function<void(const NbtStatRecord&)>& onAnswer)
        : errbuf_(errbuf), onAnswer_(onAnswer) {}

    void socketFailed(int e) override { logLine("ERROR: cannot create socket [" + unix_errorstr(e) + "]"); }
    void bindFailed(int e) override { logLine("ERROR: cannot bind to local socket [" + unix_errorstr(e) + "]"); }
    void pollFailed(int e) override { logLine("ERROR [" + unix_errorstr(e) + "]"); }
    void unparsable(const sockaddr_in& from) override {
        logLine("ERROR: no parse for " + dottedQuad(ntohl(from.sin_addr.s_addr)) + " -- " + errbuf_);
    }
    void answered(const NbtStatRecord& rec) override {
        if (onAnswer_) onAnswer_(rec);
    }

private:
    const std::string& errbuf_;
    const std::function<void(const NbtStatRecord&)>& onAnswer_;
};

}  // namespace

long sendpacket_direct(int socket, std::span<const std::uint8_t> packet, std::uint32_t address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return ::sendto(socket, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
}

long recvpacket_direct(int socket, std::span<std::uint8_t> buffer, sockaddr_in& from) {
    socklen_t len = sizeof from;
    from = sockaddr_in{};
    return ::recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
}

void sleep_msecs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string unix_errorstr(int error) {
    char buf[256];
    return ::strerror_r(error, buf, sizeof buf);  // the GNU form returns the text
}

ScanResult runScan(TargetList& targets, const ScanSettings& s, ScanHandler& h) {
    ScanResult result;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        h.socketFailed(errno);
        result.end = ScanEnd::NoSocket;
        return result;
    }
    FdCloser closer{fd};
    if (s.send_buffer_bytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &s.send_buffer_bytes, sizeof s.send_buffer_bytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(s.bind_port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        h.bindFailed(errno);  // the system picks a port at the first send instead
    else
        h.bound(local);

    const int waitMs = pollMillis(s.timeout_secs);
    std::int64_t pending = 0;  // queries sent minus datagrams received
    std::uint16_t transactionId = FIRST_TRANSACTION_ID;
    bool haveTarget = false;
    std::uint32_t target = 0;
    std::unordered_set<std::uint64_t> asked;  // transaction id and address of every query sent
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> buffer{};
    bool stalled = false;
    std::chrono::steady_clock::time_point stallSince;

    for (;;) {
        if (!haveTarget) {
            haveTarget = targets.next_target(target);
            if (!haveTarget && pending <= 0) {
                result.end = ScanEnd::Completed;
                break;
            }
        }
        pollfd p{fd, static_cast<short>(POLLIN | (haveTarget ? POLLOUT : 0)), 0};
        const int pollWait = haveTarget ? std::max(waitMs, kMinSendWaitMs) : waitMs;
        const int ready = ::poll(&p, 1, pollWait);
        if (ready == 0) {
            if (haveTarget) {
                const auto now = std::chrono::steady_clock::now();
                if (!stalled) {
                    stalled = true;
                    stallSince = now - std::chrono::milliseconds(pollWait);
                }
                if (now - stallSince < std::max<std::chrono::milliseconds>(kSendStallLimit,
                                                                           std::chrono::milliseconds(waitMs)))
                    continue;
            }
            h.timedOut();
            result.end = ScanEnd::TimedOut;
            break;
        }
        if (ready < 0) {
            h.pollFailed(errno);
            result.end = ScanEnd::PollFailed;
            break;
        }
        // An error pending on the socket is collected by the receive, so it cannot spin the loop.
        if ((p.revents & (POLLIN | POLLERR)) != 0) {
            sockaddr_in from{};
            const long got = recvpacket_direct(fd, buffer, from);
            if (got < 0) {
                h.receiveFailed(errno);
                continue;
            }
            ++result.received;
            --pending;
            const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(got));
            h.received(datagram, from);
            NbtStatRecord rec;
            if (!parse_nbtstat(datagram, rec, s.trace)) {
                h.unparsable(from);
            } else {
                rec.sender = from;
                const std::uint32_t address = ntohl(from.sin_addr.s_addr);
                rec.answersQuery = asked.count(queryKey(rec.transactionId, address)) != 0;
                if ((!s.onlyQueriedAnswers || rec.answersQuery) && targets.target_responded(address))
                    h.answered(rec);
                else
                    h.ignored(rec);
            }
        }
        if (haveTarget && (p.revents & POLLOUT) != 0) {
            h.sending(target);
            sendpacket_direct(fd, makeNodeStatusQuery(transactionId), target, s.port);
            asked.insert(queryKey(transactionId, target));
            ++result.sent;
            stalled = false;
            sleep_msecs(s.write_sleep_msecs);
            ++pending;
            ++transactionId;
            haveTarget = false;
        }
    }
    return result;
}

ScanResult scanNodes(std::string_view target, ScanSettings settings,
                     const std::function<void(const NbtStatRecord&)>& onAnswer, const Resolver& resolve) {
    TargetList targets(resolve);
    targets.target_init();
    std::string errbuf;
    if (!targets.parse_target_range(target, errbuf)) {
        logLine("ERROR: invalid target specification: " + errbuf);
        ScanResult r;
        r.end = ScanEnd::InvalidTarget;
        return r;
    }
    settings.onlyQueriedAnswers = true;
    LogHandler handler(errbuf, onAnswer);
    return runScan(targets, settings, handler);
}

}  // namespace rivorido::netbios::nbtscan
