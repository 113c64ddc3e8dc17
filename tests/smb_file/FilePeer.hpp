#pragma once
// What the file peer tests share: the Samba peer's facts, credentials with a connection key of
// the test's own (so that each case gets its own pooled transport), URLs on the peer's port,
// files made on disk, and smbclient for what the server itself should report.
//
// Cases of several suites and binaries run at once against one server and its share folder
// (samba_file_large serves SambaFileLarge and SambaListSigned): every file a case makes or
// removes has a name of that case's own.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "tests/peers/PeerEnv.hpp"

namespace smbpeer {

using Bytes = std::vector<std::uint8_t>;

struct FilePeer {
    bhpeer::PeerEnv env;
    std::string key;
    std::shared_ptr<rivorido::NtlmPasswordAuthentication> auth;

    FilePeer(const char* variable, std::string connectionKey, std::string password = {})
        : env(bhpeer::PeerEnv::require(variable)), key(std::move(connectionKey)) {
        auth = std::make_shared<rivorido::NtlmPasswordAuthentication>(
            env.get("WORKGROUP"), env.get("USER"), password.empty() ? env.get("PASSWORD") : password, false, key);
    }

    int port() const { return env.port("PORT"); }
    std::string host() const { return env.get("HOST"); }
    // "smb://host:port/" + rest, through `viaPort` when given (a relay).
    std::string url(const std::string& rest, int viaPort = 0) const {
        return "smb://" + host() + ":" + std::to_string(viaPort ? viaPort : port()) + "/" + rest;
    }
    std::string shareUrl(const std::string& rest, int viaPort = 0) const { return url(env.get("SHARE") + "/" + rest, viaPort); }
    std::shared_ptr<rivorido::CifsFile> file(const std::string& rest, int viaPort = 0, bool dfs = false) const {
        return std::make_shared<rivorido::CifsFile>(shareUrl(rest, viaPort), auth, 7, 0, dfs);
    }
    std::string onDisk(const std::string& name) const { return env.get("SHARE_DIR") + "/" + name; }
    // A file or folder made on disk, owned by the share's user (so that it may change it).
    void put(const std::string& name, const Bytes& data) const;
    void putDir(const std::string& name) const;
    void own(const std::string& path) const {
        if (const passwd* pw = ::getpwnam(env.get("USER").c_str())) (void)!::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
    }

    // smbclient on the share, forced to SMB1; the password comes from the auth file.
    bhpeer::CommandResult smbclient(const std::string& commands) const {
        return bhpeer::runCommand({"smbclient", "//" + host() + "/" + env.get("SHARE"), "-p", std::to_string(port()), "-A",
                                   env.get("AUTH_FILE"), "--option=clientminprotocol=NT1",
                                   "--option=clientmaxprotocol=NT1", "-c", commands},
                                  60000);
    }
};

inline Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

inline void writeDisk(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes readDisk(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    Bytes b(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
}

inline void FilePeer::put(const std::string& name, const Bytes& data) const {
    writeDisk(onDisk(name), data);
    own(onDisk(name));
}

inline void FilePeer::putDir(const std::string& name) const {
    ::mkdir(onDisk(name).c_str(), 0755);
    own(onDisk(name));
}

inline std::string sha256(const Bytes& b) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(b.data(), b.size(), d);
    std::string s;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : d) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

inline std::int64_t mtimeMillis(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace smbpeer
