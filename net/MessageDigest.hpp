#pragma once
// Message digests: the engine interface, the public facade and the facade over a separate
// engine that getInstance returns. Further digests (MD4, HMACT64) derive from MessageDigest,
// pass their name to its constructor and override the engine operations they need; the
// public operations check their arguments and then call those overrides.
//
// A digest object is used from one thread at a time; nothing here locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brivex::security {

class MessageDigestSpi {
public:
    virtual ~MessageDigestSpi() = default;

    // 0 means "not known".
    virtual int engineGetDigestLength() { return 0; }
    virtual void engineUpdate(std::uint8_t input) = 0;
    virtual void engineUpdate(std::span<const std::uint8_t> input, int offset, int len) = 0;
    // Finishes the computation; the next update starts a new one.
    virtual std::vector<std::uint8_t> engineDigest() = 0;
    // Default: takes engineDigest() and copies it to buf at offset; DigestException "partial
    // digests not returned" when len is below the digest's length, "insufficient space in the
    // output buffer to store the digest" when buf has too little room after offset.
    virtual int engineDigest(std::span<std::uint8_t> buf, int offset, int len);
    virtual void engineReset() = 0;

    // An independent copy; cls::CloneNotSupportedException for engines that cannot be copied.
    std::unique_ptr<MessageDigestSpi> clone() const { return std::unique_ptr<MessageDigestSpi>(doClone()); }

protected:
    MessageDigestSpi() = default;
    MessageDigestSpi(const MessageDigestSpi&) = default;
    MessageDigestSpi& operator=(const MessageDigestSpi&) = default;
    // Cloneable classes return a new copy of themselves; the default refuses.
    virtual MessageDigestSpi* doClone() const;
};

class MessageDigest : public MessageDigestSpi {
public:
    class Delegate;

    // A new, independent digest for exactly "MD5" or "SHA" (case matters);
    // NoSuchAlgorithmException "<name> not found" otherwise ("null not found" for none).
    static std::unique_ptr<MessageDigest> getInstance(std::optional<std::string_view> algorithm);

    void update(std::uint8_t input);
    // cls::IllegalArgumentException "No input buffer given" / "Input buffer too short".
    void update(std::optional<std::span<const std::uint8_t>> input, int offset, int len);
    void update(std::span<const std::uint8_t> input);

    std::vector<std::uint8_t> digest();
    // cls::IllegalArgumentException "No output buffer given" / "Output buffer too small for
    // specified offset and length"; DigestException from the engine.
    int digest(std::optional<std::span<std::uint8_t>> buf, int offset, int len);
    std::vector<std::uint8_t> digest(std::span<const std::uint8_t> input);

    // Same length and same bytes; looks at every byte whatever it finds.
    static bool isEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

    void reset();
    const std::string& getAlgorithm() const noexcept { return algorithm; }
    // The engine's length, or else the length of a clone's digest (0 when not cloneable).
    int getDigestLength();

    std::unique_ptr<MessageDigest> clone() const { return std::unique_ptr<MessageDigest>(doClone()); }

protected:
    explicit MessageDigest(std::string algorithm) : algorithm(std::move(algorithm)) {}
    MessageDigest(const MessageDigest&) = default;
    MessageDigest* doClone() const override;

private:
    std::string algorithm;
};

// Forwards every engine operation to the engine it owns.
class MessageDigest::Delegate final : public MessageDigest {
public:
    Delegate(std::unique_ptr<MessageDigestSpi> digestSpi, std::string algorithm);

    int engineGetDigestLength() override;
    void engineUpdate(std::uint8_t input) override;
    void engineUpdate(std::span<const std::uint8_t> input, int offset, int len) override;
    std::vector<std::uint8_t> engineDigest() override;
    int engineDigest(std::span<std::uint8_t> buf, int offset, int len) override;
    void engineReset() override;

protected:
    // A new Delegate over a clone of the engine; refused when the engine refuses.
    Delegate* doClone() const override;

private:
    std::unique_ptr<MessageDigestSpi> digestSpi;
};

}  // namespace brivex::security
