#pragma once
// The node-status scan loop: one UDP socket, queries sent to each target while answers are
// read, until every target answered or no answer came for timeout_secs. It runs on the
// caller's thread and keeps no state outside its TargetList and its own locals.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "netbios/nbtscan/nbtstat.hpp"
#include "netbios/nbtscan/targets.hpp"

namespace rivorido::netbios::nbtscan {

struct ScanSettings {
    int timeout_secs = 2;       // quiet seconds (after the last query) that end the scan
    int write_sleep_msecs = 3;  // pause after each query; none when 0 or less
    std::uint16_t bind_port = 0;    // local UDP port, 0 for any
    std::uint16_t port = NBT_PORT;  // where the queries go
    // Accept only answers that carry a transaction id this scan sent to their sender.
    // Without it any first answer from an address is accepted, also from outside the list.
    bool onlyQueriedAnswers = false;
    // The socket's send buffer to ask for (the system caps it); 0 keeps the system's default.
    // Queries to absent hosts of the link stay charged to it until resolution fails.
    int send_buffer_bytes = 1 << 20;
    ParseTrace trace;
};

enum class ScanEnd {
    Completed,      // every query sent and as many datagrams received
    TimedOut,       // timeout_secs passed without a datagram
    PollFailed,     // waiting on the socket failed
    NoSocket,       // the socket could not be made
    InvalidTarget,  // scanNodes only: the target text did not parse
};

struct ScanResult {
    ScanEnd end = ScanEnd::Completed;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;  // datagrams, duplicates and unparsable ones included
};

// What the loop reports. Errors are passed as errno values.
class ScanHandler {
public:
    virtual ~ScanHandler() = default;
    virtual void socketFailed(int) {}
    virtual void bindFailed(int) {}
    virtual void bound(const sockaddr_in&) {}
    virtual void sending(std::uint32_t) {}
    virtual void received(std::span<const std::uint8_t>, const sockaddr_in&) {}
    virtual void receiveFailed(int) {}
    virtual void unparsable(const sockaddr_in&) {}
    // A parsed answer: the first from its address (and, with onlyQueriedAnswers, one that
    // answers a query of this scan).
    virtual void answered(const NbtStatRecord& rec) = 0;
    // A parsed answer that was not accepted (a repeat, or not an answer to this scan).
    virtual void ignored(const NbtStatRecord&) {}
    virtual void timedOut() {}
    virtual void pollFailed(int) {}
};

ScanResult runScan(TargetList& targets, const ScanSettings& settings, ScanHandler& handler);

// The LAN scanner's scan of one target text. Failures go to the system log ("ERROR: invalid
// target specification: %s", "ERROR: cannot create socket [%s]", "ERROR: cannot bind to local
// socket [%s]", "ERROR [%s]", "ERROR: no parse for %s -- %s"). Only answers to this scan's
// own queries reach onAnswer, in the order they came (onlyQueriedAnswers is forced on).
ScanResult scanNodes(std::string_view target, ScanSettings settings,
                     const std::function<void(const NbtStatRecord&)>& onAnswer,
                     const Resolver& resolve = lookup_hostname);

// One datagram to address:port (host order); the result of sendto.
long sendpacket_direct(int socket, std::span<const std::uint8_t> packet, std::uint32_t address, std::uint16_t port);
// One datagram into buffer with its sender; the result of recvfrom.
long recvpacket_direct(int socket, std::span<std::uint8_t> buffer, sockaddr_in& from);
void sleep_msecs(int ms);
std::string unix_errorstr(int error);

}  // namespace rivorido::netbios::nbtscan
