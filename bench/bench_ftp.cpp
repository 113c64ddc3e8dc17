// Download and upload of a 256 MiB file through the facade on loopback, over FTP and FTPES
// (vsftpd) and SFTP (sshd), against the curl command line on the same server in the same run,
// and for SFTP also against OpenSSH's sftp client; the uploads go over an existing file through
// the temporary name, size check and rename, and a small upload's round trips are counted
// through a loopback relay against a plain libcurl upload of the same file; then the LIST parser
// over 10,000 and 20,000 entries (the time per entry must not grow with the folder).
//
//   bench_ftp [MiB]
//
// Starts vsftpd (TLS offered) and sshd with tests/peers/*/start.sh (needs root) and stops them
// afterwards. Prints figures and one goal line per comparison; never fails.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TlsTrust.hpp"
#include "bench/BenchSupport.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "wrappers/ftp/FtpWrapper.hpp"
#include "wrappers/lan/FtpListParser.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::run;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Peer {
    std::map<std::string, std::string> env;
    std::string envFile;
};

struct Variant {
    std::string name;
    std::string scheme;
    std::string protocol;  // SETTING_FTP_PROTOCOL_KEY
    const Peer* peer;
    std::string remoteDir;  // server path of the folder, "/" for vsftpd's chroot
};

std::shared_ptr<bh::ServerInfo> connection(const Variant& v) {
    auto info = std::make_shared<bh::ServerInfo>();
    info->setServerID("bench-" + v.name + "-" + std::to_string(::getpid()));
    info->setProtocolType(7);
    const auto& e = v.peer->env;
    const std::string path = v.remoteDir == "/" ? "" : v.remoteDir;
    info->setProps({{"SMB_SERVER_ADDR_KEY", "127.0.0.1:" + e.at("PORT") + path},
                    {"SMB_USER_NAME_KEY", e.at("USER")},
                    {"SMB_PASSWORD_KEY_2", e.at("PASSWORD")},
                    {"SETTING_FTP_PROTOCOL_KEY", v.protocol}});
    return info;
}

// One transfer through the facade; seconds, or -1 on failure.
double facadeTransfer(const Variant& v, bool download, const std::string& local, const std::string& remoteName) {
    auto info = connection(v);
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    const auto root = bh::WrapperPorxy::rootFolderForServerInfo(info);
    bool done = false, ok = false;
    const auto t0 = Clock::now();
    if (download) {
        auto file = bh::BHMetadata::initWithPath(root->path + remoteName);
        file->protocolType = 7;
        facade->setSaveToFolder(fs::path(local).parent_path().string());
        facade->downloadWithMetadata(
            file,
            [&](const std::optional<std::string>&, const bh::OptionalError& e) {
                ok = !e;
                if (e) std::printf("    failed: %s\n", e->localizedDescription().c_str());
                done = true;
            },
            nullptr);
    } else {
        facade->startUploadLocalFile(
            local, root, 0,
            [&](const std::optional<std::string>&, const bh::OptionalError& e) {
                ok = !e;
                if (e) std::printf("    failed: %s\n", e->localizedDescription().c_str());
                done = true;
            },
            nullptr);
    }
    platform::dispatch::runUntil([&] { return done; }, std::chrono::minutes(5));
    const auto t1 = Clock::now();
    return ok ? seconds(t0, t1) : -1;
}

double timed(const std::vector<std::string>& argv) {
    const auto t0 = Clock::now();
    const int rc = run(argv, true);
    const auto t1 = Clock::now();
    return rc == 0 ? seconds(t0, t1) : -1;
}

double best(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

void goal(const std::string& name, double ours, double theirs, const std::string& what) {
    if (ours <= 0 || theirs <= 0) {
        std::printf("goal %s: n/a (%s >= 0.95x) NOT met\n", name.c_str(), what.c_str());
        return;
    }
    const double ratio = theirs / ours;  // throughput ratio
    std::printf("goal %s: %.2f (%s >= 0.95x) %s\n", name.c_str(), ratio, what.c_str(), ratio >= 0.95 ? "met" : "NOT met");
}

// A loopback relay in front of a server that counts round trips: the times the client speaks
// again after the server has answered. One thread, every wait bounded; ends with the object.
class TurnCounter {
public:
    explicit TurnCounter(int targetPort) : target_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~TurnCounter() {
        stop_ = true;
        thread_.join();
        for (auto& c : conns_) {
            ::close(c.client);
            ::close(c.server);
        }
        ::close(listen_);
    }
    int port() const { return port_; }
    int turns() const { return turns_.load(); }

private:
    struct Conn {
        int client, server;
        bool serverSpoke;
    };
    void loop() {
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (auto& c : conns_) {
                fds.push_back({c.client, POLLIN, 0});
                fds.push_back({c.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<std::uint16_t>(target_));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (c >= 0 && ::connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    conns_.push_back({c, t, true});
                } else {
                    if (c >= 0) ::close(c);
                    ::close(t);
                }
            }
            for (std::size_t i = 0; i < conns_.size() && 2 + 2 * i < fds.size(); ++i) {
                Conn& c = conns_[i];
                for (int side = 0; side < 2; ++side) {
                    if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR)) || c.client < 0) continue;
                    const int from = side == 0 ? c.client : c.server, to = side == 0 ? c.server : c.client;
                    const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
                    if (n <= 0 || ::send(to, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                        ::close(c.client);
                        ::close(c.server);
                        c.client = c.server = -1;
                        break;
                    }
                    if (side == 0 && c.serverSpoke) ++turns_;
                    c.serverSpoke = side == 1;
                }
            }
            conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const Conn& c) { return c.client < 0; }),
                         conns_.end());
        }
    }
    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> turns_{0};
    std::vector<Conn> conns_;
    std::thread thread_;
};

// One upload straight to the target on the handle, as the wrapper did before it used a
// temporary name (its buffer sizes, no size check, no rename); seconds, or -1.
double plainUpload(CURL* h, const Variant& v, const std::string& local, const std::string& url) {
    std::FILE* f = std::fopen(local.c_str(), "rb");
    if (!f) return -1;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, v.peer->env.at("USER").c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, v.peer->env.at("PASSWORD").c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, f);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD));
    if (v.protocol == "SETTING_PROTOCOL_FTPES") {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_CAINFO, v.peer->env.at("CERT_FILE").c_str());
    }
    const auto t0 = Clock::now();
    const CURLcode rc = curl_easy_perform(h);
    const double took = seconds(t0, Clock::now());
    std::fclose(f);
    if (rc != CURLE_OK) std::printf("    plain upload failed: %s\n", curl_easy_strerror(rc));
    return rc == CURLE_OK ? took : -1;
}

// Round trips of a small upload over an existing file on a warm connection: through the wrapper
// (temporary name, size check, rename) and as one plain libcurl upload to the target.
void smallUploadTurns(const Variant& v, const std::string& local) {
    TurnCounter relay(std::stoi(v.peer->env.at("PORT")));
    Variant through = v;
    Peer relayed = *v.peer;
    relayed.env["PORT"] = std::to_string(relay.port());
    through.peer = &relayed;
    auto info = connection(through);
    info->setServerID(info->serverID() + "-small");
    auto w = std::make_shared<bh::FtpWrapper>(info);
    const auto folder = bh::FtpWrapper::rootFolderWithServerInfo(*info);
    std::vector<int> ours;
    for (int r = 0; r < 4; ++r) {
        const int before = relay.turns();
        const bh::OptionalError e = w->uploadFileForFTP(local, folder);
        if (e) std::printf("    failed: %s\n", e->localizedDescription().c_str());
        if (r > 0) ours.push_back(relay.turns() - before);  // the first one logs in
    }

    CURL* h = curl_easy_init();
    const std::string url = folder->path + fs::path(local).filename().string();
    std::vector<int> plain;
    for (int r = 0; r < 4; ++r) {
        const int before = relay.turns();
        plainUpload(h, v, local, url);
        if (r > 0) plain.push_back(relay.turns() - before);
    }
    curl_easy_cleanup(h);
    const int o = *std::min_element(ours.begin(), ours.end());
    const int p = *std::min_element(plain.begin(), plain.end());
    const int extra = o - p;
    std::printf("  %-5s small upload over an existing file: %d round trips, plain upload %d, extra %d\n",
                v.name.c_str(), o, p, extra);
    std::printf("goal %s_small_upload_round_trips: %d (extra round trips of size check and rename <= 2, one each) %s\n",
                v.name.c_str(), extra, extra <= 2 ? "met" : "NOT met");
}

void listingBench() {
    auto make = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "-rw-r--r--    1 1002     0          " + std::to_string(1000 + i) + " Dec 27 00:11 file-" +
                 std::to_string(i) + ".txt\r\n";
        return s;
    };
    bh::FtpListingContext ctx;
    ctx.folderPath = "ftp://127.0.0.1/big/";
    ctx.nowSeconds = 1798329600;
    double per[2] = {0, 0};
    const int sizes[2] = {10000, 20000};
    for (int k = 0; k < 2; ++k) {
        const std::string text = make(sizes[k]);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        std::vector<double> runs;
        std::size_t count = 0;
        for (int r = 0; r < 5; ++r) {
            const auto t0 = Clock::now();
            count = bh::parseFtpFolderListing(bytes, ctx).size();
            runs.push_back(seconds(t0, Clock::now()));
        }
        per[k] = best(runs) / sizes[k];
        std::printf("  LIST parse %d entries (%zu records): %.2f ms, %.2f us per entry\n", sizes[k], count,
                    best(runs) * 1e3, per[k] * 1e6);
    }
    const double growth = per[1] / per[0];
    std::printf("goal listing_linear: %.2f (time per entry at 20,000 / at 10,000 <= 1.3) %s\n", growth,
                growth <= 1.3 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const std::string src = BH_SOURCE_DIR;
    char tmpl[] = "/tmp/bench-ftp.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    ::setenv("BRAMBLEHOUSE_CONTAINER", (dir + "/group").c_str(), 1);
    ::setenv("BRAMBLEHOUSE_SANDBOX", (dir + "/sandbox").c_str(), 1);
    fs::create_directories(dir + "/group/Documents");
    fs::create_directories(dir + "/work");

    listingBench();

    Peer vs, ssh;
    vs.envFile = dir + "/vsftpd.env";
    ssh.envFile = dir + "/sshd.env";
    std::printf("starting vsftpd and sshd (tests/peers)...\n");
    if (run({"bash", src + "/tests/peers/vsftpd/start.sh", "--env", vs.envFile, "--variant", "tls"}, true) != 0 ||
        run({"bash", src + "/tests/peers/sshd/start.sh", "--env", ssh.envFile}, true) != 0) {
        std::printf("could not start the servers (run as root); no transfer figures\n");
        run({"bash", src + "/tests/peers/stop.sh", vs.envFile}, true);
        run({"bash", src + "/tests/peers/stop.sh", ssh.envFile}, true);
        return 0;
    }
    vs.env = bench::readEnv(vs.envFile);
    ssh.env = bench::readEnv(ssh.envFile);
    bh::TlsTrust::setExtraCAFile(vs.env["CERT_FILE"]);

    // The file to fetch, on each server, owned by the account; the file to send, here.
    const std::string name = "big.bin";
    const std::string local = dir + "/work/up.bin";
    run({"dd", "if=/dev/urandom", "of=" + local, "bs=1M", "count=" + std::to_string(mib)}, true);
    const passwd* pw = ::getpwnam(vs.env["USER"].c_str());
    for (const auto* p : {&vs, &ssh}) {
        const std::string dst = p->env.at("ROOT") + "/" + name;
        fs::copy_file(local, dst, fs::copy_options::overwrite_existing);
        if (pw) ::chown(dst.c_str(), pw->pw_uid, pw->pw_gid);
    }
    // curl reads the login from a netrc file, so no password stands on a command line.
    const std::string netrc = dir + "/netrc";
    {
        std::ofstream n(netrc);
        n << "machine 127.0.0.1 login " << vs.env["USER"] << " password " << vs.env["PASSWORD"] << "\n";
    }
    ::chmod(netrc.c_str(), 0600);
    const std::string known = dir + "/known_hosts";
    run({"sh", "-c", "ssh-keyscan -p " + ssh.env["PORT"] + " 127.0.0.1 > " + known + " 2>/dev/null"}, true);

    const std::vector<Variant> variants = {
        {"ftp", "ftp", "SETTING_PROTOCOL_FTP", &vs, "/"},
        {"ftpes", "ftp", "SETTING_PROTOCOL_FTPES", &vs, "/"},
        {"sftp", "sftp", "SETTING_PROTOCOL_SFTP", &ssh, ssh.env["ROOT"]},
    };
    std::printf("%d MiB, best of 3 each\n", mib);
    for (const auto& v : variants) {
        const std::string base = v.scheme + "://127.0.0.1:" + v.peer->env.at("PORT") + (v.remoteDir == "/" ? "" : v.remoteDir) + "/";
        std::vector<std::string> curlBase = {"curl", "-s", "--netrc-file", netrc};
        if (v.name == "ftpes") curlBase.insert(curlBase.end(), {"--ssl-reqd", "--cacert", vs.env["CERT_FILE"]});
        if (v.name == "sftp") curlBase.push_back("--insecure");  // curl's own host-key check needs ~/.ssh

        std::vector<double> od, cd, ou, cu, du;
        for (int r = 0; r < 3; ++r) {
            // Each side writes a new file (emptying a 256 MiB one would be timed too).
            const std::string got = dir + "/work/dl/" + name;
            fs::create_directories(dir + "/work/dl");
            od.push_back(facadeTransfer(v, true, got, name));
            fs::remove(got);
            auto c = curlBase;
            c.insert(c.end(), {"-o", got, base + name});
            cd.push_back(timed(c));
            fs::remove(got);
            ou.push_back(facadeTransfer(v, false, local, name));
            // The old direct upload on a new handle (it logs in, as the facade's new session does).
            CURL* direct = curl_easy_init();
            du.push_back(plainUpload(direct, v, local, base + "up-direct.bin"));
            curl_easy_cleanup(direct);
            auto u = curlBase;
            u.insert(u.end(), {"-T", local, base + "up-curl.bin"});
            cu.push_back(timed(u));
        }
        const double mb = mib * 1048576.0 / 1e6;
        std::printf("  %-5s download: ours %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", v.name.c_str(), best(od),
                    mb / best(od), best(cd), mb / best(cd));
        std::printf("  %-5s upload:   ours %.3f s (%.0f MB/s), curl %.3f s (%.0f MB/s)\n", v.name.c_str(), best(ou),
                    mb / best(ou), best(cu), mb / best(cu));
        if (v.name == "sftp") {
            const std::string batchGet = dir + "/get.batch", batchPut = dir + "/put.batch";
            std::ofstream(batchGet) << "get " << v.remoteDir << "/" << name << " " << dir << "/work/sftp-dl.bin\n";
            std::ofstream(batchPut) << "put " << local << " " << v.remoteDir << "/up-sftp.bin\n";
            std::vector<std::string> sftpBase = {"sftp", "-q", "-P", ssh.env["PORT"], "-i", ssh.env["KEY"],
                                                 "-o", "UserKnownHostsFile=" + known, "-o", "BatchMode=yes", "-b"};
            std::vector<double> sd, su;
            for (int r = 0; r < 3; ++r) {
                auto g = sftpBase;
                g.insert(g.end(), {batchGet, ssh.env["USER"] + "@127.0.0.1"});
                sd.push_back(timed(g));
                auto p = sftpBase;
                p.insert(p.end(), {batchPut, ssh.env["USER"] + "@127.0.0.1"});
                su.push_back(timed(p));
            }
            std::printf("  sftp  OpenSSH client: download %.3f s (%.0f MB/s), upload %.3f s (%.0f MB/s)\n", best(sd),
                        mb / best(sd), best(su), mb / best(su));
            std::printf("  sftp  gap to OpenSSH sftp: download %.2fx, upload %.2fx of its speed\n", best(sd) / best(od),
                        best(su) / best(ou));
        }
        goal(v.name + "_download", best(od), best(cd), "download vs curl");
        goal(v.name + "_upload", best(ou), best(cu), "upload vs curl");
        // The cost of the temporary name, the size check and the rename: ours replaces an existing
        // file, the direct upload writes over one in place.
        std::printf("  %-5s direct upload (no temporary name): %.3f s (%.0f MB/s)\n", v.name.c_str(), best(du),
                    mb / best(du));
        if (best(ou) > 0 && best(du) > 0) {
            const double cost = best(ou) / best(du);
            std::printf("goal %s_upload_replace: %.3f (%d MiB upload via temporary name, size check and rename, time vs "
                        "direct upload <= 1.05) %s\n",
                        v.name.c_str(), cost, mib, cost <= 1.05 ? "met" : "NOT met");
        } else {
            std::printf("goal %s_upload_replace: n/a (time vs direct upload <= 1.05) NOT met\n", v.name.c_str());
        }
        const std::string small = dir + "/work/small.bin";
        run({"dd", "if=/dev/urandom", "of=" + small, "bs=4096", "count=1"}, true);
        smallUploadTurns(v, small);
    }
    run({"bash", src + "/tests/peers/stop.sh", vs.envFile}, true);
    run({"bash", src + "/tests/peers/stop.sh", ssh.envFile}, true);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
