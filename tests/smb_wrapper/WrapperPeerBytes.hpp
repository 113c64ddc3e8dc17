// Bytes of the SMB wrapper's peer cases: seeded contents, whole files, their sha256.
#pragma once

#include <cstddef>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <openssl/sha.h>

namespace smbwraptest {

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

inline std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Hex, so a mismatch prints readably.
inline std::string sha256Hex(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    static const char* x = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : d) {
        hex += x[c >> 4];
        hex += x[c & 15];
    }
    return hex;
}

}  // namespace smbwraptest
