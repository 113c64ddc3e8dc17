// The SMB wrapper through the facade (WrapperPorxy -> CifsWrapper -> CIFS) on loopback Samba:
// download and upload of a 256 MiB file and the listing of a 10,000-entry folder, side by side
// with the file streams below it (CifsFileInputStream / CifsFileOutputStream in 65000-byte
// calls), libsmbclient in the same process (smbc_read/smbc_write in 65000-byte calls,
// smbc_opendir/readdir) and `smbclient -m NT1 -c 'get ...'`. Prints MiB/s and ms, and the goal
// lines; never fails.
//
//   bench_smbwrap [MiB] [entries]
//
// Starts its own Samba with tests/peers/samba/start.sh (needs root) and stops it.
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "bench/SmbcContext.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;
constexpr int kCall = 65000;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double mibs(std::size_t bytes, double s) { return s > 0 ? static_cast<double>(bytes) / (1 << 20) / s : 0; }

std::shared_ptr<bh::ServerInfo> server(const Env& env, const std::string& id) {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID(id);
    info->setProtocolType(3);
    info->setValue(env.at("HOST") + ":" + env.at("PORT"), "SMB_SERVER_ADDR_KEY");
    info->setValue(env.at("USER"), "SMB_USER_NAME_KEY");
    info->setValue(env.at("PASSWORD"), "SMB_PASSWORD_KEY_2");
    return info;
}

std::string share(const Env& env) { return "smb://" + env.at("HOST") + ":" + env.at("PORT") + "/" + env.at("SHARE") + "/"; }

bh::BHMetadataPtr record(const std::string& path, bool dir, std::int64_t size = 0) {
    auto m = bh::BHMetadata::initWithPath(path);
    m->isDir = dir;
    m->protocolType = 3;
    if (!dir) m->fileSizeInBytes = size;
    return m;
}

// Pumps the main queue until the flag is set (bounded).
bool pumpUntil(const std::atomic<bool>& done, double seconds = 600) {
    return platform::dispatch::runUntil([&] { return done.load(); }, platform::dispatch::fromSeconds(seconds));
}

double facadeDownload(const Env& env, const std::string& folder, std::size_t size) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(server(env, "bench-down"));
    proxy->setSaveToFolder(folder);
    std::atomic<bool> done{false};
    bool ok = false;
    const auto t0 = Clock::now();
    proxy->downloadWithMetadata(
        record(share(env) + "big.bin", false, static_cast<std::int64_t>(size)),
        [&](const std::optional<std::string>& p, const bh::OptionalError& e) {
            ok = p && !e;
            done = true;
        },
        [](std::int64_t, std::int64_t) {});
    pumpUntil(done);
    const double s = since(t0);
    return ok ? s : -1;
}

double facadeUpload(const Env& env, const std::string& local) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(server(env, "bench-up"));
    std::atomic<bool> done{false};
    bool ok = false;
    const auto t0 = Clock::now();
    proxy->startUploadLocalFile(
        local, record(share(env) + "upfacade/", true), 0,
        [&](const std::optional<std::string>&, const bh::OptionalError& e) {
            ok = !e;
            done = true;
        },
        [](std::int64_t, std::int64_t) {});
    pumpUntil(done);
    const double s = since(t0);
    return ok ? s : -1;
}

double facadeList(const Env& env, std::size_t want, int run) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(server(env, "bench-list-" + std::to_string(run)));
    std::atomic<bool> done{false};
    std::size_t got = 0;
    const auto t0 = Clock::now();
    proxy->contentsOfDirectoryAtPath(record(share(env) + "many/", true),
                                     [&](const std::optional<bh::MetadataList>& l, const bh::OptionalError&) {
                                         got = l ? l->size() : 0;
                                         done = true;
                                     });
    pumpUntil(done);
    const double s = since(t0);
    return got == want ? s : -1;
}

std::shared_ptr<rivorido::NtlmPasswordAuthentication> cred(const Env& env, const std::string& key) {
    return std::make_shared<rivorido::NtlmPasswordAuthentication>(env.at("WORKGROUP"), env.at("USER"), env.at("PASSWORD"),
                                                                  false, key);
}

// With `to`, each piece is also written to that local file (what the wrapper adds).
double streamsDownload(const Env& env, std::size_t size, const std::string& to = {}) {
    try {
        auto f = std::make_shared<rivorido::CifsFile>(share(env) + "big.bin", cred(env, "bench-s-down" + to), 7, 0, false);
        std::vector<std::uint8_t> buf(kCall);
        const auto t0 = Clock::now();
        const int fd = to.empty() ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        rivorido::CifsFileInputStream in(f);
        std::size_t total = 0;
        for (int n; (n = in.read(std::span<std::uint8_t>(buf))) > 0;) {
            total += static_cast<std::size_t>(n);
            if (fd >= 0 && ::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) return -1;
        }
        in.close();
        if (fd >= 0) ::close(fd);
        return total == size ? since(t0) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

double streamsUpload(const Env& env, const std::vector<std::uint8_t>& data) {
    try {
        auto f = std::make_shared<rivorido::CifsFile>(share(env) + "up-streams.bin", cred(env, "bench-s-up"), 7, 0, false);
        const auto t0 = Clock::now();
        rivorido::CifsFileOutputStream out(f);
        for (std::size_t at = 0; at < data.size(); at += kCall)
            out.write(std::span<const std::uint8_t>(data.data() + at, std::min<std::size_t>(kCall, data.size() - at)));
        out.close();
        return since(t0);
    } catch (const std::exception&) {
        return -1;
    }
}

using bench::Smbc;

// CifsFile.listFiles alone: what the wrapper's listing stands on.
double streamsList(const Env& env, std::size_t want, int run) {
    try {
        rivorido::CifsFile dir(share(env) + "many/", cred(env, "bench-s-list-" + std::to_string(run)), 7, 0, false);
        const auto t0 = Clock::now();
        const auto files = dir.listFiles();
        return files.size() == want ? since(t0) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}


double smbcDownload(const Env& env, std::size_t size) {
    Smbc c(env);
    if (!c.ctx) return -1;
    std::vector<char> buf(kCall);
    const auto t0 = Clock::now();
    SMBCFILE* f = smbc_getFunctionOpen(c.ctx)(c.ctx, c.smbcUrl(env, "big.bin").c_str(), O_RDONLY, 0);
    if (!f) return -1;
    std::size_t total = 0;
    for (ssize_t n; (n = smbc_getFunctionRead(c.ctx)(c.ctx, f, buf.data(), kCall)) > 0;) total += static_cast<std::size_t>(n);
    smbc_getFunctionClose(c.ctx)(c.ctx, f);
    return total == size ? since(t0) : -1;
}

double smbcUpload(const Env& env, const std::vector<std::uint8_t>& data) {
    Smbc c(env);
    if (!c.ctx) return -1;
    const auto t0 = Clock::now();
    SMBCFILE* f = smbc_getFunctionCreat(c.ctx)(c.ctx, c.smbcUrl(env, "up-smbc.bin").c_str(), 0644);
    if (!f) return -1;
    for (std::size_t at = 0; at < data.size(); at += kCall) {
        const std::size_t n = std::min<std::size_t>(kCall, data.size() - at);
        if (smbc_getFunctionWrite(c.ctx)(c.ctx, f, data.data() + at, n) != static_cast<ssize_t>(n)) return -1;
    }
    smbc_getFunctionClose(c.ctx)(c.ctx, f);
    return since(t0);
}

double smbcList(const Env& env, std::size_t want) {
    Smbc c(env);
    if (!c.ctx) return -1;
    const auto t0 = Clock::now();
    SMBCFILE* d = smbc_getFunctionOpendir(c.ctx)(c.ctx, c.smbcUrl(env, "many").c_str());
    if (!d) return -1;
    std::size_t n = 0;
    while (smbc_dirent* e = smbc_getFunctionReaddir(c.ctx)(c.ctx, d)) {
        const std::string name = e->name;
        if (name != "." && name != "..") ++n;
    }
    smbc_getFunctionClosedir(c.ctx)(c.ctx, d);
    return n == want ? since(t0) : -1;
}

double smbclientGet(const Env& env) {
    const auto t0 = Clock::now();
    const int rc = bench::run({"smbclient", "//" + env.at("HOST") + "/" + env.at("SHARE"), "-p", env.at("PORT"), "-A",
                               env.at("AUTH_FILE"), "-m", "NT1", "--option=clientminprotocol=NT1", "-c",
                               "get big.bin /dev/null"},
                              true);
    return rc == 0 ? since(t0) : -1;
}

void line(const char* what, double s, std::size_t bytes) {
    if (s < 0) std::printf("  %-36s failed\n", what);
    else if (bytes) std::printf("  %-36s %9.1f MiB/s\n", what, mibs(bytes, s));
    else std::printf("  %-36s %9.1f ms\n", what, s * 1000);
}

void goalSpeed(const char* name, double ours, double base, std::size_t bytes, double target) {
    if (ours <= 0 || base <= 0) {
        std::printf("goal %s: n/a (MiB/s facade/streams >= %.1f) NOT met\n", name, target);
        return;
    }
    const double r = mibs(bytes, ours) / mibs(bytes, base);
    std::printf("goal %s: %.2f (MiB/s facade/streams >= %.1f) %s\n", name, r, target, r >= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 256;
    const std::size_t entries = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 10000;
    const std::size_t size = mib << 20;
    const std::string src = BH_SOURCE_DIR;
    const std::string scratch = bench::scratchFolder("bench-smbwrap");
    if (scratch.empty()) {
        std::printf("SMBWRAP: no scratch folder; skipped\n");
        return 0;
    }
    bench::useContainerIn(scratch);
    std::filesystem::create_directories(scratch + "/down");
    bh::CifsWrapper::registerWrapper();

    const std::string envFile = scratch + "/samba.env";
    if (bench::run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile}, true) != 0) {
        std::printf("SMBWRAP: Samba did not start (root and the samba packages are needed); skipped\n");
        bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
        return 0;
    }
    Env env = bench::readEnv(envFile);
    std::vector<std::uint8_t> data(size);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::string local = scratch + "/local.bin";
    for (const std::string& p : {env["SHARE_DIR"] + "/big.bin", local}) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::filesystem::create_directories(env["SHARE_DIR"] + "/many");
    std::filesystem::create_directories(env["SHARE_DIR"] + "/upfacade");
    for (std::size_t i = 0; i < entries; ++i) std::ofstream(env["SHARE_DIR"] + "/many/entry-" + std::to_string(i) + ".txt");
    bench::run({"chown", "-R", env["USER"], env["SHARE_DIR"]}, true);

    std::printf("SMB wrapper: %zu MiB in %d-byte calls, %zu entries, Samba on %s:%s\n", mib, kCall, entries,
                env["HOST"].c_str(), env["PORT"].c_str());
    const double fd = facadeDownload(env, scratch + "/down", size);
    const double sd = streamsDownload(env, size);
    const double sw = streamsDownload(env, size, scratch + "/down/streams.bin");
    const double ld = smbcDownload(env, size);
    const double cd = smbclientGet(env);
    const double fu = facadeUpload(env, local);
    const double su = streamsUpload(env, data);
    const double lu = smbcUpload(env, data);
    double fl = -1, ll = -1, sl = -1;
    for (int run = 0; run < 3; ++run) {  // best of three each
        const double a = facadeList(env, entries, run);
        const double b = smbcList(env, entries);
        const double c = streamsList(env, entries, run);
        if (c > 0 && (sl < 0 || c < sl)) sl = c;
        if (a > 0 && (fl < 0 || a < fl)) fl = a;
        if (b > 0 && (ll < 0 || b < ll)) ll = b;
    }
    line("download, facade", fd, size);
    line("download, file streams", sd, size);
    line("download, file streams + local write", sw, size);
    line("download, libsmbclient", ld, size);
    line("download, smbclient get (process)", cd, size);
    line("upload, facade", fu, size);
    line("upload, file streams", su, size);
    line("upload, libsmbclient", lu, size);
    line("listing, facade (cache folders made)", fl, 0);
    line("listing, CifsFile.listFiles", sl, 0);
    line("listing, libsmbclient opendir/readdir", ll, 0);
    if (fd > 0 && ld > 0) std::printf("  download facade/libsmbclient %.2f\n", mibs(size, fd) / mibs(size, ld));
    if (fu > 0 && lu > 0) std::printf("  upload facade/libsmbclient %.2f\n", mibs(size, fu) / mibs(size, lu));
    goalSpeed("smb-facade-download", fd, sd, size, 0.9);
    goalSpeed("smb-facade-upload", fu, su, size, 0.9);
    if (fl > 0 && ll > 0)
        std::printf("goal smb-facade-listing: %.2f (ms facade/libsmbclient <= 1.0) %s\n", fl / ll, fl <= ll ? "met" : "NOT met");
    else
        std::printf("goal smb-facade-listing: n/a (ms facade/libsmbclient <= 1.0) NOT met\n");
    bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
    std::filesystem::remove_all(scratch);
    return 0;
}
