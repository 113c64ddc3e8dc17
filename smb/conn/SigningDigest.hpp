#pragma once
// SMB1 message signing: the signature of a message is the first 8 bytes of MD5 over the MAC
// key followed by the message, whose 8-byte signature field (header offset 14) holds the
// sequence number while it is hashed. Each request takes two numbers: its own and its
// response's.
//
// One digest belongs to a transport; requests are signed under its write lock, so in the
// order they go out, and an own lock keeps sign and verify from overlapping.
//
// The key never shows: descriptions and logs give its length only, the update that feeds it
// is never dumped, nor are the messages that carry passwords or password hashes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "smb/wire/ServerMessageBlock.hpp"
#include "smb/wire/SmbFraming.hpp"

namespace brivex::security {
class MessageDigest;
}

namespace rivorido {

class NtlmPasswordAuthentication;

class SigningDigest final : public MessageSigner, public MessageVerifier {
public:
    using Bytes = std::vector<std::uint8_t>;
    using CBytes = std::span<const std::uint8_t>;

    // What the bypass writes instead of a MAC.
    static constexpr char BYPASS_SIGNATURE[9] = "BSRSPYL ";

    // 40 bytes for non-extended logons (user session key and NTLM response), 16 for NTLMSSP
    // (the master key). A digest with bypass set writes BYPASS_SIGNATURE into the next message
    // it signs instead of the MAC. CifsException "MD5" when MD5 is not available.
    SigningDigest(Bytes macSigningKey, bool bypass);
    // The key from a credential and the server's challenge: 40 bytes when the credential does
    // not use extended security, else the 16-byte user session key. Any failure other than a
    // missing MD5 is a CifsException with an empty message and the failure as cause.
    SigningDigest(CBytes serverEncryptionKey, const NtlmPasswordAuthentication& auth);
    ~SigningDigest() override;

    SigningDigest(const SigningDigest&) = delete;
    SigningDigest& operator=(const SigningDigest&) = delete;

    // Adds input[offset, offset + length) to the MD5 state; nothing for length 0.
    void update(CBytes input, int offset, int length);
    // Finishes the MD5 computation (16 bytes); the next update starts a new one.
    Bytes digest();

    // Signs data[offset, offset + length), the encoded request with offset at its header,
    // with the next sequence number; tells `response` the number its answer must carry. The
    // sequence advances by 2 whatever happens; a range outside `data` raises.
    void sign(std::span<std::uint8_t> data, int offset, int length, ServerMessageBlock& request,
              ServerMessageBlock* response) override;
    // Checks the signature of the response whose header is at data[offset]; `data` ends where
    // the message ends. A READ_ANDX answer's file data is hashed from the caller's array the
    // response put it into. Sets the response's verifyFailed; true when the check failed (a
    // message too short for its own length fails too).
    bool verify(CBytes data, int offset, ServerMessageBlock& response) override;

    int getSignSequence() const;
    std::size_t keyLength() const noexcept { return macSigningKey_.size(); }

    // " MacSigningKey=" and the key's length in bytes.
    std::string toString() const;

private:
    void updateLocked(CBytes input, int offset, int length, bool dumpRange);
    Bytes digestLocked();
    bool verifyLocked(CBytes data, int offset, ServerMessageBlock& response);

    mutable std::mutex lock_;
    std::unique_ptr<brivex::security::MessageDigest> md5_;
    Bytes macSigningKey_;
    bool bypass_ = false;
    int updates_ = 0;
    int signSequence_ = 0;
};

}  // namespace rivorido
