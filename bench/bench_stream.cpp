// A 256 MiB file down from and up to a Samba on loopback at the codec level: a logon, then
// NT_CREATE_ANDX and READ_ANDX / WRITE_ANDX with 1, 4 and 8 requests in flight through the
// tree's submit/await, in the chunk sizes of the file layer (reads of min(60346, server
// maximum - 70) bytes, writes of min(16574, server maximum - 70)), against
// `smbclient -m NT1 -c 'get ...' / 'put ...'` of the same file in the same run; with signing
// off and with signing mandatory. Rounds interleaved; medians. Prints figures and one goal line
// per goal; never fails.
//
//   bench_stream [MIB]
//
// The Samba servers are started with tests/peers/samba/start.sh (root needed) and stopped with
// tests/peers/stop.sh.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "platform/cls/Exceptions.hpp"
#include "smb/cmd/CifsCmdClose.hpp"
#include "smb/cmd/CifsCmdNTCreateAndX.hpp"
#include "smb/cmd/CifsCmdNTCreateAndXResponse.hpp"
#include "smb/cmd/CifsCmdReadAndX.hpp"
#include "smb/cmd/CifsCmdReadAndXResponse.hpp"
#include "smb/cmd/CifsCmdWriteAndX.hpp"
#include "smb/cmd/CifsCmdWriteAndXResponse.hpp"
#include "smb/conn/CifsSession.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/conn/CifsTree.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/conn/UniAddress.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/wire/CifsComBlankResponse.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using rivorido::CifsTransport;
using rivorido::CifsTree;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kReadAccess = 0x120089;   // read data, attributes, extended attributes, control
constexpr int kWriteAccess = 0x12019F;  // and the write rights
constexpr int kShareAll = 7;
// The file API's open flags (read only; read-write, create, truncate). <fcntl.h>, which the
// bench helpers include, has macros of the same names.
constexpr int kOpenRead = 0x01;
constexpr int kOpenWrite = 0x03 | 0x10 | 0x40;

struct Peer {
    std::string name;
    std::string envFile;
    std::map<std::string, std::string> env;
};

// One logged-on tree on the peer.
struct Conn {
    std::shared_ptr<CifsTransport> transport;
    std::shared_ptr<CifsTree> tree;
};

Conn logon(const Peer& p) {
    const int port = std::atoi(p.env.at("PORT").c_str());
    CifsTransport::setPortMap([port](int dialed) { return dialed == 445 ? port : dialed; });
    auto auth = std::make_shared<rivorido::NtlmPasswordAuthentication>(p.env.at("WORKGROUP"), p.env.at("USER"),
                                                                       p.env.at("PASSWORD"), false);
    Conn c;
    c.transport = std::make_shared<CifsTransport>(rivorido::UniAddress::getByName(p.env.at("HOST")), 0, std::nullopt,
                                                  0, std::nullopt);
    c.tree = c.transport->getSmbSession(auth)->getSmbTree(p.env.at("SHARE"), std::nullopt);
    c.tree->treeConnect(nullptr, nullptr);
    return c;
}

int open(Conn& c, const std::string& name, bool write) {
    rivorido::CifsCmdNTCreateAndX request("\\" + name, write ? kOpenWrite : kOpenRead,
                                          write ? kWriteAccess : kReadAccess, kShareAll, 0x80, 0, nullptr);
    rivorido::CifsCmdNTCreateAndXResponse response;
    c.tree->send(request, &response);
    return response.fid;
}

void close(Conn& c, int fid) {
    rivorido::CifsCmdClose request(fid, 0);
    rivorido::CifsComBlankResponse response;
    c.tree->send(request, &response);
}

// Moves `size` bytes of the open file in chunks with `depth` requests in flight: `prepare`
// refills a slot's request for (offset, length), `moved` tells what its answer carried. Slots
// are awaited oldest first. MiB/s.
template <class Request, class Response, class Prepare, class Moved>
double pipeline(Conn& c, std::int64_t size, int depth, int chunk, Prepare prepare, Moved moved) {
    struct Slot {
        Request request;
        Response response;
        rivorido::util::Pending pending;
        int want = 0;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(depth));
    const auto start = Clock::now();
    std::int64_t next = 0, done = 0;
    auto submit = [&](Slot& s) {
        s.want = static_cast<int>(std::min<std::int64_t>(chunk, size - next));
        prepare(s.request, s.response, next, s.want);
        next += s.want;
        s.pending = c.tree->submit(s.request, s.response);
    };
    for (auto& s : slots) {
        if (next < size) submit(s);
    }
    for (std::size_t i = 0; done < size; i = (i + 1) % slots.size()) {
        Slot& s = slots[i];
        if (!s.pending) continue;
        c.tree->await(s.pending);
        if (moved(s.response) != s.want) throw std::runtime_error("short transfer");
        done += s.want;
        if (next < size) submit(s);
    }
    return static_cast<double>(size) / (1 << 20) / secondsSince(start);
}

// Reads `size` bytes of the file with `depth` READ_ANDX in flight, each chunk into `into` at
// its offset modulo the room; MiB/s.
double download(Conn& c, std::int64_t size, int depth, std::vector<std::uint8_t>& into) {
    const int chunk = std::min(c.transport->rcv_buf_size.load(), c.transport->server().maxBufferSize) - 70;
    const int fid = open(c, "big.bin", false);
    const auto room = static_cast<std::int64_t>(into.size()) - chunk;
    const double rate = pipeline<rivorido::CifsCmdReadAndX, rivorido::CifsCmdReadAndXResponse>(
        c, size, depth, chunk,
        [&](rivorido::CifsCmdReadAndX& request, rivorido::CifsCmdReadAndXResponse& response, std::int64_t at,
            int want) {
            request.setParam(fid, at, want);
            response.setParam(std::span<std::uint8_t>(into).subspan(static_cast<std::size_t>(at % room)), 0);
        },
        [](const rivorido::CifsCmdReadAndXResponse& response) { return response.dataLength; });
    close(c, fid);
    return rate;
}

// Writes the file with `depth` WRITE_ANDX in flight from `from` (the pattern and 64 KiB of its
// start again, so that the file repeats the pattern); MiB/s. `chunk` 0: the file layer's size.
double upload(Conn& c, std::int64_t size, int depth, const std::vector<std::uint8_t>& from, int chunk = 0) {
    if (chunk == 0) chunk = std::min(c.transport->snd_buf_size.load(), c.transport->server().maxBufferSize) - 70;
    const int fid = open(c, "up.bin", true);
    const auto period = static_cast<std::int64_t>(from.size()) - 65536;
    const double rate = pipeline<rivorido::CifsCmdWriteAndX, rivorido::CifsCmdWriteAndXResponse>(
        c, size, depth, chunk,
        [&](rivorido::CifsCmdWriteAndX& request, rivorido::CifsCmdWriteAndXResponse&, std::int64_t at, int want) {
            request.setParam(fid, at, 0, from, static_cast<int>(at % period), want);
        },
        [](const rivorido::CifsCmdWriteAndXResponse& response) { return static_cast<int>(response.count); });
    close(c, fid);
    return rate;
}

// A word of a command line for sh -c, in single quotes.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// smbclient's own get or put of the same file over SMB1: the rate it reports for the transfer
// (its start and logon are not counted, as they are not for ours), in MiB/s; 0 when it failed.
double smbclient(const Peer& p, bool signing, const std::string& command) {
    std::string line = "smbclient " + quoted("//" + p.env.at("HOST") + "/" + p.env.at("SHARE")) + " -p " +
                       quoted(p.env.at("PORT")) +
                       " -m NT1 --option=clientminprotocol=NT1 --option=clientmaxprotocol=NT1 -U " +
                       quoted(p.env.at("USER") + "%" + p.env.at("PASSWORD")) + " -W " + quoted(p.env.at("WORKGROUP")) +
                       " -c " + quoted(command) + (signing ? " --client-protection=sign" : "") + " 2>&1";
    FILE* out = ::popen(line.c_str(), "r");
    if (out == nullptr) return 0;
    std::string text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out) != nullptr) text += buf;
    if (::pclose(out) != 0) return 0;
    // "... (123456.7 KiloBytes/sec) (average ...)" for a get, "(123456.7 kb/s)" for a put: KiB
    // per second.
    auto end = text.find(" KiloBytes/sec)");
    if (end == std::string::npos) end = text.find(" kb/s)");
    const auto open = end == std::string::npos ? std::string::npos : text.rfind('(', end);
    if (open == std::string::npos) return 0;
    return std::atof(text.substr(open + 1, end - open - 1).c_str()) / 1024.0;
}

// CPU seconds this process has used.
double ownCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds the children of process `parent` (smbd's connection processes) have used.
double childCpuSeconds(const std::string& parent) {
    double total = 0;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, ppid, ... utime is field 14, stime 15.
        std::vector<std::string> f;
        std::string word;
        for (std::size_t i = close + 2; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ' ') {
                f.push_back(word);
                word.clear();
            } else {
                word += line[i];
            }
        }
        if (f.size() > 13 && f[1] == parent) total += (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
    }
    return total;
}

void goal(const std::string& name, double ratio, const char* op, double target) {
    std::printf("goal %s: %.2f (%s >= %.1f) %s\n", name.c_str(), ratio, op, target,
                ratio >= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::max(8, std::atoi(argv[1])) : 256;
    const std::int64_t size = mib << 20;
    const std::string src = BH_SOURCE_DIR;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-stream-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::printf("stream: no scratch folder; skipped\n");
        return 0;
    }
    const std::string scratch = tmpl;
    rivorido::CifsFile::setResponseTimeout(30000);

    // The pattern every transfer carries (and a download is checked against).
    std::vector<std::uint8_t> pattern(static_cast<std::size_t>(8 << 20));
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::string local = scratch + "/local.bin";
    {
        std::ofstream out(local, std::ios::binary);
        for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(pattern.size())) {
            out.write(reinterpret_cast<const char*>(pattern.data()),
                      static_cast<std::streamsize>(std::min<std::int64_t>(static_cast<std::int64_t>(pattern.size()), size - at)));
        }
    }

    struct Variant {
        const char* name;
        bool signing;
        std::vector<std::string> args;
    };
    const std::vector<Variant> variants = {
        {"signing off", false, {"--variant", "large-xmit"}},
        {"signing mandatory", true, {"--variant", "signing", "--variant", "large-xmit"}},
    };
    std::vector<std::pair<std::string, double>> goals;
    for (const Variant& v : variants) {
        Peer peer{v.name, scratch + "/" + std::string(v.signing ? "signed" : "plain") + ".env", {}};
        std::vector<std::string> start = {"bash", src + "/tests/peers/samba/start.sh", "--env", peer.envFile};
        start.insert(start.end(), v.args.begin(), v.args.end());
        std::printf("starting Samba (%s)...\n", v.name);
        std::fflush(stdout);
        if (bench::run(start, true) != 0) {
            std::printf("stream (%s): Samba did not start (root and the samba packages are needed); skipped\n", v.name);
            bench::run({"bash", src + "/tests/peers/stop.sh", peer.envFile}, true);
            continue;
        }
        peer.env = bench::readEnv(peer.envFile);
        try {
            const std::string share = peer.env.at("SHARE_DIR");
            std::filesystem::copy_file(local, share + "/big.bin", std::filesystem::copy_options::overwrite_existing);
            ::chmod((share + "/big.bin").c_str(), 0666);
            ::chmod(share.c_str(), 0777);
            Conn c = logon(peer);
            std::printf("%s: %lld MiB, reads of %d bytes, writes of %d bytes, maxMpxCount %d\n", v.name,
                        static_cast<long long>(mib),
                        std::min(c.transport->rcv_buf_size.load(), c.transport->server().maxBufferSize) - 70,
                        std::min(c.transport->snd_buf_size.load(), c.transport->server().maxBufferSize) - 70,
                        c.transport->maxMpxCount.load());
            std::vector<std::uint8_t> into(pattern.size() + 65536);
            std::vector<std::uint8_t> source(pattern);
            source.insert(source.end(), pattern.begin(), pattern.begin() + 65536);
            std::map<std::string, std::vector<double>> rate;
            std::vector<double> busy, writeBusy;  // smbd's CPU share during the 8-in-flight transfers
            std::vector<double> ownBusy;          // ours during the 8-in-flight download
            constexpr int kRounds = 3;
            for (int round = 0; round < kRounds; ++round) {
                rate["smbclient get"].push_back(smbclient(peer, v.signing, "get big.bin /dev/null"));
                for (int depth : {1, 4, 8}) {
                    const double cpu0 = childCpuSeconds(peer.env.at("PID"));
                    const double own0 = ownCpuSeconds();
                    const auto t0 = Clock::now();
                    rate["read x" + std::to_string(depth)].push_back(download(c, size, depth, into));
                    if (depth == 8) {
                        const double wall = secondsSince(t0);
                        busy.push_back((childCpuSeconds(peer.env.at("PID")) - cpu0) / wall);
                        ownBusy.push_back((ownCpuSeconds() - own0) / wall);
                    }
                }
                rate["smbclient put"].push_back(smbclient(peer, v.signing, "put " + local + " put.bin"));
                for (int depth : {1, 4, 8}) {
                    const double cpu0 = childCpuSeconds(peer.env.at("PID"));
                    const auto t0 = Clock::now();
                    rate["write x" + std::to_string(depth)].push_back(upload(c, size, depth, source));
                    if (depth == 8) writeBusy.push_back((childCpuSeconds(peer.env.at("PID")) - cpu0) / secondsSince(t0));
                }
                // Not the file layer's size: what larger writes would give (as smbclient's are).
                rate["write x8 60 KiB"].push_back(upload(c, size, 8, source, 60 * 1024));
            }
            for (const auto& [what, r] : rate) {
                std::printf("  %-16s %8.1f MiB/s  [", what.c_str(), median(r));
                for (double x : r) std::printf(" %.0f", x);
                std::printf(" ]\n");
            }
            std::printf("  smbd busy during read x8: %.0f%% of one CPU (this client %.0f%%), during write x8: %.0f%%\n",
                        100 * median(busy), 100 * median(ownBusy), 100 * median(writeBusy));
            // A read of the first pattern's worth lands where it belongs, byte for byte.
            download(c, static_cast<std::int64_t>(pattern.size()), 8, into);
            const bool same = std::equal(pattern.begin(), pattern.end(), into.begin());
            std::printf("  download check: %s\n", same ? "bytes ok" : "BYTES DIFFER");
            // The uploaded file is what was sent.
            std::ifstream back(share + "/up.bin", std::ios::binary);
            std::vector<std::uint8_t> head(pattern.size());
            back.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
            const std::int64_t uploaded = static_cast<std::int64_t>(std::filesystem::file_size(share + "/up.bin"));
            const bool sameUp = std::equal(pattern.begin(), pattern.end(), head.begin());
            std::printf("  upload check: %s\n", uploaded == size && sameUp ? "size and bytes ok" : "UPLOAD DIFFERS");
            const double get = median(rate["smbclient get"]);
            const double put = median(rate["smbclient put"]);
            const std::string tag = v.signing ? "signed" : "unsigned";
            if (get > 0) goals.emplace_back("download-" + tag, median(rate["read x8"]) / get);
            if (put > 0) goals.emplace_back("upload-" + tag, median(rate["write x8"]) / put);
        } catch (const cls::Throwable& t) {
            std::printf("stream (%s): failed: %s\n", v.name, t.toString().c_str());
        } catch (const std::exception& e) {
            std::printf("stream (%s): failed: %s\n", v.name, e.what());
        }
        bench::run({"bash", src + "/tests/peers/stop.sh", peer.envFile}, true);
    }
    for (const auto& [name, ratio] : goals) {
        const bool down = name.rfind("download", 0) == 0;
        goal(name, ratio, down ? "8 READ_ANDX in flight / smbclient get" : "8 WRITE_ANDX in flight / smbclient put",
             down ? 1.1 : 1.0);
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
