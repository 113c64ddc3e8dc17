// Sharing ten 25 MiB files to a Samba share through ferrydeck in script mode (the whole process:
// start, listing, the sequential upload, the end), against `smbclient -m NT1 -c 'mput ...'` of the
// same files to the same share in the same run. Medians of N runs each and the ratio
// ferrydeck / smbclient. Goal: ferrydeck no slower. Prints figures; never fails.
//
//   bench_ferrydeck [ENV_FILE] [RUNS] [FILES] [MIB]
//
// The server runs in a network namespace of its own (samba/start.sh --netns: smbd on 445 of
// 10.231.7.1), and both clients are started inside it. Without an env file that Samba is started
// here (needs root) and stopped afterwards. ferrydeck needs the SMB wrapper registered for
// protocol type 3; without one its runs fail and that is printed.
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfo.hpp"
#include "core/ServerInfoService.hpp"
#include "tests/support/Tmux.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::readEnv;
using bench::run;

// Averages the two middle values when the count is even: 1, 2, 3 and 10 give 2.5. No values give
// 0, so callers test for an empty list before they divide.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A shell command's output (the tests' helper).
std::string capture(const std::string& cmd) { return bhtest::runShell(cmd); }

std::string sha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // No hex digest equals this word, so an upload that never arrived counts as different from its
    // source.
    if (!in) return "missing";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read normally hits the end of the file and sets the fail bit although it
        // delivered bytes, so the count decides, not the stream state.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// The row number the screen gives a folder named `name` ("  N  [dir]  name >").
int rowOf(const std::string& screen, const std::string& name) {
    // The leading blank and the closing marker keep a share called data from matching data2 or
    // mydata.
    const std::string tail = " " + name + " >";
    int found = 0;
    std::size_t start = 0;
    while (start < screen.size()) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) end = screen.size();
        const std::string line = screen.substr(start, end - start);
        // atoi skips the leading blanks and stops after the digits: "  3  [dir]  data >" gives 3.
        // The search goes on to the end, so the last matching line wins; 0 means no match.
        if (line.find(tail) != std::string::npos) found = std::atoi(line.c_str());
        start = end + 1;
    }
    return found;
}

// Deletes through the server's local directory, not over SMB. The error_code overload makes a file
// that is not there a non-event instead of an exception.
void clearUploads(const std::string& shareDir, const std::vector<std::string>& names) {
    std::error_code ec;
    for (const auto& n : names) fs::remove(shareDir + "/" + n, ec);
}

void print(const char* what, const std::vector<double>& ms, int failures) {
    std::printf("  %-44s median %9.1f ms  (%zu runs, %d failed)\n", what, median(ms), ms.size(), failures);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string src = BH_SOURCE_DIR;
    // Arguments that are not numbers read as 0 and become 1, here and for the two sizes below.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const long mib = argc > 4 ? std::max(1, std::atoi(argv[4])) : 25;

    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-ferrydeck-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) {
        std::printf("cannot make a scratch folder\n");
        return 0;
    }
    std::string envFile = argc > 1 ? argv[1] : "";
    const bool ownServer = envFile.empty();
    if (ownServer) {
        envFile = scratch + "/samba.env";
        std::printf("starting Samba in its own network namespace (tests/peers/samba/start.sh --netns)...\n");
        if (run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile, "--netns"}) != 0) {
            std::printf("Samba did not start (root needed); no figures\n");
            run({"bash", src + "/tests/peers/stop.sh", envFile});
            fs::remove_all(scratch);
            return 0;
        }
    }
    // Not const because the lookups use operator[], which yields an empty string for a key the
    // file lacks; an empty NETNS selects the path without a namespace.
    auto env = readEnv(envFile);
    const std::string ns = env["NETNS"];
    const std::string shareDir = env["SHARE_DIR"];
    if (ns.empty()) std::printf("note: the server is not in a namespace; both clients talk to %s\n", env["HOST"].c_str());

    // The files, and a container with the connection saved (no LAN scan).
    const std::string data = scratch + "/data", group = scratch + "/group";
    fs::create_directories(data);
    fs::create_directories(group + "/myDoc");
    std::vector<std::string> names;
    // The fixed seed gives the same contents on every start, and one generator runs on through the
    // files, so they differ from each other.
    std::mt19937_64 rng(42);
    for (int i = 0; i < files; ++i) {
        names.push_back("bench-" + std::to_string(i) + ".bin");
        std::ofstream out(data + "/" + names.back(), std::ios::binary);
        // 131072 words of 8 bytes are 1 MiB, so the loop below writes mib blocks per file.
        std::vector<std::uint64_t> block(1 << 17);
        for (long m = 0; m < mib; ++m) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    {
        std::ofstream pref(group + "/myDoc/pref.plist");
        pref << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Enable Network Discovery</key>"
                "<false/></dict></plist>\n";
    }
    ::setenv("BRAMBLEHOUSE_CONTAINER", group.c_str(), 1);
    ::setenv("BRAMBLEHOUSE_SANDBOX", (scratch + "/sandbox").c_str(), 1);
    // Comes after the container variables are set, so the connection is saved in the scratch
    // folder that ferrydeck later gets as its group.
    bh::DBManager::sharedDBManager().openDB();
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID("bench");
    info->setProtocolType(3);
    info->setDisplayName("Bench Samba");
    info->setProps({{"SMB_SERVER_ADDR_KEY", "smb://" + env["HOST"] + "/"},
                    {"SMB_USER_NAME_KEY", env["USER"]},
                    {"SMB_PASSWORD_KEY_2", env["PASSWORD"]}});
    const bool saved = bh::ServerInfoService::sharedServerInfoService().saveOrUpdateServerInfo(info).ok();
    // Closed before ferrydeck starts as a process of its own on the same folder.
    bh::DBManager::sharedDBManager().closeDB();

    // Ends in a blank because it is glued in front of a shell command; empty when there is no
    // namespace to enter.
    const std::string inNs = ns.empty() ? "" : "ip netns exec " + ns + " ";
    std::string fileArgs;
    for (const auto& n : names) fileArgs += " " + data + "/" + n;
    auto script = [&](const std::string& path, const std::string& body) {
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk when its path is returned.
        std::ofstream(path) << body;
        return path;
    };

    // Where the share is in the list: a first run that only looks.
    const std::string look = script(scratch + "/look.txt", ":expect Bench Samba\n2\n:expect " + env["SHARE"] + " >\n");
    const std::string screen =
        capture(inNs + BH_FERRYDECK + " --group " + group + " --script " + look + " " + data + "/" + names[0] + " 2>&1");
    const int row = rowOf(screen, env["SHARE"]);
    std::printf("ferrydeck %s, %d files of %ld MiB, %d runs each\n", BH_FERRYDECK, files, mib, runs);
    std::vector<double> ferry, smb;
    int ferryFailed = 0, smbFailed = 0;
    if (!saved || row <= 0) {
        std::printf("  ferrydeck could not list the share%s; its last screen:\n%s\n",
                    saved ? "" : " (the connection was not saved)", screen.c_str());
        // The loop below skips ferrydeck when no row was found, so its runs are counted as failed
        // here. smbclient is still measured.
        ferryFailed = runs;
    }
    // Enters the share by the row just found, saves there and waits for the transfers to finish
    // before leaving, so the process time covers the complete upload.
    const std::string share = script(scratch + "/share.txt", ":expect Bench Samba\n2\n:expect " + env["SHARE"] + " >\n" +
                                                                 std::to_string(row) + "\n:expect Save to here\ns\n:wait-finished\nd\n");
    // Credentials come from a file, which keeps them off the command line. Both protocol limits
    // are set to NT1, since newer Samba clients refuse it by default. With prompt OFF, mput does
    // not stop to ask about each file.
    const std::vector<std::string> smbclient = {"smbclient", "//" + env["HOST"] + "/" + env["SHARE"], "-A", env["AUTH_FILE"],
                                                "-m", "NT1", "--option=clientminprotocol=NT1", "--option=clientmaxprotocol=NT1",
                                                "-c", "prompt OFF; lcd " + data + "; mput bench-*.bin"};
    bool digestsChecked = false;
    for (int i = 0; i < runs; ++i) {
        if (row > 0) {
            // Both clients start from a share without these files, so a run creates them and does
            // not overwrite the ones sent before.
            clearUploads(shareDir, names);
            const auto t0 = Clock::now();
            const std::string out = capture(inNs + BH_FERRYDECK + " --group " + group + " --script " + share + fileArgs + " 2>&1");
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // Judged by the output: the last file must be reported as finished, and no line may
            // say Failed or Pending.
            const bool ok = out.find("Finished\t" + names.back()) != std::string::npos &&
                            out.find("Failed") == std::string::npos && out.find("Pending") == std::string::npos;
            if (ok) {
                ferry.push_back(ms);
            } else {
                ++ferryFailed;
                // Shows only the first failure, and of that the last 2000 characters.
                if (ferryFailed == 1) std::printf("  a ferrydeck run failed; its output ends:\n%s\n", out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
            }
            // Hashing happens once, after the clock was read, so it does not enter the measured
            // time.
            if (ok && !digestsChecked) {
                digestsChecked = true;
                int same = 0;
                for (const auto& n : names) same += sha256(data + "/" + n) == sha256(shareDir + "/" + n);
                std::printf("  sha256 of the uploaded files equal to their sources: %d of %d\n", same, files);
            }
        }
        clearUploads(shareDir, names);
        std::vector<std::string> cmd = smbclient;
        // This command runs without a shell, so the namespace prefix goes in as four separate
        // arguments and not as the string used for ferrydeck.
        if (!ns.empty()) cmd.insert(cmd.begin(), {"ip", "netns", "exec", ns});
        const auto t1 = Clock::now();
        const int rc = run(cmd, true);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        // A launch that failed or a killed process comes back as -1 and counts as failed too.
        if (rc == 0)
            smb.push_back(ms);
        else
            ++smbFailed;
    }
    // Removes the last run's files, which would otherwise stay on a server that was passed in and
    // keeps running.
    clearUploads(shareDir, names);
    print("ferrydeck --script (process)", ferry, ferryFailed);
    print("smbclient -m NT1 mput (process)", smb, smbFailed);
    const double total = static_cast<double>(files) * static_cast<double>(mib);
    // 250 MiB with a median of 2000 ms are 125 MiB/s.
    if (!ferry.empty()) std::printf("  ferrydeck  %8.1f MiB/s\n", total / (median(ferry) / 1000.0));
    if (!smb.empty()) std::printf("  smbclient  %8.1f MiB/s\n", total / (median(smb) / 1000.0));
    // The ratio needs at least one good run of each client; otherwise the goal counts as not met.
    if (!ferry.empty() && !smb.empty()) {
        const double ratio = median(ferry) / median(smb);
        std::printf("goal ferrydeck_share: %.3f (ferrydeck / smbclient time, <= 1.00) %s\n", ratio, ratio <= 1.0 ? "met" : "NOT met");
    } else {
        std::printf("goal ferrydeck_share: n/a (ferrydeck / smbclient time, <= 1.00) NOT met\n");
    }
    // Has to precede the removal of the scratch folder, which holds the env file that stop.sh is
    // given.
    if (ownServer) run({"bash", src + "/tests/peers/stop.sh", envFile});
    fs::remove_all(scratch);
    return 0;
}
