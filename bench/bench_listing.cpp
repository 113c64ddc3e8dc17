// Folder listing, share listing and random access on a Samba on loopback, side by side in one
// run: ours (CifsFile.listFiles with every child's name, kind, length and time read;
// CifsRandomAccessFile seek + read) against libsmbclient in the same process (smbc_opendir +
// smbc_readdirplus, which carries size, attributes and times; smbc_lseek + smbc_read) and the
// smbclient command line (-m NT1 -c 'ls'). Warm connections on both sides; medians of N runs,
// the two clients by turns. Goals: ours no slower than libsmbclient. Prints figures; never fails.
//
//   bench_listing [ENV_FILE] [RUNS]
//
// Without an env file a Samba is started with tests/peers/samba/start.sh (needs root) and stopped
// with tests/peers/stop.sh afterwards. The 10,000 files and the 8 MiB file are made in its share.
#include <libsmbclient.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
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
#include "smb/file/CifsFile.hpp"
#include "smb/file/CifsRandomAccessFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::readEnv;
using bench::run;

// The fixture, the headings and the goal texts must agree on these sizes, but "10,000", "8 MiB"
// and "1000 seeks + 64 KiB reads" are also written out as plain text in measure(), so a changed
// constant needs those strings changed too.
constexpr int kFiles = 10000;
constexpr int kSeeks = 1000;
constexpr int kReadSize = 64 * 1024;
// Has to stay a multiple of the 1 MiB chunk main() writes, and larger than kReadSize, because
// offsets() takes a remainder by the difference.
constexpr std::int64_t kBigSize = 8LL << 20;

// Results of one contender. ms holds only successful runs after warm-up, while failures and
// firstError also cover the warm-up, and items is the count from the latest successful call.
struct Figures {
    std::vector<double> ms;
    int failures = 0;
    std::string firstError;
    long items = 0;

    double median() const {
        // Sorted on a copy, so ms keeps the order of the runs.
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size() / 2;
        // An even count takes the mean of the middle two: 1, 2, 3 and 10 ms give 2.5. No runs give
        // 0, which callers rule out by testing ms first.
        return v.empty() ? 0 : v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
    }
};

// Times one call that answers a count (negative: failed); warm-up runs (i < 0) are not kept.
void timed(Figures& f, int i, const std::function<long()>& call) {
    try {
        const auto t0 = Clock::now();
        const long n = call();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Thrown inside the try so that a negative count and an exception from the call end in the
        // same failure bookkeeping. The clock has already stopped by then.
        if (n < 0) throw std::runtime_error("failed: " + std::string(std::strerror(errno)));
        f.items = n;
        if (i >= 0) f.ms.push_back(ms);
    } catch (const std::exception& e) {
        ++f.failures;
        if (f.firstError.empty()) f.firstError = e.what();
    }
}

void print(const char* what, const Figures& f) {
    if (f.ms.empty()) {
        std::printf("  %-46s no successful run (%d failures: %s)\n", what, f.failures, f.firstError.c_str());
        return;
    }
    std::printf("  %-46s median %9.3f ms   (%zu runs, %ld items", what, f.median(), f.ms.size(), f.items);
    if (f.failures > 0) std::printf(", %d failures: %s", f.failures, f.firstError.c_str());
    std::printf(")\n");
}

// The first Figures must be ours and the second libsmbclient's: medians of 12 ms and 10 ms print
// 1.200 and NOT met, and exactly 1.0 still counts as met. With no kept run on either side there is
// no ratio, which also keeps a zero median out of the division.
void goal(const char* name, const char* op, const Figures& a, const Figures& b) {
    if (a.ms.empty() || b.ms.empty()) {
        std::printf("goal %s: n/a (%s ours / libsmbclient <= 1.0) NOT met\n", name, op);
        return;
    }
    const double ratio = a.median() / b.median();
    std::printf("goal %s: %.3f (%s ours / libsmbclient <= 1.0) %s\n", name, ratio, op, ratio <= 1.0 ? "met" : "NOT met");
}

// Entries with name, kind, size and time read, "." and ".." left out.
long listSmbc(SMBCCTX* ctx, const std::string& url) {
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!dir) return -1;
    long n = 0;
    // Being volatile, the sum forces every field to be really read; its value is never used.
    volatile std::uint64_t sink = 0;
    while (const libsmb_file_info* e = smbc_getFunctionReaddirPlus(ctx)(ctx, dir)) {
        if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
        sink = sink + e->size + static_cast<std::uint64_t>(e->mtime_ts.tv_sec) + (e->attrs & 0x10) + std::strlen(e->name);
        ++n;
    }
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return n;
}

// The URL names only the host, so the entries are what the server offers at its top level. They
// are counted without looking at their kind.
long listShareSmbc(SMBCCTX* ctx, const std::string& url) {
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    if (!dir) return -1;
    long n = 0;
    while (smbc_getFunctionReaddir(ctx)(ctx, dir) != nullptr) ++n;
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return n;
}

// A new CifsFile is built on each call, so its construction is part of the measured time.
long listOurs(const std::string& url, const std::shared_ptr<rivorido::NtlmPasswordAuthentication>& auth, int port) {
    rivorido::CifsFile folder(url, auth, 7, port, false);
    long n = 0;
    volatile std::int64_t sink = 0;
    for (const auto& f : folder.listFiles()) {
        sink = sink + f->length() + f->lastModified() + (f->isDirectory() ? 1 : 0) +
               static_cast<std::int64_t>(f->getName().size());
        ++n;
    }
    return n;
}

// The fixed seed gives both clients, and every start of the program, the same offsets. The
// remainder is taken by 8388608 - 65536 = 8323072, so the highest offset is 8323071 and a read
// there ends at 8388607, still inside the file.
std::vector<std::int64_t> offsets() {
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> v(kSeeks);
    for (auto& o : v) o = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(kBigSize - kReadSize));
    return v;
}

long seekReadOurs(rivorido::CifsRandomAccessFile& raf, const std::vector<std::int64_t>& at, std::vector<std::uint8_t>& buf) {
    long total = 0;
    for (const auto o : at) {
        raf.seek(o);
        raf.readFully(buf);
        // Counts the constant and not buf.size(), so the caller must pass a buffer of exactly
        // kReadSize bytes. A full pass gives 1000 x 65536 = 65536000.
        total += kReadSize;
    }
    return total;
}

long seekReadSmbc(SMBCCTX* ctx, SMBCFILE* f, const std::vector<std::int64_t>& at, std::vector<std::uint8_t>& buf) {
    long total = 0;
    for (const auto o : at) {
        if (smbc_getFunctionLseek(ctx)(ctx, f, o, SEEK_SET) != o) return -1;
        std::size_t got = 0;
        // smbc_read may return less than asked. If 60000 of 65536 bytes arrive, the next turn asks
        // for the other 5536 at buf.data() + 60000.
        while (got < buf.size()) {
            const ssize_t n = smbc_getFunctionRead(ctx)(ctx, f, buf.data() + got, buf.size() - got);
            // End of file (0) is a failure too, since offsets() leaves room for a full read at
            // every position.
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        total += kReadSize;
    }
    return total;
}

void measure(std::map<std::string, std::string>& env, int runs) {
    const int port = std::atoi(env["PORT"].c_str());
    const std::string host = env["HOST"], share = env["SHARE"];
    const std::string base = "smb://" + host + ":" + env["PORT"] + "/";
    // The port is left out here, unlike in our URLs, so one other than the default has to reach
    // libsmbclient through the context built from env.
    const std::string smbcBase = "smb://" + host + "/";
    const auto auth = std::make_shared<rivorido::NtlmPasswordAuthentication>(env.at("WORKGROUP"), env.at("USER"),
                                                                             env.at("PASSWORD"), false,
                                                                             std::string("bench-listing"));
    SMBCCTX* ctx = bench::newSmbcContext(env);
    if (!ctx) {
        std::printf("LISTING: no libsmbclient context; skipped\n");
        return;
    }
    Figures lo, ls, lc, so, ss;
    const std::vector<std::string> smbclient = {"smbclient", "//" + host + "/" + share, "-p", env["PORT"], "-A",
                                                env["AUTH_FILE"], "-m", "NT1", "--option=clientminprotocol=NT1",
                                                "-c", "cd tenk; ls"};
    // Negative i marks the two warm-up passes, which timed() runs but does not keep; 7 runs means
    // i from -2 to 6.
    for (int i = -2; i < runs; ++i) {
        // Works for the negative passes as well: -2 % 2 is 0, so ours goes first, and -1 % 2 is
        // -1, so libsmbclient does. Taking turns keeps either side from always profiting from what
        // the other just left in the server's caches.
        const bool oursFirst = i % 2 == 0;
        const auto ours = [&] { timed(lo, i, [&] { return listOurs(base + share + "/tenk/", auth, port); }); };
        const auto theirs = [&] { timed(ls, i, [&] { return listSmbc(ctx, smbcBase + share + "/tenk"); }); };
        if (oursFirst) ours(), theirs();
        else theirs(), ours();
        // The output is discarded, so kFiles is reported on exit status 0 without counting lines.
        // Each pass starts a new process, so its start, connection and logon are in the time; this
        // figure feeds the printed ratio but no goal.
        timed(lc, i, [&] { return run(smbclient, true) == 0 ? kFiles : -1L; });
        timed(so, i, [&] { return static_cast<long>(rivorido::CifsFile(base, auth, 7, port, false).listFiles().size()); });
        timed(ss, i, [&] { return listShareSmbc(ctx, smbcBase); });
    }
    std::printf("listing of %d files and of the shares, %d runs each (after 2 warm-up runs):\n", kFiles, runs);
    print("ours listFiles + name/kind/length/time", lo);
    print("libsmbclient opendir + readdirplus", ls);
    print("smbclient -m NT1 -c 'ls' (whole process)", lc);
    print("ours share listing (srvsvc)", so);
    print("libsmbclient share listing", ss);

    Figures ro, rs;
    const auto at = offsets();
    std::vector<std::uint8_t> buf(kReadSize);
    // If opening our file throws, ro and rs stay empty and the goal below prints n/a, while the
    // listing results are still reported.
    try {
        rivorido::CifsRandomAccessFile raf(
            std::make_shared<rivorido::CifsFile>(base + share + "/big.bin", auth, 7, port, false), "r");
        // A null handle does not stop the loop: each libsmbclient pass then counts as a failure
        // and ours is still measured.
        SMBCFILE* f = smbc_getFunctionOpen(ctx)(ctx, (smbcBase + share + "/big.bin").c_str(), O_RDONLY, 0);
        for (int i = -1; i < runs; ++i) {
            timed(ro, i, [&] { return seekReadOurs(raf, at, buf); });
            timed(rs, i, [&] { return f ? seekReadSmbc(ctx, f, at, buf) : -1L; });
        }
        if (f) smbc_getFunctionClose(ctx)(ctx, f);
        raf.close();
    } catch (const std::exception& e) {
        std::printf("  random access failed: %s\n", e.what());
    }
    std::printf("random access, %d seeks + %d KiB reads in an 8 MiB file:\n", kSeeks, kReadSize / 1024);
    print("ours CifsRandomAccessFile seek + readFully", ro);
    print("libsmbclient smbc_lseek + smbc_read", rs);
    if (!lc.ms.empty() && !lo.ms.empty())
        std::printf("  (ours / smbclient process: %.3f)\n", lo.median() / lc.median());
    goal("list_10000", "listFiles 10,000", lo, ls);
    goal("share_list", "share listing", so, ss);
    goal("random_access", "1000 seeks + 64 KiB reads", ro, rs);
    // The 1 makes libsmbclient shut the context down even if connections or files are still open
    // in it, so nothing may use ctx after this.
    smbc_free_context(ctx, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering keeps our lines in order with the output of the child scripts when stdout is
    // a pipe or a file. It has to be set before anything is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // No argument means 7 runs; "1", or text that atoi turns into 0, is raised to 3.
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 7;
    std::string envFile = argc > 1 ? argv[1] : "";
    // Stays empty when the caller supplied an env file, and so tells the end of main() whether
    // there is a Samba of our own to stop.
    std::string scratch;
    const std::string src = BH_SOURCE_DIR;
    if (envFile.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-listing-XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so tmpl holds the real
        // path only after this call.
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::printf("LISTING: no scratch folder; skipped\n");
            return 0;
        }
        scratch = tmpl;
        envFile = scratch + "/samba.env";
        std::printf("starting Samba (tests/peers/samba/start.sh)...\n");
        std::fflush(stdout);
        if (run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile}) != 0) {
            std::printf("LISTING: Samba did not start (root and the samba packages are needed); skipped\n");
            // Run after a failed start as well, to stop whatever had come up before the failure;
            // it must precede remove_all, which deletes the env file it is given.
            run({"bash", src + "/tests/peers/stop.sh", envFile});
            std::filesystem::remove_all(scratch);
            return 0;
        }
    }
    auto env = readEnv(envFile);
    // The test files are written straight into SHARE_DIR through the local file system, which
    // needs a server on this machine. A missing PORT reads as 0 and is refused here, and the
    // cleanup below still runs.
    if (env["HOST"].empty() || std::atoi(env["PORT"].c_str()) <= 0 || env["MODE"] != "loopback") {
        std::printf("LISTING: %s names no loopback HOST and PORT; skipped\n", envFile.c_str());
    } else {
        const std::string dir = env["SHARE_DIR"] + "/tenk";
        std::filesystem::create_directories(dir);
        for (int i = 0; i < kFiles; ++i) std::ofstream(dir + "/file-" + std::to_string(i) + ".txt") << i;
        {
            // The enclosing block closes the stream, so the whole file is flushed before measure()
            // reads it over SMB.
            std::ofstream big(env["SHARE_DIR"] + "/big.bin", std::ios::binary);
            std::vector<char> chunk(1 << 20);
            std::mt19937 rng(3);
            for (auto& c : chunk) c = static_cast<char>(rng());
            // Writes the same random 1 MiB chunk eight times to reach 8 MiB.
            for (std::int64_t w = 0; w < kBigSize; w += static_cast<std::int64_t>(chunk.size())) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        rivorido::CifsFile::setResponseTimeout(30000);
        measure(env, runs);
        // A Samba named by the caller keeps running afterwards, so its share is cleared of the
        // test files. The names tenk and big.bin are reserved for this program there.
        std::filesystem::remove_all(dir);
        std::filesystem::remove(env["SHARE_DIR"] + "/big.bin");
    }
    if (!scratch.empty()) {
        run({"bash", src + "/tests/peers/stop.sh", envFile});
        std::filesystem::remove_all(scratch);
    }
    return 0;
}
