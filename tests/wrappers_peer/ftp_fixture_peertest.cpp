// The FTP wrapper against the pyftpdlib fixture: transfers cut mid-way (download and upload),
// a transfer that never ends, DOS listings, a failing FEAT, odd PWD replies and LIST 550.
#include <filesystem>

#include "core/UploadTempName.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/log/Log.hpp"

#include "tests/wrappers_peer/FtpPeerSupport.hpp"

namespace {

using namespace ftppeer;
namespace fs = std::filesystem;

// Runs the FTP wrapper against a scripted server whose behaviour is picked by the login name or by
// the file asked for. A test requires the fixture's environment, builds a connection and a
// wrapper, and starts a transfer or listing. It then judges the outcome from the error, the
// records or bytes received and, often, the server's command log. That log outlives a single test,
// so tests that count commands mostly note its length first and look only at later lines.
// Asynchronous results arrive in a Recorder and are polled for under its mutex.
const char* const kFixture = "BH_PEER_PYFTPD_ENV";

// The user name is the only thing that differs between these connections: "dos", "hostile",
// "oddmlsd", "nofeat", "list550" and "oddpwd" each get their own kind of replies, "plain" the
// ordinary ones.
std::shared_ptr<bh::ServerInfo> as(const PeerEnv& env, const std::string& user) {
    return connection(env, {{"SMB_USER_NAME_KEY", user}});
}

std::string root(const std::shared_ptr<bh::ServerInfo>& info) { return bh::FtpWrapper::rootFolderWithServerInfo(*info)->path; }

// The REST offsets the fixture saw just before a RETR of the file, after the given line count.
std::vector<std::string> restsAfter(const PeerEnv& env, std::size_t from, const std::string& file) {
    // The previous line is kept even before the starting point, so that a REST just ahead of it
    // still pairs with its RETR. For example "REST 39760" followed by "RETR cut50000.bin" yields
    // "39760"; any other command between the two would hide the offset.
    std::ifstream in(env.get("COMMAND_LOG"));
    std::vector<std::string> rests;
    std::string previous;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        if (n >= from && line == "RETR " + file && previous.rfind("REST ", 0) == 0) rests.push_back(previous.substr(5));
        previous = line;
    }
    return rests;
}

// Used as a mark: a zero-based line index at or above this count belongs to commands logged
// afterwards.
std::size_t logLines(const PeerEnv& env) { return countLines(env.get("COMMAND_LOG"), ""); }

TEST(FtpFixture, CutDownloadsResumeTenKilobytesBack) {
    const PeerEnv env = PeerEnv::require(kFixture);
    struct Row {
        std::string file, rest;
    };
    // The resume steps back 10240 bytes from the cut: 50000 - 10240 = 39760. A cut at 5000 is
    // nearer to the start than that, so the offset is held at 0 instead of going negative.
    for (const Row& r : {Row{"cut50000.bin", "39760"}, Row{"cut5000.bin", "0"}}) {
        auto info = as(env, "plain");
        auto rec = std::make_shared<Recorder>();
        auto w = wrapperFor(info, rec);
        // A short pause keeps the retry from dominating the test's run time.
        w->setRetryPause(std::chrono::milliseconds(10));
        // Must be taken before the download starts, or its first commands would fall before the
        // mark.
        const std::size_t mark = logLines(env);
        const std::string local = work(uniqueId("cut"));
        w->startDownload(record(root(info) + r.file), local);
        // The predicate takes the lock for each poll and lets it go again, so the thread that
        // reports the result can get in between.
        ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->downloads == 1; }));
        std::lock_guard l(rec->m);
        // GoogleTest evaluates the streamed message only when the assertion fails, so the error is
        // dereferenced only when there is one.
        ASSERT_FALSE(rec->downloadError) << rec->downloadError->localizedDescription();
        EXPECT_EQ(readAll(local), readAll(env.get("ROOT") + "/" + r.file)) << r.file;
        // A resume from 0 is a plain RETR again (libcurl sends no "REST 0").
        const auto rests = restsAfter(env, mark, r.file);
        // The first entry is read only on failure, which is just when the list is not empty.
        if (r.rest == "0") EXPECT_TRUE(rests.empty()) << rests.front();
        else EXPECT_NE(std::find(rests.begin(), rests.end(), r.rest), rests.end()) << r.file;
        // One RETR for the cut attempt and one for the resume. This counts from the start of the
        // log and not from the mark, so another test that fetches these files would break it.
        EXPECT_EQ(countLines(env.get("COMMAND_LOG"), "RETR " + r.file), 2u) << r.file;
        // After resuming at 39760 only 160240 of the 200000 bytes are still to come; progress must
        // go on reporting the whole file as the total.
        for (const auto& [done, total] : rec->progress) EXPECT_EQ(total, 200000) << "the first total stays";
    }
}

TEST(FtpFixture, AlwaysCutGivesUpAfterOneHundredAttempts) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "plain");
    auto w = wrapperFor(info, std::make_shared<Recorder>());
    // The pause is paid between attempts, a hundred of them here, so it is cut to a millisecond.
    w->setRetryPause(std::chrono::milliseconds(1));
    const std::size_t mark = logLines(env);
    bh::OptionalError err;
    // The synchronous call hands its failure back through the last argument, so the recorder is
    // not consulted.
    w->startDownloadSync(record(root(info) + "alwayscut.bin"), work(uniqueId("always")), err);
    ASSERT_TRUE(err);
    // The same code that a stalled download ends with further down.
    EXPECT_EQ(err->code, 1010);
    EXPECT_FALSE(err->localizedDescription().empty());
    std::ifstream in(env.get("COMMAND_LOG"));
    std::size_t n = 0, retr = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (n >= mark && line == "RETR alwayscut.bin") ++retr;
    // An exact count: it fails both when the wrapper gives up early and when it goes on past the
    // limit.
    EXPECT_EQ(retr, 100u);
}

TEST(FtpFixture, CutUploadResumesWithoutCorruptingTheServerFile) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "plain");
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    w->setRetryPause(std::chrono::milliseconds(10));
    const std::string name = "cutup300000.bin";
    // The upload takes its name from the local file, so the unique part goes into the folder and
    // the name stays as the server expects it.
    const std::string src = work(uniqueId("d")) + "/" + name;
    fs::create_directories(fs::path(src).parent_path());
    // Random content makes a repeated, missing or shifted block at the resume point show up in the
    // byte comparison.
    writeAll(src, randomBytes(1000000));
    const std::size_t mark = logLines(env);
    w->startUploadLocalFile(src, record(root(info) + "dir/", true));
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->uploads == 1; }));
    ASSERT_FALSE(rec->uploadError) << rec->uploadError->localizedDescription();
    EXPECT_EQ(readAll(env.get("ROOT") + "/dir/" + name), readAll(src)) << "byte-identical after the resume";
    // The second attempt asked the size of the upload's temporary file and appended from there;
    // then the file took the target's name.
    std::ifstream in(env.get("COMMAND_LOG"));
    std::size_t n = 0;
    bool size = false, appe = false, rnto = false;
    // Accepts a line such as "SIZE .x" only when the argument starts with a dot, is recognised as
    // a temporary upload name and contains the target's name. The offset of verb length plus one
    // skips the verb and its space.
    const auto temporary = [&](const std::string& line, const std::string& verb) {
        return line.starts_with(verb + " .") && bh::UploadTempName::isTemporary(line.substr(verb.size() + 1)) &&
               line.find(name) != std::string::npos;
    };
    for (std::string line; std::getline(in, line); ++n) {
        if (n < mark) continue;
        // Each flag stays set once seen. The loop proves that the three commands occurred after
        // the mark, not the order they came in.
        size = size || temporary(line, "SIZE");
        appe = appe || temporary(line, "APPE");
        rnto = rnto || line == "RNTO " + name;
    }
    EXPECT_TRUE(size);
    EXPECT_TRUE(appe);
    EXPECT_TRUE(rnto);
}

TEST(FtpFixture, StalledDownloadOfUnknownSizeCanBeCancelled) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "plain");
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    w->startDownload(record(root(info) + "stall.bin"), work(uniqueId("stall")));
    // A predicate that is never true makes this a plain wait of 1.5 seconds, long enough for the
    // transfer to be under way and stuck when it is cancelled.
    waitFor([] { return false; }, 1.5);
    // Fetched before the cancel, because its lock is what shows below that the transfer has let
    // go.
    const auto session = w->getCURLSession();
    const auto t0 = std::chrono::steady_clock::now();
    w->cancelDownload();
    { std::unique_lock l(session->lock()); }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "no hang";
    // A cancelled download reports nothing, neither success nor error.
    EXPECT_EQ(rec->downloads, 0);
    EXPECT_GT(countLines(env.get("COMMAND_LOG"), "SIZE stall.bin"), 0u) << "the size stayed unknown";
}

TEST(FtpFixture, AStalledDownloadEndsWithinAMinuteAndTheServerAnswersAgain) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "plain");
    auto rec = std::make_shared<Recorder>();
    auto w = wrapperFor(info, rec);
    const auto t0 = std::chrono::steady_clock::now();
    w->startDownload(record(root(info) + "stall.bin"), work(uniqueId("stall-bound")));
    // The 100 second limit lies above the 95 seconds allowed below, so a download that ends
    // slightly late fails on the measured time and not as a hang.
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(rec->m); return rec->downloads > 0; }, 100)) << "hangs";
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound tells the stall time-out apart from a transfer that failed at once for
    // another reason.
    EXPECT_GE(took, std::chrono::seconds(55));
    EXPECT_LT(took, std::chrono::seconds(60 + 30 + 5));  // the bound plus the connect time-out
    {
        std::lock_guard l(rec->m);
        ASSERT_TRUE(rec->downloadError);
        EXPECT_EQ(rec->downloadError->code, 1010);
    }
    bh::OptionalError err;
    // A new wrapper on the same server info shows that the stalled transfer does not block later
    // operations.
    listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    EXPECT_FALSE(err) << err->localizedDescription();
}

TEST(FtpFixture, NoPasswordInLogsOrErrors) {
    const PeerEnv env = PeerEnv::require(kFixture);
    // The capture has to be in place before the first connection, since the login is where a
    // password could be logged.
    platform::log::Capture logs;
    // The wrong password contains the right one, so one search for the right one finds a leak of
    // either.
    const std::string wrongPassword = "wrong-" + env.get("PASSWORD");
    auto bad = connection(env, {{"SMB_USER_NAME_KEY", "plain"}, {"SMB_PASSWORD_KEY_2", wrongPassword}});
    bh::OptionalError err;
    listSync(wrapperFor(bad, std::make_shared<Recorder>()), root(bad), err);
    // Without a failed login there would be no error text to search.
    ASSERT_TRUE(err);
    auto good = as(env, "plain");
    auto w = wrapperFor(good, std::make_shared<Recorder>());
    bh::OptionalError cmdErr;
    // An unknown command draws a refusal from the server, giving a second error text that is made
    // after a good login.
    w->runCommands({"SITE NO-SUCH-COMMAND"}, root(good), cmdErr);
    for (const auto& e : {err, cmdErr}) {
        // The command may have left no error; then there is no text to check.
        if (!e) continue;
        EXPECT_EQ(e->localizedDescription().find(env.get("PASSWORD")), std::string::npos);
        EXPECT_EQ(e->localizedDescription().find("PASS "), std::string::npos);
    }
    EXPECT_FALSE(logs.contains(env.get("PASSWORD")));
    EXPECT_FALSE(logs.contains("PASS "));
}

TEST(FtpFixture, DosListingAndPathSafety) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "dos");
    bh::OptionalError err;
    auto l = listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    ASSERT_FALSE(err) << err->localizedDescription();
    // The size is asserted first, so an entry that should have been dropped fails here with all
    // names printed.
    ASSERT_EQ(l.size(), 2u) << names(l) << " (\"..\" is dropped)";
    ASSERT_TRUE(find(l, "Reports"));
    EXPECT_TRUE(find(l, "Reports")->isDir);
    ASSERT_TRUE(find(l, "notes.txt"));
    EXPECT_EQ(find(l, "notes.txt")->fileSizeInBytes, 1234);
    EXPECT_TRUE(find(l, "notes.txt")->timestamp);
}

TEST(FtpFixture, NamesThatLeaveTheFolderAreDropped) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "hostile");
    bh::OptionalError err;
    auto l = listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    ASSERT_FALSE(err) << err->localizedDescription();
    ASSERT_EQ(l.size(), 1u) << names(l);
    EXPECT_EQ(l[0]->name, "ok.txt");
    const std::string cacheRoot = bh::WrapperPorxy::cacheRootFolderWithServerInfo(info);
    // Searching backwards from position 0 is a prefix test: the local path must start with this
    // server's cache folder.
    EXPECT_EQ(l[0]->localPath.rfind(cacheRoot, 0), 0u) << l[0]->localPath;
}

TEST(FtpFixture, OddMlsdLines) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "oddmlsd");
    bh::OptionalError err;
    auto l = listSync(wrapperFor(info, std::make_shared<Recorder>()), root(info), err);
    ASSERT_FALSE(err) << err->localizedDescription();
    // The listing must have gone through MLSD, or the odd lines checked below would not have been
    // parsed as facts.
    EXPECT_EQ(info->supportMLSD(), true);
    // cdir, pdir and the climbing name go; the nameless line stays as a record without a path.
    ASSERT_EQ(l.size(), 5u) << names(l);
    ASSERT_TRUE(find(l, "docs"));
    EXPECT_TRUE(find(l, "docs")->isDir);
    EXPECT_TRUE(find(l, "docs")->timestamp);
    ASSERT_TRUE(find(l, "frac.txt"));
    // A time that cannot be read costs only the timestamp; the record and its size of 12 are kept.
    EXPECT_FALSE(find(l, "frac.txt")->timestamp) << "fractional seconds give no time";
    EXPECT_EQ(find(l, "frac.txt")->fileSizeInBytes, 12);
    EXPECT_TRUE(find(l, "colon.txt")) << "a name is cut at \";\"";
    const auto nameless = find(l, "");
    ASSERT_TRUE(nameless);
    // With no name there is nothing to append to the folder, so the path stays empty while the
    // other facts are still filled in.
    EXPECT_TRUE(nameless->path.empty());
    EXPECT_EQ(nameless->unixModeString, "0600");
    EXPECT_EQ(nameless->identifier, "U1");
    ASSERT_TRUE(find(l, "spaced name.txt"));
    EXPECT_EQ(find(l, "spaced name.txt")->identifier, "abc");
    EXPECT_TRUE(find(l, "spaced name.txt")->timestamp);
}

TEST(FtpFixture, FailingFeatIsAskedAgainAndList550Fails) {
    const PeerEnv env = PeerEnv::require(kFixture);
    auto info = as(env, "nofeat");
    auto w = wrapperFor(info, std::make_shared<Recorder>());
    // This user's commands have a log of their own, so FEATs from other logins do not disturb the
    // count.
    const std::string userLog = env.get("LOG_DIR") + "/commands.nofeat.log";
    const std::size_t before = countLines(userLog, "FEAT");
    bh::OptionalError err;
    auto l = listSync(w, root(info), err);
    ASSERT_FALSE(err);
    EXPECT_TRUE(find(l, "dir"));
    EXPECT_FALSE(info->supportMLSD());
    // Same wrapper and same server info: a failed FEAT is not remembered as an answer, so the
    // second listing asks again. A successful one is asked only once, as the ProFTPD test shows.
    listSync(w, root(info), err);
    EXPECT_EQ(countLines(userLog, "FEAT") - before, 2u);

    auto empty = as(env, "list550");
    // The error variable is reused, so it is cleared to keep an earlier result from passing for
    // this one.
    err.reset();
    // Called directly and not through the listing helper, because the missing return value is
    // checked as well as the error.
    auto none = wrapperFor(empty, std::make_shared<Recorder>())->contentsOfDirectoryAtPathSync(record(root(empty), true), err);
    // libcurl reports a LIST answered 550 as 19 (not 78), so it is a failure the user sees.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 19);
    EXPECT_NE(err->localizedDescription().find("550"), std::string::npos) << err->localizedDescription();
    EXPECT_FALSE(none);

    auto odd = as(env, "oddpwd");
    err.reset();
    auto w3 = wrapperFor(odd, std::make_shared<Recorder>());
    listSync(w3, root(odd), err);
    EXPECT_FALSE(err);
    // A PWD reply that gives no usable folder falls back to the server's root.
    EXPECT_EQ(odd->rootFolderPath(), "/");
}

}  // namespace
