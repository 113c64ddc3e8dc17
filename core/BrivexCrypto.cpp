/*
 * Encrypts and decrypts byte strings with OpenSSL's AES in CBC mode, and wraps them as Base64 text
 * for storage. Both directions pass through run, which picks the key length, takes a fresh context
 * from init through update to final, and turns a failure into a logged status and an empty
 * optional. The string methods add Base64 on the way out, and undo it and check for UTF-8 on the
 * way in. Key and IV texts stay fixed from construction to destruction, and run pads its own
 * copies, so calls share no cipher state.
 */
#include "core/BrivexCrypto.hpp"

#include "core/Base64Lines.hpp"
#include "platform/log/Log.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace bh {

namespace {

// Sixteen characters, so run picks AES-128 with it. Text stored under one key or IV no longer
// deciphers after either is changed.
constexpr const char* kDefaultKey = "Qm7@vLr2#pZe!w4T";
constexpr const char* kDefaultIv = "hB5%kN8^yR3&cX6j";
constexpr std::size_t kBlockSize = 16;

// Status numbers of the platform cipher the main application uses, so both log the same codes.
enum Status : int {
    kParamError = -4300,
    kMemoryFailure = -4302,
    kAlignmentError = -4303,
    kDecodeError = -4304,
};

std::string statusError(Status status) {
    const char* what = "parameter error";
    switch (status) {
        case kParamError: what = "parameter error"; break;
        case kMemoryFailure: what = "memory failure"; break;
        case kAlignmentError: what = "input is not a whole number of blocks"; break;
        case kDecodeError: what = "bad padding (wrong key or damaged text)"; break;
    }
    return "Error Domain=BrivexCryptoErrorDomain Code=" + std::to_string(static_cast<int>(status)) + " \"" + what +
           "\"";
}

// A variable that is set but empty counts as unset, so the key never becomes an empty text by way
// of the environment.
std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

// Key material, wiped when it goes out of scope.
struct SecretBytes {
    // Cuts or zero-fills the text to exactly size bytes: 20 characters at size 24 gain four zero
    // bytes, 40 characters at size 32 lose the last eight.
    SecretBytes(const std::string& text, std::size_t size) : bytes(size, 0) {
        for (std::size_t i = 0; i < size && i < text.size(); ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
    }
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed.
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    std::vector<std::uint8_t> bytes;
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool isValidUtf8(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5
        // upwards lies past U+10FFFF, so none of them may lead.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which reads up to b[i + len - 1]; a sequence cut off at the
        // end is refused here.
        if (b.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Refuses what the lead byte alone cannot show: E0 9F BF gives 0x7FF (overlong), ED A0 80
        // gives 0xD800 (surrogate), F4 90 80 80 gives 0x110000.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

BrivexCrypto::BrivexCrypto() : key_(setting(kKeySetting, kDefaultKey)), iv_(setting(kIvSetting, kDefaultIv)) {}

BrivexCrypto::~BrivexCrypto() {
    OPENSSL_cleanse(key_.data(), key_.size());
    OPENSSL_cleanse(iv_.data(), iv_.size());
}

std::optional<std::vector<std::uint8_t>> BrivexCrypto::run(bool encrypt, std::span<const std::uint8_t> data) const {
    const char* failure = encrypt ? "Cryptor failed: " : "Decryptor failed: ";
    auto fail = [&](Status status) -> std::optional<std::vector<std::uint8_t>> {
        ERR_clear_error();  // nothing of this call may linger for a later caller
        platform::log::system(failure + statusError(status));
        return std::nullopt;
    };

    // Rounds the key up to the next AES length: 16 characters give 16, 17 give 24, and anything
    // above 24 gives 32.
    const std::size_t keySize = key_.size() <= 16 ? 16 : key_.size() <= 24 ? 24 : 32;
    const EVP_CIPHER* cipher = keySize == 16   ? EVP_aes_128_cbc()
                               : keySize == 24 ? EVP_aes_192_cbc()
                                               : EVP_aes_256_cbc();
    const SecretBytes key(key_, keySize);
    // The IV is brought to the key's length first; CBC takes its first block.
    const SecretBytes iv(iv_, keySize);

    // Only decryption needs whole blocks, since encryption pads. Empty input passes this test and
    // fails later in the final step, which finds no padding block.
    if (!encrypt && data.size() % kBlockSize != 0) return fail(kAlignmentError);

    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail(kMemoryFailure);
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.bytes.data(), iv.bytes.data(), encrypt ? 1 : 0) != 1)
        return fail(kParamError);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    // EVP counts in int; a stored password never comes near that.
    if (data.size() > static_cast<std::size_t>(INT32_MAX) - kBlockSize) return fail(kParamError);
    // PKCS#7 adds 1 to 16 bytes, so 16 bytes of input become 32, and one extra block is enough in
    // either direction.
    std::vector<std::uint8_t> out(data.size() + kBlockSize);
    int written = 0;
    int total = 0;
    if (!data.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1)
        return fail(kParamError);
    total = written;
    // Writes the last block after what update produced. When decrypting, this is where the padding
    // is checked, hence the different status.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &written) != 1)
        return fail(encrypt ? kParamError : kDecodeError);
    total += written;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

std::optional<std::vector<std::uint8_t>> BrivexCrypto::encryptData(std::span<const std::uint8_t> data) const {
    return run(true, data);
}

std::optional<std::vector<std::uint8_t>> BrivexCrypto::decryptData(std::span<const std::uint8_t> data) const {
    return run(false, data);
}

// An empty text still seals to one padding block, so its result differs from the empty string that
// signals failure.
std::string BrivexCrypto::encryptString(const std::string& text) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    auto sealed = encryptData(std::span<const std::uint8_t>(p, text.size()));
    if (!sealed) return "";
    return base64EncodeLines(*sealed);
}

std::optional<std::string> BrivexCrypto::decryptStored(const std::string& text) const {
    auto bytes = base64DecodeIgnoringUnknown(text);
    if (!bytes) return std::nullopt;
    auto plain = decryptData(*bytes);
    if (!plain || !isValidUtf8(*plain)) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

// A failed decode or decipher looks the same here as a stored empty password; decryptStored keeps
// the two apart.
std::optional<std::string> BrivexCrypto::decryptString(const std::string& text) const {
    auto bytes = base64DecodeIgnoringUnknown(text);
    if (!bytes) return std::string();
    auto plain = decryptData(*bytes);
    if (!plain) return std::string();
    if (!isValidUtf8(*plain)) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

}  // namespace bh
