// WebDAV through the facade against the curl command line on the same Apache mod_dav on
// loopback, in the same run: GET and PUT of a 256 MiB file, and a PROPFIND (depth 1) of a
// folder of 10,000 entries, which for curl is its transfer plus an xmllint parse of the same
// answer. Medians of N runs each, taken in turns. Goals: transfers at least 0.95x curl's
// throughput; the listing no slower than curl plus xmllint. Beside them, the facade's upload
// (temporary name, size check, MOVE over the target) against one plain PUT of the same file by
// the same client: the commit costs at most 5 % on 256 MiB. Prints figures; never fails.
//
//   bench_webdav [ENV_FILE] [RUNS]
//
// Without an env file an Apache is started with tests/peers/apache/start.sh (needs root) and
// stopped with tests/peers/stop.sh afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperPorxy.hpp"
#include "wrappers/webdav/DavClient.hpp"
#include "wrappers/webdav/WebDavWrapper.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::readEnv;
using bench::run;

// 256 MiB, that is 268,435,456 bytes. The size written to disk, the size given in the download
// metadata and the MiB/s figures are all based on it.
constexpr std::int64_t kFileBytes = 256LL << 20;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Sorts its own copy, so the caller's samples keep their order. {3, 1, 2} gives 2; {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5. An empty list gives 0, so callers that divide by the result must check
// for samples first.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Waits (bounded) for one completion of the facade.
class Done {
public:
    void set(bool ok, std::string why = {}) {
        std::lock_guard lock(mutex_);
        done_ = true;
        ok_ = ok;
        why_ = std::move(why);
        // Notified with the lock held, so a woken waiter cannot return and destroy this object
        // before the call is over.
        cv_.notify_all();
    }
    bool wait(std::string& why) {
        std::unique_lock lock(mutex_);
        // The predicate covers both a completion that arrived before the wait began and a spurious
        // wakeup.
        cv_.wait_for(lock, std::chrono::minutes(5), [&] { return done_; });
        // The reason is filled in on all paths. A false return means either a reported failure or
        // a timeout, and the text tells which.
        why = done_ ? why_ : "no answer within 5 minutes";
        return done_ && ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool ok_ = false;
    std::string why_;
};

std::string describe(const bh::OptionalError& e) { return e ? e->localizedDescription() : "no error"; }

// The peer's settings as read from the env file. Lookups use operator[], which inserts an empty
// string for a missing key, so these methods cannot be const.
struct Peer {
    std::map<std::string, std::string> env;
    std::string base() { return "http://127.0.0.1:" + env["PORT"]; }
    std::shared_ptr<bh::ServerInfo> server(const std::string& collection) {
        auto info = std::make_shared<bh::ServerInfo>();
        info->setServerID("bench-webdav");
        info->setProtocolType(6);
        info->setValue(base() + collection, "SMB_SERVER_ADDR_KEY");
        info->setValue(env["USER"], "SMB_USER_NAME_KEY");
        info->setValue(env["PASSWORD"], "SMB_PASSWORD_KEY_2");
        return info;
    }
    // -f turns an HTTP error status into a non-zero exit, which timed() drops as a failed run.
    // --anyauth lets the server's answer decide the login method, and the login itself comes from
    // the netrc file.
    std::vector<std::string> curl() { return {"curl", "-s", "-f", "--anyauth", "--netrc-file", env["NETRC"]}; }
};

std::optional<double> ourGet(Peer& p, const std::string& folder) {
    // Removes the previous run's download, so each run starts without a local target.
    std::filesystem::remove(folder + "/bench.bin");
    auto proxy = bh::WrapperPorxy::initWithServerInfo(p.server("/dav"));
    proxy->setSaveToFolder(folder);
    auto m = bh::BHMetadata::initWithPath("/bench.bin");
    // The size is set by hand because no listing is made beforehand to supply it.
    m->fileSizeInBytes = kFileBytes;
    Done done;
    // Started after the proxy and metadata are built, so their construction is not counted.
    const auto t0 = Clock::now();
    // Success is judged by whether a path came back; the error supplies only the text for the
    // message.
    proxy->downloadWithMetadata(
        m, [&](const std::optional<std::string>& path, const bh::OptionalError& e) { done.set(path.has_value(), describe(e)); },
        [](std::int64_t, std::int64_t) {});
    std::string why;
    if (!done.wait(why)) {
        std::printf("  ours GET failed: %s\n", why.c_str());
        return std::nullopt;
    }
    return secondsSince(t0);
}

std::optional<double> ourPut(Peer& p, const std::string& local) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(p.server("/dav"));
    // The target is given as a folder, by trailing slash and isDir. No remote file name is passed,
    // only the local path.
    auto folder = bh::BHMetadata::initWithPath("/up/");
    folder->isDir = true;
    Done done;
    const auto t0 = Clock::now();
    proxy->startUploadLocalFile(
        local, folder, 0,
        [&](const std::optional<std::string>& path, const bh::OptionalError& e) { done.set(path.has_value(), describe(e)); },
        [](std::int64_t, std::int64_t) {});
    std::string why;
    if (!done.wait(why)) {
        std::printf("  ours PUT failed: %s\n", why.c_str());
        return std::nullopt;
    }
    return secondsSince(t0);
}

// One PUT straight to the target by the wrapper's client: the upload without the commit steps.
class PlainPut : public bh::webdav::DavRequestDelegate {
public:
    explicit PlainPut(std::string local) : local_(std::move(local)) {}
    void requestDidSucceed(const bh::webdav::DavRequestPtr&, const bh::webdav::DavListing*) override { done.set(true); }
    void requestDidFail(const bh::webdav::DavRequestPtr&, const bh::Error& e) override {
        done.set(false, e.localizedDescription());
    }
    // Opens the file afresh on each call, since a stream that has been read cannot serve as the
    // body of a request sent again.
    std::shared_ptr<bh::webdav::DavBodyStream> requestNeedsNewBodyStream(const bh::webdav::DavRequestPtr&) override {
        return bh::webdav::DavBodyStream::open(local_);
    }
    Done done;

private:
    std::string local_;
};

// Uses the caller's session, which main() shares between all plain PUTs, whereas ourPut() builds a
// proxy per call. `remote` is relative to the session's base, so "/up/plain.bin" lies under /dav.
std::optional<double> plainPut(const std::shared_ptr<bh::webdav::DavSession>& session, const std::string& local,
                               const std::string& remote) {
    // Held here until the wait is over, so the delegate and its Done outlive the wait however the
    // request refers to it.
    auto delegate = std::make_shared<PlainPut>(local);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(local));
    auto request = bh::webdav::DavRequest::put(remote, bh::webdav::DavBodyStream::open(local), size);
    request->setDelegate(delegate);
    const auto t0 = Clock::now();
    session->enqueue(request);
    std::string why;
    if (!delegate->done.wait(why)) {
        std::printf("  plain PUT failed: %s\n", why.c_str());
        return std::nullopt;
    }
    return secondsSince(t0);
}

std::optional<double> ourList(Peer& p, std::size_t& count) {
    auto proxy = bh::WrapperPorxy::initWithServerInfo(p.server("/big"));
    auto root = bh::BHMetadata::initWithPath("/");
    root->isDir = true;
    Done done;
    const auto t0 = Clock::now();
    proxy->contentsOfDirectoryAtPath(root, [&](const std::optional<bh::MetadataList>& l, const bh::OptionalError& e) {
        // Written before done.set(), whose mutex makes the value visible to the caller once wait()
        // has returned. A failed listing leaves 0.
        count = l ? l->size() : 0;
        done.set(l.has_value(), describe(e));
    });
    std::string why;
    if (!done.wait(why)) {
        std::printf("  ours PROPFIND failed: %s\n", why.c_str());
        return std::nullopt;
    }
    return secondsSince(t0);
}

// Times a whole command, process start included. A non-zero exit gives no value, so a failed run
// never enters the medians as a fast one.
std::optional<double> timed(std::vector<std::string> command) {
    const auto t0 = Clock::now();
    if (run(std::move(command), true) != 0) return std::nullopt;
    return secondsSince(t0);
}

// The two sides are filled independently. A failed run leaves one side shorter, which is fine
// because medians are compared, not pairs.
struct Row {
    std::vector<double> ours, theirs;
};

void add(std::vector<double>& into, const std::optional<double>& v) {
    if (v) into.push_back(*v);
}

// goal line: ratio = curl's time / ours (above 1 is faster than curl)
void report(const char* name, const char* op, const Row& r, double target, double bytes, const char* other = "curl") {
    // With no successful run on one side there is no ratio, and the goal counts as not met. This
    // also keeps median()'s 0 out of the divisions below.
    if (r.ours.empty() || r.theirs.empty()) {
        std::printf("goal %s: n/a (%s %.2fx) NOT met\n", name, op, target);
        return;
    }
    const double a = median(r.ours), b = median(r.theirs);
    // A byte count selects the throughput form; 0 selects the listing form, whose label is fixed
    // and ignores `other`. 268,435,456 bytes in 0.5 s prints as 512.0 MiB/s.
    if (bytes > 0)
        std::printf("  %-8s ours %8.3f s (%7.1f MiB/s)   %s %8.3f s (%7.1f MiB/s)\n", name, a, bytes / a / 1048576, other,
                    b, bytes / b / 1048576);
    else
        std::printf("  %-8s ours %8.3f s   curl+xmllint %8.3f s\n", name, a, b);
    // Both sides move the same bytes, so the inverse ratio of times is the ratio of throughputs.
    // Ours 1.00 s against 0.96 s gives 0.960, which meets a goal of 0.95.
    const double ratio = b / a;
    std::printf("goal %s: %.3f (%s >= %.2fx) %s\n", name, ratio, op, target, ratio >= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the lower bound turns that into one run.
    // Without the argument there are three.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string envFile = argc > 1 ? argv[1] : "";
    const std::string src = BH_SOURCE_DIR;
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-webdav-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so the template must be writable and
    // holds the real path afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::printf("WEBDAV: no scratch folder; skipped\n");
        return 0;
    }
    const std::string scratch = tmpl;
    // Decided before envFile is overwritten below; it also controls whether the server is stopped
    // at the end.
    const bool ownPeer = envFile.empty();
    if (ownPeer) {
        envFile = scratch + "/apache.env";
        std::printf("starting Apache mod_dav (tests/peers/apache/start.sh)...\n");
        std::fflush(stdout);
        if (run({"bash", src + "/tests/peers/apache/start.sh", "--env", envFile}) != 0) {
            std::printf("WEBDAV: Apache did not start (root and the apache2 package are needed); skipped\n");
            // Run even after a failed start, to stop whatever the script had already brought up.
            run({"bash", src + "/tests/peers/stop.sh", envFile});
            std::filesystem::remove_all(scratch);
            return 0;
        }
    }
    Peer peer{readEnv(envFile)};
    ::setenv("BRAMBLEHOUSE_CONTAINER", (scratch + "/group").c_str(), 1);
    ::setenv("BRAMBLEHOUSE_SANDBOX", (scratch + "/sandbox").c_str(), 1);
    // Done before the first proxy is built, with the two folder variables already set.
    bh::WebDavWrapper::registerWithFactory();

    // The file to transfer: random bytes, on the server and locally.
    const std::string local = scratch + "/local.bin";
    {
        std::mt19937_64 rng(7);
        // 131,072 words of 8 bytes make 1 MiB, so the loop writes 256 chunks and ends exactly at
        // kFileBytes. The fixed seed gives the same content each time.
        std::vector<std::uint64_t> chunk(1 << 17);
        // The enclosing block closes the stream, so the file is complete on disk before it is
        // copied.
        std::ofstream out(local, std::ios::binary);
        for (std::int64_t done = 0; done < kFileBytes; done += static_cast<std::int64_t>(chunk.size() * 8)) {
            for (auto& w : chunk) w = rng();
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    // A path on this machine: the files are placed directly in the server's folder, so the peer
    // must be local.
    const std::string root = peer.env["ROOT_DIR"];
    std::filesystem::copy_file(local, root + "/bench.bin", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(root + "/up");
    // The server's account needs to read the file and to create and rename files in the upload
    // folder.
    run({"chown", "-R", "www-data:www-data", root + "/bench.bin", root + "/up"});
    const std::string in = scratch + "/in";
    std::filesystem::create_directories(in);

    const std::string body = scratch + "/propfind.xml";
    {
        // The temporary stream closes at the end of the statement, so curl later reads a complete
        // file.
        std::ofstream(body) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:prop>"
                               "<D:resourcetype/><D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>\n";
    }
    std::printf("Apache mod_dav on %s, %d runs each, medians:\n", peer.base().c_str(), runs);
    std::fflush(stdout);

    Row get, put, list, commit, smallCommit;
    std::size_t count = 0;
    const auto plainSession = bh::webdav::DavSession::make(peer.base() + "/dav", peer.env["USER"], peer.env["PASSWORD"]);
    const std::string small = scratch + "/small" + "/local.bin";
    std::filesystem::create_directories(scratch + "/small");
    {
        std::ofstream(small, std::ios::binary) << std::string(4096, 'x');
    }
    // The sides alternate within each round, so a slow spell on the machine tends to affect both.
    for (int i = 0; i < runs; ++i) {
        add(get.ours, ourGet(peer, in));
        auto c = peer.curl();
        c.insert(c.end(), {"-o", in + "/curl.bin", peer.base() + "/dav/bench.bin"});
        add(get.theirs, timed(c));
        add(put.ours, ourPut(peer, local));
        c = peer.curl();
        c.insert(c.end(), {"-o", "/dev/null", "-T", local, peer.base() + "/dav/up/curl.bin"});
        add(put.theirs, timed(c));
        // Both over an existing file from the second run on.
        if (const auto ours = ourPut(peer, local)) commit.ours.push_back(*ours);
        add(commit.theirs, plainPut(plainSession, local, "/up/plain.bin"));
    }
    // With 4 KiB of data the transfer hardly counts, and the difference shows the cost of the
    // extra requests. Twenty rounds, whatever RUNS says.
    for (int i = 0; i < 20; ++i) {
        add(smallCommit.ours, ourPut(peer, small));
        add(smallCommit.theirs, plainPut(plainSession, small, "/up/plain-small.bin"));
    }
    const std::string answer = scratch + "/answer.xml";
    for (int i = 0; i < std::max(runs, 5); ++i) {
        add(list.ours, ourList(peer, count));
        auto c = peer.curl();
        c.insert(c.end(), {"-X", "PROPFIND", "-H", "Depth: 1", "-H", "Content-Type: application/xml; charset=\"utf-8\"",
                           "--data-binary", "@" + body, "-o", answer, peer.base() + "/big/"});
        const auto t = timed(c);
        // Parses the answer just saved, and only if curl succeeded. The sample is the sum of both
        // times: 0.12 s + 0.05 s counts as 0.17 s.
        const auto x = t ? timed({"xmllint", "--noout", answer}) : std::nullopt;
        if (t && x) list.theirs.push_back(*t + *x);
    }
    std::printf("  listing of %zu entries\n", count);
    report("webdav_get", "GET 256 MiB throughput vs curl", get, 0.95, static_cast<double>(kFileBytes));
    report("webdav_put", "PUT 256 MiB throughput vs curl", put, 0.95, static_cast<double>(kFileBytes));
    report("webdav_propfind", "PROPFIND 10,000 entries vs curl+xmllint", list, 1.0, 0);
    if (!smallCommit.ours.empty() && !smallCommit.theirs.empty())
        std::printf("  4 KiB upload: ours %.2f ms, one plain PUT %.2f ms (PROPFIND + MOVE added, each behind a challenge)\n",
                    median(smallCommit.ours) * 1000, median(smallCommit.theirs) * 1000);
    // ratio = plain PUT time / ours: 0.95 is the commit costing 5 %
    report("webdav_put_commit", "temporary name + size check + MOVE on 256 MiB vs one plain PUT", commit, 0.95,
           static_cast<double>(kFileBytes), "plain PUT");

    std::filesystem::remove(root + "/bench.bin");
    std::filesystem::remove_all(root + "/up");
    // Must come before the scratch folder is removed, because the env file passed to the script
    // lies in it.
    if (ownPeer) run({"bash", src + "/tests/peers/stop.sh", envFile});
    std::filesystem::remove_all(scratch);
    return 0;
}
