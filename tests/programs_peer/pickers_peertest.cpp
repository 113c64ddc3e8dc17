// The pickers in-process with the real wrappers: browse vsftpd, Apache mod_dav and Samba, pick a
// file (it lands byte-identical in "~Backup"), what a successful listing saves per connection
// type, the SMB login prompt, and a throttled download cancelled from the HUD.
#include <sqlite3.h>

#include <map>

#include "core/CommonUtils.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Storyboard.hpp"
#include "platform/kit/User.hpp"
#include "platform/kit/Window.hpp"
#include "tests/programs_peer/ProgramsPeer.hpp"
#include "tests/support/SqliteRows.hpp"
#include "core/ServerInfoService.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bhtest {
namespace {

using bhpeer::PeerEnv;
namespace fs = std::filesystem;

// Collects picked files in the order they arrive and ignores folder picks and close requests. The
// tests poll files to learn that a download has ended, so an empty list means that no pick has
// been handed over yet.
struct Picks : bh::FilePickerViewControllerDelegate {
    void didPickFile(const bh::BHMetadataPtr& f, bh::FilePickerViewController*) override { files.push_back(f); }
    void didPickFolder(const bh::BHMetadataPtr&, bh::FilePickerViewController*) override {}
    void closeFilePickerViewController(bh::FilePickerViewController*) override {}
    std::vector<bh::BHMetadataPtr> files;
};

// The connection's properties as the store holds them (read with sqlite3 itself).
std::map<std::string, std::string> storedProps(const std::string& id) {
    // When the store cannot be opened the map stays empty, so a caller that reads a key with at()
    // gets an exception and not an empty value to compare.
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    const std::string path = bh::CommonUtils::getDBFolderPath() + "/db.sqlite";
    // A second, read-only connection sees what has been committed to the file, not what the
    // program's own objects still hold in memory. The "in memory only" checks below depend on
    // that.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        for (const auto& r : sqliteRows(db, "SELECT key, value FROM server_props WHERE server_uuid = '" + id + "'"))
            if (r.size() == 2) out[r[0]] = r[1];
    // Also runs after a failed open, because SQLite may hand back a handle that still has to be
    // released. Closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// Whether the store holds the key among the connection's properties (read with sqlite3 itself).
bool storedHas(const std::string& id, const std::string& key) {
    sqlite3* db = nullptr;
    const std::string path = bh::CommonUtils::getDBFolderPath() + "/db.sqlite";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // Asks for the key alone, so presence is judged without caring in what form the value is
    // stored.
    const auto rows = sqliteRows(db, "SELECT key FROM server_props WHERE server_uuid = '" + id + "' AND key = '" + key + "'");
    sqlite3_close(db);
    return !rows.empty();
}

// Drives the location screen and the pickers in one process with simulated touches. A test stores
// its connection, calls show() or one of the open helpers, and then waits with listed() before it
// touches a row, because rows of a new folder are there to be touched once its listing has ended.
// Waiting turns the run loop, which lets the results arrive on the test's own thread.
class PickerPeer : public ProgramsPeer {
protected:
    void SetUp() override {
        ProgramsPeer::SetUp();
        // show() looks this storyboard up by name, so it must be defined before a test body runs.
        bh::defineFilePickerStoryboard();
    }
    void TearDown() override {
        // The order matters: the controllers are let go first, then the work already queued on the
        // main queue runs, and the database is closed last so that such work still finds it open.
        window.setRootViewController(nullptr);
        platform::dispatch::drainMain();
        bh::DBManager::sharedDBManager().closeDB();
    }
    // Call it after the connection has been stored, as the tests do, and before anything that uses
    // location or nav, which are null until then.
    void show() {
        ASSERT_TRUE(bh::DBManager::sharedDBManager().openDB());
        // The cast is unchecked and relies on kStoryboardId naming a scene whose controller is a
        // LocationViewController.
        location = std::static_pointer_cast<bh::LocationViewController>(
            kit::Storyboard::named("FilePicker")->instantiate(bh::LocationViewController::kStoryboardId));
        // Set before the first picker is opened. Picks made folders further down arrive in this
        // same object, which is why browseAndPick() can wait on picks alone.
        location->setFilePickerDelegate(picks);
        location->setDocumentPickerMode(0);
        nav = kit::NavigationController::withRoot(location);
        window.setRootViewController(nav);
    }
    // Opens the first connection, marks its record in memory only, waits for the listing.
    std::shared_ptr<bh::FilePickerViewController> openMarked() {
        show();
        // {1, 0} is the index path at which the tests expect the one connection they have added.
        EXPECT_TRUE(kit::User::touchRow(*location->tableView(), {1, 0})) << kit::User::lastRefusal();
        auto root = top();
        if (!root) return root;
        // The arguments are value first, key second, so the key is SENTINEL, the one storedHas()
        // is asked for. It is set before the wait below: a listing that saves the connection
        // writes the mark to the store along with the rest, and one that saves nothing leaves it
        // in memory.
        root->serverInfo()->setValue("learnt", "SENTINEL");
        return listed();
    }
    // Opens the first connection and waits for the login prompt, which must say "Permission Denied".
    std::shared_ptr<bh::FilePickerViewController> openToLoginPrompt() {
        show();
        EXPECT_TRUE(kit::User::touchRow(*location->tableView(), {1, 0})) << kit::User::lastRefusal();
        auto root = listed();
        // The prompt needs its own wait, since a hidden listing indicator does not yet mean that
        // the alert is up.
        EXPECT_TRUE(kit::RunLoop::runUntil([&] { return window.visibleAlert() != nullptr; }, std::chrono::seconds(30)));
        if (auto alert = window.visibleAlert()) {
            EXPECT_EQ(alert->alertTitle().value_or(""), "Login");
            EXPECT_EQ(alert->message().value_or(""), "Permission Denied");
        }
        // A missing picker or alert is recorded above as a failure but does not stop the test, so
        // callers assert both before they use them.
        return root;
    }
    // Takes the raw stored properties. These two keys must be absent whichever button closed the
    // prompt, so it is called after "Save & Login", after "Login" and after "Cancel".
    static void expectNoTemporaryKeys(const std::map<std::string, std::string>& stored) {
        EXPECT_EQ(stored.count("SMB_TEMP_LOGIN_NAME_KEY"), 0u);
        EXPECT_EQ(stored.count("SMB_TEMP_LOGIN_PASSWD_KEY"), 0u);
    }
    std::shared_ptr<bh::FilePickerViewController> top() const {
        // Gives null when the controller on top is not a file picker, for example when a touch on
        // the location screen opened nothing.
        return std::dynamic_pointer_cast<bh::FilePickerViewController>(nav->topViewController());
    }
    // Waits for the listing of the picker on top to end.
    std::shared_ptr<bh::FilePickerViewController> listed() {
        // The picker is fetched once, so the wait stays with it even if another one is pushed in
        // the meantime.
        auto p = top();
        EXPECT_TRUE(p);
        if (!p) return p;
        // A picker with no indicator counts as finished, just like one whose indicator is hidden.
        // On a timeout the failure is recorded and the picker is still returned.
        EXPECT_TRUE(kit::RunLoop::runUntil([&] { return !p->listingIndicator() || !p->listingIndicator()->isShown(); },
                                           std::chrono::seconds(30)));
        return p;
    }
    // Touches the row showing the name.
    bool touch(const std::shared_ptr<bh::FilePickerViewController>& p, const std::string& name) {
        auto& table = *p->tableView();
        // The whole label must match, so "pub" does not touch a row named "pub2". Rows outside the
        // visible part of the table are not found, which suits the short listings used here.
        for (auto ip : table.visibleIndexPaths())
            if (table.cellForRow(ip)->textLabel()->text.value_or("") == name) return kit::User::touchRow(table, ip);
        ADD_FAILURE() << name << " is not shown";
        return false;
    }
    std::vector<std::string> names(const std::shared_ptr<bh::FilePickerViewController>& p) {
        // Keeps the table's order, and a label without text becomes an empty string, so an unnamed
        // row still shows up in a comparison with an exact list.
        std::vector<std::string> out;
        for (auto ip : p->tableView()->visibleIndexPaths()) out.push_back(p->tableView()->cellForRow(ip)->textLabel()->text.value_or(""));
        return out;
    }
    // Browse into the folder, pick the file, wait for it; the path handed over.
    std::string browseAndPick(const std::string& folder, const std::string& file) {
        // Starts from whichever picker is on top, so it works from a connection's root as well as
        // from inside a share.
        auto root = listed();
        if (!root || !touch(root, folder)) return "";
        auto sub = listed();
        // The same picker still on top means that the touch pushed nothing, and the file would
        // then be looked for in the parent's listing.
        if (!sub || sub == root) return "";
        if (!touch(sub, file)) return "";
        // picks is not cleared between picks, so this wait and files[0] below fit the first pick
        // of a test.
        EXPECT_TRUE(kit::RunLoop::runUntil([&] { return !picks->files.empty(); }, std::chrono::seconds(30)))
            << (window.visibleAlert() ? "an alert is shown" : "no pick");
        return picks->files.empty() ? "" : picks->files[0]->localPath;
    }
    // Every entry of "~Backup" (hidden ones too, but the journal).
    std::vector<std::string> backupEntries() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error_code overloads a missing "~Backup" gives an empty list and no exception,
        // so "folder not created" and "folder empty" both count as nothing left behind.
        for (fs::directory_iterator it(backup(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() != ".unsent.plist") out.push_back(it->path().filename());
        return out;
    }

    kit::Window window;
    // Members are destroyed in reverse order, so location and nav go before the delegate and the
    // window.
    std::shared_ptr<Picks> picks = std::make_shared<Picks>();
    std::shared_ptr<kit::NavigationController> nav;
    std::shared_ptr<bh::LocationViewController> location;
};

// These empty subclasses give each server setup a suite name of its own, so one server's cases can
// be run with a test filter.
class PickerVsftpd : public PickerPeer {};
class PickerDav : public PickerPeer {};
class PickerSlow : public PickerPeer {};
class PickerSamba : public PickerPeer {};
class PickerSambaHidden : public PickerPeer {};
class PickerSambaNoAnonymous : public PickerPeer {};

TEST_F(PickerVsftpd, BrowseAndPickLandsInBackupAndTheListingSavesNothing) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_VSFTPD_ENV");
    addConnection("ftp", "ftp1", "Files", "127.0.0.1:" + env.get("PORT"), env);
    auto root = openMarked();
    ASSERT_TRUE(root);
    const auto shown = names(root);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "pub"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "hello.txt"), shown.end());
    // The mark was on the picker's record while the listing ran, so its absence here shows that
    // nothing was written back. The WebDAV case below expects the opposite.
    EXPECT_FALSE(storedHas("ftp1", "SENTINEL")) << "an FTP listing saves nothing";

    const std::string got = browseAndPick("pub", "onemeg.bin");
    EXPECT_EQ(got, backup() + "/onemeg.bin");
    // Compared with the server's own copy on disk, not with bytes made by the test.
    EXPECT_EQ(sha256Of(got), sha256Of(env.get("ROOT") + "/pub/onemeg.bin"));
    EXPECT_EQ(window.visibleAlert(), nullptr);
}

TEST_F(PickerDav, BrowseAndPickLandsInBackupAndTheListingSavesTheConnection) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_WEBDAV_ENV");
    const std::string base = caseName();
    const std::string folder = serverFolder(env.get("ROOT_DIR"), base + "/docs", "www-data");
    const std::string bytes = randomBytes(700 * 1024, 21);
    writeFile(folder + "/report.bin", bytes);
    // The address ends in this case's own folder, so the root listing must be exactly "docs"
    // whatever else the server holds.
    addConnection("webdav", "dav1", "Web Files", "http://127.0.0.1:" + env.get("PORT") + "/dav/" + base + "/", env);
    auto root = openMarked();
    ASSERT_TRUE(root);
    EXPECT_EQ(names(root), std::vector<std::string>{"docs"});
    EXPECT_TRUE(storedHas("dav1", "SENTINEL")) << "a WebDAV listing saves the connection";

    const std::string got = browseAndPick("docs", "report.bin");
    EXPECT_EQ(got, backup() + "/report.bin");
    EXPECT_EQ(sha256Of(got), sha256(bytes));
}

TEST_F(PickerSlow, HudCancelOfAThrottledDownloadLeavesNoPartialFile) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_VSFTPD_SLOW_ENV");
    const std::string folder = ftpCase(env, "big", "slow", "Slow Files");
    writeFile(folder + "/large.bin", randomBytes(6 * 1024 * 1024, 22));  // over 20 s at the server's rate
    show();
    ASSERT_TRUE(kit::User::touchRow(*location->tableView(), {1, 0})) << kit::User::lastRefusal();
    auto root = listed();
    ASSERT_TRUE(touch(root, "big"));
    auto sub = listed();
    ASSERT_TRUE(touch(sub, "large.bin"));
    auto hud = sub->hud();
    ASSERT_TRUE(hud);
    // The cancel has to meet a running transfer. One per cent of 6291456 bytes is about 63 KB, so
    // this is reached early in the download, with nearly all of it still to come.
    ASSERT_TRUE(kit::RunLoop::runUntil([&] { return hud->progress() > 0.01f; }, std::chrono::seconds(20)));
    ASSERT_TRUE(kit::User::tapHUDButton(*hud));
    // The test does not turn the run loop between the tap and this check, so the HUD must be gone
    // as a result of the tap itself.
    EXPECT_EQ(sub->hud(), nullptr);
    // Whatever the wrapper still reports after the cancel is dropped; nothing stays behind.
    kit::RunLoop::runUntil([] { return false; }, std::chrono::seconds(2));
    EXPECT_TRUE(picks->files.empty());
    EXPECT_EQ(nav->topViewController(), sub);
    // The message is evaluated when the expectation fails, and then the list has an entry, so
    // front() is valid.
    EXPECT_TRUE(backupEntries().empty()) << backupEntries().front();
}

TEST_F(PickerSamba, WrongSavedPasswordAsksSaveAndLoginListsAndStoresThePairEnciphered) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_ENV");
    const std::string base = caseName();
    const std::string bytes = randomBytes(900 * 1024 + 17, 23);
    sambaCaseFile(env, "photo.raw", bytes);
    addConnection("smb", "nas1", "NAS", "127.0.0.1:" + env.get("PORT"), env, "not-the-password");
    // The stored form of the wrong password. It must have changed after "Save & Login", which
    // shows that the row was rewritten.
    const std::string before = storedProps("nas1").at("SMB_PASSWORD_KEY_2");

    show();
    ASSERT_TRUE(kit::User::touchRow(*location->tableView(), {1, 0})) << kit::User::lastRefusal();
    // The share list comes through the anonymous session the server grants; the share itself
    // refuses the saved pair.
    auto root = listed();
    ASSERT_TRUE(root);
    ASSERT_TRUE(touch(root, env.get("SHARE")));
    auto share = listed();
    ASSERT_TRUE(share);
    // The refusal has to appear in a picker of its own: had the touch pushed nothing, the checks
    // below would run against the share list.
    ASSERT_NE(share, root);
    ASSERT_TRUE(kit::RunLoop::runUntil([&] { return window.visibleAlert() != nullptr; }, std::chrono::seconds(30)))
        << ::testing::PrintToString(names(share));
    auto alert = window.visibleAlert();
    EXPECT_EQ(alert->alertTitle().value_or(""), "Login");
    EXPECT_EQ(alert->message().value_or(""), "Permission Denied");
    // The fields are used by position below, the user name at 0 and the password at 1.
    ASSERT_EQ(alert->textFields().size(), 2u);
    ASSERT_TRUE(kit::User::type(*alert->textFields()[0], env.get("USER")));
    ASSERT_TRUE(kit::User::type(*alert->textFields()[1], env.get("PASSWORD")));
    ASSERT_TRUE(kit::User::chooseAction(*alert, "Save & Login"));
    share = listed();
    ASSERT_TRUE(share);
    // A second refusal would put up a new prompt, so no alert together with the case folder in the
    // list means that the typed pair was accepted.
    EXPECT_EQ(window.visibleAlert(), nullptr);
    const auto shown = names(share);
    EXPECT_NE(std::find(shown.begin(), shown.end(), base), shown.end()) << ::testing::PrintToString(shown);

    const auto raw = storedProps("nas1");
    expectNoTemporaryKeys(raw);
    ASSERT_EQ(raw.count("SMB_PASSWORD_KEY_2"), 1u);
    EXPECT_EQ(raw.at("SMB_PASSWORD_KEY_2").find(env.get("PASSWORD")), std::string::npos) << "stored in the clear";
    EXPECT_NE(raw.at("SMB_PASSWORD_KEY_2"), before);
    // A missing user name is read as empty, so it fails as a mismatch and does not throw.
    EXPECT_EQ(raw.count("SMB_USER_NAME_KEY") ? raw.at("SMB_USER_NAME_KEY") : "", env.get("USER"));
    // The service returns the password in the clear while the raw row above must not contain it.
    // Both checks are needed: one shows that the value is enciphered, the other that it can be
    // read back.
    auto saved = bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID("nas1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->valueForKey("SMB_PASSWORD_KEY_2").value_or(""), env.get("PASSWORD"));

    // A file picked from the share lands byte-identical in "~Backup".
    const std::string got = browseAndPick(base, "photo.raw");
    EXPECT_EQ(got, backup() + "/photo.raw");
    EXPECT_EQ(sha256Of(got), sha256(bytes));
    EXPECT_EQ(window.visibleAlert(), nullptr);
}

TEST_F(PickerSambaHidden, AUserWhoSeesNoShareIsAskedToLogInWithPermissionDenied) {
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_HIDDEN_ENV");
    // The pair saved here is the environment's own, with no stale password, so it is the empty
    // share list that has to bring up the prompt.
    addConnection("smb", "nas2", "Hidden NAS", "127.0.0.1:" + env.get("PORT"), env);
    auto root = openToLoginPrompt();
    auto alert = window.visibleAlert();
    ASSERT_TRUE(root && alert);
    EXPECT_TRUE(root->contents().empty());
    ASSERT_TRUE(kit::User::chooseAction(*alert, "Cancel"));
    expectNoTemporaryKeys(storedProps("nas2"));
}

TEST_F(PickerSambaNoAnonymous, AStalePasswordAtTheServerRootAsksForALogin) {
    // This server gives anonymous sessions no share list, so the stale pair cannot be covered by one.
    const PeerEnv env = PeerEnv::require("BH_PEER_PROGRAMS_SAMBA_NOANON_ENV");
    addConnection("smb", "nas3", "Strict NAS", "127.0.0.1:" + env.get("PORT"), env, "stale-password");
    const std::string before = storedProps("nas3").at("SMB_PASSWORD_KEY_2");
    auto root = openToLoginPrompt();
    auto alert = window.visibleAlert();
    ASSERT_TRUE(root && alert);
    ASSERT_EQ(alert->textFields().size(), 2u);
    // The user field is left as the prompt shows it, and just the password is replaced.
    ASSERT_TRUE(kit::User::type(*alert->textFields()[1], env.get("PASSWORD")));
    ASSERT_TRUE(kit::User::chooseAction(*alert, "Login"));
    root = listed();
    EXPECT_EQ(window.visibleAlert(), nullptr);
    EXPECT_EQ(names(root), std::vector<std::string>{env.get("SHARE")});
    // "Login" keeps the typed pair in memory only: the store still holds the saved one.
    const auto raw = storedProps("nas3");
    expectNoTemporaryKeys(raw);
    // Raw stored values are compared, so even the same password enciphered anew to a different
    // text would fail here.
    EXPECT_EQ(raw.at("SMB_PASSWORD_KEY_2"), before);
}

}  // namespace
}  // namespace bhtest
