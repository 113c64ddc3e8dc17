#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bh {

// The stored-password text shared with the main application: AES-CBC with PKCS#7 padding,
// then Base64 in 64-character CR LF lines. This obscures the password in the shared database;
// it is no protection against someone who holds the key setting.
//
// Key and IV come from the settings BRAMBLEHOUSE_PASSWORD_KEY and BRAMBLEHOUSE_PASSWORD_IV
// (read when an object is made; unset or empty gives the default the main application uses).
// Neither is ever logged.
class BrivexCrypto {
public:
    static constexpr const char* kKeySetting = "BRAMBLEHOUSE_PASSWORD_KEY";
    static constexpr const char* kIvSetting = "BRAMBLEHOUSE_PASSWORD_IV";

    BrivexCrypto();
    ~BrivexCrypto();
    BrivexCrypto(const BrivexCrypto&) = delete;
    BrivexCrypto& operator=(const BrivexCrypto&) = delete;

    // "" after logging "Cryptor failed: ..." when the cipher fails.
    std::string encryptString(const std::string& text) const;
    // "" for text that is not Base64 or does not decipher (logged); none when the deciphered
    // bytes are not UTF-8.
    std::optional<std::string> decryptString(const std::string& text) const;
    // The same, but none whenever the text cannot be read (not Base64, cipher failure, not
    // UTF-8), so a caller never takes a failure for an empty password.
    std::optional<std::string> decryptStored(const std::string& text) const;

    std::optional<std::vector<std::uint8_t>> encryptData(std::span<const std::uint8_t> data) const;
    std::optional<std::vector<std::uint8_t>> decryptData(std::span<const std::uint8_t> data) const;

    std::uint32_t algo() const { return algo_; }
    std::uint32_t opts() const { return opts_; }

private:
    std::optional<std::vector<std::uint8_t>> run(bool encrypt, std::span<const std::uint8_t> data) const;

    std::uint32_t algo_ = 0;  // AES
    std::uint32_t opts_ = 1;  // PKCS#7 padding, CBC
    std::string key_;
    std::string iv_;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::span<const std::uint8_t> bytes);

}  // namespace bh
