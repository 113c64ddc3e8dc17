#pragma once
// The NetBIOS node-status (NBSTAT, RFC 1002) query a scan sends and the decoding and
// classification of the answers. Every decoder reads only inside the datagram it is given.
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rivorido::netbios::nbtscan {

inline constexpr std::uint16_t NBT_PORT = 137;
inline constexpr std::uint16_t FIRST_TRANSACTION_ID = 1000;
inline constexpr std::size_t QUERY_SIZE = 50;
inline constexpr std::size_t RECEIVE_BUFFER_SIZE = 1036;
inline constexpr std::size_t MAX_NAMES = 100;
inline constexpr std::size_t NAME_ENTRY_SIZE = 18;
inline constexpr std::size_t NODE_STATS_SIZE = 46;

// First-level encoding of one name into out: 0x20, 32 letters, 0x00. "*" is followed by zero
// bytes; any other text is padded with blanks to 15 characters (longer ones are cut) and gets
// the type byte. Returns 33, the bytes before the closing zero.
int NETBIOS_pack_name(std::string_view name, std::uint8_t type, std::span<std::uint8_t, 34> out);
// Encodes raw bytes (at most 127): the length byte 2 * n, the letters, a zero byte, appended
// to out. Returns the bytes written before the zero byte.
std::size_t NETBIOS_raw_pack_name(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

// Results of NETBIOS_unpack besides the decoded length.
inline constexpr int UNPACK_ODD_LENGTH = -1;
inline constexpr int UNPACK_NO_ROOM = -2;
inline constexpr int UNPACK_BAD_CHARACTER = -3;
inline constexpr int UNPACK_PAST_END = -4;

// Decodes the encoded name at pos: length byte L, L letters, the closing byte. outSize counts
// room for a terminating zero as a C buffer would, so L / 2 + 1 is needed. On success out
// holds the decoded text up to its first zero byte and the result is L / 2. A name that runs
// past the datagram gives UNPACK_PAST_END and consumes nothing; the other errors consume the
// whole name, so a caller can read on behind it.
int NETBIOS_unpack(std::span<const std::uint8_t> in, std::size_t& pos, std::string& out, std::size_t outSize);

// The 50-byte query: the transaction id, flags 0, one question for "*" of type NBSTAT, class IN.
std::array<std::uint8_t, QUERY_SIZE> makeNodeStatusQuery(std::uint16_t transactionId);

// The statistics block of a node status response, counters in host byte order.
struct NodeStats {
    std::array<std::uint8_t, 6> unitId{};  // the adapter (MAC) address
    std::uint8_t jumpers = 0;
    std::uint8_t testResult = 0;
    std::uint16_t versionNumber = 0;
    std::uint16_t periodOfStatistics = 0;
    std::uint16_t numberOfCrcs = 0;
    std::uint16_t numberAlignmentErrors = 0;
    std::uint16_t numberOfCollisions = 0;
    std::uint16_t numberSendAborts = 0;
    std::uint32_t numberGoodSends = 0;
    std::uint32_t numberGoodReceives = 0;
    std::uint16_t numberRetransmits = 0;
    std::uint16_t numberNoResourceConditions = 0;
    std::uint16_t numberFreeCommandBlocks = 0;
    std::uint16_t totalNumberCommandBlocks = 0;
    std::uint16_t maxTotalNumberCommandBlocks = 0;
    std::uint16_t numberPendingSessions = 0;
    std::uint16_t maxNumberPendingSessions = 0;
    std::uint16_t maxTotalSessionsPossible = 0;
    std::uint16_t sessionDataPacketSize = 0;
};

// Decodes the 46 wire bytes (big-endian counters) into host order.
NodeStats byteswap_nodestats(std::span<const std::uint8_t, NODE_STATS_SIZE> wire);

struct NameEntry {
    std::string name;  // at most 15 bytes, cut at a zero byte, trailing white space removed
    std::uint8_t type = 0;
    std::uint16_t flags = 0;  // bit 15: group name
    std::optional<std::string_view> description;

    bool isGroup() const { return (flags & 0x8000) != 0; }
};

// What one answer says.
struct NbtStatRecord {
    sockaddr_in sender{};            // the answering address, filled by the scan loop
    std::uint16_t transactionId = 0;  // from the answer's header
    // Set by the scan loop: this scan sent a query with that transaction id to the sender.
    bool answersQuery = false;

    std::string domain;    // first group name of type 0x00
    std::string computer;  // computer name (see process_response)
    std::string mac;       // "%02x:%02x:..." of the unit id, empty without statistics
    std::string user;      // logged-on user

    bool sharing = false;
    bool iis = false;
    bool exchange = false;
    bool notes = false;
    bool ras = false;
    bool dc = false;
    int undescribed = 0;  // names without a service description

    bool hasStatistics = false;
    NodeStats statistics;
    std::vector<NameEntry> names;  // at most MAX_NAMES
    bool truncated = false;        // the answer announced more than MAX_NAMES names

    std::uint32_t senderAddress() const { return ntohl(sender.sin_addr.s_addr); }
};

// Where parse_nbtstat reports. Above 1, verbose prints the question and the node count.
struct ParseTrace {
    int verbose = 0;
    std::FILE* out = stdout;
};

// Decodes a node status response into rec (reset first; its sender stays unset). False when
// the answer is unparsable: shorter than a header, a record name or its fields running past
// the datagram, a data length above the bytes left (reported on trace.out), no name count.
bool parse_nbtstat(std::span<const std::uint8_t> packet, NbtStatRecord& rec, const ParseTrace& trace = {});

// Describes each name and derives domain, computer, user and the service flags.
void process_response(NbtStatRecord& rec);

// The service a name stands for, or none.
std::optional<std::string_view> NETBIOS_name(const NameEntry& entry);

// Non-printable characters become "." and trailing white space goes.
std::string NETBIOS_fixname(std::string_view text);
// Trailing white space removed (all white space gives "").
std::string stripA(std::string_view text);

std::string printable_NETBIOS_question_type(std::uint16_t type);
std::string printable_NETBIOS_question_class(std::uint16_t cls);

}  // namespace rivorido::netbios::nbtscan
