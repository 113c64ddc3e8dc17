#pragma once
// One computer a LAN scan found.
#include <optional>
#include <string>

namespace rivorido::netbios {

struct NbtInfo {
    // "" when the answer carried neither a computer nor a domain name.
    std::string computerName;
    // "" when the answer had a computer name but no domain name; none when it had neither.
    std::optional<std::string> domainName;
    // The answering address as a dotted quad.
    std::string ip;
    bool hasSharing = false;   // unique name of type 0x20 (file server service)
    bool isDC = false;         // group 0x1C equal to the domain name
    bool hasIIS = false;       // group "INet~Services" of type 0x1C
    bool hasExchange = false;  // unique 0x6A
    bool hasNotes = false;     // unique 0x2B
    bool hasRAS = false;       // unique 0x06
    bool hasUnknown = false;   // a name without a known service description
    std::optional<std::string> macaddr;  // not filled by the scanner

    // "Computer:<name>, IP:<ip>, domain:<domain>" ("(null)" for an absent domain).
    std::string description() const;
};

}  // namespace rivorido::netbios
