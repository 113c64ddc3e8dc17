#pragma once
// Independent NTLM computations over OpenSSL (legacy provider for MD4, DES and RC4, loaded into
// a private library context), for checking the engine's responses and keys on any input.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ntlmtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes unhex(std::string_view h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return b;
}

inline std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// UTF-16LE of ASCII text (the vectors use nothing else).
inline Bytes utf16(std::string_view s) {
    Bytes b;
    for (char c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

inline std::string upperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class Oracle {
public:
    static Oracle& get() {
        static Oracle o;
        return o;
    }

    Bytes md4(const Bytes& data) { return digest(md4_, data); }
    Bytes md5(const Bytes& data) { return digest(md5_, data); }

    Bytes hmacMd5(const Bytes& key, const Bytes& data) {
        Bytes out(EVP_MAX_MD_SIZE);
        unsigned n = 0;
        static const std::uint8_t none = 0;
        EXPECT_NE(HMAC(md5_, key.empty() ? &none : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
                       out.data(), &n),
                  nullptr);
        out.resize(n);
        return out;
    }

    // DES-ECB of one block under the 7-byte key spread to 8 bytes.
    Bytes des7(const Bytes& key7, const Bytes& block) {
        const std::uint8_t* k = key7.data();
        const std::uint8_t key8[8] = {
            static_cast<std::uint8_t>(k[0] >> 1),
            static_cast<std::uint8_t>(((k[0] & 0x01) << 6) | (k[1] >> 2)),
            static_cast<std::uint8_t>(((k[1] & 0x03) << 5) | (k[2] >> 3)),
            static_cast<std::uint8_t>(((k[2] & 0x07) << 4) | (k[3] >> 4)),
            static_cast<std::uint8_t>(((k[3] & 0x0F) << 3) | (k[4] >> 5)),
            static_cast<std::uint8_t>(((k[4] & 0x1F) << 2) | (k[5] >> 6)),
            static_cast<std::uint8_t>(((k[5] & 0x3F) << 1) | (k[6] >> 7)),
            static_cast<std::uint8_t>(k[6] & 0x7F),
        };
        std::uint8_t wide[8];
        for (int i = 0; i < 8; ++i) wide[i] = static_cast<std::uint8_t>(key8[i] << 1);
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        Bytes out(16);
        int n = 0;
        const bool ok = EVP_EncryptInit_ex2(c, des_, wide, nullptr, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
                        EVP_EncryptUpdate(c, out.data(), &n, block.data(), 8) == 1;
        EVP_CIPHER_CTX_free(c);
        EXPECT_TRUE(ok);
        out.resize(8);
        return out;
    }

    Bytes rc4(const Bytes& key, const Bytes& data) {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        Bytes out(data.size() + 1);
        int n = 0;
        const bool ok = EVP_CipherInit_ex2(c, rc4_, nullptr, nullptr, 1, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(key.size())) == 1 &&
                        EVP_CipherInit_ex2(c, nullptr, key.data(), nullptr, 1, nullptr) == 1 &&
                        EVP_CipherUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
        EVP_CIPHER_CTX_free(c);
        EXPECT_TRUE(ok);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

    // Single-block ECB over whole blocks, no padding.
    Bytes des(const Bytes& key8, const Bytes& data, bool encrypt) {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        Bytes out(data.size() + 8);
        int n = 0;
        int m = 0;
        const bool ok = EVP_CipherInit_ex2(c, des_, key8.data(), nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                        EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
                        EVP_CipherUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                        EVP_CipherFinal_ex(c, out.data() + n, &m) == 1;
        EVP_CIPHER_CTX_free(c);
        EXPECT_TRUE(ok);
        out.resize(static_cast<std::size_t>(n + m));
        return out;
    }

    // One RC4 stream; each call continues it.
    class Rc4Stream {
    public:
        Rc4Stream(const EVP_CIPHER* cipher, const Bytes& key) : c_(EVP_CIPHER_CTX_new()) {
            const bool ok = EVP_CipherInit_ex2(c_, cipher, nullptr, nullptr, 1, nullptr) == 1 &&
                            EVP_CIPHER_CTX_set_key_length(c_, static_cast<int>(key.size())) == 1 &&
                            EVP_CipherInit_ex2(c_, nullptr, key.data(), nullptr, 1, nullptr) == 1;
            EXPECT_TRUE(ok);
        }
        ~Rc4Stream() { EVP_CIPHER_CTX_free(c_); }
        Rc4Stream(const Rc4Stream&) = delete;
        Rc4Stream& operator=(const Rc4Stream&) = delete;
        Bytes next(const Bytes& in) {
            Bytes out(in.size() + 1);
            int n = 0;
            EXPECT_EQ(EVP_CipherUpdate(c_, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
            out.resize(static_cast<std::size_t>(n));
            return out;
        }

    private:
        EVP_CIPHER_CTX* c_;
    };
    Rc4Stream rc4Stream(const Bytes& key) { return Rc4Stream(rc4_, key); }

    // An MD4 state to copy midway.
    EVP_MD_CTX* md4Context() {
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestInit_ex(c, md4_, nullptr), 1);
        return c;
    }

    // ---- the NTLM schemes, from their published definitions ----

    // Three DES blocks under the 16-byte key padded to 21 bytes.
    Bytes desl(Bytes key16, const Bytes& data) {
        key16.resize(21, 0);
        Bytes out;
        for (int i = 0; i < 3; ++i) out = cat(out, des7(slice(key16, static_cast<std::size_t>(i) * 7, 7), data));
        return out;
    }

    Bytes lmHash(const std::string& password) {
        Bytes p(14, 0);
        const std::string up = upperAscii(password);
        std::copy_n(up.begin(), std::min<std::size_t>(up.size(), 14), p.begin());
        const Bytes magic = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
        return cat(des7(slice(p, 0, 7), magic), des7(slice(p, 7, 7), magic));
    }
    Bytes ntHash(const std::string& password) { return md4(utf16(password)); }
    Bytes lmResponse(const std::string& pw, const Bytes& sc) { return desl(lmHash(pw), sc); }
    Bytes ntlmResponse(const std::string& pw, const Bytes& sc) { return desl(ntHash(pw), sc); }
    Bytes ntowfv2(const std::string& pw, const std::string& user, const std::string& domain) {
        return hmacMd5(ntHash(pw), cat(utf16(upperAscii(user)), utf16(domain)));
    }
    Bytes lmv2(const Bytes& key, const Bytes& sc, const Bytes& cc) { return cat(hmacMd5(key, cat(sc, cc)), cc); }
    Bytes ntlm2Session(const std::string& pw, const Bytes& sc, const Bytes& cc8) {
        return desl(ntHash(pw), slice(md5(cat(sc, cc8)), 0, 8));
    }
    Bytes ntlm2SessionKey(const std::string& pw, const Bytes& sc, const Bytes& cc8) {
        return hmacMd5(md4(ntHash(pw)), cat(sc, cc8));
    }
    // The NTLMv2 blob: signature, reserved, time, client challenge, reserved, AV pairs, reserved.
    Bytes blob(std::uint64_t time, const Bytes& cc, const Bytes& info) {
        Bytes b = {1, 1, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(time >> (8 * i)));
        b = cat(b, cc);
        b = cat(b, Bytes(4, 0));
        b = cat(b, info);
        return cat(b, Bytes(4, 0));
    }

private:
    Oracle() {
        ctx_ = OSSL_LIB_CTX_new();
        // Loading one provider on purpose stops the default one from loading by itself.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx_, "legacy");
        OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(ctx_, "default");
        if (legacy == nullptr || deflt == nullptr)
            ADD_FAILURE() << "OpenSSL's legacy provider did not load (is OPENSSL_MODULES right?)";
        md4_ = EVP_MD_fetch(ctx_, "MD4", nullptr);
        md5_ = EVP_MD_fetch(ctx_, "MD5", nullptr);
        des_ = EVP_CIPHER_fetch(ctx_, "DES-ECB", nullptr);
        rc4_ = EVP_CIPHER_fetch(ctx_, "RC4", nullptr);
        if (!md4_ || !md5_ || !des_ || !rc4_) ADD_FAILURE() << "OpenSSL lacks MD4, MD5, DES-ECB or RC4";
    }

    Bytes digest(const EVP_MD* md, const Bytes& data) {
        Bytes out(EVP_MAX_MD_SIZE);
        unsigned n = 0;
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        const bool ok = EVP_DigestInit_ex(c, md, nullptr) == 1 && EVP_DigestUpdate(c, data.data(), data.size()) == 1 &&
                        EVP_DigestFinal_ex(c, out.data(), &n) == 1;
        EVP_MD_CTX_free(c);
        EXPECT_TRUE(ok);
        out.resize(n);
        return out;
    }

    OSSL_LIB_CTX* ctx_ = nullptr;
    EVP_MD* md4_ = nullptr;
    EVP_MD* md5_ = nullptr;
    EVP_CIPHER* des_ = nullptr;
    EVP_CIPHER* rc4_ = nullptr;
};

inline Oracle& oracle() { return Oracle::get(); }

}  // namespace ntlmtest
