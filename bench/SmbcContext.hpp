#pragma once
// A libsmbclient context for the SMB benchmarks: the Samba peer's account (from its env file),
// its port, protocols NT1..NT1. ctx is null when the library would not start.
#include <libsmbclient.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace bench {

struct Smbc {
    using Env = std::map<std::string, std::string>;
    SMBCCTX* ctx = nullptr;

    explicit Smbc(const Env& env) {
        account() = &env;
        ctx = smbc_new_context();
        smbc_setFunctionAuthDataWithContext(ctx, auth);
        smbc_setPort(ctx, static_cast<std::uint16_t>(std::atoi(env.at("PORT").c_str())));
        smbc_setOptionProtocols(ctx, "NT1", "NT1");
        if (smbc_init_context(ctx) == nullptr) {
            smbc_free_context(ctx, 1);
            ctx = nullptr;
        }
    }
    ~Smbc() {
        if (ctx) smbc_free_context(ctx, 1);
    }
    Smbc(const Smbc&) = delete;
    Smbc& operator=(const Smbc&) = delete;

    // The port is the context's, so the URL carries none.
    std::string smbcUrl(const Env& env, const std::string& name) const {
        return "smb://" + env.at("HOST") + "/" + env.at("SHARE") + "/" + name;
    }

private:
    static const Env*& account() {
        static const Env* env = nullptr;
        return env;
    }
    static void auth(SMBCCTX*, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw, int pwlen) {
        std::snprintf(wg, static_cast<std::size_t>(wglen), "%s", account()->at("WORKGROUP").c_str());
        std::snprintf(un, static_cast<std::size_t>(unlen), "%s", account()->at("USER").c_str());
        std::snprintf(pw, static_cast<std::size_t>(pwlen), "%s", account()->at("PASSWORD").c_str());
    }
};

}  // namespace bench
