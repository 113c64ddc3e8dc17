// The FTP wrapper against ProFTPD (MLSD facts, MFMT, UTF-8, a login folder without chroot) and
// against OpenSSH's sshd over SFTP (logins, host keys, quote commands, links, transfers).
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/CommonUtils.hpp"
#include "tests/wrappers_peer/FtpPeerSupport.hpp"

namespace {

using namespace ftppeer;
namespace fs = std::filesystem;

// Checks the wrapper against two real servers: ProFTPD for the features it announces and for paths
// below an unconfined login folder, and sshd for logins, host keys and file operations over SFTP.
// The tests act through the wrapper and then look at the server's own disk, so a wrong path shows
// even when the server reported success. The ProFTPD tests also count logged commands, and the
// SFTP ones share a helper that adds the protocol setting. Listings come first where a later step
// needs what they learn about the server.
const char* const kProftpd = "BH_PEER_PROFTPD_ENV";
// A second instance, so that each case's command counts are its own.
const char* const kProftpdMfmt = "BH_PEER_PROFTPD_MFMT_ENV";
const char* const kSshd = "BH_PEER_SSHD_ENV";

std::string root(const std::shared_ptr<bh::ServerInfo>& info) { return bh::FtpWrapper::rootFolderWithServerInfo(*info)->path; }

// An ASSERT returns only from this helper, so after a failure the calling test goes on, already
// marked as failed. Giving a file to another user needs a privileged test process.
void chownTo(const std::string& path, uid_t uid, gid_t gid) { ASSERT_EQ(::chown(path.c_str(), uid, gid), 0); }

TEST(FtpProftpd, MlsdFactsUtf8AndTheLoginFolder) {
    const PeerEnv env = PeerEnv::require(kProftpd);
    const std::string home = env.get("HOME");
    // The non-ASCII part is written as escaped bytes, so the name on disk does not depend on how
    // the source file is encoded.
    const std::string utf8Name = uniqueId("\xe4\xb8\xad\xe6\x96\x87") + ".txt";
    writeAll(home + "/pub/" + utf8Name, "utf-8 name");
    struct stat hs{};
    ASSERT_EQ(::stat(home.c_str(), &hs), 0);
    // The test process wrote the file itself; handing it to the owner of the home folder makes it
    // look like one of the account's own files.
    chownTo(home + "/pub/" + utf8Name, hs.st_uid, hs.st_gid);

    auto info = connection(env);
    auto w = wrapperFor(info, std::make_shared<Recorder>());
    // The log may already hold commands from earlier logins, so only the differences from these
    // two counts are checked.
    const std::size_t optsBefore = countLines(env.get("COMMAND_LOG"), "OPTS UTF8 ON");
    const std::size_t featBefore = countLines(env.get("COMMAND_LOG"), "FEAT");
    bh::OptionalError err;
    auto top = listSync(w, root(info), err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_EQ(info->supportMLSD(), true);
    EXPECT_EQ(info->supportMFMT(), true);
    EXPECT_EQ(info->supportUTF8(), true);
    // Without a chroot the server reports the real disk path, and the wrapper has to keep it as
    // the login folder for commands that need a full path.
    EXPECT_EQ(info->rootFolderPath(), home) << "no chroot: the login folder is the home folder";
    const auto hello = find(top, "hello.txt");
    ASSERT_TRUE(hello) << names(top);
    EXPECT_FALSE(hello->identifier.empty()) << "the unique fact";
    EXPECT_EQ(hello->unixModeString, "0644");
    EXPECT_EQ(hello->fileSizeInBytes, 15);
    EXPECT_TRUE(hello->timestamp);
    EXPECT_FALSE(find(top, ".")) << "cdir is dropped";

    auto pub = listSync(w, root(info) + "pub/", err);
    const auto named = find(pub, utf8Name);
    ASSERT_TRUE(named) << names(pub);
    // FEAT once; OPTS UTF8 ON before each listing while both sides speak UTF-8.
    EXPECT_EQ(countLines(env.get("COMMAND_LOG"), "OPTS UTF8 ON") - optsBefore, 2u);
    // Two listings on one server info, but a single FEAT: the answer is kept with the info and
    // used again.
    EXPECT_EQ(countLines(env.get("COMMAND_LOG"), "FEAT") - featBefore, 1u) << "features are learnt once";
    const std::string local = work(uniqueId("u8"));
    // Downloads the record exactly as the listing returned it, which proves that the non-ASCII
    // name survives the way from listing to path to RETR.
    w->startDownloadSync(named, local, err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_EQ(readAll(local), "utf-8 name");
}

TEST(FtpProftpdMfmt, UploadSetsTheServerTimeAndMoveNamesTheLoginFolder) {
    const PeerEnv env = PeerEnv::require(kProftpdMfmt);
    const std::string home = env.get("HOME");
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    bh::OptionalError err;
    listSync(w, root(info), err);  // learns MFMT and the login folder
    ASSERT_FALSE(err);

    const std::string name = uniqueId("stamped") + ".txt";
    const std::string src = work(name);
    writeAll(src, "stamped");
    // The first element is the access time, the second the modification time. A date far in the
    // past cannot be mistaken for the moment of the upload.
    const struct timespec times[2] = {{1262304000, 0}, {1262304000, 0}};  // 2010-01-01 00:00:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    w->startUploadLocalFile(src, record(root(info) + "upload/", true));
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads == 1; }));
    ASSERT_FALSE(rec->uploadError) << rec->uploadError->localizedDescription();
    struct stat st{};
    ASSERT_EQ(::stat((home + "/upload/" + name).c_str(), &st), 0);
    // Read from the server's disk, so it holds only if the time command reached the right file.
    EXPECT_EQ(st.st_mtime, 1262304000) << "MFMT named the file below the login folder";
    // The same instant as the local time stamp, written in UTC as MFMT requires. The path is
    // absolute because a bare /upload/ would mean the top of the server's disk here.
    EXPECT_EQ(countLines(env.get("COMMAND_LOG"), "MFMT 20100101000000 " + home + "/upload/" + name), 1u);

    // The move's RNTO carries the login folder in front of the destination.
    const auto moveErr = w->moveSyncFrom(record(root(info) + "upload/" + name), record(root(info) + "pub", true));
    // The destination is a folder; the move appends the file's own name to it. The call returns
    // the error, so an empty result means success.
    ASSERT_FALSE(moveErr) << moveErr->localizedDescription();
    EXPECT_TRUE(fs::exists(home + "/pub/" + name));
    EXPECT_EQ(countLines(env.get("COMMAND_LOG"), "RNTO " + home + "/pub/" + name), 1u);
}

// Takes its argument by value, so the caller's properties stay as they are, and sets the protocol
// last, so it wins over any value passed in.
bh::ServerInfo::Props sftp(bh::ServerInfo::Props more = {}) {
    more["SETTING_FTP_PROTOCOL_KEY"] = "SETTING_PROTOCOL_SFTP";
    return more;
}

// The file in which the wrapper keeps host keys. The key login test likewise calls container()
// before it asks for a folder.
std::string knownHosts() {
    container();
    return bh::CommonUtils::getAppDocFolderPath() + "/ssh_known_hosts";
}

TEST(FtpSftp, PasswordLoginRecordsTheHostKeyAndListsLinks) {
    const PeerEnv env = PeerEnv::require(kSshd);
    // SFTP paths are paths on the server's disk, so the exported folder is passed as the start; an
    // FTP path would begin at the login folder.
    auto info = connection(env, sftp(), {}, env.get("ROOT"));
    bh::OptionalError err;
    auto l = listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    ASSERT_FALSE(err) << err->localizedDescription() << env.logs();
    EXPECT_TRUE(find(l, "hello.txt")) << names(l);
    ASSERT_TRUE(find(l, "link-to-hello.txt"));
    // The target is reported as the link stores it, relative and not resolved to a full path.
    EXPECT_EQ(find(l, "link-to-hello.txt")->symbolLinkTarget, "hello.txt");
    EXPECT_FALSE(info->supportMLSD()) << "no FEAT over SFTP";
    struct stat st{};
    ASSERT_EQ(::stat(knownHosts().c_str(), &st), 0);
    // The mask strips the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const std::string hostKey = readAll(env.get("HOST_KEY_PUB"));
    // A public key line has the form "type key comment", and this takes the part between the first
    // and the last space. In "ssh-ed25519 AAAA host" the spaces are at 11 and 16, so 4 characters
    // are taken from 12: "AAAA". It relies on a comment that has no spaces itself.
    const std::string keyBody = hostKey.substr(hostKey.find(' ') + 1, hostKey.rfind(' ') - hostKey.find(' ') - 1);
    EXPECT_NE(readAll(knownHosts()).find(keyBody), std::string::npos) << "trust on first use";
}

TEST(FtpSftp, ChangedHostKeyFailsTheOperation) {
    const PeerEnv env = PeerEnv::require(kSshd);
    // Another key recorded for this server, as if it had changed since.
    const std::string other = work(uniqueId("otherkey"));
    ASSERT_EQ(bhpeer::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other}).exitCode, 0);
    const std::string pub = readAll(other + ".pub");
    // Replaces the whole file with one entry. The bracketed host with a port is the OpenSSH form
    // for a port other than 22, and cutting at the last space drops the key's comment.
    writeAll(knownHosts(), "[127.0.0.1]:" + env.get("PORT") + " " + pub.substr(0, pub.rfind(' ')) + "\n");
    auto info = connection(env, sftp(), {}, env.get("ROOT"));
    bh::OptionalError err;
    listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    ASSERT_TRUE(err);
    // 60 is libcurl's code for a peer that failed verification, so this is a refused host key and
    // not a failed login or connection.
    EXPECT_EQ(err->code, 60) << err->localizedDescription();
}

TEST(FtpSftp, TheAccountsOwnKeysAreNeverOffered) {
    const PeerEnv env = PeerEnv::require(kSshd);
    // A key the server accepts, where libssh2 would look by default.
    const std::string home = work(uniqueId("home"));
    fs::create_directories(home + "/.ssh");
    // The same accepted key goes under both names, so offering either one would log in and fail
    // the test.
    for (const char* n : {"/.ssh/id_rsa", "/.ssh/id_dsa"}) {
        fs::copy_file(env.get("KEY"), home + n);
        fs::copy_file(env.get("KEY") + ".pub", home + n + ".pub");
    }
    const char* oldHome = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    // An empty password removes the saved one, so a key picked up from the home folder would be
    // the only way in.
    auto info = connection(env, sftp({{"SMB_PASSWORD_KEY_2", ""}}), {}, env.get("ROOT"));
    bh::OptionalError err;
    listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    // The variable belongs to the whole process, so it is put back before the check and later
    // tests do not see the prepared folder.
    if (oldHome) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_TRUE(err) << "no password and no named key: no login (the key in ~/.ssh would be accepted)";
}

TEST(FtpSftp, KeyLoginsFromTheDocumentsFolder) {
    const PeerEnv env = PeerEnv::require(kSshd);
    container();
    const std::string docs = bh::CommonUtils::getDocFolderPath();
    // Overwriting lets the test run again in a folder that still holds the copy; without it
    // copy_file would throw.
    fs::copy_file(env.get("KEY"), docs + "/plain_key", fs::copy_options::overwrite_existing);
    fs::copy_file(env.get("ENC_KEY"), docs + "/enc_key", fs::copy_options::overwrite_existing);
    struct Row {
        std::string key;
        std::string password;  // "" removes the saved password
        bool works;
    };
    // The last row carries the right password but names a key file that does not exist: it fails
    // only if the wrapper does not fall back to the password.
    const std::vector<Row> rows = {
        {"plain_key", "", true},
        {"enc_key", env.get("PASSWORD"), true},  // the password unlocks the key
        {"enc_key", "wrong", false},
        {"missing_key", env.get("PASSWORD"), false},  // named but absent: no password login either
    };
    for (const auto& r : rows) {
        // The key is given as a bare file name, so the login also proves that it is looked up in
        // the documents folder.
        auto info = connection(env, sftp({{"SETTING_SFTP_PRIVATE_KEY_FILE_PATH", r.key}, {"SMB_PASSWORD_KEY_2", r.password}}),
                               {}, env.get("ROOT"));
        bh::OptionalError err;
        auto l = listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
        if (r.works) {
            EXPECT_FALSE(err) << r.key << " " << err->localizedDescription();
            EXPECT_TRUE(find(l, "hello.txt")) << r.key;
        } else {
            EXPECT_TRUE(err) << r.key;
        }
    }
}

TEST(FtpSftp, StreamingSourceReadsRanges) {
    const PeerEnv env = PeerEnv::require(kSshd);
    auto info = connection(env, sftp(), {}, env.get("ROOT"));
    auto file = record(root(info) + "pub/onemeg.bin");
    // The record is built from a path and not from a listing, so the size has to be filled in by
    // hand; the source reports it as its content length.
    file->fileSizeInBytes = 1048576;
    auto src = bh::FtpWrapper::streamingSource(info, file);
    EXPECT_EQ(src->contentLength(), 1048576);
    const std::string whole = readAll(env.get("ROOT") + "/pub/onemeg.bin");
    src->setOffset(5);
    // Two reads in a row without a new offset: the first covers bytes 5 to 100004, the second goes
    // on at 100005. Joined, they must equal the 200000 bytes from 5 on.
    const auto a = src->readDataOfLength(100000);
    const auto b = src->readDataOfLength(100000);
    ASSERT_EQ(a.size(), 100000u);
    ASSERT_EQ(b.size(), 100000u);
    EXPECT_EQ(std::string(a.begin(), a.end()) + std::string(b.begin(), b.end()), whole.substr(5, 200000));
}

TEST(FtpSftp, TransfersAndQuoteCommands) {
    const PeerEnv env = PeerEnv::require(kSshd);
    const std::string disk = env.get("ROOT");
    auto info = connection(env, sftp(), {}, disk);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    bh::OptionalError err;

    const std::string local = work(uniqueId("sftpmeg"));
    w->startDownloadSync(record(root(info) + "pub/onemeg.bin"), local, err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_EQ(readAll(local), readAll(disk + "/pub/onemeg.bin"));

    // Spaces, quotes and a backslash all have to be escaped in the quote commands that create,
    // rename, change and delete below this folder, so each later step tests the escaping again.
    const std::string base = uniqueId("q \"quoted\" \\ dir");
    const std::string top = root(info) + base;
    ASSERT_TRUE(w->createFolderSync(record(top, true), err)) << err->localizedDescription();
    // Looks for the unescaped name on disk; an escape character that ended up in the name would
    // fail here.
    ASSERT_TRUE(fs::is_directory(disk + "/" + base));

    const std::string src = work(uniqueId("sftpup"));
    writeAll(src, randomBytes(200000));
    w->startUploadLocalFile(src, record(top + "/", true));
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads == 1; }));
    ASSERT_FALSE(rec->uploadError) << rec->uploadError->localizedDescription();
    const std::string upName = fs::path(src).filename().string();
    EXPECT_EQ(readAll(disk + "/" + base + "/" + upName), readAll(src));

    // Rename, chmod and move return their error, so false means success. Each step works on the
    // result of the one before: the renamed file gets its mode changed and is then moved.
    EXPECT_FALSE(w->renameSyncFrom(record(top + "/" + upName), record(top + "/renamed.bin")));
    EXPECT_TRUE(fs::exists(disk + "/" + base + "/renamed.bin"));
    EXPECT_FALSE(w->chmodSync({record(top + "/renamed.bin")}, "600"));
    // The mode is passed as octal text; "600" must arrive as read and write for the owner only.
    EXPECT_EQ(fs::status(disk + "/" + base + "/renamed.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(w->createFolderSync(record(top + "/sub", true), err));
    EXPECT_FALSE(w->moveSyncFrom(record(top + "/renamed.bin"), record(top + "/sub", true)));
    EXPECT_TRUE(fs::exists(disk + "/" + base + "/sub/renamed.bin"));

    // The folder still holds sub/renamed.bin, and a plain rmdir refuses a folder that is not
    // empty, so the delete has to empty it from the inside first.
    w->deleteWithMetadata({record(top, true)});
    // The delete runs in the background, so the disk may be checked only after the recorder has
    // its result.
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->deletes == 1; }));
    EXPECT_FALSE(rec->deleteError) << rec->deleteError->localizedDescription();
    EXPECT_FALSE(fs::exists(disk + "/" + base));
}

}  // namespace
