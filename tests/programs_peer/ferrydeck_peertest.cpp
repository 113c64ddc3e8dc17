// ferrydeck sharing to vsftpd and Apache mod_dav in script mode, and under tmux against a
// throttled vsftpd: "Done" while an upload runs, "Yes", the run stops.
#include <chrono>
#include <csignal>

#include "core/UploadTempName.hpp"
#include "tests/programs_peer/ProgramsPeer.hpp"

namespace bhtest {
namespace {

using bhpeer::PeerEnv;
namespace fs = std::filesystem;

class FerrydeckPeer : public ProgramsPeer {
protected:
    void SetUp() override {
        ProgramsPeer::SetUp();
        a = randomBytes(300 * 1024, 11);
        b = randomBytes(70 * 1024, 12);
        c = randomBytes(5000, 13);
        writeFile(src.sub("a.bin"), a);
        writeFile(src.sub("b.bin"), b);
        writeFile(src.sub("c.bin"), c);
        writeFile(src.sub("shot.png"), "\x89PNG image bytes");
    }
    std::string files() const { return src.sub("a.bin") + " " + src.sub("b.bin") + " " + src.sub("c.bin"); }
    // The three files and the one image, each byte for byte, in the folder IN.
    void expectFilesAndOneImage(const std::string& in) const {
        EXPECT_EQ(sha256Of(in + "/a.bin"), sha256(a));
        EXPECT_EQ(sha256Of(in + "/b.bin"), sha256(b));
        EXPECT_EQ(sha256Of(in + "/c.bin"), sha256(c));
        int images = 0;
        for (const auto& e : fs::directory_iterator(in))
            if (e.path().filename().string().rfind("IMG_", 0) == 0) {
                ++images;
                EXPECT_EQ(readFile(e.path()), "\x89PNG image bytes");
            }
        EXPECT_EQ(images, 1);
    }
    std::string a, b, c;
};

class FerrydeckVsftpd : public FerrydeckPeer {};
class FerrydeckDav : public FerrydeckPeer {};
class FerrydeckSlow : public FerrydeckPeer {};
class FerrydeckSamba : public FerrydeckPeer {};

// The lines of `smbstatus -b` that name the account: its sessions on the server.
std::string smbSessions(const PeerEnv& env) {
    const std::string out = runShell("smbstatus -s " + shellQuote(env.get("CONF")) + " -b 2>&1");
    if (out.find("Username") == std::string::npos) return "smbstatus failed: " + out;
    std::string sessions;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.find(" " + env.get("USER") + " ") != std::string::npos) sessions += line + "\n";
        at = end + 1;
    }
    return sessions;
}

TEST_F(FerrydeckSamba, ShareToASambaFolderKeepsOrderAndBytesAndLeavesNoSession) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_FERRY_ENV");
    const std::string base = caseName();
    const std::string in = serverFolder(env.get("SHARE_DIR"), base + "/in", env.get("USER"));
    addConnection("smb", "nas1", "NAS", "127.0.0.1:" + env.get("PORT") + "/" + env.get("SHARE") + "/" + base, env);

    const std::string out = runScript("ferrydeck", ":expect NAS\n2\n:expect in >\n1\n:expect Save to here\ns\n:wait-finished\nd\n",
                                      files() + " --item image-data:" + src.sub("shot.png"));
    EXPECT_NE(out.find("Finished\ta.bin\nFinished\tb.bin\nFinished\tc.bin\nFinished\tIMG_"), std::string::npos) << out;
    EXPECT_NE(out.find("returned 2 input items"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_EQ(out.find(env.get("PASSWORD")), std::string::npos) << "the password was shown";
    expectFilesAndOneImage(in);
    // Sent one after another in the order given: each file was written completely before the
    // next one was created.
    const auto mtime = [&](const char* n) { return fs::last_write_time(in + "/" + n); };
    EXPECT_LE(mtime("a.bin"), mtime("b.bin"));
    EXPECT_LE(mtime("b.bin"), mtime("c.bin"));

    // The process is gone and so are its sessions (the server drops one a moment after the close).
    std::string sessions = smbSessions(env);
    for (int i = 0; i < 50 && !sessions.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sessions = smbSessions(env);
    }
    EXPECT_EQ(sessions, "") << sessions;
}

TEST_F(FerrydeckVsftpd, ShareKeepsOrderAndBytesAndAFolderNotWritableFailsItsItems) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_VSFTPD_ENV");
    // A file of that name the account may not replace: that item fails, the next still goes.
    // Uploads go through a temporary name and a rename, so the folder is root's and sticky
    // (anyone may add files, only their owner may replace them).
    const std::string in = ftpCase(env, "in", "ftp1", "Files", "root");
    fs::permissions(in, fs::perms::all | fs::perms::sticky_bit);
    writeFile(in + "/b.bin", "root's own");
    const std::string locked = fs::path(in).parent_path().string() + "/locked";
    fs::create_directories(locked);  // root's folder: the account cannot write in it

    std::string out = runScript("ferrydeck", ":expect Files\n2\n:expect in >\n1\n:expect Save to here\ns\n:wait-finished\nd\n", files());
    EXPECT_NE(out.find("Finished\ta.bin\nFailed: "), std::string::npos) << out;
    EXPECT_NE(out.find("\tb.bin\nFinished\tc.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("returned 1 input items"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_EQ(out.find(env.get("PASSWORD")), std::string::npos) << "the password was shown";
    EXPECT_EQ(sha256Of(in + "/a.bin"), sha256(a));
    EXPECT_EQ(sha256Of(in + "/c.bin"), sha256(c));
    EXPECT_EQ(readFile(in + "/b.bin"), "root's own");
    // The server saw the stores in the order given.
    const auto stores = linesWith(env.get("PROTOCOL_LOG"), {"STOR"});
    std::vector<std::string> order;
    for (const auto& l : stores)
        for (const char* n : {"a.bin", "b.bin", "c.bin"})
            if (l.find(n) != std::string::npos) order.push_back(n);
    ASSERT_GE(order.size(), 3u) << readFile(env.get("PROTOCOL_LOG"));
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));

    out = runScript("ferrydeck", ":expect Files\n2\n:expect locked >\n2\n:expect Save to here\ns\n:wait-finished\nd\n",
                    src.sub("a.bin") + " image-data:" + src.sub("shot.png"));
    EXPECT_NE(out.find("Failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Finished\t"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_TRUE(visibleNames(locked).empty());
}

TEST_F(FerrydeckDav, ShareToACollectionAndToAReadOnlyOne) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_WEBDAV_ENV");
    const std::string base = caseName();
    const std::string in = serverFolder(env.get("ROOT_DIR"), base + "/in", "www-data");
    addConnection("webdav", "dav1", "Web Files", "http://127.0.0.1:" + env.get("PORT") + "/dav/" + base + "/", env);

    std::string out = runScript("ferrydeck", ":expect Web Files\n2\n:expect in >\n1\n:expect Save to here\ns\n:wait-finished\nd\n",
                                files() + " --item image-data:" + src.sub("shot.png"));
    EXPECT_NE(out.find("Finished\ta.bin\nFinished\tb.bin\nFinished\tc.bin\nFinished\tIMG_"), std::string::npos) << out;
    EXPECT_NE(out.find("returned 2 input items"), std::string::npos) << out;
    expectFilesAndOneImage(in);
    // The PUTs reached the server in the order given.
    std::vector<std::string> order;
    for (const auto& l : linesWith(env.get("LOG_DIR") + "/access.log", {"davtest \"PUT", base}))
        for (const char* n : {"a.bin", "b.bin", "c.bin"})
            if (l.find(n) != std::string::npos) order.push_back(n);
    EXPECT_EQ(order, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"})) << readFile(env.get("LOG_DIR") + "/access.log");

    // A read-only collection: every item fails with the server's reason, the run ends normally.
    addConnection("webdav", "dav2", "Read Only", "http://127.0.0.1:" + env.get("PORT") + "/ro/", env);
    const std::string before = sha256Of(env.get("RO_DIR") + "/readme.txt");
    out = runScript("ferrydeck", ":expect Read Only\n3\n:expect Save to here\ns\n:wait-finished\nd\n",
                    src.sub("a.bin") + " " + src.sub("c.bin"));
    EXPECT_NE(out.find("Failed: "), std::string::npos) << out;
    EXPECT_NE(out.find("\ta.bin\nFailed: "), std::string::npos) << out;
    EXPECT_NE(out.find("\tc.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(env.get("RO_DIR") + "/a.bin"));
    EXPECT_FALSE(fs::exists(env.get("RO_DIR") + "/c.bin"));
    EXPECT_EQ(sha256Of(env.get("RO_DIR") + "/readme.txt"), before);
}

TEST_F(FerrydeckSlow, DoneWhileSendingAndYesStopsTheRunUnderTmux) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_VSFTPD_SLOW_ENV");
    const std::string in = ftpCase(env, "in", "slow", "Slow Files");
    const std::string big = randomBytes(8 * 1024 * 1024, 14);  // about 30 s at the server's rate
    writeFile(src.sub("big.bin"), big);

    Tmux tmux("ferrypeer");
    tmux.start("trap '' INT; cd " + shellQuote(src.path()) + " && " + env_() + kPrograms + "/ferrydeck --group " +
               shellQuote(layout.container) + " c.bin big.bin a.bin; echo EXIT=$?; sleep 60");
    ASSERT_TRUE(tmux.waitFor("Slow Files")) << tmux.capture();
    tmux.type("2");
    ASSERT_TRUE(tmux.waitFor("in >")) << tmux.capture();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("[s] Save to here")) << tmux.capture();
    tmux.type("s");
    ASSERT_TRUE(tmux.waitFor("== File Transfer ==")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("big.bin                         [#", std::chrono::seconds(30))) << tmux.capture();
    tmux.type("d");
    ASSERT_TRUE(tmux.waitFor("1 Yes")) << tmux.capture();
    const auto asked = std::chrono::steady_clock::now();
    tmux.type("1");
    ASSERT_TRUE(tmux.waitFor("EXIT=0", std::chrono::seconds(10))) << tmux.capture();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "the tmux polls add up to 0.1 s";
    const std::string screen = tmux.capture();
    EXPECT_NE(screen.find("Finished"), std::string::npos) << screen;
    EXPECT_NE(screen.find("returned 1 input items"), std::string::npos) << screen;
    EXPECT_EQ(sha256Of(in + "/c.bin"), sha256(c));
    EXPECT_FALSE(fs::exists(in + "/a.bin")) << "the items after the cancelled one stay pending";
    // The cancelled transfer has stopped and nothing of it stands under the target's name. It
    // went to a temporary name; one the exiting program could not remove yet is a name listings
    // skip, and once the server has read what was already in the socket buffers it grows no
    // more and stays short.
    EXPECT_FALSE(fs::exists(in + "/big.bin"));
    const auto partial = [&] {
        std::uintmax_t most = 0;
        for (const auto& e : fs::directory_iterator(in)) {
            const std::string n = e.path().filename().string();
            if (n == "c.bin") continue;
            EXPECT_TRUE(bh::UploadTempName::isTemporary(n)) << n;
            most = std::max(most, sizeOr0(e.path().string()));
        }
        return most;
    };
    auto last = partial();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto now = partial();
        if (now == last) break;
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(partial(), last);
    EXPECT_LT(last, big.size() / 2);
}

}  // namespace
}  // namespace bhtest
