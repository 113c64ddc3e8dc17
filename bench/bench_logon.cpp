// Time to a connected share on a Samba on loopback: resolve the IP literal, connect, negotiate,
// log on (NTLMSSP with NTLMv2) and connect the tree, against smbclient (SMB1 only) doing a
// connect and one "ls" on the same server in the same run. Medians of N runs each and the ratio
// ours / smbclient. Goal: ours no slower. Prints figures; never fails.
//
//   bench_logon [ENV_FILE] [RUNS]
//
// Without an env file a Samba is started with tests/peers/samba/start.sh (needs root) and
// stopped with tests/peers/stop.sh afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/conn/UniAddress.hpp"
#include "bench/BenchSupport.hpp"


namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs a program to its end; quiet: its output goes to /dev/null. The exit status, or -1.
using bench::readEnv;
using bench::run;

struct Figures {
    std::vector<double> ms;
    int failures = 0;
    std::string firstError;
};

// Resolve, connect, negotiate, log on and connect the share on a transport of its own; the
// logoff and disconnect afterwards are not timed.
Figures ours(std::map<std::string, std::string>& env, int runs) {
    const int direct = std::atoi(env["PORT"].c_str());
    const int netbios = std::atoi(env["NBSS_PORT"].c_str());
    rivorido::CifsTransport::setPortMap([=](int p) { return p == 445 ? direct : p == 139 ? netbios : p; });
    const auto auth = std::make_shared<rivorido::NtlmPasswordAuthentication>(env["WORKGROUP"], env["USER"],
                                                                            env["PASSWORD"], false);
    Figures f;
    for (int i = -3; i < runs; ++i) {  // three warm-up runs
        std::shared_ptr<rivorido::CifsTransport> t;
        std::shared_ptr<rivorido::CifsSession> session;
        try {
            const auto t0 = Clock::now();
            const rivorido::UniAddress address = rivorido::UniAddress::getByName(env["HOST"]);
            t = std::make_shared<rivorido::CifsTransport>(address, 0, std::nullopt, 0, std::nullopt);
            session = t->getSmbSession(auth);
            session->getSmbTree(env["SHARE"], std::nullopt)->treeConnect(nullptr, nullptr);
            const double ms = msSince(t0);
            if (i >= 0) f.ms.push_back(ms);
        } catch (const std::exception& e) {
            ++f.failures;
            if (f.firstError.empty()) f.firstError = e.what();
        }
        try {
            if (session) session->logoff(false);
            if (t) t->disconnect(true);
        } catch (const std::exception&) {
        }
    }
    return f;
}

// smbclient, SMB1 only: connect and one "ls"; the whole process is timed.
Figures smbclient(std::map<std::string, std::string>& env, int runs) {
    const std::vector<std::string> args = {"smbclient",
                                           "//" + env["HOST"] + "/" + env["SHARE"],
                                           "-p",
                                           env["PORT"],
                                           "-A",
                                           env["AUTH_FILE"],
                                           "-m",
                                           "NT1",
                                           "--option=clientminprotocol=NT1",
                                           "--option=clientmaxprotocol=NT1",
                                           "-c",
                                           "ls"};
    Figures f;
    for (int i = -3; i < runs; ++i) {
        const auto t0 = Clock::now();
        const int rc = run(args, true);
        const double ms = msSince(t0);
        if (rc != 0) {
            ++f.failures;
            if (f.firstError.empty()) f.firstError = "smbclient exit " + std::to_string(rc);
        } else if (i >= 0) {
            f.ms.push_back(ms);
        }
    }
    return f;
}

void print(const char* what, const Figures& f) {
    if (f.ms.empty()) {
        std::printf("  %-44s no successful run (%d failures: %s)\n", what, f.failures, f.firstError.c_str());
        return;
    }
    const auto [lo, hi] = std::minmax_element(f.ms.begin(), f.ms.end());
    std::printf("  %-44s median %8.3f ms   min %8.3f   max %8.3f   (%zu runs", what, median(f.ms), *lo, *hi,
                f.ms.size());
    if (f.failures > 0) std::printf(", %d failures: %s", f.failures, f.firstError.c_str());
    std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 50;
    std::string envFile = argc > 1 ? argv[1] : "";
    std::string scratch;
    const std::string src = BH_SOURCE_DIR;
    if (envFile.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-logon-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::printf("LOGON: no scratch folder; skipped\n");
            return 0;
        }
        scratch = tmpl;
        envFile = scratch + "/samba.env";
        std::printf("starting Samba (tests/peers/samba/start.sh)...\n");
        std::fflush(stdout);
        if (run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile}) != 0) {
            std::printf("LOGON: Samba did not start (root and the samba packages are needed); skipped\n");
            run({"bash", src + "/tests/peers/stop.sh", envFile});
            std::filesystem::remove_all(scratch);
            return 0;
        }
    }
    auto env = readEnv(envFile);
    if (env["HOST"].empty() || std::atoi(env["PORT"].c_str()) <= 0 || env["MODE"] != "loopback") {
        std::printf("LOGON: %s names no loopback HOST and PORT; skipped\n", envFile.c_str());
    } else {
        rivorido::CifsFile::setResponseTimeout(10000);
        std::printf("to a connected share on %s:%s, %d runs each (after 3 warm-up runs):\n", env["HOST"].c_str(),
                    env["PORT"].c_str(), runs);
        const Figures a = ours(env, runs);
        const Figures b = smbclient(env, runs);
        print("resolve+connect+negotiate+NTLMv2 logon+tree", a);
        print("smbclient -m NT1 connect + ls (process)", b);
        if (!a.ms.empty() && !b.ms.empty()) {
            const double ratio = median(a.ms) / median(b.ms);
            std::printf("goal logon: %.3f (ours / smbclient medians <= 1.0) %s\n", ratio, ratio <= 1.0 ? "met" : "NOT met");
        } else {
            std::printf("goal logon: n/a (ours / smbclient medians <= 1.0) NOT met\n");
        }
    }
    if (!scratch.empty()) {
        run({"bash", src + "/tests/peers/stop.sh", envFile});
        std::filesystem::remove_all(scratch);
    }
    return 0;
}
