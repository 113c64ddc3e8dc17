// Uploads of the SMB wrapper over an existing file against Samba (SMB1), checked on the server's
// disk by sha256: cut at 10, 50 and 99 % by killing the smbd that serves the upload, by a reset
// through the proxy and by a cancel, the target keeps its old bytes and no temporary file is
// left; the next upload leaves exactly the new bytes. Also: the replace in one step (a share
// with "hide dot files = no") and by two renames (Samba's default, where it refuses the one-step
// rename of the hidden temporary file), the leftovers an upload removes and the ones it keeps, a
// server size that differs from the local one, and a server that stops answering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <openssl/sha.h>

#include "core/ServerInfo.hpp"
#include "core/UploadTempName.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/log/Log.hpp"
#include "smb/file/CifsFile.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/smb_file/SmbRelay.hpp"
#include "tests/smb_wrapper/FaultProxy.hpp"
#include "tests/smb_wrapper/WrapperPeerBytes.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using namespace davtest;
using smbwraptest::FaultProxy;
using smbwraptest::randomBytes;
using smbwraptest::readAll;
using smbwraptest::sha256Hex;

constexpr const char* kTwoRenames = "{SMB} the server refuses the one-step rename here; uploads replace by two renames";

std::string sha256(const std::string& path) { return sha256Hex(readAll(path)); }

std::string sha256Of(const std::string& bytes) { return sha256Hex(bytes); }

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Local ports of column 4 (or the pids) in `ss -Htnp` lines.
std::vector<std::pair<std::string, std::string>> sockets(const std::string& filter) {
    const auto r = bhpeer::runCommand({"ss", "-Htnp", "state", "established", filter}, 20000);
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string recvq, sendq, local, peer, users;
        w >> recvq >> sendq >> local >> peer;
        std::getline(w, users);
        out.emplace_back(local.substr(local.rfind(':') + 1) + " " + peer.substr(peer.rfind(':') + 1), users);
    }
    return out;
}

// The smbd processes that serve this process's connections to the server's port.
std::set<int> smbdServingUs(int port) {
    const std::string mine = "pid=" + std::to_string(::getpid()) + ",";
    std::set<std::string> ourPorts;
    for (const auto& [ports, users] : sockets("( dport = :" + std::to_string(port) + " )"))
        if (users.find(mine) != std::string::npos) ourPorts.insert(ports.substr(0, ports.find(' ')));
    std::set<int> pids;
    for (const auto& [ports, users] : sockets("( sport = :" + std::to_string(port) + " )")) {
        if (!ourPorts.count(ports.substr(ports.find(' ') + 1))) continue;
        const auto at = users.find("pid=");
        if (at != std::string::npos) pids.insert(std::atoi(users.c_str() + at + 4));
    }
    return pids;
}

// One Samba peer of the tests: connections through a port of choice, folders on its disk.
class UploadPeer {
public:
    explicit UploadPeer(const char* var) : env(bhpeer::PeerEnv::require(var)) { bh::CifsWrapper::registerWrapper(); }

    std::shared_ptr<bh::ServerInfo> server(const std::string& id, int viaPort = 0) const {
        auto info = std::make_shared<bh::ServerInfo>();
        info->setServerID(id);
        info->setProtocolType(3);
        info->setValue("127.0.0.1:" + std::to_string(viaPort ? viaPort : env.port("PORT")), "SMB_SERVER_ADDR_KEY");
        info->setValue(env.get("USER"), "SMB_USER_NAME_KEY");
        info->setValue(env.get("PASSWORD"), "SMB_PASSWORD_KEY_2");
        return info;
    }
    // A fresh folder on the share: its "smb://" URL through the port and its place on disk.
    std::string folder(const std::string& name, int viaPort = 0) const {
        std::filesystem::remove_all(disk(name));
        std::filesystem::create_directory(disk(name));
        own(disk(name));
        return remote(name, viaPort);
    }
    std::string remote(const std::string& name, int viaPort = 0) const {
        return "smb://127.0.0.1:" + std::to_string(viaPort ? viaPort : env.port("PORT")) + "/" + env.get("SHARE") + "/" +
               name + "/";
    }
    std::string disk(const std::string& rest) const { return env.get("SHARE_DIR") + "/" + rest; }
    void put(const std::string& rest, const std::string& bytes) const {
        std::ofstream(disk(rest), std::ios::binary) << bytes;
        own(disk(rest));
    }
    void own(const std::string& path) const { bhpeer::runCommand({"chown", "-R", env.get("USER"), path}, 10000); }

    bhpeer::PeerEnv env;
};

// The reports come on the main queue; a thread of the test drives it.
class MainQueue {
public:
    MainQueue() : thread_([] { platform::dispatch::runMain(); }) {}
    ~MainQueue() {
        platform::dispatch::stopMain();
        thread_.join();
    }

private:
    std::thread thread_;
};

// The records a listing shows, by default with hidden files shown too (so only the
// temporary-name rule can keep a temporary file out).
std::set<std::string> listedNames(const UploadPeer& peer, const std::string& id, const std::string& remote,
                                  bool showHidden = true) {
    auto info = peer.server(id);
    info->setValue(showHidden ? "YES" : "NO", "SMB_SHOW_HIDDEN_FILES");
    const auto listed = list(info, remote);
    std::set<std::string> names;
    EXPECT_TRUE(listed && listed->list) << (listed && listed->error ? listed->error->localizedDescription() : "");
    if (listed && listed->list)
        for (const auto& m : *listed->list) names.insert(m->name);
    return names;
}

constexpr int kComRename = 0x07;

enum class Cut { Kill, Reset, Cancel };
const char* nameOf(Cut c) { return c == Cut::Kill ? "kill" : c == Cut::Reset ? "reset" : "cancel"; }

class SmbUploadCut : public ::testing::TestWithParam<std::tuple<Cut, double>> {
protected:
    static constexpr std::size_t kOld = 1 << 20;
    static constexpr std::size_t kNew = 24 << 20;
    Layout layout_;
    MainQueue main_;
};

TEST_P(SmbUploadCut, LeavesTheTargetAsItWasAndNoTemporaryFile) {
    const auto [cut, fraction] = GetParam();
    const UploadPeer peer("BH_PEER_SAMBA_WRAP_CUT_ENV");
    const std::string tag = std::string("cut-") + nameOf(cut) + "-" + std::to_string(static_cast<int>(fraction * 100));
    FaultProxy proxy("127.0.0.1", peer.env.port("PORT"));
    const std::string remote = peer.folder(tag, proxy.port());
    const std::string name = "over write.bin";
    const std::string oldBytes = randomBytes(kOld, 21);
    const std::string newBytes = randomBytes(kNew, 22);
    peer.put(tag + "/" + name, oldBytes);
    const std::string oldSha = sha256(peer.disk(tag + "/" + name));
    const std::string local = layout_.dir.sub(name);
    std::ofstream(local, std::ios::binary) << newBytes;

    auto info = peer.server("smb-" + tag, proxy.port());
    // A listing first: the pooled connection the upload takes exists, and so does its smbd.
    const auto listed = list(info, remote);
    ASSERT_TRUE(listed && listed->list) << peer.env.logs();
    const std::set<int> smbd = smbdServingUs(peer.env.port("PORT"));
    if (cut == Cut::Kill) {
        ASSERT_FALSE(smbd.empty());
    }
    proxy.setMode(FaultProxy::Mode::Delay, 2);  // slow enough that the cut lands before the end

    auto ended = std::make_shared<Slot<Transferred>>();
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    facade->startUploadLocalFile(
        local, record(remote, true), 0,
        [ended](const std::optional<std::string>& p, const bh::OptionalError& e) { ended->set(Transferred{p, e}); },
        [](std::int64_t, std::int64_t) {});
    // The cut point by the temporary file's size on the server's disk; the proxy holds the
    // transfer there (black hole) while the cut is made, so a busy machine cannot let the upload
    // run past it first.
    const std::string dir = peer.disk(tag);
    const auto threshold = static_cast<std::uintmax_t>(fraction * static_cast<double>(kNew));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::uintmax_t cutAt = 0;
    while (cutAt == 0) {
        for (const auto& e : entries(dir)) {
            std::error_code ec;
            const auto size = bh::UploadTempName::isTemporary(e) ? std::filesystem::file_size(dir + "/" + e, ec) : 0;
            if (!ec && size >= threshold) cutAt = size;
        }
        ASSERT_EQ(ended->sets(), 0) << "the upload ended before the cut";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        if (cutAt == 0) std::this_thread::sleep_for(1ms);
    }
    proxy.setMode(FaultProxy::Mode::BlackHole);
    ASSERT_EQ(sha256(peer.disk(tag + "/" + name)), oldSha);
    if (cut == Cut::Kill)
        for (int pid : smbd) ::kill(pid, SIGKILL);
    if (cut == Cut::Cancel) facade->cancel();
    // Traffic again: the killed server's connection ends, a cancelled upload reaches its next check.
    proxy.setMode(cut == Cut::Reset ? FaultProxy::Mode::Reset : FaultProxy::Mode::Pass);
    SCOPED_TRACE("cut after " + std::to_string(cutAt) + " bytes on the server");

    if (cut == Cut::Cancel) {
        // Nothing is reported; the wrapper removes its file on its next check.
        for (int i = 0; i < 100 && entries(dir).size() > 1; ++i) std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(ended->wait(1s));
    } else {
        // Reported once the temporary file is gone (the removal on a new connection).
        const auto got = ended->wait(60s);
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->path);
        ASSERT_TRUE(got->error);
        EXPECT_EQ(got->error->domain, "Cifs");
        EXPECT_EQ(got->error->code, 2204) << got->error->localizedDescription();
    }
    EXPECT_EQ(sha256(dir + "/" + name), oldSha);
    EXPECT_EQ(entries(dir), std::set<std::string>{name});
    EXPECT_EQ(listedNames(peer, "smb-" + tag + "-list", peer.remote(tag)), std::set<std::string>{name});

    // The same connection uploads again, in full: exactly the new bytes, nothing else left.
    proxy.setMode(FaultProxy::Mode::Pass);
    const auto again = upload(info, local, remote);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->error) << again->error->localizedDescription();
    EXPECT_EQ(sha256(dir + "/" + name), sha256Of(newBytes));
    EXPECT_EQ(entries(dir), std::set<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(, SmbUploadCut,
                         ::testing::Combine(::testing::Values(Cut::Kill, Cut::Reset, Cut::Cancel),
                                            ::testing::Values(0.10, 0.50, 0.99)),
                         [](const auto& info) {
                             return std::string(nameOf(std::get<0>(info.param))) + "At" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param) * 100));
                         });

class UploadTest : public ::testing::Test {
protected:
    explicit UploadTest(const char* var) : peer_(var) {}
    Layout layout_;
    MainQueue main_;
    UploadPeer peer_;
};

class SmbUploadSamba : public UploadTest {
protected:
    SmbUploadSamba() : UploadTest("BH_PEER_SAMBA_WRAP_ENV") {}
};

// "hide dot files = no": Samba renames the open temporary file over the target in one step.
TEST_F(SmbUploadSamba, ReplacesInOneStepAndRemovesOnlyItsOwnLeftovers) {
    const std::string remote = peer_.folder("one-step");
    const std::string ours = ".over.bin.0123abcd.part";
    const std::string notOurs = ".over.bin.zzzzzzzz.part";  // not the tag's form: a user's file
    const std::string otherTarget = ".other.bin.0123abcd.part";
    peer_.put("one-step/over.bin", randomBytes(5000, 1));
    for (const auto& n : {ours, notOurs, otherTarget}) peer_.put("one-step/" + n, "left");
    const std::string body = randomBytes(300000, 2);
    const std::string local = layout_.dir.sub("over.bin");
    std::ofstream(local, std::ios::binary) << body;

    platform::log::Capture log;
    smbpeer::SmbRelay relay("127.0.0.1", peer_.env.port("PORT"));
    const auto got = upload(peer_.server("smb-one-step", relay.port()), local, peer_.remote("one-step", relay.port()));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->error) << got->error->localizedDescription();
    EXPECT_FALSE(got->path);
    EXPECT_EQ(got->lastDone, 300000);
    EXPECT_EQ(sha256(peer_.disk("one-step/over.bin")), sha256Of(body));
    EXPECT_EQ(entries(peer_.disk("one-step")), (std::set<std::string>{"over.bin", notOurs, otherTarget}));
    EXPECT_EQ(log.count(kTwoRenames), 0u);
    EXPECT_EQ(relay.requests(kComRename), 0);  // the old command's rename is not needed
    // Hidden files shown: the user's look-alike is there, the temporary file of another upload not.
    EXPECT_EQ(listedNames(peer_, "smb-one-step-list", remote), (std::set<std::string>{"over.bin", notOurs}));
    // The upload is no hidden file, whatever its temporary name was.
    EXPECT_EQ(listedNames(peer_, "smb-one-step-shown", remote, false), std::set<std::string>{"over.bin"});
}

TEST_F(SmbUploadSamba, AServerSizeOtherThanTheLocalOneFailsAndKeepsTheTarget) {
    FaultProxy proxy("127.0.0.1", peer_.env.port("PORT"));
    proxy.setMode(FaultProxy::Mode::Delay, 2);
    const std::string remote = peer_.folder("size", proxy.port());
    const std::string old = randomBytes(4000, 3);
    peer_.put("size/s.bin", old);
    const std::size_t n = 8 << 20;
    const std::string local = layout_.dir.sub("s.bin");
    std::ofstream(local, std::ios::binary) << randomBytes(n, 4);
    const std::string dir = peer_.disk("size");
    auto grown = std::make_shared<std::atomic<bool>>(false);
    // Someone else makes the file one byte longer while the upload runs.
    auto facade = bh::WrapperPorxy::initWithServerInfo(peer_.server("smb-size", proxy.port()));
    const auto got = transfer([&](auto done, auto) {
        facade->startUploadLocalFile(local, record(remote, true), 0, done, [grown, dir, n](std::int64_t d, std::int64_t) {
            if (*grown || d < static_cast<std::int64_t>(n / 2)) return;
            for (const auto& e : entries(dir))
                if (bh::UploadTempName::isTemporary(e)) {
                    std::filesystem::resize_file(dir + "/" + e, n + 1);
                    *grown = true;
                }
        });
    });
    ASSERT_TRUE(got);
    ASSERT_TRUE(*grown);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->domain, "Cifs");
    EXPECT_EQ(got->error->code, 2205);
    EXPECT_EQ(got->error->description, "The server has " + std::to_string(n + 1) + " of the " + std::to_string(n) +
                                           " bytes uploaded");
    EXPECT_EQ(sha256(dir + "/s.bin"), sha256Of(old));
    EXPECT_EQ(entries(dir), std::set<std::string>{"s.bin"});
}

// A server without the pass-through levels (the capability cleared in its negotiate answer):
// two renames at once, without trying the one-step one.
TEST_F(SmbUploadSamba, WithoutThePassThroughLevelsTheTargetIsReplacedByTwoRenames) {
    const std::string remote = peer_.folder("no-passthru");
    peer_.put("no-passthru/p.bin", randomBytes(3000, 8));
    const std::string body = randomBytes(100000, 9);
    const std::string local = layout_.dir.sub("p.bin");
    std::ofstream(local, std::ios::binary) << body;
    smbpeer::SmbRelay relay("127.0.0.1", peer_.env.port("PORT"), false, [](std::vector<std::uint8_t>& f) {
        if (f.size() > 4 + 53 && f[8] == 0x72) f[4 + 53] &= static_cast<std::uint8_t>(~0x20);  // 0x2000, byte 2
    });
    platform::log::Capture log;
    const auto got = upload(peer_.server("smb-no-passthru", relay.port()), local, peer_.remote("no-passthru", relay.port()));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->error) << got->error->localizedDescription();
    EXPECT_EQ(sha256(peer_.disk("no-passthru/p.bin")), sha256Of(body));
    EXPECT_EQ(entries(peer_.disk("no-passthru")), std::set<std::string>{"p.bin"});
    EXPECT_EQ(relay.requests(kComRename), 2);  // the old file aside, the new one into place
    EXPECT_EQ(log.count(kTwoRenames), 0u);
}

class SmbUploadHidden : public UploadTest {
protected:
    SmbUploadHidden() : UploadTest("BH_PEER_SAMBA_WRAP_CUT_ENV") {}
};

// Samba's default hides dot files and then refuses the one-step rename of the temporary file:
// the upload replaces by two renames, and learns that once.
TEST_F(SmbUploadHidden, ADefaultShareGetsTheTwoRenames) {
    const std::string remote = peer_.folder("two-renames");
    peer_.put("two-renames/t.bin", randomBytes(7000, 5));
    const std::string local = layout_.dir.sub("t.bin");
    platform::log::Capture log;
    auto info = peer_.server("smb-two-renames");
    for (unsigned seed : {6u, 7u}) {
        const std::string body = randomBytes(200000, seed);
        std::ofstream(local, std::ios::binary | std::ios::trunc) << body;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1400000000 + seed, 0}};
        ::utimensat(AT_FDCWD, local.c_str(), times, 0);
        const auto got = upload(info, local, remote);
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->error) << got->error->localizedDescription();
        EXPECT_EQ(sha256(peer_.disk("two-renames/t.bin")), sha256Of(body));
        struct stat st {};
        ::stat(peer_.disk("two-renames/t.bin").c_str(), &st);
        EXPECT_EQ(st.st_mtim.tv_sec, 1400000000 + seed);  // the local time, set before the renames
        EXPECT_EQ(entries(peer_.disk("two-renames")), std::set<std::string>{"t.bin"});
    }
    EXPECT_EQ(log.count(kTwoRenames), 1u);
    // A new name: nothing to move aside.
    const std::string fresh = layout_.dir.sub("new.bin");
    std::ofstream(fresh, std::ios::binary) << "fresh";
    const auto got = upload(info, fresh, remote);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->error) << got->error->localizedDescription();
    EXPECT_EQ(entries(peer_.disk("two-renames")), (std::set<std::string>{"new.bin", "t.bin"}));
    // Samba shows a leading dot as hidden and keeps that with the times it stores: the uploads
    // must not carry it over, or they vanish from listings.
    EXPECT_EQ(listedNames(peer_, "smb-two-renames-shown", remote, false), (std::set<std::string>{"new.bin", "t.bin"}));
}

// A server that stops answering mid-upload: the upload fails with the time-out, without asking
// that server again; the temporary file it leaves is skipped by listings and removed by the next
// upload of the name.
TEST_F(SmbUploadHidden, AStalledServerFailsTheUploadAndTheNextUploadRemovesItsFile) {
    FaultProxy proxy("127.0.0.1", peer_.env.port("PORT"));
    const std::string remote = peer_.folder("stall", proxy.port());
    const std::string old = randomBytes(2000, 10);
    peer_.put("stall/st.bin", old);
    const std::size_t n = 16 << 20;
    const std::string body = randomBytes(n, 11);
    const std::string local = layout_.dir.sub("st.bin");
    std::ofstream(local, std::ios::binary) << body;
    auto info = peer_.server("smb-stall", proxy.port());
    proxy.setMode(FaultProxy::Mode::Delay, 2);
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    rivorido::CifsFile::setResponseTimeout(3000);  // after the wrapper set its own
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    const auto got = transfer([&](auto done, auto) {
        facade->startUploadLocalFile(local, record(remote, true), 0, done, [&proxy, stalled, n](std::int64_t d, std::int64_t) {
            if (d >= static_cast<std::int64_t>(n / 2) && !stalled->exchange(true)) proxy.setMode(FaultProxy::Mode::BlackHole);
        });
    });
    rivorido::CifsFile::setResponseTimeout(30000);
    ASSERT_TRUE(got);
    ASSERT_TRUE(*stalled);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, 2204) << got->error->localizedDescription();
    // By where it stalled: a send that cannot go out, or an answer that does not come.
    EXPECT_TRUE(got->error->description == "Socket timeout" || got->error->description == "sendrecv Read Timeout")
        << got->error->localizedDescription();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const std::string dir = peer_.disk("stall");
    EXPECT_EQ(sha256(dir + "/st.bin"), sha256Of(old));
    const auto left = entries(dir);
    EXPECT_EQ(left.size(), 2u);
    for (const auto& e : left) EXPECT_TRUE(e == "st.bin" || bh::UploadTempName::isTemporary(e)) << e;

    proxy.setMode(FaultProxy::Mode::Reset);  // the server answers again, on new connections
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listedNames(peer_, "smb-stall-list", peer_.remote("stall")), std::set<std::string>{"st.bin"});
    const auto again = upload(info, local, remote);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->error) << again->error->localizedDescription();
    EXPECT_EQ(sha256(dir + "/st.bin"), sha256Of(body));
    EXPECT_EQ(entries(dir), std::set<std::string>{"st.bin"});
}

}  // namespace
