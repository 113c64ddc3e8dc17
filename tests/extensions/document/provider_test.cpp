// The file provider: what is sent where, and that a failed, stalled or impossible send never
// loses the user's content (every surviving copy is checked by its sha256).
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/PathSafety.hpp"
#include "core/WrapperPorxy.hpp"
#include "extensions/provider/FileProvider.hpp"
#include "tests/extensions/document/ExtFixture.hpp"

namespace bhtest {
namespace {

// Drives a file provider against a local test server and judges each send by the outcome string it
// reports, the bytes that reached the server, and the copies left in the storage folder, in
// "~Backup" and in the journal there. A test writes meta.plist, which decides the destination,
// stores a file, and then announces it through one of the helpers below. Outcomes arrive through
// an observer that may run on a platform thread, so a mutex shared with lastOutcome guards them.
// Environment variables set for a scope make uploads fail, slow down or stall. A separate test at
// the end feeds damaged meta.plist and journal files to their readers.
class ProviderTest : public ExtFixture {
protected:
    void SetUp() override {
        ExtFixture::SetUp();
        provider = bh::FileProvider::makeDefault();
        // Two sends can report from different threads at once, so the append needs the lock. The
        // observer holds a plain pointer to the fixture, which therefore has to outlive every send
        // a test starts.
        provider->setOutcomeObserver([this](const std::string& t) {
            std::lock_guard lock(mutex);
            outcomes.push_back(t);
        });
    }
    // Tests read lastOutcome on the very next line, so this relies on offMain returning only after
    // itemChanged has returned.
    void changed(const std::string& path) {
        offMain([&] { provider->itemChanged(ext::FileURL::fileURLWithPath(path)); });
    }
    // Starts itemChanged of PATH on a platform thread and returns at once; the flag is set when it returned.
    std::shared_ptr<std::atomic<bool>> changeStarted(const std::string& path) {
        // The block runs after this method has returned, so it holds its own references to the
        // flag and the provider and its own copy of the path.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto p = provider;
        platform::dispatch::Queue::global().async([p, path, done] {
            p->itemChanged(ext::FileURL::fileURLWithPath(path));
            done->store(true);
        });
        return done;
    }
    // No completion handler is passed; tests learn the result from the observer, as they do for a
    // change.
    void started(const std::string& path) {
        offMain([&] { provider->startProvidingItem(ext::FileURL::fileURLWithPath(path), nullptr); });
    }
    // Before the first report this gives an empty string, so a test that got no outcome fails its
    // comparison instead of calling back() on an empty vector.
    std::string lastOutcome() {
        std::lock_guard lock(mutex);
        return outcomes.empty() ? std::string() : outcomes.back();
    }

    std::shared_ptr<bh::FileProvider> provider;
    std::mutex mutex;
    std::vector<std::string> outcomes;
    // This is 307200 bytes, more than any failure limit set below (1000, 70000 and 200000), so
    // each of those limits breaks the send of it part way.
    const std::string v1 = randomBytes(300 * 1024, 1);
    // At 204807 bytes this differs from v1 in length as well as content, so a mix of the two
    // versions cannot pass for either one.
    const std::string v2 = randomBytes(200 * 1024 + 7, 2);
};

TEST_F(ProviderTest, InitMakesThePrivateStorageFolder) {
    struct stat st {};
    ASSERT_EQ(::stat(storage.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProviderTest, ChangedFileGoesBackToItsFolderAndLeavesNoCopy) {
    metaToServer(1);
    const std::string u = stored("report.bin", v1);
    changed(u);
    EXPECT_EQ(lastOutcome(), "uploaded report.bin");
    EXPECT_EQ(sha256Of(onServer("report.bin")), sha256(v1));
    EXPECT_FALSE(std::filesystem::exists(u));
    EXPECT_TRUE(visibleNames(backup).empty());
    EXPECT_TRUE(pendingNames().empty());
    // The shared database must be closed again after a send. Tests that need it open it
    // themselves.
    EXPECT_FALSE(bh::DBManager::sharedDBManager().isOpened());
}

TEST_F(ProviderTest, NothingIsSentWithoutARealFileOfTheStorageFolder) {
    metaToServer(1);
    std::filesystem::create_directories(storage + "/folder.bin");
    writeFile(storage + "/.hidden.bin", v1);
    writeFile(storage + "/.x.bin.placeholder", v1);
    writeFile(layout.dir.sub("elsewhere.bin"), v1);
    // The link's target is a regular file with real content, so a check that followed links would
    // accept it.
    std::filesystem::create_symlink(layout.dir.sub("elsewhere.bin"), storage + "/link.bin");
    // One path for each way to be refused: a folder, a hidden name, a placeholder, the meta.plist
    // itself, a missing file, a link, and a real file outside the storage folder.
    const std::vector<std::string> cases = {storage + "/folder.bin", storage + "/.hidden.bin",
                                            storage + "/.x.bin.placeholder", storage + "/meta.plist",
                                            storage + "/missing.bin", storage + "/link.bin",
                                            layout.dir.sub("elsewhere.bin")};
    for (const auto& path : cases) {
        changed(path);
        // rfind with position 0 can match only at the start, so this is a prefix test; whatever
        // follows the prefix is left open.
        EXPECT_EQ(lastOutcome().rfind("kept: not a file", 0), 0u) << path << ": " << lastOutcome();
    }
    EXPECT_TRUE(visibleNames(served + "/pub/docs").empty());
    EXPECT_TRUE(visibleNames(backup).empty());
    EXPECT_TRUE(pendingNames().empty());
    // The refused meta.plist must still be there, since later sends read their destination from
    // it.
    EXPECT_TRUE(std::filesystem::exists(storage + "/meta.plist"));
}

TEST_F(ProviderTest, FailedUploadKeepsACompleteCheckedCopyListedAsPending) {
    metaToServer(1);
    EnvGuard fail("BH_TEST_UPLOAD_FAIL_AFTER", "70000");
    const std::string u = stored("report.bin", v1);
    changed(u);
    EXPECT_EQ(lastOutcome(), "failed: staging copy at " + backup + "/report.bin");
    EXPECT_EQ(std::filesystem::file_size(onServer("report.bin")), 70000u);  // what a failed send leaves
    // The storage file may go only because the copy in "~Backup" is complete, which the hash on
    // the next line proves. The truncated file on the server does not count as a surviving copy.
    EXPECT_FALSE(std::filesystem::exists(u));
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    // A new journal object on the same folder is asked, so the entry has to be found without help
    // from the provider's own objects.
    const auto entries = bh::UnsentJournal(backup).entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "report.bin");
    EXPECT_EQ(entries[0].fileName, "report.bin");
    EXPECT_EQ(entries[0].serverID, "nas");
    EXPECT_EQ(entries[0].parentFolderPath, "smb://127.0.0.1/pub/docs/");
    EXPECT_EQ(entries[0].size, static_cast<std::int64_t>(v1.size()));
    EXPECT_GT(entries[0].time, 0);
    // No temporary file is left beside the copy.
    std::vector<std::string> all;
    for (auto& e : std::filesystem::directory_iterator(backup)) all.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order, so they are sorted before the exact
    // comparison. Unlike visibleNames, this listing includes the journal's dot files.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{".unsent.lock", ".unsent.plist", "report.bin"}));
}

TEST_F(ProviderTest, WithoutAStagingCopyAFailedUploadKeepsTheStorageFile) {
    metaToServer(1);
    std::filesystem::remove_all(backup);
    // A plain file under the folder's name makes it impossible to put a staging copy there.
    writeFile(backup, "a file where ~Backup should be");
    EnvGuard fail("BH_TEST_UPLOAD_FAIL_AFTER", "1000");
    const std::string u = stored("report.bin", v1);
    changed(u);
    // With no staging copy, the storage file is the only complete content left, so the outcome
    // names that path and the file must stay.
    EXPECT_EQ(lastOutcome(), "failed: kept " + u);
    EXPECT_EQ(sha256Of(u), sha256(v1));
}

TEST_F(ProviderTest, ACopyOverwrittenDuringTheSendNoLongerCountsAsChecked) {
    metaToServer(1);
    // The send fails only after 200000 of 307200 bytes, and the delay for each chunk stretches it,
    // which leaves time to overwrite the staging copy before the failure is handled.
    EnvGuard fail("BH_TEST_UPLOAD_FAIL_AFTER", "200000");
    EnvGuard slow("BH_TEST_CHUNK_DELAY_MS", "40");
    const std::string u = stored("report.bin", v1);
    // The send has to run in the background here, because the test interferes while it is under
    // way.
    const auto done = changeStarted(u);
    // Another program writes that name in "~Backup" while the upload runs.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return !pendingNames().empty(); }, std::chrono::seconds(20)));
    // The pending entry shows that the staging copy is in place, so this write replaces a finished
    // copy and not one still being made.
    writeFile(backup + "/report.bin", "bytes of a download");
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return done->load(); }, std::chrono::seconds(30)));
    // A plain failed upload ends with the storage file removed in favour of the copy. Here the
    // copy no longer holds v1, so the storage file has to be kept instead.
    EXPECT_EQ(lastOutcome(), "failed: kept " + u);
    EXPECT_EQ(sha256Of(u), sha256(v1));
}

TEST_F(ProviderTest, AHostSavingAgainDuringTheSendKeepsTheNewerContentForItsOwnSend) {
    metaToServer(1);
    EnvGuard slow("BH_TEST_CHUNK_DELAY_MS", "40");
    // Writing in place changes the same file, while a rename puts a different file under the same
    // path. The provider has to notice both.
    for (const bool byRename : {false, true}) {
        SCOPED_TRACE(byRename ? "saved by a rename" : "saved in place");
        outcomes.clear();
        // The first pass leaves its file on the server. Without this removal the wait below would
        // succeed at once, before the second pass had begun to send.
        std::filesystem::remove(onServer("report.bin"));
        const std::string u = stored("report.bin", v1);
        const auto done = changeStarted(u);
        // The file's appearance on the server shows that the send has started. Saving earlier
        // could make v2 the version that is sent, and there would be no change during the send to
        // detect.
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return std::filesystem::exists(onServer("report.bin")); },
                                                 std::chrono::seconds(20)));
        if (byRename) {
            writeFile(u + ".new", v2);
            std::filesystem::rename(u + ".new", u);
        } else {
            writeFile(u, v2);
        }
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return done->load(); }, std::chrono::seconds(30)));
        // What went is the whole first version; the second stays for its own send.
        EXPECT_EQ(lastOutcome(), "uploaded report.bin; kept " + u + ": changed during the send");
        EXPECT_EQ(sha256Of(onServer("report.bin")), sha256(v1));
        EXPECT_EQ(sha256Of(u), sha256(v2));
        EXPECT_TRUE(pendingNames().empty());
        // Nothing touches the file during this second send, so it ends like any plain success: v2
        // is on the server and the storage file is gone.
        changed(u);
        EXPECT_EQ(lastOutcome(), "uploaded report.bin");
        EXPECT_EQ(sha256Of(onServer("report.bin")), sha256(v2));
        EXPECT_FALSE(std::filesystem::exists(u));
        EXPECT_TRUE(visibleNames(backup).empty());
    }
}

TEST_F(ProviderTest, OlderCopiesSurviveAndASuccessRemovesOnlyItsOwn) {
    metaToServer(1);
    {
        EnvGuard fail("BH_TEST_UPLOAD_FAIL_AFTER", "1000");
        changed(stored("report.bin", v1));
        // The name report.bin is already taken by the first unsent copy, so this one is kept as
        // report-1.bin.
        changed(stored("report.bin", v2));  // the second failed send of the same name
    }
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    EXPECT_EQ(sha256Of(backup + "/report-1.bin"), sha256(v2));
    EXPECT_EQ(pendingNames(), (std::vector<std::string>{"report.bin", "report-1.bin"}));

    const std::string v3 = randomBytes(5000, 3);
    // The same name is sent a third time, now without a failure. Clearing up by name alone would
    // delete the v1 copy, which was never delivered.
    changed(stored("report.bin", v3));
    EXPECT_EQ(lastOutcome(), "uploaded report.bin");
    EXPECT_EQ(sha256Of(onServer("report.bin")), sha256(v3));
    // The two lists differ in order: sorted names put report-1.bin first because '-' comes before
    // '.', while the journal lists entries in the order they failed.
    EXPECT_EQ(visibleNames(backup), (std::vector<std::string>{"report-1.bin", "report.bin"}));
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    EXPECT_EQ(sha256Of(backup + "/report-1.bin"), sha256(v2));
    EXPECT_EQ(pendingNames(), (std::vector<std::string>{"report.bin", "report-1.bin"}));
}

TEST_F(ProviderTest, DownloadsNeverLandOnAnUnsentCopy) {
    metaToServer(1);
    {
        EnvGuard fail("BH_TEST_UPLOAD_FAIL_AFTER", "1000");
        changed(stored("report.bin", v1));
        changed(stored("report.bin", v2));
    }
    // The server now holds a truncated file; the picker downloads it into "~Backup".
    ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
    auto info = bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID("nas");
    ASSERT_TRUE(info);
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    proxy->setSaveToFolder(backup);
    auto record = makeRecord("smb://127.0.0.1/pub/docs/report.bin", "report.bin");
    // The size matches the 1000 bytes that the last failed upload left on the server.
    record->fileSizeInBytes = 1000;
    std::optional<std::string> path;
    std::atomic<bool> done{false};
    // The callback writes to locals by reference, so the test waits for it in this frame. It sets
    // path before the atomic flag, which makes path readable once the flag is seen as true.
    proxy->downloadWithMetadata(
        record, [&](const std::optional<std::string>& p, const bh::OptionalError&) { path = p; done = true; }, nullptr);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return done.load(); }, std::chrono::seconds(20)));
    // Unsent copies hold report.bin and report-1.bin, so the download moves on to the next number.
    EXPECT_EQ(path.value_or(""), backup + "/report-2.bin");
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    EXPECT_EQ(sha256Of(backup + "/report-1.bin"), sha256(v2));
    // A name without an unsent copy is downloaded under its own name.
    EXPECT_EQ(bh::UnsentJournal::downloadTarget(backup, "other.bin").value_or(""), backup + "/other.bin");
    // A name that would lead out of the folder yields no target at all, not a cleaned-up one.
    EXPECT_FALSE(bh::UnsentJournal::downloadTarget(backup, "../x"));
}

TEST_F(ProviderTest, StalledSendIsBoundedAndKeepsBothCopies) {
    metaToServer(1);
    EnvGuard stall("BH_TEST_UPLOAD_STALL", "1");
    // The bound accepts fractions of a second; 0.6 keeps the test short.
    EnvGuard bound("BRAMBLEHOUSE_SEND_STALL_SECONDS", "0.6");
    const std::string u = stored("report.bin", v1);
    const auto start = std::chrono::steady_clock::now();
    changed(u);
    // Ten seconds leaves slow machines ample room over the 0.6 second bound, yet is far below the
    // default of 120, so a setting that was ignored would show here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(lastOutcome().rfind("failed: no progress; kept " + u, 0), 0u) << lastOutcome();
    // Unlike a send that fails outright, a stalled one leaves the storage file in place beside the
    // checked staging copy.
    EXPECT_EQ(sha256Of(u), sha256(v1));
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    EXPECT_EQ(pendingNames(), std::vector<std::string>{"report.bin"});
}

TEST_F(ProviderTest, StallBoundSetting) {
    // This expects the variable to be unset in the test's environment.
    EXPECT_EQ(bh::FileProvider::stallBound(), std::chrono::seconds(120));
    {
        EnvGuard bound("BRAMBLEHOUSE_SEND_STALL_SECONDS", "2.5");
        EXPECT_EQ(bh::FileProvider::stallBound(), std::chrono::milliseconds(2500));
    }
    // Empty, zero, negative and non-numeric values fall back to the default, and so does 1e9,
    // which is a number but too large to accept.
    for (const char* bad : {"", "0", "-3", "x", "1e9"}) {
        EnvGuard bound("BRAMBLEHOUSE_SEND_STALL_SECONDS", bad);
        EXPECT_EQ(bh::FileProvider::stallBound(), std::chrono::seconds(120)) << bad;
    }
}

TEST_F(ProviderTest, ConnectionDeletedFromTheStoreSendsNothingAndKeepsBoth) {
    metaToServer(1);
    ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
    // The connection is deleted while meta.plist still names "nas", so the provider finds the
    // mismatch only when it looks up the server.
    auto info = bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID("nas");
    ASSERT_TRUE(bh::ServerInfoService::sharedServerInfoService().deleteServerInfo(info));
    // The database is closed again so that the provider starts from the same state as in the other
    // tests.
    bh::DBManager::sharedDBManager().closeDB();
    const std::string u = stored("report.bin", v1);
    changed(u);
    // The staging copy is made and listed even though no send is tried, so the content can still
    // be sent later from the pending list.
    EXPECT_EQ(lastOutcome(), "kept: connection gone; staging copy at " + backup + "/report.bin");
    EXPECT_FALSE(std::filesystem::exists(onServer("report.bin")));
    EXPECT_EQ(sha256Of(u), sha256(v1));
    EXPECT_EQ(sha256Of(backup + "/report.bin"), sha256(v1));
    EXPECT_EQ(pendingNames(), std::vector<std::string>{"report.bin"});
}

TEST_F(ProviderTest, MetaPlistIsReadStrictly) {
    const std::string u = stored("report.bin", v1);
    changed(u);
    EXPECT_EQ(lastOutcome(), "kept: no meta.plist");
    // The first text is no property list and the second has an array as its root. Each of the
    // others is well formed with a single wrong value: an integer as the path, a string as the
    // mode, the mode 7, and a boolean as the server ID.
    const std::vector<std::string> bad = {
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ParentFolderName</key><string>docs</string>"
        "<key>ParentFolderPath</key><integer>3</integer><key>DocumentPickerMode</key><integer>1</integer>"
        "<key>ServerID</key><string>nas</string></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ParentFolderName</key><string>docs</string>"
        "<key>ParentFolderPath</key><string>smb://127.0.0.1/pub/docs/</string><key>DocumentPickerMode</key>"
        "<string>1</string><key>ServerID</key><string>nas</string></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ParentFolderName</key><string>docs</string>"
        "<key>ParentFolderPath</key><string>smb://127.0.0.1/pub/docs/</string><key>DocumentPickerMode</key>"
        "<integer>7</integer><key>ServerID</key><string>nas</string></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ParentFolderName</key><string>docs</string>"
        "<key>ParentFolderPath</key><string>smb://127.0.0.1/pub/docs/</string><key>DocumentPickerMode</key>"
        "<integer>1</integer><key>ServerID</key><true/></dict></plist>",
    };
    for (const auto& text : bad) {
        writeFile(storage + "/meta.plist", text);
        changed(u);
        EXPECT_EQ(lastOutcome(), "kept: meta.plist unreadable") << text;
    }
    EXPECT_EQ(sha256Of(u), sha256(v1));
    EXPECT_FALSE(std::filesystem::exists(onServer("report.bin")));
    // When the destination cannot be read, the provider stops before staging, so "~Backup" stays
    // empty and the storage file is the one copy.
    EXPECT_TRUE(visibleNames(backup).empty());

    // What the picker writes reads back the same, with no temporary file left over.
    bh::DocumentMeta m;
    m.parentFolderName = "sub";
    m.parentFolderPath = "/sub/";
    m.parentFolderID = "id-7";
    m.serverID = "s";
    // This is the highest mode the reader lets through, as the mutation test at the end also
    // checks.
    m.documentPickerMode = 3;
    ASSERT_TRUE(bh::DocumentMeta::write(storage, m));
    auto back = bh::DocumentMeta::read(storage);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->parentFolderID.value_or(""), "id-7");
    EXPECT_EQ(back->serverID.value_or(""), "s");
    EXPECT_EQ(back->documentPickerMode, 3u);
    EXPECT_EQ(visibleNames(storage), (std::vector<std::string>{"meta.plist", "report.bin"}));
}

TEST_F(ProviderTest, LocalMoveReplacesAFileNeverAFolderAndStaysInsideDocuments) {
    // A folder takes the name of a file to be moved, so a move there would have to replace a
    // folder.
    std::filesystem::create_directories(documents + "/in/taken.bin");
    writeFile(documents + "/in/old.bin", "old");
    std::filesystem::create_directories(layout.dir.sub("outside"));
    // The link's own path lies inside Documents but it leads outside, so comparing path prefixes
    // alone would accept it.
    std::filesystem::create_symlink(layout.dir.sub("outside"), documents + "/escape");
    // The first two cases move, one to a new name and one over an existing file. The third meets
    // the folder, and the rest name a destination that is outside Documents, reached through ".."
    // or a link, or missing.
    struct Case {
        std::string folder, name, outcome;
    } cases[] = {
        {documents + "/in", "new.bin", "moved to " + documents + "/in/new.bin"},
        {documents + "/in", "old.bin", "moved to " + documents + "/in/old.bin"},
        {documents + "/in", "taken.bin", "kept: cannot move to " + documents + "/in/taken.bin"},
        {layout.dir.sub("outside"), "a.bin", "kept: not a folder of Documents"},
        {documents + "/../", "a.bin", "kept: not a folder of Documents"},
        {documents + "/escape", "a.bin", "kept: not a folder of Documents"},
        {documents + "/nowhere", "a.bin", "kept: not a folder of Documents"},
    };
    for (const Case& c : cases) {
        // Without a server ID the file is moved locally into the given folder instead of being
        // uploaded.
        writeMeta(std::nullopt, c.folder, 2, "in");
        const std::string u = stored(c.name, v2);
        changed(u);
        EXPECT_EQ(lastOutcome().rfind(c.outcome, 0), 0u) << c.folder << " " << c.name << ": " << lastOutcome();
        if (c.outcome.rfind("moved", 0) == 0) {
            EXPECT_FALSE(std::filesystem::exists(u));
            // For old.bin this also proves the replacement, since that file held other content
            // before.
            EXPECT_EQ(sha256Of(c.folder + "/" + c.name), sha256(v2));
        } else {
            EXPECT_EQ(sha256Of(u), sha256(v2)) << c.folder;
            // A refused file stays in storage, so it is removed here to give the next case a clean
            // start.
            std::filesystem::remove(u);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(documents + "/in/taken.bin"));
    EXPECT_TRUE(visibleNames(layout.dir.sub("outside")).empty());
}

TEST_F(ProviderTest, StartSendsOnlyAnExportAndNothingForAFileAlreadySent) {
    const std::string u = stored("report.bin", v1);
    metaToServer(1);
    started(u);
    // With mode 1 a start reports nothing at all, not even a "kept" outcome. The same call sends
    // once the mode is 2.
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(std::filesystem::exists(u));
    metaToServer(2);
    started(u);
    EXPECT_EQ(lastOutcome(), "uploaded report.bin");
    EXPECT_EQ(sha256Of(onServer("report.bin")), sha256(v1));
    // Started again after the send: the file is gone and no "~Backup" item is touched.
    writeFile(backup + "/report.bin", "an earlier download");
    started(u);
    EXPECT_EQ(lastOutcome().rfind("kept: not a file", 0), 0u);
    EXPECT_EQ(readFile(backup + "/report.bin"), "an earlier download");
}

TEST_F(ProviderTest, StopRemovesTheFileAndLeavesAPlaceholder) {
    const std::string u = stored("report.bin", v1);
    // No meta.plist is written in this test: stopping removes the local file without needing a
    // destination.
    offMain([&] { provider->stopProvidingItem(ext::FileURL::fileURLWithPath(u)); });
    EXPECT_FALSE(std::filesystem::exists(u));
    EXPECT_TRUE(std::filesystem::exists(storage + "/.report.bin.placeholder"));
    std::atomic<bool> completed{false};
    offMain([&] {
        // Only the last part of the path counts. The folder /elsewhere is ignored and the
        // placeholder lands in the storage folder.
        provider->providePlaceholder(ext::FileURL::fileURLWithPath("/elsewhere/other.bin"),
                                     [&](const std::optional<ext::Error>& e) { completed = !e; });
    });
    // The flag becomes true only if the handler ran without an error, and it has to have run by
    // the time providePlaceholder returns.
    EXPECT_TRUE(completed);
    EXPECT_TRUE(std::filesystem::exists(storage + "/.other.bin.placeholder"));
}

TEST_F(ProviderTest, TwoConcurrentChangesAreBothSentEachWithItsOwnResult) {
    metaToServer(1);
    // The delay stretches both sends so that they overlap.
    EnvGuard slow("BH_TEST_CHUNK_DELAY_MS", "20");
    const std::string a = stored("a.bin", v1);
    const std::string b = stored("b.bin", v2);
    const auto doneA = changeStarted(a);
    const auto doneB = changeStarted(b);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return doneA->load() && doneB->load(); }, std::chrono::seconds(60)));
    // Either send may finish first, so the outcomes are sorted before they are compared.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"uploaded a.bin", "uploaded b.bin"}));
    EXPECT_EQ(sha256Of(onServer("a.bin")), sha256(v1));
    EXPECT_EQ(sha256Of(onServer("b.bin")), sha256(v2));
    EXPECT_TRUE(visibleNames(backup).empty());
}

}  // namespace
}  // namespace bhtest

namespace bhtest {
namespace {

// Seeded mutations of a valid meta.plist and journal: a read gives none or values within their rules.
TEST(SharedFilesTest, MutatedMetaAndJournalReadSafely) {
    TempDir dir;
    bh::DocumentMeta m;
    m.parentFolderName = "docs";
    m.parentFolderPath = "smb://127.0.0.1/pub/docs/";
    m.serverID = "nas";
    m.documentPickerMode = 2;
    ASSERT_TRUE(bh::DocumentMeta::write(dir.path(), m));
    const std::string meta = readFile(dir.sub("meta.plist"));
    bh::UnsentJournal journal(dir.path());
    writeFile(dir.sub("src"), "content");
    bh::UnsentJournal::Entry e;
    e.fileName = "report.bin";
    std::error_code ec;
    // Staging writes a real journal into the folder, and the text read back on the next line is
    // the valid base for the mutations.
    ASSERT_TRUE(journal.stage(dir.sub("src"), e, ec));
    const std::string list = readFile(dir.sub(".unsent.plist"));
    // The fixed seed gives the same mutations on every run, so a failure can be repeated.
    std::mt19937 rng(21);
    for (int i = 0; i < 1500; ++i) {
        // Each round starts again from the valid texts, so damage does not pile up and most of the
        // structure survives to reach the deeper checks.
        std::string a = meta, b = list;
        for (std::string* s : {&a, &b}) {
            // One to four bytes are overwritten and the length stays the same. The test for an
            // empty string keeps the modulo from dividing by zero.
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < edits && !s->empty(); ++k) (*s)[rng() % s->size()] = static_cast<char>(rng());
        }
        writeFile(dir.sub("meta.plist"), a);
        writeFile(dir.sub(".unsent.plist"), b);
        // No result is an accepted answer for damaged input; only a value that is returned has to
        // obey the range.
        if (auto r = bh::DocumentMeta::read(dir.path())) {
            EXPECT_LE(r->documentPickerMode, 3u);
        }
        // Names from the journal are used as files in the folder, so an entry that parses but has
        // an unfit name must not be returned.
        for (const auto& entry : journal.entries()) EXPECT_TRUE(bh::PathSafety::isSafeFileName(entry.name)) << entry.name;
    }
}

}  // namespace
}  // namespace bhtest
