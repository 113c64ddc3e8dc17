// The host chain "open from SMB, edit, send back" for a 64 MiB file, as whole processes: gleanway
// picks the file (script mode; the download into "~Backup", moved into storage), lodestock is
// told it starts being provided, the edit appends a line, lodestock sends it back (staging copy,
// upload) and stops providing it. Against smbclient -m NT1 doing 'get ...; put ...' of the same
// file on the same Samba in the same run. Medians of N runs; prints where the chain's time goes.
// Goal: the chain no slower than 1.5 x smbclient. Prints figures; never fails.
//
//   bench_host_chain [ENV_FILE] [RUNS]
//
// Without an env file a Samba is started with tests/peers/samba/start.sh (needs root) and
// stopped with tests/peers/stop.sh afterwards. The chain needs the SMB wrapper registered in the
// programs; without it the chain's figures say so.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBin = BH_BIN_DIR;
const std::string kSrc = BH_SOURCE_DIR;
constexpr std::size_t kSize = 64u << 20;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One timed step: a process to its end; false when it did not end with 0.
bool step(const std::vector<std::string>& args, std::vector<double>& into, std::string& error) {
    const auto t0 = Clock::now();
    const int rc = bench::run(args, true);
    into.push_back(msSince(t0));
    if (rc != 0 && error.empty()) error = args[0] + " ... " + args.back() + ": exit " + std::to_string(rc);
    return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string envFile = argc > 1 ? argv[1] : "";
    const std::string work = std::filesystem::temp_directory_path() / ("bench-chain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const bool own = envFile.empty();
    if (own) {
        envFile = work + "/samba.env";
        std::printf("starting Samba (tests/peers/samba/start.sh)...\n");
        if (bench::run({"bash", kSrc + "/tests/peers/samba/start.sh", "--env", envFile}) != 0) {
            std::printf("Samba did not start; no figures\ngoal host_chain: n/a (chain 1.5 x smbclient) NOT met\n");
            std::filesystem::remove_all(work);
            return 0;
        }
    }
    auto env = bench::readEnv(envFile);
    // The file on the share.
    {
        std::mt19937 rng(11);
        std::string data(kSize, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        // A folder of its own, owned by the account: the file is row 1 and may be replaced.
        std::filesystem::create_directories(env["SHARE_DIR"] + "/chain");
        writeFile(env["SHARE_DIR"] + "/chain/big.bin", data);
        bench::run({"chown", "-R", env["USER"], env["SHARE_DIR"] + "/chain"}, true);
        writeFile(work + "/big.bin", data);
    }
    const std::string group = work + "/group";
    ::setenv("BRAMBLEHOUSE_CONTAINER", group.c_str(), 1);
    ::setenv("BRAMBLEHOUSE_SANDBOX", (work + "/sandbox").c_str(), 1);
    writeFile(work + "/password", env["PASSWORD"] + "\n");
    const std::string address = "smb://" + env["HOST"] + ":" + env["PORT"] + "/" + env["SHARE"] + "/chain/";
    bench::run({"sh", "-c",
                "'" + kBin + "/bhstore' pref 'Enable Network Discovery' NO && '" + kBin +
                    "/bhstore' add smb --name Bench --address '" + address + "' --user '" + env["USER"] +
                    "' --password < '" + work + "/password'"},
               true);
    // The pick ends the program once the download is in; the script waits for it (bounded).
    writeFile(work + "/pick.txt", ":expect Bench\n2\n:expect big.bin\n1\n:sleep 120\n");
    const std::string storage = group + "/File Provider Storage";

    std::vector<double> pick, start, edit, send, stop, chain, client;
    std::string error;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        bool ok = step({kBin + "/gleanway", "--script", work + "/pick.txt", "--granted", work + "/granted", "open"}, pick,
                       error);
        const std::string stored = storage + "/big.bin";
        ok = ok && step({kBin + "/lodestock", "start", stored}, start, error);
        ok = ok && step({"sh", "-c", "echo edit >> \"$0\"", stored}, edit, error);
        ok = ok && step({kBin + "/lodestock", "changed", stored}, send, error);
        ok = ok && step({kBin + "/lodestock", "stop", stored}, stop, error);
        if (!ok) break;
        chain.push_back(msSince(t0));
        // Put the share's file back as it was for the next run.
        std::filesystem::copy_file(work + "/big.bin", env["SHARE_DIR"] + "/chain/big.bin",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    for (int i = 0; i < runs; ++i) {
        step({"smbclient", "//" + env["HOST"] + "/" + env["SHARE"], "-p", env["PORT"], "-A", env["AUTH_FILE"], "-m",
              "NT1", "--option=clientminprotocol=NT1", "--option=clientmaxprotocol=NT1", "-c",
              "get chain/big.bin " + work + "/got.bin; put " + work + "/got.bin chain/big.bin"},
             client, error);
    }
    std::printf("64 MiB file on //%s/%s port %s, %d runs, medians:\n", env["HOST"].c_str(), env["SHARE"].c_str(),
                env["PORT"].c_str(), runs);
    const double c = median(client);
    std::printf("  smbclient -m NT1 get + put (one process)   %9.1f ms\n", c);
    if (chain.empty()) {
        std::printf("  chain: no complete run (%s); the SMB wrapper must be registered in the programs\n",
                    error.c_str());
        std::printf("goal host_chain: n/a (chain %s 1.5 x smbclient) NOT met\n", "<=");
    } else {
        std::printf("  chain: gleanway open (store, session, download, move)  %9.1f ms\n", median(pick));
        std::printf("         lodestock start                                 %9.1f ms\n", median(start));
        std::printf("         edit                                            %9.1f ms\n", median(edit));
        std::printf("         lodestock changed (store, staging copy, upload) %9.1f ms\n", median(send));
        std::printf("         lodestock stop                                  %9.1f ms\n", median(stop));
        std::printf("         whole chain                                     %9.1f ms\n", median(chain));
        const double ratio = c > 0 ? median(chain) / c : 0;
        std::printf("goal host_chain: %.2f (chain <= 1.5 x smbclient) %s\n", ratio,
                    ratio > 0 && ratio <= 1.5 ? "met" : "NOT met");
    }
    if (own) bench::run({"bash", kSrc + "/tests/peers/stop.sh", envFile});
    std::filesystem::remove_all(work);
    return 0;
}
