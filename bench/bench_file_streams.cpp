// 256 MiB downloaded and uploaded through CifsFileInputStream / CifsFileOutputStream in
// 65000-byte calls (as the SMB wrapper calls them), against libsmbclient in the same process
// (protocols NT1..NT1, smbc_read/smbc_write in 65000-byte calls) and `smbclient -m NT1 -c
// 'get/put'` on the same server, with max xmit 16644 and 65535, signing off and mandatory. Then
// connect + exists + length + lastModified of one file against smbc_stat, each on a fresh
// connection. Prints MiB/s, requests and µs per request, and one goal line per figure; never
// fails.
//
//   bench_file_streams [MiB] [SETUP]      (SETUP: one of the names below, e.g. 16644-unsigned)
//
// Starts its own Samba servers with tests/peers/samba/start.sh (needs root) and stops them.
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "platform/cls/Throwable.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;
constexpr int kCall = 65000;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Result {
    double mibPerS = 0;
    long requests = 0;  // 0 when not known
    std::string error;
};

std::string url(const Env& env, const std::string& name) {
    return "smb://" + env.at("HOST") + ":" + env.at("PORT") + "/" + env.at("SHARE") + "/" + name;
}

int keyCounter = 0;

std::shared_ptr<rivorido::NtlmPasswordAuthentication> credentials(const Env& env, const std::string& key) {
    return std::make_shared<rivorido::NtlmPasswordAuthentication>(env.at("WORKGROUP"), env.at("USER"),
                                                                  env.at("PASSWORD"), false, key);
}

Result oursDownload(const Env& env, std::size_t size) {
    Result r;
    try {
        auto auth = credentials(env, "bench-down-" + std::to_string(++keyCounter));
        auto file = std::make_shared<rivorido::CifsFile>(url(env, "big.bin"), auth, 7, 0, false);
        std::vector<std::uint8_t> buf(kCall);
        const auto t0 = Clock::now();
        rivorido::CifsFileInputStream in(file);
        std::size_t total = 0;
        for (int n; (n = in.read(buf)) != -1;) total += static_cast<std::size_t>(n);
        in.close();
        const double s = secondsSince(t0);
        if (total != size) r.error = "read " + std::to_string(total) + " bytes";
        r.mibPerS = static_cast<double>(total) / (1 << 20) / s;
        const long perCall = (kCall + in.chunkSize() - 1) / in.chunkSize();
        r.requests = static_cast<long>((size + kCall - 1) / kCall) * perCall + std::min<long>(perCall, 8);
    } catch (const cls::Throwable& e) {
        r.error = e.toString();
    }
    return r;
}

Result oursUpload(const Env& env, const std::vector<std::uint8_t>& data) {
    Result r;
    try {
        auto auth = credentials(env, "bench-up-" + std::to_string(++keyCounter));
        auto file = std::make_shared<rivorido::CifsFile>(url(env, "up-ours.bin"), auth, 7, 0, false);
        const auto t0 = Clock::now();
        rivorido::CifsFileOutputStream out(file);
        for (std::size_t at = 0; at < data.size(); at += kCall) {
            const int n = static_cast<int>(std::min<std::size_t>(kCall, data.size() - at));
            out.write(data, static_cast<int>(at), n);
        }
        out.close();
        const double s = secondsSince(t0);
        r.mibPerS = static_cast<double>(data.size()) / (1 << 20) / s;
        const long perCall = (kCall + out.chunkSize() - 1) / out.chunkSize();
        r.requests = static_cast<long>((data.size() + kCall - 1) / kCall) * perCall;
    } catch (const cls::Throwable& e) {
        r.error = e.toString();
    }
    return r;
}

// ---- libsmbclient

const Env* smbcEnv = nullptr;

void smbcAuth(SMBCCTX*, const char*, const char*, char* wg, int wglen, char* un, int unlen, char* pw, int pwlen) {
    std::snprintf(wg, static_cast<std::size_t>(wglen), "%s", smbcEnv->at("WORKGROUP").c_str());
    std::snprintf(un, static_cast<std::size_t>(unlen), "%s", smbcEnv->at("USER").c_str());
    std::snprintf(pw, static_cast<std::size_t>(pwlen), "%s", smbcEnv->at("PASSWORD").c_str());
}

struct Smbc {
    SMBCCTX* ctx = nullptr;
    explicit Smbc(const Env& env) {
        smbcEnv = &env;
        ctx = smbc_new_context();
        smbc_setFunctionAuthDataWithContext(ctx, smbcAuth);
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
    std::string smbcUrl(const Env& env, const std::string& name) const {
        return "smb://" + env.at("HOST") + "/" + env.at("SHARE") + "/" + name;
    }
};

Result smbcDownload(const Env& env, std::size_t size) {
    Result r;
    Smbc c(env);
    if (!c.ctx) return {0, 0, "no libsmbclient context"};
    std::vector<char> buf(kCall);
    const auto t0 = Clock::now();
    SMBCFILE* f = smbc_getFunctionOpen(c.ctx)(c.ctx, c.smbcUrl(env, "big.bin").c_str(), O_RDONLY, 0);
    if (!f) return {0, 0, std::string("open: ") + std::strerror(errno)};
    std::size_t total = 0;
    for (ssize_t n; (n = smbc_getFunctionRead(c.ctx)(c.ctx, f, buf.data(), kCall)) > 0;) total += static_cast<std::size_t>(n);
    smbc_getFunctionClose(c.ctx)(c.ctx, f);
    const double s = secondsSince(t0);
    if (total != size) r.error = "read " + std::to_string(total) + " bytes";
    r.mibPerS = static_cast<double>(total) / (1 << 20) / s;
    return r;
}

Result smbcUpload(const Env& env, const std::vector<std::uint8_t>& data) {
    Result r;
    Smbc c(env);
    if (!c.ctx) return {0, 0, "no libsmbclient context"};
    const auto t0 = Clock::now();
    SMBCFILE* f = smbc_getFunctionCreat(c.ctx)(c.ctx, c.smbcUrl(env, "up-smbc.bin").c_str(), 0644);
    if (!f) return {0, 0, std::string("creat: ") + std::strerror(errno)};
    for (std::size_t at = 0; at < data.size(); at += kCall) {
        const std::size_t n = std::min<std::size_t>(kCall, data.size() - at);
        if (smbc_getFunctionWrite(c.ctx)(c.ctx, f, data.data() + at, n) != static_cast<ssize_t>(n)) {
            r.error = "short write";
            break;
        }
    }
    smbc_getFunctionClose(c.ctx)(c.ctx, f);
    r.mibPerS = static_cast<double>(data.size()) / (1 << 20) / secondsSince(t0);
    return r;
}

Result smbclientCommand(const Env& env, const std::string& command, std::size_t size) {
    const auto t0 = Clock::now();
    const int rc = bench::run({"smbclient", "//" + env.at("HOST") + "/" + env.at("SHARE"), "-p", env.at("PORT"), "-A",
                               env.at("AUTH_FILE"), "-m", "NT1", "--option=clientminprotocol=NT1", "-c", command},
                              true);
    Result r;
    r.mibPerS = static_cast<double>(size) / (1 << 20) / secondsSince(t0);
    if (rc != 0) r.error = "smbclient exit " + std::to_string(rc);
    return r;
}

void print(const char* what, const Result& r) {
    if (!r.error.empty()) {
        std::printf("  %-34s failed: %s\n", what, r.error.c_str());
        return;
    }
    std::printf("  %-34s %9.1f MiB/s", what, r.mibPerS);
    if (r.requests > 0) std::printf("  %7ld requests", r.requests);
    std::printf("\n");
}

void goal(const std::string& name, const Result& ours, const Result& theirs, double target) {
    if (!ours.error.empty() || !theirs.error.empty() || theirs.mibPerS <= 0) {
        std::printf("goal %s: n/a (MiB/s ours/libsmbclient >= %.1f) NOT met\n", name.c_str(), target);
        return;
    }
    const double ratio = ours.mibPerS / theirs.mibPerS;
    std::printf("goal %s: %.2f (MiB/s ours/libsmbclient >= %.1f) %s\n", name.c_str(), ratio, target,
                ratio >= target ? "met" : "NOT met");
}

double statOurs(const Env& env, int runs) {
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        auto auth = credentials(env, "bench-stat-" + std::to_string(++keyCounter));
        const auto t0 = Clock::now();
        rivorido::CifsFile f(url(env, "big.bin"), auth, 7, 0, false);
        f.connect();
        if (!f.exists() || f.length() <= 0) return -1;
        (void)f.lastModified();
        us.push_back(secondsSince(t0) * 1e6);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

double statSmbc(const Env& env, int runs) {
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        Smbc c(env);
        if (!c.ctx) return -1;
        struct stat st {};
        if (smbc_getFunctionStat(c.ctx)(c.ctx, c.smbcUrl(env, "big.bin").c_str(), &st) != 0) return -1;
        us.push_back(secondsSince(t0) * 1e6);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 256;
    const std::size_t size = mib << 20;
    const std::string src = BH_SOURCE_DIR;
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-streams-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::printf("STREAMS: no scratch folder; skipped\n");
        return 0;
    }
    rivorido::CifsFile::setResponseTimeout(30000);
    std::vector<std::uint8_t> data(size);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());

    struct Setup {
        const char* name;
        std::vector<std::string> args;
    };
    const Setup setups[] = {
        {"16644-unsigned", {}},
        {"65535-unsigned", {"--variant", "large-xmit"}},
        {"16644-signed", {"--variant", "signing"}},
        {"65535-signed", {"--variant", "large-xmit", "--variant", "signing"}},
    };
    bool statDone = false;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Setup& s : setups) {
        if (!only.empty() && only != s.name) continue;
        const std::string envFile = scratch + "/" + s.name + ".env";
        std::vector<std::string> start{"bash", src + "/tests/peers/samba/start.sh", "--env", envFile};
        start.insert(start.end(), s.args.begin(), s.args.end());
        if (bench::run(start, true) != 0) {
            std::printf("STREAMS %s: Samba did not start (root and the samba packages are needed); skipped\n", s.name);
            bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
            continue;
        }
        Env env = bench::readEnv(envFile);
        {
            std::ofstream f(env["SHARE_DIR"] + "/big.bin", std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        std::printf("%s: %zu MiB in %d-byte calls, Samba on %s:%s\n", s.name, mib, kCall, env["HOST"].c_str(),
                    env["PORT"].c_str());
        const Result od = oursDownload(env, size);
        if (std::getenv("BENCH_STREAMS_OURS_ONLY") != nullptr) {
            print("download, streams", od);
            bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
            continue;
        }
        const Result ld = smbcDownload(env, size);
        const Result cd = smbclientCommand(env, "get big.bin /dev/null", size);
        const Result ou = oursUpload(env, data);
        const Result lu = smbcUpload(env, data);
        const std::string local = scratch + "/local.bin";
        {
            std::ofstream f(local, std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        const Result cu = smbclientCommand(env, "put " + local + " up-smbclient.bin", size);
        print("download, streams", od);
        if (od.error.empty() && od.requests > 0) {
            std::printf("  %-34s %9.1f µs per READ_ANDX\n", "", static_cast<double>(size) / (1 << 20) / od.mibPerS * 1e6 / od.requests);
        }
        print("download, libsmbclient", ld);
        print("download, smbclient get (process)", cd);
        print("upload, streams", ou);
        if (ou.error.empty() && ou.requests > 0) {
            std::printf("  %-34s %9.1f µs per WRITE_ANDX\n", "", static_cast<double>(size) / (1 << 20) / ou.mibPerS * 1e6 / ou.requests);
        }
        print("upload, libsmbclient", lu);
        print("upload, smbclient put (process)", cu);
        goal(std::string("stream-download-") + s.name, od, ld, 1.1);
        goal(std::string("stream-upload-") + s.name, ou, lu, 1.1);
        if (!statDone) {
            statDone = true;
            const double a = statOurs(env, 30);
            const double b = statSmbc(env, 30);
            std::printf("  connect+exists+length+lastModified %9.0f µs (median of 30, fresh connections)\n", a);
            std::printf("  smbc_stat                          %9.0f µs\n", b);
            if (a > 0 && b > 0) {
                std::printf("goal stat-road: %.2f (µs ours/smbc_stat <= 1.0) %s\n", a / b, a <= b ? "met" : "NOT met");
            } else {
                std::printf("goal stat-road: n/a (µs ours/smbc_stat <= 1.0) NOT met\n");
            }
        }
        std::fflush(stdout);
        bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
