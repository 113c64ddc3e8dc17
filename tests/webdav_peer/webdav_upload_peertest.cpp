// Uploads over an existing file against Apache mod_dav, cut at 10, 50 and 99 % of the body:
// the server's worker processes killed, the connection reset through a proxy, the upload
// cancelled. The target keeps its old bytes and none of the wrapper's temporary files is left
// on the server's disk; a successful upload leaves exactly the new bytes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/UploadTempName.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"

namespace {

using namespace davtest;

enum class Cut { Kill, Reset, Cancel };

const char* nameOf(Cut c) { return c == Cut::Kill ? "kill" : c == Cut::Reset ? "reset" : "cancel"; }

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// The entries of a folder on the server's disk.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The live processes whose command line names `text` (the server's own configuration file).
std::vector<pid_t> processesNaming(const std::string& text) {
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string n = e.path().filename().string();
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(e.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (line.find(text) == std::string::npos) continue;
        std::ifstream st(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        out.push_back(static_cast<pid_t>(std::stol(n)));
    }
    return out;
}

// An Apache of the test's own, for the cases that kill it.
class OwnApache {
public:
    OwnApache() {
        const auto r = bhpeer::runCommand(
            {"bash", std::string(BH_SOURCE_DIR) + "/tests/peers/apache/start.sh", "--env", envFile_, "--big", "0"}, 60000);
        ok_ = r.exitCode == 0;
        output_ = r.output;
        if (ok_) env_ = bhpeer::PeerEnv::parse(bhtest::readFile(envFile_), envFile_);
    }
    ~OwnApache() { bhpeer::runCommand({"bash", std::string(BH_SOURCE_DIR) + "/tests/peers/stop.sh", envFile_}, 60000); }

    bool ok() const { return ok_; }
    const std::string& output() const { return output_; }
    const bhpeer::PeerEnv& env() const { return env_; }

    // Every process of the server, the parent first so that it starts no new ones; returns once
    // none is left (bounded).
    void kill() const {
        ::kill(static_cast<pid_t>(std::stol(env_.get("PID"))), SIGKILL);
        for (int i = 0; i < 100; ++i) {
            const std::vector<pid_t> left = processesNaming(env_.get("CONF"));
            if (left.empty()) return;
            for (pid_t p : left) ::kill(p, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The same server again, on the same folders and ports.
    std::string restart() const {
        // The killed parent may not be reaped yet, and a pid file naming it stops the start.
        std::filesystem::remove(std::filesystem::path(env_.get("CONF")).parent_path() / "run" / "httpd.pid");
        // The killed processes' sockets may take a moment to go.
        bhpeer::CommandResult r;
        for (int i = 0; i < 40; ++i) {
            r = bhpeer::runCommand({"apache2", "-f", env_.get("CONF"), "-k", "start"}, 20000);
            if (r.exitCode == 0 || r.output.find("Address already in use") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return r.exitCode == 0 ? std::string() : r.output + " (exit " + std::to_string(r.exitCode) + ")";
    }

private:
    bhtest::TempDir dir_;
    std::string envFile_ = dir_.sub("apache.env");
    bool ok_ = false;
    std::string output_;
    bhpeer::PeerEnv env_;
};

// The facts of the shared server, or of the test's own one.
struct Server {
    int port = 0;
    std::string user, password, rootDir;
};

class UploadCut : public ::testing::TestWithParam<std::tuple<Cut, double>> {
protected:
    static constexpr std::size_t kOld = 1 << 20;
    static constexpr std::size_t kNew = 16 << 20;

    Layout layout_;
};

TEST_P(UploadCut, LeavesTheTargetAsItWasAndNoTemporaryFile) {
    const auto [cut, fraction] = GetParam();
    std::optional<OwnApache> own;
    std::optional<bhpeer::PeerEnv> shared;
    if (cut == Cut::Kill) {
        own.emplace();
        ASSERT_TRUE(own->ok()) << own->output();
    } else {
        shared = bhpeer::PeerEnv::require("BH_PEER_WEBDAV_ENV");
    }
    const bhpeer::PeerEnv& env = own ? own->env() : *shared;
    const std::string folder =
        "/t-cut-" + std::string(nameOf(cut)) + "-" + std::to_string(static_cast<int>(fraction * 100)) + "/";
    const Server srv{env.port("PORT"), env.get("USER"), env.get("PASSWORD"), env.get("ROOT_DIR") + folder};
    std::filesystem::remove_all(srv.rootDir);
    std::filesystem::create_directory(srv.rootDir);
    ASSERT_EQ(::chown(srv.rootDir.c_str(), 33, 33), 0);  // www-data
    const std::string name = "over write.bin";
    const std::string oldBytes = randomBytes(kOld, 11);
    const std::string newBytes = randomBytes(kNew, 12);
    bhtest::writeFile(srv.rootDir + "/" + name, oldBytes);
    const std::string local = layout_.dir.sub(name);
    bhtest::writeFile(local, newBytes);

    FaultProxy proxy(srv.port, FaultProxy::Fault::None, 0);
    proxy.setRequestPace(std::chrono::milliseconds(3));
    // The proxy holds the upload at the cut point while the cut is made: a busy machine cannot
    // let it run to its end first.
    proxy.holdAfter(static_cast<std::size_t>(fraction * kNew));
    auto info = davServer(proxy.url("/dav"), srv.user, srv.password,
                          std::string("dav-cut-") + nameOf(cut) + std::to_string(fraction));

    auto ended = std::make_shared<Slot<Transferred>>();
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    facade->startUploadLocalFile(
        local, record(folder, true), 0,
        [ended](const std::optional<std::string>& p, const bh::OptionalError& e) { ended->set(Transferred{p, e}); },
        [](std::int64_t, std::int64_t) {});
    // Bounded: the paced proxy passes the 16 MiB in a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!proxy.held() && !ended->sets() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ended->sets(), 0) << "the upload ended before the cut";
    ASSERT_TRUE(proxy.held()) << "the upload never reached the cut";
    const std::size_t cutAt = proxy.requestBytes();
    if (cut == Cut::Kill) own->kill();
    if (cut == Cut::Reset) proxy.reset();
    if (cut == Cut::Cancel) facade->cancel();
    proxy.release();
    SCOPED_TRACE("cut after " + std::to_string(cutAt) + " bytes sent");

    if (cut == Cut::Cancel) {
        // The body still goes out; then the wrapper removes it. Two listings behind it on the
        // same session come after that removal.
        for (int i = 0; i < 2; ++i) {
            const auto listed = list(info, folder);
            ASSERT_TRUE(listed && listed->list) << (listed ? listed->error->localizedDescription() : "no answer");
            for (const auto& m : *listed->list) EXPECT_FALSE(bh::UploadTempName::isTemporary(m->name)) << m->name;
        }
        EXPECT_EQ(ended->sets(), 0);  // a cancelled facade reports nothing
    } else {
        const auto got = ended->wait();
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->path);
        ASSERT_TRUE(got->error);
    }
    EXPECT_TRUE(bhtest::readFile(srv.rootDir + "/" + name) == oldBytes);
    // What the wrapper left: none of its temporary files, except one whose removal the killed
    // server could not hear (the body was all there before the kill). A killed server's own
    // half-written file is its business, never under the target's name.
    const auto leftOver = [&] {
        std::vector<std::string> ours;
        for (const std::string& e : entries(srv.rootDir)) {
            if (e == name || (cut == Cut::Kill && e.starts_with(".davfs.tmp"))) continue;
            EXPECT_TRUE(cut == Cut::Kill && bh::UploadTempName::isTemporary(e)) << e;
            ours.push_back(e);
        }
        return ours;
    };
    leftOver();

    if (cut == Cut::Kill) {
        ASSERT_EQ(own->restart(), "") << own->env().logs();
        std::optional<Listed> listed;
        for (int i = 0; i < 100 && !(listed && listed->list); ++i) {
            listed = list(info, folder);
            if (!(listed && listed->list)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(listed && listed->list) << (listed ? listed->error->localizedDescription() : "") << own->env().logs();
        ASSERT_EQ(listed->list->size(), 1u);  // a temporary file left is not shown
        EXPECT_EQ(listed->list->front()->name, name);
    }

    // The same session uploads again, in full this time: exactly the new bytes, and the next
    // upload has removed a temporary file left before.
    proxy.setRequestPace(std::chrono::milliseconds(0));
    const auto again = upload(info, local, folder);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->path) << again->error->localizedDescription();
    EXPECT_TRUE(bhtest::readFile(srv.rootDir + "/" + name) == newBytes);
    EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Apache, UploadCut,
                         ::testing::Combine(::testing::Values(Cut::Kill, Cut::Reset, Cut::Cancel),
                                            ::testing::Values(0.10, 0.50, 0.99)),
                         [](const auto& info) {
                             return std::string(nameOf(std::get<0>(info.param))) + "At" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param) * 100));
                         });

}  // namespace
