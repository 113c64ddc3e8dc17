#pragma once
// A server challenge and the domain controller that gave it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rivorido {

class NtlmChallenge final {
public:
    // dc is the controller's address (a UniAddress); any address type with a toString text
    // form is taken, and its text is kept for toString.
    template <typename Address>
    NtlmChallenge(std::vector<std::uint8_t> challenge, std::shared_ptr<const Address> dc)
        : challenge(std::move(challenge)), dc(dc), dcText(dc ? dc->toString() : std::string("null")) {}

    // "NtlmChallenge[challenge=0x<upper-case hex>,dc=<address>]".
    std::string toString() const;

    std::vector<std::uint8_t> challenge;
    std::shared_ptr<const void> dc;

private:
    std::string dcText;
};

}  // namespace rivorido
