// The FTP wrapper against vsftpd: logins, TLS variants, data-connection modes, pooled control
// connections, transfers with progress and cancel, and the file commands, checked on disk and in
// the server's protocol log.
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "core/WrapperPorxy.hpp"
#include "tests/wrappers_peer/FtpPeerSupport.hpp"

namespace {

using namespace ftppeer;
namespace fs = std::filesystem;

// Each key selects one server set-up through PeerEnv::require; the tests then read values such as
// ROOT, USER, PROTOCOL_LOG and CERT_FILE from the result.
const char* const kPlain = "BH_PEER_VSFTPD_ENV";
const char* const kTls = "BH_PEER_VSFTPD_TLS_ENV";
const char* const kImplicit = "BH_PEER_VSFTPD_IMPLICIT_ENV";
const char* const kWrongName = "BH_PEER_VSFTPD_WRONGNAME_ENV";
const char* const kSlow = "BH_PEER_VSFTPD_SLOW_ENV";
const char* const kPasvBad = "BH_PEER_VSFTPD_PASVBAD_ENV";
const char* const kLogins = "BH_PEER_VSFTPD_LOGINS_ENV";

// Files the test puts on the server belong to the server's account, as uploads would.
void giveTo(const std::string& user, const std::string& path) {
    // An ASSERT_ macro leaves only the function it stands in, which must return void. A failure
    // here marks the test as failed, but the calling test runs on. Changing the owner to another
    // account normally needs root.
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_TRUE(pw);
    if (fs::is_directory(path)) {
        // The iterator yields the entries below the folder but not the folder itself, so the chown
        // after this block is needed for folders as well as for single files.
        for (const auto& e : fs::recursive_directory_iterator(path))
            ASSERT_EQ(::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    ASSERT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

// The tests append names such as "hello.txt" directly to this path, so it has to end in a slash.
std::string root(const std::shared_ptr<bh::ServerInfo>& info) { return bh::FtpWrapper::rootFolderWithServerInfo(*info)->path; }

TEST(FtpVsftpd, ListsThroughTheFacadeWithTheUsersLogin) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto info = connection(env);
    auto facade = bh::WrapperPorxy::initWithServerInfo(info);
    ASSERT_TRUE(std::dynamic_pointer_cast<bh::FtpWrapper>(facade->wrapper())) << "type 7 makes the FTP wrapper";
    std::optional<bh::MetadataList> got;
    bh::OptionalError error;
    bool done = false;
    // The callback writes to locals by reference, so the test must not move on before it has run.
    // The flag is set last, so the wait ends only once both results are stored.
    facade->contentsOfDirectoryAtPath(bh::WrapperPorxy::rootFolderForServerInfo(info),
                                      [&](const std::optional<bh::MetadataList>& c, const bh::OptionalError& e) {
                                          got = c;
                                          error = e;
                                          done = true;
                                      });
    ASSERT_TRUE(waitFor([&] { return done; })) << env.logs();
    // The streamed message is evaluated only when the assertion fails, which here means an error
    // is present. That is why the optional can be dereferenced without a check of its own, here
    // and in the later tests.
    ASSERT_FALSE(error) << error->localizedDescription();
    ASSERT_TRUE(got);
    const auto hello = find(*got, "hello.txt");
    ASSERT_TRUE(hello) << names(*got);
    EXPECT_EQ(hello->path, root(info) + "hello.txt");
    // The file holds "hello over ftp" and a newline: 14 characters plus 1 makes 15 bytes. Changing
    // the text on the server breaks this check and the last comparison of the cancel test.
    EXPECT_EQ(hello->fileSizeInBytes, 15);
    EXPECT_FALSE(hello->isDir);
    ASSERT_TRUE(find(*got, "pub"));
    EXPECT_TRUE(find(*got, "pub")->isDir);
    ASSERT_TRUE(find(*got, "link-to-hello.txt"));
    EXPECT_EQ(find(*got, "link-to-hello.txt")->symbolLinkTarget, "hello.txt");
    EXPECT_FALSE(find(*got, "link-to-hello.txt")->isDir) << "a link to a supported file is a file";
    EXPECT_TRUE(find(*got, ".profile")) << "no hidden rule unless asked";
    EXPECT_EQ(info->supportMLSD(), false);
    EXPECT_EQ(info->supportMFMT(), false);
    EXPECT_EQ(info->rootFolderPath(), "/");
    EXPECT_FALSE(hello->localPath.empty());
}

TEST(FtpVsftpd, AnonymousAndWrongPassword) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto rec = std::make_shared<Recorder>();
    auto anon = connection(env, {{"SMB_USER_NAME_KEY", ""}, {"SMB_PASSWORD_KEY_2", ""}});
    bh::OptionalError err;
    auto l = listSync(wrapperFor(anon, rec), root(anon), err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_TRUE(find(l, "readme.txt")) << names(l);

    auto wrong = connection(env, {{"SMB_PASSWORD_KEY_2", "not-the-password"}});
    err.reset();
    listSync(wrapperFor(wrong, rec), root(wrong), err);
    ASSERT_TRUE(err);
    // A refused login has to come back as this code together with the readable text, so both are
    // checked.
    EXPECT_EQ(err->code, 67);
    EXPECT_NE(err->localizedDescription().find("Access denied"), std::string::npos) << err->localizedDescription();
}

TEST(FtpVsftpd, HiddenNamesOnlyWhenAsked) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto rec = std::make_shared<Recorder>();
    auto info = connection(env, {{"SETTING_FTP_SHOW_HIDDEN_FILES", "no"}});
    bh::OptionalError err;
    auto l = listSync(wrapperFor(info, rec), root(info), err);
    ASSERT_FALSE(err);
    EXPECT_FALSE(find(l, ".profile")) << names(l);
    // Without this check an empty listing would also pass the one above.
    EXPECT_TRUE(find(l, "hello.txt"));
}

TEST(FtpVsftpd, NamesInTheServersCharacterSet) {
    const PeerEnv env = PeerEnv::require(kPlain);
    // "\u4e2d\u6587" in GB18030 on disk, listed and fetched with the charset property 1586.
    const std::string stem = uniqueId("gb");
    // These are the four GB18030 bytes of the two characters. A hex escape runs on for as long as
    // hex digits follow; the dot ends the last one here, so a next character from 0-9 or a-f would
    // need a split literal.
    const std::string raw = stem + "\xd6\xd0\xce\xc4.txt";
    writeAll(env.get("ROOT") + "/" + raw, "gb18030 name");
    giveTo(env.get("USER"), env.get("ROOT") + "/" + raw);
    auto info = connection(env, {{"SETTING_FTP_SERVER_CHARSET", "1586"}});
    auto w = wrapperFor(info, std::make_shared<Recorder>());
    bh::OptionalError err;
    auto l = listSync(w, root(info), err);
    ASSERT_FALSE(err);
    // The same two characters in UTF-8, three bytes each. The record found here is then used for
    // the download, so its name must also convert back to the bytes on disk or the server would
    // not find the file.
    const auto named = find(l, stem + "\xe4\xb8\xad\xe6\x96\x87.txt");
    ASSERT_TRUE(named) << names(l);
    const std::string local = work(uniqueId("gbdl"));
    w->startDownloadSync(named, local, err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_EQ(readAll(local), "gb18030 name");
}

TEST(FtpVsftpd, StreamingSourceReadsPieces) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto info = connection(env);
    auto src = bh::FtpWrapper::streamingSource(info, record(root(info) + "pub/onemeg.bin"));
    EXPECT_EQ(src->contentLength(), 1048576) << "found by listing the folder";
    const std::string whole = readAll(env.get("ROOT") + "/pub/onemeg.bin");
    // Each read must advance the offset by what it returned. The three pieces start at 1000, 71000
    // and 141000, and the offset ends at 211000.
    src->setOffset(1000);
    for (int i = 0; i < 3; ++i) {
        const auto piece = src->readDataOfLength(70000);
        ASSERT_EQ(piece.size(), 70000u);
        EXPECT_EQ(std::string(piece.begin(), piece.end()), whole.substr(1000 + i * 70000, 70000));
    }
    EXPECT_EQ(src->offset(), 1000 + 3 * 70000);
    EXPECT_TRUE(src->readDataOfLength(0).empty());
}

TEST(FtpVsftpd, ActiveModeLists) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto rec = std::make_shared<Recorder>();
    auto info = connection(env, {{"SETTING_FTP_MODE_KEY", "SETTING_FTP_ACTIVE"}});
    bh::OptionalError err;
    auto l = listSync(wrapperFor(info, rec), root(info) + "pub/", err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_TRUE(find(l, "onemeg.bin")) << names(l);
    // A passive transfer would produce the same listing, so only the log shows that active mode
    // was used. Either command counts, the extended EPRT or the older PORT, hence the sum of both.
    EXPECT_GT(countLines(env.get("PROTOCOL_LOG"), "\"EPRT |1|127.0.0.1|") + countLines(env.get("PROTOCOL_LOG"), "\"PORT 127,0,0,1"), 0u);
}

TEST(FtpVsftpd, DownloadAndUploadAreByteIdentical) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    bh::OptionalError err;
    auto pub = listSync(w, root(info) + "pub/", err);
    const auto meg = find(pub, "onemeg.bin");
    ASSERT_TRUE(meg) << names(pub);
    // The record holds milliseconds while st_mtime holds seconds: 1577836800000 / 1000 =
    // 1577836800, the value compared below.
    meg->timestamp = 1577836800000;  // the download takes the record's time
    const std::string local = work(uniqueId("meg"));
    w->startDownload(meg, local);
    // The call above does not wait for the transfer, so the test polls the recorder's counter,
    // taking its mutex for each look.
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->downloads == 1; }));
    ASSERT_FALSE(rec->downloadError) << rec->downloadError->localizedDescription();
    EXPECT_EQ(readAll(local), readAll(env.get("ROOT") + "/pub/onemeg.bin"));
    struct stat st{};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1577836800);
    EXPECT_EQ(w->getCURLSession()->sessionType(), 1) << "the download rebound the wrapper";

    // Upload under a name with blanks and reserved URL characters, and an empty file.
    const std::string name = uniqueId("up #1 & [x]") + ".bin";
    const std::string src = work(name);
    writeAll(src, randomBytes(300000));
    // The upload target is a folder record. The remote name comes from the last part of the local
    // path, which is why the file is expected under upload/ with the same name.
    auto upload = record(root(info) + "upload/", true);
    w->startUploadLocalFile(src, upload);
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads == 1; }));
    ASSERT_FALSE(rec->uploadError) << rec->uploadError->localizedDescription();
    EXPECT_EQ(rec->uploadPath, src);
    EXPECT_EQ(readAll(env.get("ROOT") + "/upload/" + name), readAll(src));
    // The count covers the whole log, so it stays 0 only while no client sends MFMT to this
    // server.
    EXPECT_EQ(countLines(env.get("PROTOCOL_LOG"), "MFMT"), 0u) << "vsftpd offers no MFMT";

    const std::string empty = work(uniqueId("empty"));
    writeAll(empty, "");
    w->startUploadLocalFile(empty, upload);
    // The counter adds up over the recorder's life, so the second upload is awaited as 2, not 1.
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads == 2; }));
    ASSERT_FALSE(rec->uploadError) << rec->uploadError->localizedDescription();
    EXPECT_TRUE(fs::exists(env.get("ROOT") + "/upload/" + fs::path(empty).filename().string()));
}

TEST(FtpVsftpd, MissingFileAndFolderRecord) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    bh::OptionalError err;
    const std::string local = work(uniqueId("missing"));
    // The return value is true although the download fails; the outcome is in the error argument.
    // The folder record below returns true as well, but with no error and no local file.
    EXPECT_TRUE(w->startDownloadSync(record(root(info) + "no-such-file.txt"), local, err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1010);
    EXPECT_EQ(err->description, "File not found, check permission");

    // The error from the missing file is still set. Without the reset, a call that leaves the
    // argument alone would fail the next check.
    err.reset();
    const std::string folderTarget = work(uniqueId("folder"));
    EXPECT_TRUE(w->startDownloadSync(record(root(info) + "pub/", true), folderTarget, err));
    EXPECT_FALSE(err);
    EXPECT_FALSE(fs::exists(folderTarget));
}

TEST(FtpVsftpd, FileCommandsCheckedOnDisk) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    const std::string disk = env.get("ROOT");
    const std::string base = uniqueId("cmds");
    const std::string top = root(info) + base;

    bh::OptionalError err;
    // The outer folder has to exist before the inner one can be made in it.
    ASSERT_TRUE(w->createFolderSync(record(top, true), err)) << err->localizedDescription();
    ASSERT_TRUE(w->createFolderSync(record(top + "/inner", true), err)) << err->localizedDescription();
    ASSERT_TRUE(fs::is_directory(disk + "/" + base + "/inner"));
    writeAll(disk + "/" + base + "/inner/deep.txt", "deep");
    writeAll(disk + "/" + base + "/a.txt", "a");
    // The two files were written by the test process and belong to its account. The server's
    // account must own them, since only the owner or root may change a file's mode.
    giveTo(env.get("USER"), disk + "/" + base);

    // Rename in place, then chmod, then move into the subfolder.
    EXPECT_FALSE(w->renameSyncFrom(record(top + "/a.txt"), record(top + "/b.txt")));
    EXPECT_TRUE(fs::exists(disk + "/" + base + "/b.txt"));
    const auto chmodError = w->chmodSync({record(top + "/b.txt")}, "600");
    EXPECT_FALSE(chmodError) << chmodError->localizedDescription();
    // "600" is read as octal: read (4) plus write (2) for the owner and nothing for group or
    // others. The mask keeps only the nine permission bits.
    EXPECT_EQ(fs::status(disk + "/" + base + "/b.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The target is the folder, not a new path; the file keeps its name and lands at inner/b.txt.
    EXPECT_FALSE(w->moveSyncFrom(record(top + "/b.txt"), record(top + "/inner", true)));
    EXPECT_TRUE(fs::exists(disk + "/" + base + "/inner/b.txt"));

    // A name that would end the command early is refused before anything is sent.
    auto evil = w->renameSyncFrom(record(top + "/inner/b.txt"), record(top + "/inner/x\r\nDELE b.txt"));
    ASSERT_TRUE(evil);
    EXPECT_EQ(evil->code, 43);
    // The file still being there shows that neither the rename nor the DELE inside the new name
    // took effect.
    EXPECT_TRUE(fs::exists(disk + "/" + base + "/inner/b.txt"));

    // The folder goes with everything below it, innermost first.
    w->deleteWithMetadata({record(top, true)});
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->deletes == 1; }));
    EXPECT_FALSE(rec->deleteError) << rec->deleteError->localizedDescription();
    EXPECT_FALSE(fs::exists(disk + "/" + base));
    // Copying is refused with an exception rather than through an error result, so callers need a
    // different kind of handling for it.
    EXPECT_THROW(w->copyFrom(record(top), record(top + "2")), bh::NamedException);
}

TEST(FtpVsftpd, SearchFindsNamesBelowTheFolder) {
    const PeerEnv env = PeerEnv::require(kPlain);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    // The search text is in capitals while the file is inner.txt, so the match has to ignore case.
    w->searchContentsWithPath(record(root(info) + "pub", true), "INNER");
    // Results arrive in several reports. State 1 as the latest one marks the end of the search, so
    // the names are read only after it.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard l(rec->m);
        return !rec->searchStates.empty() && rec->searchStates.back() == 1;
    }));
    std::lock_guard l(rec->m);
    EXPECT_NE(std::find(rec->searchNames.begin(), rec->searchNames.end(), "inner.txt"), rec->searchNames.end());
    // The first state is 0 and the last is 1, so at least two reports came in.
    EXPECT_EQ(rec->searchStates.front(), 0) << "partial results come first";
}

TEST(FtpLogins, SecondListingReusesTheControlConnection) {
    const PeerEnv env = PeerEnv::require(kLogins);
    const std::string log = env.get("PROTOCOL_LOG");
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    // The log keeps growing over earlier runs, so logins are counted as a difference from this
    // value. Another login to this server during the test would upset both counts.
    const std::size_t before = countLines(log, "OK LOGIN");
    bh::OptionalError err;
    // The test keeps no reference to this first wrapper, so for the second one to reuse the login,
    // the control connection must be held by a pool and not depend on the test's wrapper.
    listSync(wrapperFor(info, rec), root(info), err);
    ASSERT_FALSE(err);
    auto second = wrapperFor(info, rec);
    listSync(second, root(info) + "pub/", err);
    ASSERT_FALSE(err);
    EXPECT_EQ(countLines(log, "OK LOGIN") - before, 1u) << "two wrappers, one folder-list session";

    // A download runs on the transfer pool: a second login.
    second->startDownloadSync(record(root(info) + "hello.txt"), work(uniqueId("h")), err);
    ASSERT_FALSE(err);
    // Measured from the same starting count: one login for the two listings plus one for the
    // download gives 2.
    EXPECT_EQ(countLines(log, "OK LOGIN") - before, 2u);
}

TEST(FtpTls, ExplicitImplicitAndCertificateChecks) {
    const PeerEnv plain = PeerEnv::require(kPlain);
    const PeerEnv tls = PeerEnv::require(kTls);
    const PeerEnv implicit = PeerEnv::require(kImplicit);
    const PeerEnv wrong = PeerEnv::require(kWrongName);
    auto rec = std::make_shared<Recorder>();
    struct Row {
        // A pointer into the locals above, which therefore have to outlive the table.
        const PeerEnv* env;
        std::string protocol;
        bool trustCa;
        long code;  // 0: lists
    };
    // Required TLS against the plain server fails with 64, while the "if available" setting falls
    // back and lists. Code 60 covers both certificate failures: a CA that is not trusted, and a
    // trusted CA with a certificate for another name.
    const std::vector<Row> rows = {
        {&tls, "SETTING_PROTOCOL_FTPES", true, 0},
        {&plain, "SETTING_PROTOCOL_FTPES", true, 64},
        {&plain, "SETTING_PROTOCOL_FTPES_IF_AVAILABLE", true, 0},
        {&tls, "SETTING_PROTOCOL_FTPES_IF_AVAILABLE", true, 0},
        {&implicit, "SETTING_PROTOCOL_FTPS", true, 0},
        {&tls, "SETTING_PROTOCOL_FTPES", false, 60},
        {&implicit, "SETTING_PROTOCOL_FTPS", false, 60},
        {&wrong, "SETTING_PROTOCOL_FTPES", true, 60},
    };
    for (const auto& r : rows) {
        // The trust setting is not tied to a wrapper, so each row sets it anew before connecting.
        // Rows that trust the CA read CERT_FILE from their own server, the plain one included.
        trustCa(r.trustCa ? r.env->get("CERT_FILE").c_str() : nullptr);
        auto info = connection(*r.env, {{"SETTING_FTP_PROTOCOL_KEY", r.protocol}});
        bh::OptionalError err;
        auto l = listSync(wrapperFor(info, rec), root(info), err);
        if (r.code == 0) {
            EXPECT_FALSE(err) << r.protocol << " " << err->localizedDescription();
            EXPECT_TRUE(find(l, "hello.txt")) << r.protocol;
        } else {
            ASSERT_TRUE(err) << r.protocol;
            EXPECT_EQ(err->code, r.code) << r.protocol << " " << err->localizedDescription();
        }
    }
    // The last row leaves its CA in place; clearing it keeps the setting from reaching later
    // tests.
    trustCa(nullptr);
    EXPECT_GT(countLines(tls.get("PROTOCOL_LOG"), "AUTH TLS"), 0u);
}

TEST(FtpPasv, PassiveAddressIgnoredOrUsed) {
    const PeerEnv env = PeerEnv::require(kPasvBad);
    auto rec = std::make_shared<Recorder>();
    // With "YES" the listing works although the server announces a dead address, so that address
    // is not used for the data connection. With "NO" it is used and the listing has to fail.
    for (const auto& [ext, works] : std::vector<std::pair<std::string, bool>>{{"YES", true}, {"NO", false}}) {
        auto info = connection(env, {{"SETTING_FTP_EXTERNAL_IP", ext}});
        bh::OptionalError err;
        auto l = listSync(wrapperFor(info, rec), root(info), err);
        if (works) {
            EXPECT_FALSE(err) << err->localizedDescription();
            EXPECT_TRUE(find(l, "hello.txt"));
        } else {
            EXPECT_TRUE(err) << "the PASV address 127.0.0.9 answers nothing";
        }
    }
}

TEST(FtpSlow, ProgressIsWholePercentsThenOneCompletion) {
    const PeerEnv env = PeerEnv::require(kSlow);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    auto meg = record(root(info) + "pub/onemeg.bin");
    w->startDownload(meg, work(uniqueId("slowmeg")));
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->downloads == 1; }, 60));
    // Taken only after the wait, because the wait's condition locks the same mutex. It is then
    // held while the progress list is read.
    std::lock_guard l(rec->m);
    ASSERT_FALSE(rec->downloadError);
    ASSERT_GT(rec->progress.size(), 5u);
    // Starting at -1 lets a first report of 0 percent pass the strictly-greater check.
    std::int64_t last = -1;
    for (const auto& [done, total] : rec->progress) {
        EXPECT_EQ(total, 1048576);
        // Multiplying before dividing keeps the whole percent: 524288 * 100 / 1048576 = 50,
        // whereas dividing first would give 0. Since each value must exceed the last, a percent is
        // reported at most once, and 100 is left to the completion report.
        const std::int64_t pct = done * 100 / total;
        EXPECT_GT(pct, last);
        EXPECT_LT(pct, 100);
        last = pct;
    }
}

TEST(FtpSlow, CancelLeavesThePartialFileAndTheHandleWorks) {
    const PeerEnv env = PeerEnv::require(kSlow);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    const std::string local = work(uniqueId("cancelled"));
    w->startDownload(record(root(info) + "pub/onemeg.bin"), local);
    // Two progress reports show that data is flowing, so the cancel hits a running transfer and
    // not one still connecting.
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->progress.size() >= 2; }, 20));
    // Fetched before the cancel, for two uses: its lock tells when the transfer has ended, and the
    // pointer is compared with the second wrapper's session at the end.
    const auto session = w->getCURLSession();
    const auto started = std::chrono::steady_clock::now();
    w->cancelDownload();
    // The transfer ends at its next progress call and holds the session no more.
    {
        // Blocks until the transfer gives up the session, which is what the time limit below
        // measures. The braces release the lock at once, so that the later download can take the
        // session.
        std::unique_lock lock(session->lock());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The condition is never true, so this waits out its full limit and gives a late completion
    // report the chance to show up.
    waitFor([] { return false; }, 0.5);
    EXPECT_EQ(rec->downloads, 0) << "a cancelled wrapper reports nothing";
    EXPECT_TRUE(fs::exists(local));
    // A size below the full 1048576 bytes shows that the transfer was cut off and did not simply
    // finish.
    EXPECT_LT(fs::file_size(local), 1048576u);

    // A new wrapper for the same connection downloads on the same pooled handle.
    auto rec2 = std::make_shared<Recorder>();
    auto w2 = wrapperFor(info, rec2);
    bh::OptionalError err;
    const std::string again = work(uniqueId("again"));
    w2->startDownloadSync(record(root(info) + "hello.txt"), again, err);
    ASSERT_FALSE(err) << err->localizedDescription();
    EXPECT_EQ(w2->getCURLSession(), session);
    EXPECT_EQ(readAll(again), "hello over ftp\n");
}

TEST(FtpSlow, ListingRunsWhileADownloadOfTheSameServerRuns) {
    const PeerEnv env = PeerEnv::require(kSlow);
    auto info = connection(env);
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    w->startDownload(record(root(info) + "pub/onemeg.bin"), work(uniqueId("overlap")));
    // The first progress report shows that the download has its session and is transferring before
    // the listing starts.
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return !rec->progress.empty(); }, 20));
    auto lister = wrapperFor(info, std::make_shared<Recorder>());
    bh::OptionalError err;
    auto l = listSync(lister, root(info), err);
    EXPECT_FALSE(err);
    EXPECT_TRUE(find(l, "hello.txt"));
    // Had the listing waited for the download's connection, the download would have finished first
    // and the count would be 1.
    EXPECT_EQ(rec->downloads, 0) << "the listing ended first";
    // Ends the slow transfer here, as the rest of the file is of no use to the test.
    w->cancelDownload();
}

}  // namespace
