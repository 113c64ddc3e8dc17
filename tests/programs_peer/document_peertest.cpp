// gleanway and lodestock chained by the host script against ProFTPD and Apache mod_dav: open,
// edit, send back; export into a folder (MLSD's unique fact recorded as "ParentFolderID"); and a
// throttled send cut by stopping the server: the content survives and `lodestock pending` names it.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "tests/programs_peer/ProgramsPeer.hpp"
#include "tests/smb_wrapper/FaultProxy.hpp"

namespace bhtest {
namespace {

using bhpeer::PeerEnv;
namespace fs = std::filesystem;

class DocumentPeer : public ProgramsPeer {
protected:
    std::string host(const std::string& args, const std::string& script) {
        const std::string file = layout.dir.sub("pick.txt");
        writeFile(file, script);
        return runShell(env_("BHHOST_GLEANWAY=" + kPrograms + "/gleanway BHHOST_LODESTOCK=" + kPrograms + "/lodestock") + "sh " +
                        shellQuote(BH_HOST_SCRIPT) + " --group " + shellQuote(layout.container) + " --script " +
                        shellQuote(file) + " " + args + " </dev/null 2>&1; echo EXIT=$?");
    }
    std::string lodestock(const std::string& args) {
        return runShell(env_() + kPrograms + "/lodestock --group " + shellQuote(layout.container) + " " + args + " 2>&1");
    }
    std::string storage() const { return layout.container + "/File Provider Storage"; }
    void openEditAndExport(const std::string& name, const std::string& docs, const std::string& owner);
    std::string cutSend(const std::string& name, const std::string& docs, const std::string& serverPid,
                        const std::string& content);
    const std::string edit = " --edit-with \"sh -c 'echo edit >> \\\"\\$0\\\"'\" ";
};

class DocumentProftpd : public DocumentPeer {};
class DocumentDav : public DocumentPeer {};
class DocumentServerStopped : public DocumentPeer {};
class DocumentSamba : public DocumentPeer {};
class DocumentSambaKilled : public DocumentPeer {};

// ProFTPD's MLSD "unique" fact of a folder: device and inode in upper-case hex.
std::string uniqueFact(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "(none)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lXU%lX", static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino));
    return buf;
}

// Through the host script on the connection NAME, whose folder "docs" is DOCS (owned by OWNER):
// open report.txt, edit, send back; then export a document into "docs".
void DocumentPeer::openEditAndExport(const std::string& name, const std::string& docs, const std::string& owner) {
    const std::string original = randomBytes(200 * 1024, 31);
    writeFile(docs + "/report.txt", original);
    runShell("chown " + owner + " " + shellQuote(docs + "/report.txt"));
    const std::string to = ":expect " + name + "\n2\n:expect docs >\n1\n";

    std::string out = host(edit + "open", to + ":expect report.txt\n1\n:sleep 60\n");
    EXPECT_NE(out.find("lodestock: uploaded report.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("EXIT=0"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(docs + "/report.txt"), sha256(original + "edit\n"));
    EXPECT_TRUE(visibleNames(backup()).empty());

    // Export: the file is sent on start; the host's document stays as it was.
    const std::string doc = src.sub("notes.bin");
    const std::string notes = randomBytes(90 * 1024, 32);
    writeFile(doc, notes);
    out = host("export " + shellQuote(doc), to + ":expect Save to here\ns\n");
    EXPECT_NE(out.find("lodestock: uploaded notes.bin"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(docs + "/notes.bin"), sha256(notes));
    EXPECT_EQ(sha256Of(doc), sha256(notes));
    EXPECT_EQ(visibleNames(storage()), std::vector<std::string>{"meta.plist"});
    EXPECT_NE(readFile(storage() + "/meta.plist").find("<key>ServerID</key>"), std::string::npos);
    EXPECT_EQ(lodestock("pending").find("notes.bin"), std::string::npos);
}

TEST_F(DocumentProftpd, OpenEditSendBackAndExportRecordsTheUniqueFact) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_PROFTPD_ENV");
    // The virtual account is the server's "nobody".
    const std::string docs = ftpCase(env, "docs", "pro", "Pro Files", "nobody");
    openEditAndExport("Pro Files", docs, "nobody");
    // meta.plist names the folder by MLSD's unique fact.
    const std::string meta = readFile(storage() + "/meta.plist");
    EXPECT_NE(meta.find("<key>ParentFolderID</key>"), std::string::npos) << meta;
    EXPECT_NE(meta.find(uniqueFact(docs)), std::string::npos) << uniqueFact(docs) << "\n" << meta;
}

TEST_F(DocumentDav, OpenEditSendBackAndExport) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_WEBDAV_ENV");
    const std::string base = caseName();
    const std::string docs = serverFolder(env.get("ROOT_DIR"), base + "/docs", "www-data");
    addConnection("webdav", "dav", "Web Files", "http://127.0.0.1:" + env.get("PORT") + "/dav/" + base + "/", env);
    openEditAndExport("Web Files", docs, "www-data");
    EXPECT_EQ(readFile(storage() + "/meta.plist").find("<key>ParentFolderID</key>"), std::string::npos)
        << "a WebDAV folder has no identifier";
}

TEST_F(DocumentSamba, OpenEditSendBackAndExport) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_ENV");
    const std::string base = caseName();
    const std::string docs = serverFolder(env.get("SHARE_DIR"), base + "/docs", env.get("USER"));
    addConnection("smb", "nas", "NAS", "127.0.0.1:" + env.get("PORT") + "/" + env.get("SHARE") + "/" + base, env);
    openEditAndExport("NAS", docs, env.get("USER"));
}

// The pids of a process and all its descendants.
std::vector<std::string> processTree(const std::string& pid) {
    std::vector<std::string> all{pid};
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string kids = runShell("ps -o pid= --ppid " + all[i]);
        std::size_t at = 0;
        while (at < kids.size()) {
            const std::size_t end = std::min(kids.find('\n', at), kids.size());
            std::string p = kids.substr(at, end - at);
            p.erase(0, p.find_first_not_of(' '));
            if (!p.empty()) all.push_back(p);
            at = end + 1;
        }
    }
    return all;
}

// Exports CONTENT through the host script into "docs" (DOCS on the server) of the connection
// NAME and kills the server's processes once part of the file is there; checks that the
// content survives complete and is journalled. The output of `lodestock pending`.
std::string DocumentPeer::cutSend(const std::string& name, const std::string& docs, const std::string& serverPid,
                                  const std::string& content) {
    const std::string doc = src.sub("big.bin");
    writeFile(doc, content);
    const std::string log = layout.dir.sub("host.log");
    const std::string pick = layout.dir.sub("pick.txt");
    writeFile(pick, ":expect " + name + "\n2\n:expect docs >\n1\n:expect Save to here\ns\n");
    runShell("(" + env_("BHHOST_GLEANWAY=" + kPrograms + "/gleanway BHHOST_LODESTOCK=" + kPrograms + "/lodestock") + "sh " +
             shellQuote(BH_HOST_SCRIPT) + " --group " + shellQuote(layout.container) + " --script " + shellQuote(pick) +
             " export " + shellQuote(doc) + " </dev/null >" + shellQuote(log) + " 2>&1; echo EXIT=$? >>" + shellQuote(log) +
             ") >/dev/null 2>&1 &");
    // The bytes may go to a temporary name beside the target first: the largest file there.
    const auto arrived = [&] {
        std::uintmax_t most = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(docs, ec)) most = std::max(most, sizeOr0(e.path().string()));
        return most;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived() < 256 * 1024 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(arrived(), 256u * 1024) << readFile(log);
    for (const auto& p : processTree(serverPid)) ::kill(std::stoi(p), SIGKILL);

    const auto done = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (readFile(log).find("EXIT=") == std::string::npos && std::chrono::steady_clock::now() < done)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string out = readFile(log);
    EXPECT_NE(out.find("EXIT="), std::string::npos) << "the chain did not end\n" << out;
    EXPECT_LT(sizeOr0(docs + "/big.bin"), content.size()) << "the server file is cut short";
    EXPECT_NE(out.find("lodestock: failed: staging copy at " + backup() + "/big.bin"), std::string::npos) << out;
    // At least one complete copy: the staging copy, and the host's own document.
    EXPECT_EQ(sha256Of(backup() + "/big.bin"), sha256(content));
    EXPECT_EQ(sha256Of(doc), sha256(content));
    const std::string pending = lodestock("pending");
    EXPECT_NE(pending.find(backup() + "/big.bin\t" + std::to_string(content.size()) + " bytes\tto big.bin in "), std::string::npos)
        << pending;
    return pending;
}

TEST_F(DocumentServerStopped, AThrottledSendCutByStoppingTheServerLosesNothing) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_VSFTPD_KILL_ENV");
    const std::string docs = ftpCase(env, "docs", "cut", "Cut Files");
    // Over 20 s at the server's rate.
    const std::string pending = cutSend("Cut Files", docs, env.get("PID"), randomBytes(6 * 1024 * 1024, 35));
    EXPECT_NE(pending.find("(connection cut)"), std::string::npos) << pending;
}

TEST_F(DocumentSambaKilled, SmbdKilledInAThrottledSendLosesNothing) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_KILL_ENV");
    const std::string base = caseName();
    const std::string docs = serverFolder(env.get("SHARE_DIR"), base + "/docs", env.get("USER"));
    smbwraptest::FaultProxy proxy("127.0.0.1", std::stoi(env.get("PORT")));
    proxy.setMode(smbwraptest::FaultProxy::Mode::Delay, 40);  // each piece waits: a slow line
    addConnection("smb", "cut", "Cut NAS", "127.0.0.1:" + std::to_string(proxy.port()) + "/" + env.get("SHARE") + "/" + base, env);
    cutSend("Cut NAS", docs, env.get("PID"), randomBytes(6 * 1024 * 1024, 36));
}

}  // namespace
}  // namespace bhtest
