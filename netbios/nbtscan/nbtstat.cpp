#include "netbios/nbtscan/nbtstat.hpp"

#include <algorithm>
#include <stdexcept>

namespace rivorido::netbios::nbtscan {

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isPrintable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}
std::uint32_t be32(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint32_t>(be16(p, at)) << 16 | be16(p, at + 2);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void encodeByte(std::uint8_t b, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>('A' + (b >> 4));
    out[1] = static_cast<std::uint8_t>('A' + (b & 0x0F));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

int NETBIOS_pack_name(std::string_view name, std::uint8_t type, std::span<std::uint8_t, 34> out) {
    std::uint8_t raw[16];
    const std::uint8_t pad = name == "*" ? 0x00 : 0x20;
    for (std::size_t i = 0; i < 15; ++i) raw[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : pad;
    raw[15] = type;
    out[0] = 0x20;
    for (std::size_t i = 0; i < 16; ++i) encodeByte(raw[i], &out[1 + 2 * i]);
    out[33] = 0x00;
    return 33;
}

std::size_t NETBIOS_raw_pack_name(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    if (bytes.size() > 127) throw std::invalid_argument("a raw NetBIOS name has at most 127 bytes");
    const std::size_t start = out.size();
    out.push_back(static_cast<std::uint8_t>(2 * bytes.size()));
    for (std::uint8_t b : bytes) {
        std::uint8_t pair[2];
        encodeByte(b, pair);
        out.insert(out.end(), pair, pair + 2);
    }
    const std::size_t written = out.size() - start;
    out.push_back(0x00);
    return written;
}

int NETBIOS_unpack(std::span<const std::uint8_t> in, std::size_t& pos, std::string& out, std::size_t outSize) {
    out.clear();
    if (pos >= in.size()) return UNPACK_PAST_END;
    const std::size_t length = in[pos];
    if (in.size() - pos < length + 2) return UNPACK_PAST_END;  // length byte, letters, closing byte
    const std::size_t start = pos + 1;
    pos += length + 2;
    if (length % 2 != 0) return UNPACK_ODD_LENGTH;
    if (outSize < length / 2 + 1) return UNPACK_NO_ROOM;
    std::string decoded;
    decoded.reserve(length / 2);
    for (std::size_t i = 0; i < length; i += 2) {
        const std::uint8_t c1 = in[start + i], c2 = in[start + i + 1];
        if (c1 < 'A' || c1 > 'P' || c2 < 'A' || c2 > 'P') return UNPACK_BAD_CHARACTER;
        decoded.push_back(static_cast<char>((c1 - 'A') << 4 | (c2 - 'A')));
    }
    out = decoded.substr(0, decoded.find('\0'));
    return static_cast<int>(length / 2);
}

std::array<std::uint8_t, QUERY_SIZE> makeNodeStatusQuery(std::uint16_t transactionId) {
    std::array<std::uint8_t, QUERY_SIZE> q{};
    put16(&q[0], transactionId);
    put16(&q[2], 0x0000);
    put16(&q[4], 1);  // one question, no other records
    NETBIOS_pack_name("*", 0x00, std::span<std::uint8_t, 34>(&q[12], 34));
    put16(&q[46], 0x0021);  // NBSTAT
    put16(&q[48], 0x0001);  // IN
    return q;
}

NodeStats byteswap_nodestats(std::span<const std::uint8_t, NODE_STATS_SIZE> w) {
    NodeStats s;
    for (std::size_t i = 0; i < 6; ++i) s.unitId[i] = w[i];
    s.jumpers = w[6];
    s.testResult = w[7];
    s.versionNumber = be16(w, 8);
    s.periodOfStatistics = be16(w, 10);
    s.numberOfCrcs = be16(w, 12);
    s.numberAlignmentErrors = be16(w, 14);
    s.numberOfCollisions = be16(w, 16);
    s.numberSendAborts = be16(w, 18);
    s.numberGoodSends = be32(w, 20);
    s.numberGoodReceives = be32(w, 24);
    s.numberRetransmits = be16(w, 28);
    s.numberNoResourceConditions = be16(w, 30);
    s.numberFreeCommandBlocks = be16(w, 32);
    s.totalNumberCommandBlocks = be16(w, 34);
    s.maxTotalNumberCommandBlocks = be16(w, 36);
    s.numberPendingSessions = be16(w, 38);
    s.maxNumberPendingSessions = be16(w, 40);
    s.maxTotalSessionsPossible = be16(w, 42);
    s.sessionDataPacketSize = be16(w, 44);
    return s;
}

bool parse_nbtstat(std::span<const std::uint8_t> packet, NbtStatRecord& rec, const ParseTrace& trace) {
    rec = NbtStatRecord{};
    const std::size_t size = packet.size();
    if (size < 12) return false;
    rec.transactionId = be16(packet, 0);

    // The resource record name: "*" in every answer seen; a bad one is reported and skipped.
    std::size_t pos = 12;
    std::string rrName;
    if (NETBIOS_unpack(packet, pos, rrName, 33) == UNPACK_PAST_END) return false;
    if (size - pos < 10) return false;  // type, class, TTL, data length
    const std::uint16_t type = be16(packet, pos);
    const std::uint16_t cls = be16(packet, pos + 2);
    const std::uint16_t rdlength = be16(packet, pos + 8);
    pos += 10;
    if (trace.verbose > 1 && trace.out != nullptr) {
        std::fprintf(trace.out, " QUESTION SECTION:\n");
        std::fprintf(trace.out, "   name  = \"%s\"\n", rrName.c_str());
        std::fprintf(trace.out, "   type  = %s\n", printable_NETBIOS_question_type(type).c_str());
        std::fprintf(trace.out, "   class = %s\n", printable_NETBIOS_question_class(cls).c_str());
    }
    const std::size_t remaining = size - pos;
    if (remaining < rdlength) {
        if (trace.out != nullptr)
            std::fprintf(trace.out, " ERROR: rdlength = %d, remaining bytes = %d\n", static_cast<int>(rdlength),
                         static_cast<int>(remaining));
        return false;
    }
    if (remaining < 1) return false;

    const std::size_t announced = packet[pos++];
    if (trace.verbose > 1 && trace.out != nullptr)
        std::fprintf(trace.out, " NODE COUNT = %d\n", static_cast<int>(announced));
    rec.truncated = announced > MAX_NAMES;
    const std::size_t wanted = std::min(announced, MAX_NAMES);
    for (std::size_t i = 0; i < wanted; ++i) {
        const std::size_t at = pos + i * NAME_ENTRY_SIZE;
        if (size - at < NAME_ENTRY_SIZE) break;  // the rest lies outside the datagram
        NameEntry e;
        const auto* text = reinterpret_cast<const char*>(&packet[at]);
        std::string_view raw(text, 15);
        e.name = stripA(raw.substr(0, raw.find('\0')));
        e.type = packet[at + 15];
        e.flags = be16(packet, at + 16);
        rec.names.push_back(std::move(e));
    }

    // Statistics follow every announced name, also those beyond MAX_NAMES.
    const std::size_t statsAt = pos + announced * NAME_ENTRY_SIZE;
    if (statsAt <= size && size - statsAt >= NODE_STATS_SIZE) {
        rec.statistics = byteswap_nodestats(packet.subspan(statsAt).first<NODE_STATS_SIZE>());
        rec.hasStatistics = true;
        const auto& m = rec.statistics.unitId;
        char mac[20];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        rec.mac = mac;
    }
    process_response(rec);
    return true;
}

void process_response(NbtStatRecord& rec) {
    rec.undescribed = 0;
    bool haveDomain = false, haveComputer = false;
    for (NameEntry& e : rec.names) {
        e.description = NETBIOS_name(e);
        if (!e.description) ++rec.undescribed;
        const bool unique = !e.isGroup();
        if (!unique && e.type == 0x00 && !haveDomain) {
            rec.domain = e.name;
            haveDomain = true;
        }
        if (unique && !haveComputer) {
            const bool computerType = (e.type == 0x00 && !startsWith(e.name, "IS~")) || e.type == 0x01 ||
                                      e.type == 0x06 || e.type == 0x1F || e.type == 0x20 || e.type == 0x2B;
            if (computerType) {
                rec.computer = e.name;
                haveComputer = true;
            }
        }
        if (unique) {
            if (e.type == 0x20) rec.sharing = true;
            if (e.type == 0x06) rec.ras = true;
            if (e.type == 0x6A) rec.exchange = true;
            if (e.type == 0x2B) rec.notes = true;
            if (e.type == 0x03 && e.name != rec.computer) rec.user = e.name;
        } else if (e.type == 0x1C) {
            if (e.name == "INet~Services")
                rec.iis = true;
            else if (haveDomain && e.name == rec.domain)
                rec.dc = true;
        }
    }
    rec.domain = NETBIOS_fixname(rec.domain);
    rec.computer = NETBIOS_fixname(rec.computer);
}

std::optional<std::string_view> NETBIOS_name(const NameEntry& e) {
    const unsigned key = e.type + (e.isGroup() ? 0x100u : 0u);
    switch (key) {
        case 0x00: return startsWith(e.name, "IS~") ? "IIS" : "Workstation Service";
        case 0x01: return "Messenger Service<1>";
        case 0x03: return "Messenger Service<3>";
        case 0x06: return "RAS Server Service";
        case 0x1B: return "Domain Master Browser";
        case 0x1D:
        case 0x101: return "Master Browser";
        case 0x1F: return "NetDDE Service";
        case 0x20: return "File Server Service";
        case 0x21: return "RAS Client Service";
        case 0x22: return "MS Exchange Interchange";
        case 0x23: return "MS Exchange Store";
        case 0x24: return "MS Exchange Directory";
        case 0x30: return "Modem Sharing Server Service";
        case 0x31: return "Modem Sharing Client Service";
        case 0x42:
            if (startsWith(e.name, "MLI")) return "Dr. Solomon AV Management";
            return std::nullopt;
        case 0x43: return "SMS Clients Remote Control";
        case 0x44: return "SMS Admin Remote Control Tool";
        case 0x45: return "SMS Clients Remote Chat";
        case 0x46: return "SMS Clients Remote Transfer";
        case 0x52: return "DEC Pathworks TCP svc";
        case 0x6A: return "MS Exchange IMC";
        case 0x87: return "MS Exchange MTA";
        case 0xBE: return "Network Monitor Agent";
        case 0xBF: return "Network Monitor Application";
        case 0x100: return "Domain Name";
        case 0x11C: return e.name == "INet~Services" ? "IIS" : "Domain Controller";
        case 0x11E: return "Browser Service Elections";
        case 0x142:
            if (e.name == "MLI_GROUP_BRAD") return "Dr. Solomon AV Management";
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::string stripA(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

std::string NETBIOS_fixname(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (!isPrintable(static_cast<unsigned char>(c))) c = '.';
    return stripA(s);
}

std::string printable_NETBIOS_question_type(std::uint16_t type) {
    if (type == 0x20) return "NB";
    if (type == 0x21) return "NBSTAT";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", type);
    return buf;
}

std::string printable_NETBIOS_question_class(std::uint16_t cls) {
    if (cls == 1) return "IN";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", cls);
    return buf;
}

}  // namespace rivorido::netbios::nbtscan
