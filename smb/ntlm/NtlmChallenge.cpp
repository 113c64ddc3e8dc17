#include "smb/ntlm/NtlmChallenge.hpp"

#include "net/Hexdump.hpp"

namespace rivorido {

std::string NtlmChallenge::toString() const {
    return "NtlmChallenge[challenge=0x" +
           util::Hexdump::toHexString(challenge, 0, static_cast<int>(challenge.size()) * 2) + ",dc=" + dcText + "]";
}

}  // namespace rivorido
