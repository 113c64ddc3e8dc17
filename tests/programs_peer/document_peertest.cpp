// gleanway and lodestock chained by the host script against ProFTPD and Apache mod_dav: open,
// edit, send back; export into a folder (MLSD's unique fact recorded as "ParentFolderID"); and a
// throttled send cut by stopping the server: the content survives and `lodestock pending` names it;
// and against Samba the sends that fail or run at once (every surviving copy checked by its sha256).
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "extensions/provider/FileProvider.hpp"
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
    // An --edit-with argument: a script run with the document's path as $1 (the programs' env).
    std::string editWith(const std::string& body) {
        const std::string file = layout.dir.sub("edit-" + std::to_string(++edits_) + ".sh");
        writeFile(file, "set -e\n" + body + "\n");
        return " --edit-with " + shellQuote("sh " + shellQuote(file)) + " ";
    }
    // A folder "docs" of the case's folder ROW on the Samba share, and the connection ID named
    // NAME to that folder through SHARE (the env's own share or another one on the same folder)
    // at PORT (the server's by default); the folder's path.
    std::string sambaCase(const bhpeer::PeerEnv& env, const std::string& row, const std::string& share, const std::string& id,
                          const std::string& name, const std::string& port = "") {
        const std::string base = caseName() + "/" + row;
        const std::string docs = serverFolder(env.get("SHARE_DIR"), base + "/docs", env.get("USER"));
        addConnection("smb", id, name, "127.0.0.1:" + (port.empty() ? env.get("PORT") : port) + "/" + share + "/" + base, env);
        return docs;
    }
    std::string bhstore(const std::string& args) {
        return runShell(env_() + kPrograms + "/bhstore " + args + " </dev/null 2>&1; echo EXIT=$?");
    }
    void openEditAndExport(const std::string& name, const std::string& docs, const std::string& owner);
    std::string cutSend(const std::string& name, const std::string& docs, const std::string& serverPid,
                        const std::string& content);
    const std::string edit = " --edit-with \"sh -c 'echo edit >> \\\"\\$0\\\"'\" ";
    int edits_ = 0;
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
    // What was sent back is listed like any file: it opens, and is edited and sent, once more.
    out = host(edit + "open", to + ":expect report.txt\n1\n:sleep 60\n");
    EXPECT_NE(out.find("lodestock: uploaded report.txt"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(docs + "/report.txt"), sha256(original + "edit\nedit\n"));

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

// ---- Faults against Samba: a share or folder that refuses the write, the connection deleted
// between open and send, failed sends of one name before an import of it, and two sends at once.

class DocumentSambaFaults : public DocumentPeer {
protected:
    std::string pick(const std::string& name) const { return ":expect " + name + "\n2\n:expect docs >\n1\n"; }
    // The journal's copies of NAME, each with the sha256 of its file.
    std::vector<std::string> pendingShas(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& e : bh::UnsentJournal::backup().entries())
            if (e.fileName == name) out.push_back(sha256Of(backup() + "/" + e.name));
        std::sort(out.begin(), out.end());
        return out;
    }
    // `lodestock pending` names the copy at PATH of SIZE bytes for NAME on the connection ID.
    void expectPending(const std::string& path, std::size_t size, const std::string& name, const std::string& id) {
        const std::string pending = lodestock("pending");
        const std::string head = path + "\t" + std::to_string(size) + " bytes\tto " + name + " in ";
        const auto at = pending.find(head);
        ASSERT_NE(at, std::string::npos) << pending;
        const std::string line = pending.substr(at, pending.find('\n', at) - at);
        EXPECT_NE(line.find("(connection " + id + ")"), std::string::npos) << line;
        EXPECT_EQ(line.find("(missing)"), std::string::npos) << line;
    }
    // Nothing in "~Backup" that the journal does not list.
    void expectOnlyPendingInBackup() const {
        const bh::UnsentJournal journal = bh::UnsentJournal::backup();
        for (const auto& n : visibleNames(backup())) EXPECT_TRUE(journal.isPending(n)) << n;
    }
};

enum class Refusal { ReadOnlyShare, ReadOnlyFolder, ConnectionDeleted };

TEST_F(DocumentSambaFaults, ASendThatCannotHappenKeepsTheContentCompleteAndPending) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_FAULTS_ENV");
    const std::string user = env.get("USER");
    struct Case {
        const char* row;
        Refusal refusal;
        bool exported;  // else opened, edited and sent back
    };
    const Case cases[] = {
        {"ro-share-open", Refusal::ReadOnlyShare, false},   {"ro-share-export", Refusal::ReadOnlyShare, true},
        {"ro-folder-open", Refusal::ReadOnlyFolder, false}, {"ro-folder-export", Refusal::ReadOnlyFolder, true},
        {"deleted-open", Refusal::ConnectionDeleted, false},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::string id = std::string("f") + std::to_string(seed);
        const std::string docs =
            sambaCase(env, c.row, c.refusal == Refusal::ReadOnlyShare ? "ro" : env.get("SHARE"), id, "Faulty NAS");
        const std::string original = randomBytes(150 * 1024, ++seed);
        const std::string onServer = docs + "/" + c.row + ".txt";
        writeFile(onServer, original);
        runShell("chown " + user + " " + shellQuote(onServer));
        if (c.refusal == Refusal::ReadOnlyFolder) runShell("chmod 0444 " + shellQuote(onServer) + "; chmod 0555 " + shellQuote(docs));

        std::string name, content, out, hostDoc;
        if (c.exported) {
            name = std::string(c.row) + ".bin";
            content = randomBytes(120 * 1024 + 3, ++seed);
            hostDoc = src.sub(name);
            writeFile(hostDoc, content);
            out = host("export " + shellQuote(hostDoc), pick("Faulty NAS") + ":expect Save to here\ns\n");
        } else {
            name = std::string(c.row) + ".txt";
            content = original + "edit\n";
            const std::string removal = c.refusal == Refusal::ConnectionDeleted
                                            ? shellQuote(kPrograms + "/bhstore") + " remove " + id + " >/dev/null\n"
                                            : std::string();
            out = host(editWith(removal + "echo edit >> \"$1\"") + "open",
                       pick("Faulty NAS") + ":expect " + name + "\n1\n:sleep 60\n");
        }
        const std::string copy = backup() + "/" + name;
        const std::string expected = c.refusal == Refusal::ConnectionDeleted ? "lodestock: kept: connection gone; staging copy at "
                                                                              : "lodestock: failed: staging copy at ";
        EXPECT_NE(out.find(expected + copy + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("lodestock: uploaded"), std::string::npos) << out;
        // Every copy left is complete: the staging copy, the host's exported document, and
        // the server's file is the one it had.
        EXPECT_EQ(sha256Of(copy), sha256(content));
        if (c.exported) {
            EXPECT_EQ(sha256Of(hostDoc), sha256(content));
        }
        EXPECT_EQ(sha256Of(onServer), sha256(original));
        if (c.exported) {
            EXPECT_FALSE(fs::exists(docs + "/" + name));
        }
        // The storage file went with the failed send (or at stop) after its copy was checked.
        EXPECT_FALSE(fs::exists(storage() + "/" + name));
        expectPending(copy, content.size(), name, id);
        expectOnlyPendingInBackup();

        runShell("chmod 0755 " + shellQuote(docs));
        // One connection at a time, so the next row's is the location list's second row.
        if (c.refusal != Refusal::ConnectionDeleted) {
            EXPECT_NE(bhstore("remove " + id).find("EXIT=0"), std::string::npos);
        }
    }
}

TEST_F(DocumentSambaFaults, TwoFailedSendsOfOneNameThenAnImportOfItKeepEveryCopy) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_FAULTS_ENV");
    const std::string docs = sambaCase(env, "twice", "ro", "ro2", "Read-only NAS");
    const std::string original = randomBytes(180 * 1024, 50);
    writeFile(docs + "/report.txt", original);
    runShell("chown " + env.get("USER") + " " + shellQuote(docs + "/report.txt"));
    const std::string to = pick("Read-only NAS") + ":expect report.txt\n1\n:sleep 60\n";

    for (const std::string edit : {"one", "two"}) {
        const std::string out = host(editWith("echo " + edit + " >> \"$1\"") + "open", to);
        EXPECT_NE(out.find("lodestock: failed: staging copy at " + backup() + "/report"), std::string::npos) << out;
    }
    std::vector<std::string> both{sha256(original + "one\n"), sha256(original + "two\n")};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(pendingShas("report.txt"), both);

    // The import downloads that name beside the unsent copies, never over one of them.
    const std::string out = host("import", to);
    EXPECT_NE(out.find(storage() + "/report.txt\n"), std::string::npos) << out;
    EXPECT_EQ(sha256Of(storage() + "/report.txt"), sha256(original));
    EXPECT_EQ(pendingShas("report.txt"), both);
    for (const auto& e : bh::UnsentJournal::backup().entries())
        expectPending(backup() + "/" + e.name, original.size() + 4, "report.txt", "ro2");
    EXPECT_EQ(sha256Of(docs + "/report.txt"), sha256(original));
    expectOnlyPendingInBackup();
}

// Two sends of one file at once: a host saves V1 and says so, and while that send runs (a slow
// line) saves V2 over it (in place, or by a rename) and says so again; in one process (two
// provider threads) and in two lodestock processes.
TEST_F(DocumentSambaFaults, TwoConcurrentChangesSendOneCompleteVersionAndLoseNothing) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_FAULTS_ENV");
    smbwraptest::FaultProxy proxy("127.0.0.1", std::stoi(env.get("PORT")));
    proxy.setMode(smbwraptest::FaultProxy::Mode::Delay, 40);
    const std::string v1 = randomBytes(1024 * 1024, 60), v2 = randomBytes(512 * 1024 + 7, 61);
    const std::set<std::string> versions{sha256(v1), sha256(v2)};

    struct Case {
        const char* row;
        bool inOneProcess;
        bool byRename;
    };
    for (const Case& c : {Case{"threads", true, false}, Case{"threads-rename", true, true}, Case{"processes", false, false},
                          Case{"processes-rename", false, true}}) {
        SCOPED_TRACE(c.row);
        const std::string row = c.row;
        const bool inOneProcess = c.inOneProcess;
        const std::string docs = sambaCase(env, row, env.get("SHARE"), row, "Slow NAS", std::to_string(proxy.port()));
        const std::string onServer = docs + "/" + row + ".bin";
        writeFile(onServer, randomBytes(20 * 1024, 62));
        runShell("chown " + env.get("USER") + " " + shellQuote(onServer));
        // The pick puts the file into storage and names its folder in meta.plist.
        std::string out = host("import", pick("Slow NAS") + ":expect " + row + ".bin\n1\n:sleep 60\n");
        const std::string u = storage() + "/" + row + ".bin";
        ASSERT_NE(out.find(u + "\n"), std::string::npos) << out;

        std::mutex mutex;
        std::vector<std::string> outcomes;
        std::shared_ptr<bh::FileProvider> provider;
        if (inOneProcess) {
            provider = bh::FileProvider::makeDefault();
            provider->setOutcomeObserver([&](const std::string& t) {
                std::lock_guard lock(mutex);
                outcomes.push_back(t);
            });
        }
        auto running = std::make_shared<std::atomic<int>>(0);
        const std::string log = layout.dir.sub(row + ".log");
        auto changed = [&] {
            if (inOneProcess) {
                ++*running;
                platform::dispatch::Queue::global().async([provider, u, running] {
                    provider->itemChanged(ext::FileURL::fileURLWithPath(u));
                    --*running;
                });
            } else {
                runShell("(" + env_() + kPrograms + "/lodestock --group " + shellQuote(layout.container) + " changed " +
                         shellQuote(u) + " </dev/null >>" + shellQuote(log) + " 2>&1; echo EXIT=$? >>" + shellQuote(log) +
                         ") >/dev/null 2>&1 &");
            }
        };
        auto finished = [&] {
            if (inOneProcess) return running->load() == 0;
            return fs::exists(log) && linesWith(log, {"EXIT="}).size() == 2;
        };

        writeFile(u, v1);
        changed();
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return sizeOr0(onServer) >= 256 * 1024 || finished(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(finished()) << "the first send was over before the second save";
        // The host saves again while the first send runs.
        if (c.byRename) {
            writeFile(u + ".saving", v2);
            fs::rename(u + ".saving", u);
        } else {
            writeFile(u, v2);
        }
        changed();
        EXPECT_TRUE(platform::dispatch::runUntil(finished, std::chrono::seconds(120)));
        if (!inOneProcess) {
            outcomes = linesWith(log, {"lodestock: "});
            EXPECT_EQ(linesWith(log, {"EXIT=0"}).size(), 2u) << readFile(log);
        }
        EXPECT_EQ(outcomes.size(), 2u);
        for (const auto& o : outcomes)
            EXPECT_TRUE(o.find("uploaded " + row + ".bin") != std::string::npos || o.find("failed: ") != std::string::npos) << o;

        // The server holds one complete version, and the later one is somewhere complete.
        EXPECT_EQ(versions.count(sha256Of(onServer)), 1u) << "the server file is no complete version";
        std::vector<std::string> copies{onServer};
        if (fs::exists(u)) copies.push_back(u);
        for (const auto& e : bh::UnsentJournal::backup().entries()) copies.push_back(backup() + "/" + e.name);
        bool later = false;
        for (const auto& p : copies) {
            EXPECT_EQ(versions.count(sha256Of(p)), 1u) << p;
            later = later || sha256Of(p) == sha256(v2);
        }
        EXPECT_TRUE(later) << "the later save is lost";
        if (outcomes.size() == 2 && outcomes[0].find("failed") == std::string::npos &&
            outcomes[1].find("failed") == std::string::npos) {
            EXPECT_EQ(sha256Of(onServer), sha256(v2)) << "both sent, the later last";
        }
        expectOnlyPendingInBackup();
        EXPECT_NE(bhstore("remove " + row).find("EXIT=0"), std::string::npos);
    }
}

}  // namespace
}  // namespace bhtest
