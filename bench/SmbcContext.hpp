#pragma once
// A libsmbclient context for the SMB benchmarks: the Samba peer's account (from its env file),
// its port, protocols NT1..NT1. ctx is null when the library would not start.
#include <libsmbclient.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace bench {

using SmbcEnv = std::map<std::string, std::string>;

namespace detail {
inline const SmbcEnv*& smbcAccount() {
    static const SmbcEnv* env = nullptr;
    return env;
}
inline void smbcAuth(SMBCCTX*, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw, int pwlen) {
    std::snprintf(wg, static_cast<std::size_t>(wglen), "%s", smbcAccount()->at("WORKGROUP").c_str());
    std::snprintf(un, static_cast<std::size_t>(unlen), "%s", smbcAccount()->at("USER").c_str());
    std::snprintf(pw, static_cast<std::size_t>(pwlen), "%s", smbcAccount()->at("PASSWORD").c_str());
}
}  // namespace detail

// A new context for the peer of env (which must outlive it); the caller frees it with
// smbc_free_context. Null when the library would not start.
inline SMBCCTX* newSmbcContext(const SmbcEnv& env) {
    detail::smbcAccount() = &env;
    SMBCCTX* ctx = smbc_new_context();
    if (!ctx) return nullptr;
    smbc_setDebug(ctx, 0);
    smbc_setFunctionAuthDataWithContext(ctx, detail::smbcAuth);
    smbc_setPort(ctx, static_cast<std::uint16_t>(std::atoi(env.at("PORT").c_str())));
    smbc_setOptionProtocols(ctx, "NT1", "NT1");
    if (smbc_init_context(ctx) == nullptr) {
        smbc_free_context(ctx, 1);
        return nullptr;
    }
    return ctx;
}

struct Smbc {
    using Env = SmbcEnv;
    SMBCCTX* ctx = nullptr;

    explicit Smbc(const Env& env) : ctx(newSmbcContext(env)) {}
    ~Smbc() {
        if (ctx) smbc_free_context(ctx, 1);
    }
    Smbc(const Smbc&) = delete;
    Smbc& operator=(const Smbc&) = delete;

    // The port is the context's, so the URL carries none.
    std::string smbcUrl(const Env& env, const std::string& name) const {
        return "smb://" + env.at("HOST") + "/" + env.at("SHARE") + "/" + name;
    }
};

}  // namespace bench
