// The SMB wrapper through the facade (WrapperPorxy -> CifsWrapper -> CIFS) on loopback Samba:
// download and upload of a 256 MiB file and the listing of a 10,000-entry folder, side by side
// with the file streams below it (CifsFileInputStream / CifsFileOutputStream in 65000-byte
// calls), libsmbclient in the same process (smbc_read/smbc_write in 65000-byte calls,
// smbc_opendir/readdir) and `smbclient -m NT1 -c 'get ...'`. Then the upload's own steps over an
// existing file: written in place (as the wrapper did before) against a temporary name with the
// size check and the replace, on a share where Samba renames in one step ("hide dot files = no")
// and on one with its default (two renames): 256 MiB timed, and a small file's round trips per
// step counted through a relay. Prints MiB/s and ms, and the goal lines; never fails.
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
#include <functional>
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
#include "tests/smb_file/SmbRelay.hpp"
#include "wrappers/smb/CifsUpload.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;
// Bytes per call for the file streams, the local file pump and libsmbclient alike, so their
// figures do not differ because of the call size.
constexpr int kCall = 65000;

// Seconds, not milliseconds. The measuring functions below return this value on success and -1 on
// failure, which the printing and goal functions test for.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
// A failed time of -1 gives 0 here and no negative speed. 268435456 bytes in 2 s give 128 MiB/s.
double mibs(std::size_t bytes, double s) { return s > 0 ? static_cast<double>(bytes) / (1 << 20) / s : 0; }

// The ID keeps the measurements apart: download and upload have one each, and facadeList makes a
// new one for each run.
std::shared_ptr<bh::ServerInfo> server(const Env& env, const std::string& id) {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID(id);
    info->setProtocolType(3);
    info->setValue(env.at("HOST") + ":" + env.at("PORT"), "SMB_SERVER_ADDR_KEY");
    info->setValue(env.at("USER"), "SMB_USER_NAME_KEY");
    info->setValue(env.at("PASSWORD"), "SMB_PASSWORD_KEY_2");
    return info;
}

// Ends with a slash, so callers append a name or a folder directly.
std::string share(const Env& env) { return "smb://" + env.at("HOST") + ":" + env.at("PORT") + "/" + env.at("SHARE") + "/"; }

// The size is stored for files only; for a folder the argument is ignored and the record keeps its
// default.
bh::BHMetadataPtr record(const std::string& path, bool dir, std::int64_t size = 0) {
    auto m = bh::BHMetadata::initWithPath(path);
    m->isDir = dir;
    m->protocolType = 3;
    if (!dir) m->fileSizeInBytes = size;
    return m;
}

// Pumps the main queue until the flag is set (bounded).
bool pumpUntil(const std::atomic<bool>& done, double seconds = 600) {
    // The completion blocks set the flag while this thread runs the main queue, so it must pump
    // and not just sleep. Callers can ignore a timeout result: their own flag or count then still
    // holds its failing start value.
    return platform::dispatch::runUntil([&] { return done.load(); }, platform::dispatch::fromSeconds(seconds));
}

// The proxy is built before the clock starts; the time covers the request up to its completion
// block. Success needs both a path and no error.
double facadeDownload(const Env& env, const std::string& folder, std::size_t size) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(server(env, "bench-down"));
    proxy->setSaveToFolder(folder);
    std::atomic<bool> done{false};
    bool ok = false;
    const auto t0 = Clock::now();
    proxy->downloadWithMetadata(
        record(share(env) + "big.bin", false, static_cast<std::int64_t>(size)),
        [&](const std::optional<std::string>& p, const bh::OptionalError& e) {
            // The result is written before the atomic flag, so whoever sees the flag set also sees
            // the result.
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
    // The destination is the folder record, with the file taking its place inside it; unlike the
    // download, success here depends on the error alone and the returned string is not looked at.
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

// Only a listing with exactly the wanted number of entries counts, so a cut-off listing cannot
// pass as a fast one.
double facadeList(const Env& env, std::size_t want, int run) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(server(env, "bench-list-" + std::to_string(run)));
    std::atomic<bool> done{false};
    std::size_t got = 0;
    const auto t0 = Clock::now();
    proxy->contentsOfDirectoryAtPath(record(share(env) + "many/", true),
                                     [&](const std::optional<bh::MetadataList>& l, const bh::OptionalError&) {
                                         // A missing list counts as 0 entries, which cannot equal
                                         // the wanted number because main keeps that at 1 or more.
                                         got = l ? l->size() : 0;
                                         done = true;
                                     });
    pumpUntil(done);
    const double s = since(t0);
    return got == want ? s : -1;
}

// The key selects the pooled connection: calls that pass the same key to the same server can share
// one, while a new key gets a transport of its own.
std::shared_ptr<rivorido::NtlmPasswordAuthentication> cred(const Env& env, const std::string& key) {
    return std::make_shared<rivorido::NtlmPasswordAuthentication>(env.at("WORKGROUP"), env.at("USER"), env.at("PASSWORD"),
                                                                  false, key);
}

// With `to`, each piece is also written to that local file (what the wrapper adds).
double streamsDownload(const Env& env, std::size_t size, const std::string& to = {}) {
    try {
        // The local path is part of the key, so the run that also writes a file does not reuse the
        // connection of the run that only reads.
        auto f = std::make_shared<rivorido::CifsFile>(share(env) + "big.bin", cred(env, "bench-s-down" + to), 7, 0, false);
        std::vector<std::uint8_t> buf(kCall);
        // The clock starts before the stream is opened, so opening the remote file is part of the
        // time, as it is in smbcDownload.
        const auto t0 = Clock::now();
        const int fd = to.empty() ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        rivorido::CifsFileInputStream in(f);
        std::size_t total = 0;
        // Reads may return less than the buffer holds; the real counts are added up and a result
        // of 0 or below ends the loop.
        for (int n; (n = in.read(std::span<std::uint8_t>(buf))) > 0;) {
            total += static_cast<std::size_t>(n);
            if (fd >= 0 && ::write(fd, buf.data(), static_cast<std::size_t>(n)) != n) return -1;
        }
        in.close();
        if (fd >= 0) ::close(fd);
        // The byte count decides: a transfer that ended early is reported as failed and not as a
        // quick one.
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
        // The last piece is whatever remains: 256 MiB make 4129 calls of 65000 bytes and one of
        // 50456.
        for (std::size_t at = 0; at < data.size(); at += kCall)
            out.write(std::span<const std::uint8_t>(data.data() + at, std::min<std::size_t>(kCall, data.size() - at)));
        // Closing belongs to the measured time, and an exception from it makes the run a failure.
        out.close();
        return since(t0);
    } catch (const std::exception&) {
        return -1;
    }
}

// ---- the upload's own steps

// The share the wrapper's Samba renames in one step on (the same folder as the test share).
constexpr const char* kShownShare = "shown";

// Takes the share and port from the caller, unlike share(), so that the same upload can go
// straight to Samba or through the relay's port.
std::string shareUrl(const Env& env, const std::string& shareName, int port, const std::string& rest = "") {
    return "smb://" + env.at("HOST") + ":" + std::to_string(port) + "/" + shareName + "/" + rest;
}

// Called after each step with its name.
using Mark = std::function<void(const char* step)>;

// The local file into the stream in 65000-byte calls, as the wrapper reads it.
bool pump(const std::string& local, rivorido::CifsFileOutputStream& out) {
    const int fd = ::open(local.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<std::uint8_t> buf(kCall);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) out.write(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    ::close(fd);
    // read gives 0 at the end of the file and -1 on an error, so only a file read to its end
    // counts. Exceptions from the stream pass through to the caller's catch.
    return n == 0;
}

// Before: the target truncated and written in place, then its times set by path.
double inPlaceUpload(const Env& env, const std::string& shareName, int port, const std::string& name,
                     const std::string& local, const Mark& mark = {}) {
    try {
        // With the port in the key, uploads to one port share a connection, and those through a
        // relay do not mix with the direct ones. tempNameUpload uses the same key, so both ways
        // start on equal terms.
        auto f = std::make_shared<rivorido::CifsFile>(shareUrl(env, shareName, port, "up/" + name),
                                                      cred(env, "bench-steps-" + std::to_string(port)), 7, 0, false);
        const auto t0 = Clock::now();
        rivorido::CifsFileOutputStream out(f);
        // The mark is optional and must be tested first: calling an empty std::function throws,
        // and the catch below would turn that into a failed run.
        if (mark) mark("open");
        if (!pump(local, out)) return -1;
        if (mark) mark("write");
        out.close();
        // Done by path after the close. tempNameUpload sets the same time value, so that both ways
        // carry the same duty.
        f->setPathInformation(0, 0, 1500000000000LL);
        if (mark) mark("times");
        return since(t0);
    } catch (const std::exception&) {
        return -1;
    }
}

// Now: a temporary name, the size check, the times on the open file, the replace.
double tempNameUpload(const Env& env, const std::string& shareName, int port, const std::string& name,
                      const std::string& local, std::int64_t size, const Mark& mark = {},
                      bh::CifsUpload::Road* road = nullptr) {
    try {
        // One credential object serves each file the upload asks the factory for; the lambda holds
        // its own shared pointer to it.
        auto auth = cred(env, "bench-steps-" + std::to_string(port));
        bh::CifsUpload up(shareUrl(env, shareName, port, "up/"), name, [auth](const std::string& path) {
            return std::make_shared<rivorido::CifsFile>(path, auth, 7, 0, false);
        });
        const auto t0 = Clock::now();
        // Runs before open(), when this upload has no temporary file of its own yet. The search is
        // timed, as it is part of what this way costs.
        up.removeLeftovers();
        if (mark) mark("leftover search");
        // The stream belongs to the upload object; this is only a reference and must not outlive
        // it.
        rivorido::CifsFileOutputStream& out = up.open();
        if (mark) mark("open");
        if (!pump(local, out)) return -1;
        if (mark) mark("write");
        // Checked before commit(), so an upload of the wrong length ends here and the replace is
        // not attempted.
        if (up.sizeMismatch(size)) return -1;
        if (mark) mark("size check");
        up.setTimes(0, 1500000000000LL);
        if (mark) mark("times");
        up.commit();
        if (mark) mark("replace");
        // Read after commit(), once the replace has gone through. A failed run leaves the caller's
        // value as it was.
        if (road) *road = up.road();
        return since(t0);
    } catch (const std::exception&) {
        return -1;
    }
}

const char* roadName(bh::CifsUpload::Road r) {
    return r == bh::CifsUpload::Road::RenameOpen ? "one-step rename (TRANS2_SET_FILE_INFORMATION level 1010)"
           : r == bh::CifsUpload::Road::Aside    ? "two renames (SMB_COM_RENAME old aside, new into place)"
                                                 : "none";
}

// Round trips per step of one small upload, counted by a relay (those the client waited for:
// requests in flight together are one, an unawaited close or removal none).
struct Steps {
    // One pair per mark, in the order the steps were reached.
    std::vector<std::pair<std::string, int>> roundTrips;
    int total() const {
        int n = 0;
        for (const auto& [s, r] : roundTrips) n += r;
        return n;
    }
    // The first step with that name, or 0 when no such step was marked.
    int of(const std::string& step) const {
        for (const auto& [s, r] : roundTrips)
            if (s == step) return r;
        return 0;
    }
};

// `warm` uploads go first, uncounted: the connection, its logon and tree, and what the upload
// learns about the share, are then in place.
template <class Upload>
Steps countSteps(const Env& env, int warm, Upload&& upload) {
    // Each call has its own relay on its own port, and the upload functions put the port in their
    // connection key. With warm at 0, the connection setup and logon therefore fall into the
    // counted upload.
    smbpeer::SmbRelay relay(env.at("HOST"), std::stoi(env.at("PORT")));
    for (int i = 0; i < warm; ++i) upload(relay.port(), Mark{});
    // Sets the counters back after the warm-up, which is why the running count below can start
    // from 0.
    relay.resetCounts();
    Steps steps;
    int seen = 0;
    upload(relay.port(), [&](const char* step) {
        // waits() is a running total, so each step gets the difference to the mark before: totals
        // of 2, 5 and 6 become 2, 3 and 1. Waits after the last mark are not counted.
        const int n = relay.waits();
        steps.roundTrips.emplace_back(step, n - seen);
        seen = n;
    });
    return steps;
}

void printSteps(const char* what, const Steps& s) {
    std::printf("  %-36s", what);
    for (const auto& [step, rt] : s.roundTrips) std::printf(" %s %d,", step.c_str(), rt);
    std::printf(" total %d\n", s.total());
}

void goalRoundTrips(const char* name, int extra) {
    std::printf("goal %s: %d (extra round trips on a small file <= 1) %s\n", name, extra, extra <= 1 ? "met" : "NOT met");
}

// Both arguments are seconds, so lower is better: 2.06 s against 2.00 s is 1.03 and meets the
// goal. A failed side makes the goal not met.
void goalTime(const char* name, double temp, double inPlace) {
    if (temp <= 0 || inPlace <= 0) {
        std::printf("goal %s: n/a (s temporary name/in place <= 1.05) NOT met\n", name);
        return;
    }
    const double r = temp / inPlace;
    std::printf("goal %s: %.3f (s temporary name/in place <= 1.05) %s\n", name, r, r <= 1.05 ? "met" : "NOT met");
}

// Both ways over the same existing file, alternating, best of `runs` each.
std::pair<double, double> timeBoth(const Env& env, const std::string& shareName, const std::string& name,
                                   const std::string& local, std::int64_t size, int runs, bh::CifsUpload::Road* road) {
    const int port = std::stoi(env.at("PORT"));
    // One answered request after each run: what the server still does for the run before (the
    // old file's removal nobody waits for) does not slow the next one.
    const auto settle = [&] {
        // Uses the uploads' own key, and so their connection. Whether the folder exists does not
        // matter, only that an answer came, so the result and any error are dropped.
        try {
            rivorido::CifsFile(shareUrl(env, shareName, port, "up/"), cred(env, "bench-steps-" + std::to_string(port)), 7, 0,
                               false)
                .exists();
        } catch (const std::exception&) {
        }
    };
    // -1 stands for no successful run yet. Failed runs are skipped: -1, 2.4 and 2.1 leave 2.1.
    double best[2] = {-1, -1};
    for (int i = 0; i < runs; ++i) {
        // The in-place upload goes first, so already in the first round it leaves a target for the
        // temporary-name upload to replace.
        const double a = inPlaceUpload(env, shareName, port, name, local);
        settle();
        const double b = tempNameUpload(env, shareName, port, name, local, size, {}, road);
        settle();
        if (a > 0 && (best[0] < 0 || a < best[0])) best[0] = a;
        if (b > 0 && (best[1] < 0 || b < best[1])) best[1] = b;
    }
    return {best[0], best[1]};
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
    // Both the end of the file and an error end the loop; the comparison with the expected size
    // tells them apart.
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
        // A short write counts as a failure, so the sum of the pieces needs no check afterwards.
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
        // libsmbclient also returns the two dot entries, which are not among the files main made
        // and would upset the comparison with the wanted number.
        if (name != "." && name != "..") ++n;
    }
    smbc_getFunctionClosedir(c.ctx)(c.ctx, d);
    return n == want ? since(t0) : -1;
}

// Measures the whole process, from its start through logon to exit. The data goes to /dev/null, so
// no local disk write is included.
double smbclientGet(const Env& env) {
    const auto t0 = Clock::now();
    const int rc = bench::run({"smbclient", "//" + env.at("HOST") + "/" + env.at("SHARE"), "-p", env.at("PORT"), "-A",
                               env.at("AUTH_FILE"), "-m", "NT1", "--option=clientminprotocol=NT1", "-c",
                               "get big.bin /dev/null"},
                              true);
    return rc == 0 ? since(t0) : -1;
}

// A byte count of 0 marks a listing, which is printed in milliseconds; otherwise the seconds
// become a speed.
void line(const char* what, double s, std::size_t bytes) {
    if (s < 0) std::printf("  %-36s failed\n", what);
    else if (bytes) std::printf("  %-36s %9.1f MiB/s\n", what, mibs(bytes, s));
    else std::printf("  %-36s %9.1f ms\n", what, s * 1000);
}

// The same byte count is used on both sides, so the ratio is really base time over our time: 2.0 s
// against 1.9 s gives 0.95, which meets a target of 0.9.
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
    // atoi gives 0 for text that is no number, and the lower bound makes that 1 MiB; the same
    // holds for the entry count below.
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 256;
    const std::size_t entries = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 10000;
    const std::size_t size = mib << 20;
    const std::string src = BH_SOURCE_DIR;
    const std::string scratch = bench::scratchFolder("bench-smbwrap");
    if (scratch.empty()) {
        std::printf("SMBWRAP: no scratch folder; skipped\n");
        return 0;
    }
    // Must come before the first facade call, so that what the wrapper stores and caches lands in
    // the scratch folder and goes away with it.
    bench::useContainerIn(scratch);
    std::filesystem::create_directories(scratch + "/down");
    // The facade finds its wrapper through the protocol type in the server info, so this has to
    // precede the first proxy.
    bh::CifsWrapper::registerWrapper();

    const std::string envFile = scratch + "/samba.env";
    if (bench::run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile, "--extra-share",
                    std::string(kShownShare) + "|read only = no|hide dot files = no"},
                   true) != 0) {
        std::printf("SMBWRAP: Samba did not start (root and the samba packages are needed); skipped\n");
        // Also called after a failed start, to stop whatever the script had already brought up.
        bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
        return 0;
    }
    Env env = bench::readEnv(envFile);
    std::vector<std::uint8_t> data(size);
    std::mt19937 rng(7);
    // The generator's output is fixed by the C++ standard, so this seed gives the same bytes in
    // each run.
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::string local = scratch + "/local.bin";
    // The download source is put straight into the shared folder and not sent over SMB; the local
    // copy with the same bytes is what the uploads read.
    for (const std::string& p : {env["SHARE_DIR"] + "/big.bin", local}) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::filesystem::create_directories(env["SHARE_DIR"] + "/many");
    std::filesystem::create_directories(env["SHARE_DIR"] + "/upfacade");
    std::filesystem::create_directories(env["SHARE_DIR"] + "/up");
    const std::string smallLocal = scratch + "/small.bin";
    const std::int64_t smallSize = 10000;
    {
        std::ofstream f(smallLocal, std::ios::binary);
        // The buffer holds at least 1 MiB, so these first 10000 bytes are there whatever size was
        // asked for.
        f.write(reinterpret_cast<const char*>(data.data()), smallSize);
    }
    for (std::size_t i = 0; i < entries; ++i) std::ofstream(env["SHARE_DIR"] + "/many/entry-" + std::to_string(i) + ".txt");
    // Has to follow the creation of the files and folders above: they belong to the user running
    // the benchmark, while the SMB sessions log on as USER and must be able to write there.
    bench::run({"chown", "-R", env["USER"], env["SHARE_DIR"]}, true);

    std::printf("SMB wrapper: %zu MiB in %d-byte calls, %zu entries, Samba on %s:%s\n", mib, kCall, entries,
                env["HOST"].c_str(), env["PORT"].c_str());
    const double fd = facadeDownload(env, scratch + "/down", size);
    const double sd = streamsDownload(env, size);
    // Repeats the stream download with a local write, to show how much of the facade's distance
    // from the bare streams that write explains.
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
        // Same rule as in timeBoth: the first success replaces the -1, and later ones only when
        // faster.
        if (c > 0 && (sl < 0 || c < sl)) sl = c;
        if (a > 0 && (fl < 0 || a < fl)) fl = a;
        if (b > 0 && (ll < 0 || b < ll)) ll = b;
    }
    // The upload's steps over an existing file, on both roads of the replace.
    bh::CifsUpload::Road shownRoad = bh::CifsUpload::Road::None, defaultRoad = bh::CifsUpload::Road::None;
    // Both shares show the same folder, so each road gets a file name of its own and neither
    // replaces the other's target.
    const auto [ipShown, tnShown] = timeBoth(env, kShownShare, "big-shown.bin", local, static_cast<std::int64_t>(size), 3, &shownRoad);
    const auto [ipDefault, tnDefault] =
        timeBoth(env, env["SHARE"], "big-default.bin", local, static_cast<std::int64_t>(size), 3, &defaultRoad);
    const auto steps = [&](const std::string& shareName, const std::string& name, bool temp, int warm) {
        return countSteps(env, warm, [&](int port, const Mark& mark) {
            if (temp) tempNameUpload(env, shareName, port, name, smallLocal, smallSize, mark);
            else inPlaceUpload(env, shareName, port, name, smallLocal, mark);
        });
    };
    // The uncounted first upload creates the file, so the counted one writes over an existing file
    // on a connection that is already up.
    const Steps inPlaceSteps = steps(kShownShare, "small-shown.bin", false, 1);
    const Steps shownSteps = steps(kShownShare, "small-shown.bin", true, 1);
    // No warm-up here, so the counts include the connection setup, the logon and what the upload
    // first learns about the share. The next line repeats it warmed up, and the difference is that
    // one-time cost.
    const Steps defaultFirst = steps(env["SHARE"], "small-default.bin", true, 0);
    const Steps defaultSteps = steps(env["SHARE"], "small-default.bin", true, 1);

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
    // Both times must be positive, which also keeps the divisor from being the 0 that mibs gives
    // for a failed run.
    if (fd > 0 && ld > 0) std::printf("  download facade/libsmbclient %.2f\n", mibs(size, fd) / mibs(size, ld));
    if (fu > 0 && lu > 0) std::printf("  upload facade/libsmbclient %.2f\n", mibs(size, fu) / mibs(size, lu));
    line("upload in place (before)", ipShown, size);
    line("upload, temporary name, one-step", tnShown, size);
    line("upload in place (before), again", ipDefault, size);
    line("upload, temporary name, two renames", tnDefault, size);
    std::printf("  replace on share \"%s\" (hide dot files = no): %s\n", kShownShare, roadName(shownRoad));
    std::printf("  replace on share \"%s\" (Samba's default): %s\n", env["SHARE"].c_str(), roadName(defaultRoad));
    std::printf("  round trips of a %lld-byte upload over an existing file, per step:\n", static_cast<long long>(smallSize));
    printSteps("in place (before)", inPlaceSteps);
    printSteps("temporary name, one-step", shownSteps);
    printSteps("temporary name, two renames, first", defaultFirst);
    printSteps("temporary name, two renames", defaultSteps);
    // Judged against the streams without a local write, so the facade's own writing to disk counts
    // against it.
    goalSpeed("smb-facade-download", fd, sd, size, 0.9);
    goalSpeed("smb-facade-upload", fu, su, size, 0.9);
    if (fl > 0 && ll > 0)
        std::printf("goal smb-facade-listing: %.2f (ms facade/libsmbclient <= 1.0) %s\n", fl / ll, fl <= ll ? "met" : "NOT met");
    else
        std::printf("goal smb-facade-listing: n/a (ms facade/libsmbclient <= 1.0) NOT met\n");
    // The temporary-name time comes first; swapped arguments would turn the ratio round and let a
    // slower replace pass.
    goalTime("smb-upload-256mib-one-step", tnShown, ipShown);
    goalTime("smb-upload-256mib-two-renames", tnDefault, ipDefault);
    goalRoundTrips("smb-upload-size-check", shownSteps.of("size check"));
    // Writing in place has no replace step, so the whole count of this step is extra.
    goalRoundTrips("smb-upload-rename-one-step", shownSteps.of("replace"));
    // Takes the warmed-up counts, not those of the first upload, so one-time learning about the
    // share does not weigh on the goal.
    goalRoundTrips("smb-upload-rename-two-renames", defaultSteps.of("replace"));
    bench::run({"bash", src + "/tests/peers/stop.sh", envFile}, true);
    std::filesystem::remove_all(scratch);
    return 0;
}
