// A server's share list through srvsvc (NetrShareEnumAll over \PIPE\srvsvc) on a Samba on
// loopback, against libsmbclient's smbc_opendir("smb://127.0.0.1/") in the same process on the
// same server (protocols NT1..NT1, the server's port). Cold: a new transport each run (ours: a
// connection key of its own; libsmbclient: a fresh context). Warm: the pooled connection (ours)
// or one context (libsmbclient). Medians of N runs each and the ratios ours / libsmbclient.
// Goal: ours no slower. Prints figures; never fails.
//
//   bench_sharelist [ENV_FILE] [RUNS]
//
// Without an env file a Samba with 20 extra shares is started with tests/peers/samba/start.sh
// (needs root) and stopped with tests/peers/stop.sh afterwards.
#include <libsmbclient.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "bench/SmbcContext.hpp"
#include "rpc/DcerpcHandle.hpp"
#include "rpc/srvsvc/MsrpcShareEnum.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::readEnv;
using bench::run;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Figures {
    std::vector<double> ms;
    int failures = 0;
    std::string firstError;
    std::size_t shares = 0;
};

// One listing: handle, bind, NetrShareEnumAll, close. The number of shares, or -1.
long listOurs(const std::map<std::string, std::string>& env, const std::shared_ptr<rivorido::NtlmPasswordAuthentication>& auth) {
    const std::string host = env.at("HOST");
    auto handle = rivorido::rpc::DcerpcHandle::getHandle("ncacn_np:" + host + "[\\PIPE\\srvsvc]", auth,
                                                          std::atoi(env.at("PORT").c_str()));
    rivorido::rpc::MsrpcShareEnum rpc(host);
    handle->sendrecv(rpc);
    handle->close();
    return rpc.retval == 0 ? static_cast<long>(rpc.getEntries().size()) : -1;
}

// One cold or warm listing of ours; its time is added to f unless it is a warm-up run.
void oursOnce(const std::map<std::string, std::string>& env, bool cold, int i, Figures& f,
              const std::shared_ptr<rivorido::NtlmPasswordAuthentication>& warmAuth) {
    // Cold: a key of its own, so the pool gives a new transport.
    const auto auth = cold ? std::make_shared<rivorido::NtlmPasswordAuthentication>(
                                 env.at("WORKGROUP"), env.at("USER"), env.at("PASSWORD"), false,
                                 "bench-cold-" + std::to_string(i + 3))
                           : warmAuth;
    try {
        const auto t0 = Clock::now();
        const long n = listOurs(env, auth);
        const double ms = msSince(t0);
        if (n < 0) throw std::runtime_error("non-zero status");
        f.shares = static_cast<std::size_t>(n);
        if (i >= 0) f.ms.push_back(ms);
    } catch (const std::exception& e) {
        ++f.failures;
        if (f.firstError.empty()) f.firstError = e.what();
    }
    if (cold) {
        // Not timed: the transport of this run goes away.
        auto t = rivorido::CifsTransport::getSmbTransport(rivorido::UniAddress::getByName(env.at("HOST")),
                                                           std::atoi(env.at("PORT").c_str()), auth->getServerID());
        try {
            t->disconnect(true);
        } catch (const std::exception&) {
        }
    }
}

long listSmbc(SMBCCTX* ctx, const std::string& url) {
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!dir) return -1;
    long n = 0;
    while (smbc_getFunctionReaddir(ctx)(ctx, dir) != nullptr) ++n;
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return n;
}

// One cold (fresh context) or warm (the given context) listing of libsmbclient.
void smbcOnce(const std::string& url, const bench::SmbcEnv& env, SMBCCTX* warm, int i, Figures& f) {
    const auto t0 = Clock::now();
    SMBCCTX* ctx = warm ? warm : bench::newSmbcContext(env);
    const long n = ctx ? listSmbc(ctx, url) : -1;
    if (!warm && ctx) smbc_free_context(ctx, 1);
    const double ms = msSince(t0);
    if (n < 0) {
        ++f.failures;
        if (f.firstError.empty()) f.firstError = std::string("smbc_opendir: ") + std::strerror(errno);
    } else {
        f.shares = static_cast<std::size_t>(n);
        if (i >= 0) f.ms.push_back(ms);
    }
}

// Both clients run by turns in the same loop, so that a busy machine slows both alike.
void measure(std::map<std::string, std::string>& env, int runs, bool cold, Figures& mine, Figures& theirs) {
    const std::string url = "smb://" + env["HOST"] + "/";
    const auto warmAuth = std::make_shared<rivorido::NtlmPasswordAuthentication>(
        env.at("WORKGROUP"), env.at("USER"), env.at("PASSWORD"), false, std::string("bench-warm"));
    SMBCCTX* warm = cold ? nullptr : bench::newSmbcContext(env);
    for (int i = -3; i < runs; ++i) {
        if (i % 2 == 0) {
            oursOnce(env, cold, i, mine, warmAuth);
            smbcOnce(url, env, warm, i, theirs);
        } else {
            smbcOnce(url, env, warm, i, theirs);
            oursOnce(env, cold, i, mine, warmAuth);
        }
    }
    if (warm) smbc_free_context(warm, 1);
}

void print(const char* what, const Figures& f) {
    if (f.ms.empty()) {
        std::printf("  %-40s no successful run (%d failures: %s)\n", what, f.failures, f.firstError.c_str());
        return;
    }
    const auto [lo, hi] = std::minmax_element(f.ms.begin(), f.ms.end());
    std::printf("  %-40s median %8.3f ms   min %8.3f   max %8.3f   (%zu runs, %zu entries", what, median(f.ms), *lo,
                *hi, f.ms.size(), f.shares);
    if (f.failures > 0) std::printf(", %d failures: %s", f.failures, f.firstError.c_str());
    std::printf(")\n");
}

void goal(const char* name, const Figures& a, const Figures& b) {
    if (a.ms.empty() || b.ms.empty()) {
        std::printf("goal %s: n/a (ours / libsmbclient <= 1.0) NOT met\n", name);
        return;
    }
    const double ratio = median(a.ms) / median(b.ms);
    std::printf("goal %s: %.3f (ours / libsmbclient <= 1.0) %s\n", name, ratio, ratio <= 1.0 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
    std::string envFile = argc > 1 ? argv[1] : "";
    std::string scratch;
    const std::string src = BH_SOURCE_DIR;
    if (envFile.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-sharelist-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::printf("SHARELIST: no scratch folder; skipped\n");
            return 0;
        }
        scratch = tmpl;
        envFile = scratch + "/samba.env";
        std::printf("starting Samba (tests/peers/samba/start.sh --many-shares 20)...\n");
        std::fflush(stdout);
        if (run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile, "--many-shares", "20"}) != 0) {
            std::printf("SHARELIST: Samba did not start (root and the samba packages are needed); skipped\n");
            run({"bash", src + "/tests/peers/stop.sh", envFile});
            std::filesystem::remove_all(scratch);
            return 0;
        }
    }
    auto env = readEnv(envFile);
    if (env["HOST"].empty() || std::atoi(env["PORT"].c_str()) <= 0 || env["MODE"] != "loopback") {
        std::printf("SHARELIST: %s names no loopback HOST and PORT; skipped\n", envFile.c_str());
    } else {
        rivorido::CifsFile::setResponseTimeout(10000);
        std::printf("share list of %s:%s, %d runs each (after 3 warm-up runs):\n", env["HOST"].c_str(),
                    env["PORT"].c_str(), runs);
        Figures oc, sc, ow, sw;
        measure(env, runs, true, oc, sc);
        measure(env, runs, false, ow, sw);
        print("ours cold (new transport, srvsvc)", oc);
        print("libsmbclient cold (fresh context)", sc);
        print("ours warm (pooled transport, srvsvc)", ow);
        print("libsmbclient warm (one context)", sw);
        goal("sharelist_cold", oc, sc);
        goal("sharelist_warm", ow, sw);
    }
    if (!scratch.empty()) {
        run({"bash", src + "/tests/peers/stop.sh", envFile});
        std::filesystem::remove_all(scratch);
    }
    return 0;
}
