// Uploads over an existing file against vsftpd (FTP, FTPES, implicit FTPS), ProFTPD and OpenSSH's
// sshd (SFTP), cut at 10, 50 and 99 % of the bytes on the server's disk: the server process that
// writes the file killed, its connections reset, the upload cancelled. The server process is
// frozen (SIGSTOP) at the cut, so the cut lands where it is meant to. Afterwards the target holds
// its old bytes and no temporary file is left; an upload on the same session then leaves exactly
// the new bytes. A frozen SFTP server ends an upload within the stall bound and the next
// operation succeeds.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/UploadTempName.hpp"
#include "tests/wrappers_peer/FtpPeerSupport.hpp"

// libcurl 7.88 with libssh2 1.10 loses the SSH session of a connection whose server stopped
// answering (the stall case: no goodbye comes back), with its queued writes.
extern "C" const char* __lsan_default_suppressions() { return "leak:libssh2.so.1\nleak:libcurl.so.4\n"; }

namespace {

using namespace ftppeer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Cut { Kill, Reset, Cancel };
const char* nameOf(Cut c) { return c == Cut::Kill ? "kill" : c == Cut::Reset ? "reset" : "cancel"; }

struct Peer {
    const char* name;
    const char* envVar;
    bh::ServerInfo::Props props;
    bool sftp = false;
    bool chroot = true;  // URL paths start at the login folder, ROOT (FTP); else they are disk paths
};

const std::vector<Peer>& peers() {
    static const std::vector<Peer> all = {
        {"ftp", "BH_PEER_VSFTPD_ENV", {}},
        {"ftpes", "BH_PEER_VSFTPD_TLS_ENV", {{"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_FTPES"}}},
        {"ftps", "BH_PEER_VSFTPD_IMPLICIT_ENV", {{"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_FTPS"}}},
        {"proftpd", "BH_PEER_PROFTPD_ENV", {}},
        {"sftp", "BH_PEER_SSHD_ENV", {{"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_SFTP"}}, true, false},
    };
    return all;
}

const Peer& peer(const std::string& name) {
    for (const auto& p : peers())
        if (name == p.name) return p;
    throw std::runtime_error("no peer " + name);
}

// A local file of that name in a folder of its own (an upload is named after its local file).
std::string localFile(const std::string& name, const std::string& bytes) {
    const std::string dir = work(uniqueId("local"));
    fs::create_directories(dir);
    writeAll(dir + "/" + name, bytes);
    return dir + "/" + name;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<pid_t> descendants(pid_t root) {
    std::vector<pid_t> out, todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::ifstream in("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
        for (pid_t c; in >> c;) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

// The server's processes (below its listener) that hold the file open.
std::vector<pid_t> holders(pid_t listener, const struct stat& file) {
    std::vector<pid_t> out;
    for (pid_t p : descendants(listener)) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec)) {
            struct stat st{};
            if (::stat(fd.path().c_str(), &st) == 0 && st.st_ino == file.st_ino && st.st_dev == file.st_dev) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The processes that serve one connection: the writer of the file and those above it up to the
// listener (vsftpd's privileged half, sshd's session processes).
std::vector<pid_t> sessionOf(pid_t listener, const std::vector<pid_t>& writers) {
    std::vector<pid_t> out = writers;
    for (pid_t p : writers)
        for (pid_t up = parentOf(p); up > 1 && up != listener; up = parentOf(up))
            if (std::find(out.begin(), out.end(), up) == out.end()) out.push_back(up);
    return out;
}

// The TCP ports (local, remote) of the process's sockets.
std::vector<std::pair<int, int>> tcpPorts(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string link = fs::read_symlink(fd.path(), ec).string();
        if (link.starts_with("socket:[")) inodes.push_back(link.substr(8, link.size() - 9));
    }
    std::vector<std::pair<int, int>> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, st, q, tr, rt, uid, to, inode;
        ss >> sl >> local >> remote >> st >> q >> tr >> rt >> uid >> to >> inode;
        if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end() || st != "01") continue;  // established
        out.emplace_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16),
                         std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16));
    }
    return out;
}

// The process's connections reset (the kernel aborts the sockets and sends RST to the client).
void resetConnections(pid_t pid) {
    for (const auto& [local, remote] : tcpPorts(pid)) {
        bhpeer::runCommand({"ss", "-K", "src", "127.0.0.1", "sport", "=", ":" + std::to_string(local), "dst",
                            "127.0.0.1", "dport", "=", ":" + std::to_string(remote)},
                           5000);
    }
}

// The temporary upload file the server writes, found on its disk, and the server process that
// writes it, frozen once the file holds `bytes` (unless `stop` is false: a stopped vsftpd
// process leaves its privileged half waiting for it to end, so a session that is to live on is
// not stopped). Bounded.
struct Frozen {
    std::string path;
    std::vector<pid_t> pids;     // the writers, stopped
    std::vector<pid_t> session;  // the writers and the connection's other server processes
    std::int64_t size = 0;
};

std::optional<Frozen> freezeAt(const std::string& dir, pid_t listener, std::int64_t bytes, bool stop = true) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    Frozen f;
    while (f.path.empty() && Clock::now() < deadline)
        for (const auto& e : entries(dir))
            if (bh::UploadTempName::isTemporary(e)) f.path = dir + "/" + e;
    struct stat st{};
    while (Clock::now() < deadline && f.pids.empty())
        if (::stat(f.path.c_str(), &st) == 0) f.pids = holders(listener, st);
    if (f.pids.empty()) return std::nullopt;
    // Tight: the file grows by hundreds of MB/s.
    while (Clock::now() < deadline) {
        if (::stat(f.path.c_str(), &st) != 0) return std::nullopt;
        if (st.st_size >= bytes) break;
    }
    if (stop)
        for (pid_t p : f.pids) ::kill(p, SIGSTOP);
    f.session = sessionOf(listener, f.pids);
    ::stat(f.path.c_str(), &st);
    f.size = st.st_size;
    return f;
}

struct Site {
    PeerEnv env;
    std::shared_ptr<bh::ServerInfo> info;
    std::string disk;  // the case's folder on the server's disk
    std::string url;   // its URL, ending in "/"
};

Site site(const Peer& p, const std::string& folder) {
    Site s{PeerEnv::require(p.envVar), nullptr, "", ""};
    if (s.env.has("CA_FILE")) trustCa(s.env.get("CA_FILE").c_str());
    const std::string root = s.env.get("ROOT");
    s.info = connection(s.env, p.props, {}, p.chroot ? std::string() : root);
    s.disk = root + "/" + folder;
    fs::remove_all(s.disk);
    fs::create_directory(s.disk);
    struct stat rs{};
    ::stat(root.c_str(), &rs);
    EXPECT_EQ(::chown(s.disk.c_str(), rs.st_uid, rs.st_gid), 0);
    s.url = bh::FtpWrapper::rootFolderWithServerInfo(*s.info)->path + folder + "/";
    return s;
}

void putOnServer(const Site& s, const std::string& name, const std::string& bytes) {
    const std::string path = s.disk + "/" + name;
    writeAll(path, bytes);
    struct stat ds{};
    ::stat(s.disk.c_str(), &ds);
    ASSERT_EQ(::chown(path.c_str(), ds.st_uid, ds.st_gid), 0);
}

// One upload through the wrapper, waited for; the error, or none.
std::optional<bh::OptionalError> uploadOnce(const Site& s, const std::string& local) {
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(s.info, rec);
    w->startUploadLocalFile(local, record(s.url, true));
    if (!waitFor([&] { std::lock_guard l(rec->m); return rec->uploads > 0; }, 60)) return std::nullopt;
    std::lock_guard l(rec->m);
    return rec->uploadError;
}

void cutCases(const Peer& p) {
    constexpr std::size_t kOld = 1 << 20;
    constexpr std::size_t kNew = 32 << 20;
    const std::string oldBytes = randomBytes(kOld);
    const std::string newBytes = randomBytes(kNew);
    const std::string name = "over write.bin";
    const std::string local = localFile(name, newBytes);
    for (const Cut cut : {Cut::Kill, Cut::Reset, Cut::Cancel}) {
        for (const int percent : {10, 50, 99}) {
            const std::string label = std::string(p.name) + " " + nameOf(cut) + " at " + std::to_string(percent) + "%";
            SCOPED_TRACE(label);
            for (int attempt = 1;; ++attempt) {
                Site s = site(p, uniqueId(std::string("cut-") + nameOf(cut)));
                putOnServer(s, name, oldBytes);
                const pid_t listener = static_cast<pid_t>(std::stol(s.env.get("PID")));

                auto rec = std::make_shared<Recorder>();
                auto w = wrapperFor(s.info, rec);
                w->startUploadLocalFile(local, record(s.url, true));
                const auto frozen =
                    freezeAt(s.disk, listener, static_cast<std::int64_t>(kNew) * percent / 100, cut != Cut::Cancel);
                ASSERT_TRUE(frozen) << "no server process writes the upload; " << s.env.logs();
                if (cut != Cut::Cancel && frozen->size >= static_cast<std::int64_t>(kNew)) {
                    // The file was whole before the cut landed (a busy machine): once more.
                    for (pid_t pid : frozen->pids) ::kill(pid, SIGCONT);
                    waitFor([&] { std::lock_guard l(rec->m); return rec->uploads > 0; }, 60);
                    fs::remove_all(s.disk);
                    ASSERT_LT(attempt, 3) << "the upload ended before the cut every time";
                    continue;
                }
                std::printf("  %s: cut with %lld of %zu bytes on the server\n", label.c_str(),
                            static_cast<long long>(frozen->size), kNew);
                const auto session = w->getCURLSession();
                if (cut == Cut::Kill)
                    for (pid_t pid : frozen->session) ::kill(pid, SIGKILL);
                if (cut == Cut::Reset)
                    for (pid_t pid : frozen->session) resetConnections(pid);
                if (cut == Cut::Cancel) w->cancelUpload();
                if (cut != Cut::Cancel)
                    for (pid_t pid : frozen->pids) ::kill(pid, SIGCONT);

                // A cut the wrapper resumed from (the server kept the part it had) may still end
                // well; then the target holds exactly the new bytes, else exactly the old ones.
                bool succeeded = false;
                if (cut == Cut::Cancel) {
                    // The upload's session is free once the wrapper has cleaned up; a cancelled
                    // wrapper reports nothing.
                    const auto t0 = Clock::now();
                    { std::unique_lock l(session->lock()); }
                    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20)) << "no hang";
                    waitFor([] { return false; }, 0.2);
                    EXPECT_EQ(rec->uploads, 0);
                } else {
                    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads > 0; }, 60)) << "hangs";
                    std::lock_guard l(rec->m);
                    succeeded = !rec->uploadError;
                    std::printf("  %s: %s\n", label.c_str(),
                                succeeded ? "resumed and completed" : rec->uploadError->localizedDescription().c_str());
                }
                EXPECT_TRUE(readAll(s.disk + "/" + name) == (succeeded ? newBytes : oldBytes))
                    << (succeeded ? "exactly the new bytes" : "the target keeps its old bytes");
                EXPECT_EQ(entries(s.disk), std::vector<std::string>{name}) << "no temporary file is left";

                // Again on the same session, whole: exactly the new bytes, nothing else.
                const auto again = uploadOnce(s, local);
                ASSERT_TRUE(again) << "hangs";
                ASSERT_FALSE(*again) << (*again)->localizedDescription();
                EXPECT_TRUE(readAll(s.disk + "/" + name) == newBytes) << "exactly the new bytes";
                EXPECT_EQ(entries(s.disk), std::vector<std::string>{name});
                fs::remove_all(s.disk);
                break;
            }
        }
    }
    fs::remove(local);
    trustCa(nullptr);
}

TEST(FtpUploadCut, Vsftpd) { cutCases(peer("ftp")); }
TEST(FtpUploadCut, VsftpdExplicitTls) { cutCases(peer("ftpes")); }
TEST(FtpUploadCut, VsftpdImplicitTls) { cutCases(peer("ftps")); }
TEST(FtpUploadCut, Proftpd) { cutCases(peer("proftpd")); }
TEST(FtpUploadCut, Sshd) { cutCases(peer("sftp")); }

// New files and files replaced, on every server: exactly the bytes sent, the size checked on
// the server, and no temporary file; an empty file too.
TEST(FtpUploadCut, ReplacesWithExactlyTheNewBytes) {
    for (const auto& p : peers()) {
        SCOPED_TRACE(p.name);
        Site s = site(p, uniqueId("replace"));
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300000}}) {
            const std::string name = "file-" + std::to_string(size) + ".bin";
            const std::string local = localFile(name, randomBytes(size + 7));
            const auto first = uploadOnce(s, local);
            ASSERT_TRUE(first && !*first) << (first && *first ? (*first)->localizedDescription() : "hangs");
            EXPECT_EQ(fs::file_size(s.disk + "/" + name), size + 7);
            const std::string bytes = randomBytes(size);
            writeAll(local, bytes);
            const auto second = uploadOnce(s, local);
            ASSERT_TRUE(second && !*second) << (second && *second ? (*second)->localizedDescription() : "hangs");
            EXPECT_TRUE(readAll(s.disk + "/" + name) == bytes) << size;
            fs::remove(local);
        }
        std::vector<std::string> expect = {"file-0.bin", "file-1.bin", "file-300000.bin"};
        EXPECT_EQ(entries(s.disk), expect);
        fs::remove_all(s.disk);
        trustCa(nullptr);
    }
}

// A temporary file whose removal could not reach the server (the server was gone) is removed
// by the session's next upload; listings never show it.
TEST(FtpUploadCut, TheNextUploadRemovesALeftover) {
    for (const char* which : {"ftp", "sftp"}) {
        const Peer& p = peer(which);
        SCOPED_TRACE(p.name);
        Site s = site(p, uniqueId("left"));
        const std::string name = "doc.txt";
        putOnServer(s, name, "old");
        const std::string left = bh::UploadTempName::make(name);
        putOnServer(s, left, "half");
        auto w = wrapperFor(s.info, std::make_shared<Recorder>());
        bh::OptionalError err;
        const auto listed = listSync(w, s.url, err);
        ASSERT_FALSE(err) << err->localizedDescription();
        EXPECT_EQ(names(listed), name + " ");
        // As the wrapper records one it could not remove.
        auto session = bh::FileTransferCURLSessionService::sharedInstance().CURLSessionByServerInfo(*s.info);
        ASSERT_TRUE(session);
        session->addLeftover(s.url + left);
        const std::string local = localFile(name, "new bytes");
        const auto up = uploadOnce(s, local);
        ASSERT_TRUE(up && !*up) << (up && *up ? (*up)->localizedDescription() : "hangs");
        EXPECT_EQ(readAll(s.disk + "/" + name), "new bytes");
        EXPECT_EQ(entries(s.disk), std::vector<std::string>{name});
        fs::remove_all(s.disk);
    }
}

// The SFTP server stops reading in the middle of an upload: the upload fails within the stall
// bound plus the connect time-out, the temporary file goes, and the server answers again.
TEST(FtpUploadStall, SftpEndsWithinAMinuteAndTheServerAnswersAgain) {
    const Peer& p = peer("sftp");
    Site s = site(p, uniqueId("stall"));
    const std::string name = "stalled.bin";
    putOnServer(s, name, "old bytes");
    const std::string local = localFile(name, randomBytes(32 << 20));
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(s.info, rec);
    const auto t0 = Clock::now();
    w->startUploadLocalFile(local, record(s.url, true));
    const auto frozen = freezeAt(s.disk, static_cast<pid_t>(std::stol(s.env.get("PID"))), 4 << 20);
    ASSERT_TRUE(frozen) << s.env.logs();
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads > 0; }, 100)) << "hangs";
    const auto took = Clock::now() - t0;
    for (pid_t pid : frozen->session) ::kill(pid, SIGKILL);
    EXPECT_GE(took, std::chrono::seconds(55));
    EXPECT_LT(took, std::chrono::seconds(60 + 30 + 5));  // the bound plus the connect time-out
    {
        std::lock_guard l(rec->m);
        ASSERT_TRUE(rec->uploadError);
        EXPECT_EQ(rec->uploadError->code, CURLE_OPERATION_TIMEDOUT) << rec->uploadError->localizedDescription();
    }
    EXPECT_EQ(readAll(s.disk + "/" + name), "old bytes");
    EXPECT_EQ(entries(s.disk), std::vector<std::string>{name});
    bh::OptionalError err;
    const auto listed = listSync(wrapperFor(s.info, std::make_shared<Recorder>()), s.url, err);
    EXPECT_FALSE(err) << err->localizedDescription();
    EXPECT_TRUE(find(listed, name)) << names(listed);
    fs::remove_all(s.disk);
}

}  // namespace

namespace {

// ProFTPD with AllowOverwrite off refuses RNTO onto the existing target: the wrapper removes the
// target and renames again, and says nothing of it; the target ends with exactly the new bytes.
TEST(FtpUploadNoOverwrite, RemovesTheTargetOnlyAfterTheRenameIsRefused) {
    const Peer p{"proftpd-no-overwrite", "BH_PEER_PROFTPD_NOOVERWRITE_ENV", {}};
    Site s = site(p, uniqueId("noover"));
    const std::string name = "doc.txt";
    putOnServer(s, name, "old bytes");
    const std::string local = localFile(name, "the new bytes");
    const std::size_t mark = countLines(s.env.get("COMMAND_LOG"), "");
    const auto up = uploadOnce(s, local);
    ASSERT_TRUE(up && !*up) << (up && *up ? (*up)->localizedDescription() : "hangs");
    EXPECT_EQ(readAll(s.disk + "/" + name), "the new bytes");
    EXPECT_EQ(entries(s.disk), std::vector<std::string>{name});
    std::vector<std::string> commands;
    std::ifstream in(s.env.get("COMMAND_LOG"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (n >= mark && (line.starts_with("RNTO ") || line.starts_with("DELE "))) commands.push_back(line);
    EXPECT_EQ(commands, (std::vector<std::string>{"RNTO " + name, "DELE " + name, "RNTO " + name}));
    fs::remove_all(s.disk);
}

}  // namespace
