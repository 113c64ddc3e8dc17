#pragma once
// NTLMSSP CHALLENGE message: parsed by the client (built only for completeness). Parsing reads
// only inside the given bytes: a field or security buffer that reaches past the end is a
// cls::io::IOException, never a read outside.
#include <optional>
#include <string>

#include "smb/ntlm/NtlmMessage.hpp"

namespace rivorido::ntlm {

class Type1Message;

class Type2Message final : public NtlmMessage {
public:
    static std::int32_t DEFAULT_FLAGS() { return defaultFlags(); }
    static const std::optional<std::string>& DEFAULT_DOMAIN() { return defaultDomain(); }
    // AV pairs: type 2 with the UTF-16LE default domain (when there is one), type 1 with the
    // UTF-16LE local host name (when there is one), then 4 zero bytes.
    static const Bytes& DEFAULT_TARGET_INFORMATION();

    // (DEFAULT_FLAGS, no challenge, no target).
    Type2Message();
    // (type1, none, none).
    explicit Type2Message(const Type1Message* type1);
    // Flags from getDefaultFlags(type1); a type1 that asks for the target and no target given
    // makes the target DEFAULT_DOMAIN.
    Type2Message(const Type1Message* type1, std::optional<Bytes> challenge, std::optional<std::string> target);
    // A given target brings DEFAULT_TARGET_INFORMATION with it.
    Type2Message(std::int32_t flags, std::optional<Bytes> challenge, std::optional<std::string> target);
    // cls::io::IOException "Not an NTLMSSP message." / "Not a Type 2 message." and for any
    // field or buffer outside the bytes.
    explicit Type2Message(CBytes material);

    // Absent when the message carried eight zero bytes.
    const std::optional<Bytes>& getChallenge() const noexcept { return challenge; }
    void setChallenge(std::optional<Bytes> c) { challenge = std::move(c); }
    const std::optional<std::string>& getTarget() const noexcept { return target; }
    void setTarget(std::optional<std::string> t) { target = std::move(t); }
    const std::optional<Bytes>& getContext() const noexcept { return context; }
    void setContext(std::optional<Bytes> c) { context = std::move(c); }
    const std::optional<Bytes>& getTargetInformation() const noexcept { return targetInformation; }
    void setTargetInformation(std::optional<Bytes> t) { targetInformation = std::move(t); }

    static std::int32_t getDefaultFlags(const Type1Message* type1);

    Bytes toByteArray() const override;
    // Byte fields show as their length only.
    std::string toString() const override;

private:
    void parse(CBytes material);

    std::optional<Bytes> challenge;
    std::optional<std::string> target;
    std::optional<Bytes> context;
    std::optional<Bytes> targetInformation;
};

}  // namespace rivorido::ntlm
