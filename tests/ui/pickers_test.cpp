/*
 * Checks the order of names and then the picker as a user meets it: rows are touched, alerts
 * answered and buttons tapped through kit::User, while fake wrappers give the server's replies. A
 * typical test saves a connection, calls show(), opens a picker and reports a listing through
 * fakes.last(), then looks at the screen, the recorder, the journal or the database. fakes.last()
 * has to be read after the touch that calls for the wrapper, and the journal is cleared before a
 * step whose calls are to be told from earlier ones. LoginTest and DownloadTest bring the picker
 * to a common starting state first.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/CommonUtils.hpp"
#include "tests/ui/PickerFixture.hpp"
#include "ui/SortKey.hpp"

namespace bhtest {
namespace {

using bh::FilePickerViewController;
using Via = FakeWrapper::Via;

std::vector<std::string> names(const bh::MetadataList& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m->name);
    return out;
}

// What the database holds for a connection, read with sqlite3 itself.
std::map<std::string, std::string> storedProps(const std::string& dbPath, const std::string& id) {
    std::map<std::string, std::string> props;
    sqlite3* db = nullptr;
    // A separate read-only connection sees what was written to the file, not values that live just
    // in a ServerInfo object.
    EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, value FROM server_props WHERE server_uuid = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // A NULL value is kept as an empty string, so count() still tells a stored key from an absent
    // one.
    while (sqlite3_step(st) == SQLITE_ROW)
        props[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
            sqlite3_column_text(st, 1) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) : "";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return props;
}

std::string dbPath() { return bh::CommonUtils::getDBFolderPath() + "/db.sqlite"; }

TEST(SortKeyTest, NameOrder) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"a2", "a10", -1},          // digit runs by value
        {"file 9.txt", "file 10.txt", -1},
        {"Abc", "abd", -1},         // case ignored
        {"abc", "Abd", -1},
        {"\xEF\xBC\xA1\xEF\xBC\xA2", "abc", -1},  // fullwidth "ＡＢ" < "abc" as "ab" < "abc"
        {"\xEF\xBC\xA1\xEF\xBC\xA2" "9", "AB10", -1},  // fullwidth letters, narrow digits
        {"02", "2", -1},            // equal by value: exact characters decide
        {"Abc", "abc", -1},         // equal ignoring case: exact characters decide
        {"x", "x", 0},
        {"b", "a10", 1},
    };
    // Both directions are compared, so an order that contradicts itself fails too. The tests rely
    // on the sign alone: (got > 0) - (got < 0) turns 7 into 1 and -3 into -1.
    for (const auto& c : cases) {
        const int got = bh::SortKey::compare(bh::SortKey(c.a), bh::SortKey(c.b));
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        const int back = bh::SortKey::compare(bh::SortKey(c.b), bh::SortKey(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
    // Looks at the folded form by itself: it drops width as well as case, so the fullwidth
    // capitals and the narrow small letters come out the same.
    EXPECT_EQ(bh::SortKey("\xEF\xBC\xA1\xEF\xBC\xA2").folded(), bh::SortKey("ab").folded());
}

TEST(SortKeyTest, NamesThatAreNotUtf8StayDistinctAndOrdered) {
    // As a server may send them: cut sequences, stray continuation bytes, overlong forms, 0xFF.
    const std::vector<std::string> names = {"a\xC3", "a\x80", "a\xE2\x82", "a\xF0\x9F\x98", "\xC0\xAF",
                                            "\xFF\xFE", "a", "a\xC3\xA9", "\xED\xB0\x80", ""};
    // All ordered pairs are tried, including a name with itself. Turning bad bytes into one common
    // replacement character would make "a\xC3" and "a\x80" equal and break the second check, which
    // allows a tie just for identical bytes.
    for (const auto& x : names)
        for (const auto& y : names) {
            const int xy = bh::SortKey::compare(bh::SortKey(x), bh::SortKey(y));
            const int yx = bh::SortKey::compare(bh::SortKey(y), bh::SortKey(x));
            EXPECT_EQ((xy > 0) - (xy < 0), -((yx > 0) - (yx < 0)));
            EXPECT_EQ(xy == 0, x == y);
        }
}

TEST(SortContentsTest, FoldersFirstThenNames) {
    bh::MetadataList list = {makeRecord("p", "b10"), makeRecord("p", "Zed", true), makeRecord("p", "B2"),
                             makeRecord("p", "abc"), makeRecord("p", "alpha", true), makeRecord("p", "ABC")};
    auto& out = FilePickerViewController::sortContents(list);
    // The list is sorted in place and the same object is returned, so callers may use either.
    EXPECT_EQ(&out, &list);
    // Folders lead whatever their names, so "Zed" comes before "ABC". "ABC" and "abc" tie when
    // case is ignored and are settled by their exact characters, and "B2" precedes "b10" because 2
    // is less than 10.
    EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "Zed", "ABC", "abc", "B2", "b10"}));
}

// Gives these tests their suite name and the login and download fixtures a common base.
class PickersTest : public PickerFixture {};

TEST_F(PickersTest, LocationListShowsLocalAndLanConnectionsInStoreOrder) {
    // The types are shuffled so that neither sorting by type nor grouping could pass for the saved
    // order. The ones shown are 3, 6 and 7, found here at positions 1, 3, 5 and 8.
    const std::int32_t types[] = {5, 7, 0, 3, 1, 6, 2, 4, 3};
    for (int i = 0; i < 9; ++i)
        saveConnection(types[i], "id" + std::to_string(i), "conn" + std::to_string(i) + "-t" + std::to_string(types[i]));
    show(0);
    EXPECT_EQ(location->title(), "Bramblehouse");
    EXPECT_EQ(location->navigationItem().rightBarButtonItem()->title, "Cancel");
    EXPECT_EQ(rows(*location->tableView()),
              (std::vector<std::string>{"Local", "conn1-t7", "conn3-t3", "conn5-t6", "conn8-t3"}));
    EXPECT_EQ(location->tableView()->cellForRow({0, 0})->imageView()->image->name, "local");

    ASSERT_TRUE(kit::User::tap(location->navigationItem().rightBarButtonItem()));
    // No picker has been opened yet, so the list has none to pass to the delegate.
    ASSERT_EQ(recorder->closes.size(), 1u);
    EXPECT_EQ(recorder->closes[0], nullptr);
}

TEST_F(PickersTest, LocalFolderRowsSkipHiddenAndSortFoldersFirst) {
    const std::string docs = bh::CommonUtils::getDocFolderPath();
    std::filesystem::create_directories(docs + "/Projects");
    // The sizes show up in the detail text: 2048 bytes reads as 2.00 KB, and the 3 bytes of the
    // other report round down to 0.00 KB. The two numbers in the names also check that 2 sorts
    // before 10.
    writeFile(docs + "/report 10.pdf", std::string(2048, 'x'));
    writeFile(docs + "/report 2.pdf", "abc");
    writeFile(docs + "/.hidden", "h");
    // 2024-12-21 18:20 UTC
    struct timespec ts[2] = {{1734805200, 0}, {1734805200, 0}};
    ::utimensat(AT_FDCWD, (docs + "/report 2.pdf").c_str(), ts, 0);
    ::utimensat(AT_FDCWD, (docs + "/Projects").c_str(), ts, 0);
    ::utimensat(AT_FDCWD, (docs + "/report 10.pdf").c_str(), ts, 0);
    show(0);
    ASSERT_TRUE(kit::User::touchRow(*location->tableView(), {0, 0}));
    auto picker = top();
    ASSERT_TRUE(picker);
    // A null connection is how a picker over the device's own folder is told from one over a
    // server.
    EXPECT_EQ(picker->serverInfo(), nullptr);
    EXPECT_EQ(picker->folderMeta()->path, docs);
    EXPECT_EQ(rows(*picker->tableView()),
              (std::vector<std::string>{"Projects|Dec 21, 2024, 6:20 PM", "report 2.pdf|Dec 21, 2024, 6:20 PM  0.00 KB",
                                        "report 10.pdf|Dec 21, 2024, 6:20 PM  2.00 KB"}));
    auto folderCell = picker->tableView()->cellForRow({0, 0});
    EXPECT_EQ(folderCell->imageView()->image->name, "folder.png");
    EXPECT_EQ(folderCell->accessoryType, kit::TableViewCell::Accessory::DisclosureIndicator);
    auto fileCell = picker->tableView()->cellForRow({0, 1});
    EXPECT_EQ(fileCell->imageView()->image->name, "pdf.png");
    EXPECT_EQ(fileCell->accessoryType, kit::TableViewCell::Accessory::None);
    // A folder carries no size, which is why its row shows the date alone.
    EXPECT_FALSE(picker->contents()[0]->fileSizeInBytes);
    EXPECT_TRUE(picker->contents()[1]->isLocalFile);

    // Mode 0 on the device: the record is handed over at once, no download.
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));
    // The record is expected as soon as the touch returns, without draining the main queue.
    ASSERT_EQ(recorder->files.size(), 1u);
    EXPECT_EQ(recorder->files[0]->path, docs + "/report 2.pdf");
    EXPECT_TRUE(fakes.journal->entries().empty());
}

// Modes 0 and 1 pick files: Cancel sits in the navigation bar and touching a file starts a
// download. Modes 2 and 3 pick a folder through a toolbar button, and touching a file starts
// nothing.
TEST_F(PickersTest, ModesDecideTheBarsAndWhatATouchDoes) {
    struct Case {
        std::uint64_t mode;
        const char* pick;  // toolbar pick button, or none
        bool fileTouchDownloads;
    } cases[] = {{0, nullptr, true}, {1, nullptr, true}, {2, "Save to here", false}, {3, "Move to here", false}};
    saveConnection(3, "smb1", "NAS", {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The fixture lasts for the whole loop, so traces of the previous mode are wiped. The
        // recorder is overwritten in place because show() hands over the same shared object again.
        fakes.journal->clear();
        *recorder = PickRecorder{};
        show(c.mode);
        auto picker = openConnection(0);
        ASSERT_TRUE(picker);
        auto w = fakes.last();
        EXPECT_EQ(picker->folderMeta()->path, "smb://127.0.0.1/");
        w->reportList(Via::Now, bh::MetadataList{file("a.txt"), folder("sub")}, std::nullopt);
        if (c.pick) {
            const auto& items = picker->toolbarItems();
            ASSERT_EQ(items.size(), 5u);
            // The spaces at 0, 2 and 4 leave Cancel at index 1 and the pick button at 3, the
            // positions tapped below.
            EXPECT_TRUE(items[0]->isFlexibleSpace && items[2]->isFlexibleSpace && items[4]->isFlexibleSpace);
            EXPECT_EQ(items[1]->title, "Cancel");
            EXPECT_EQ(items[3]->title, c.pick);
            EXPECT_FALSE(nav->toolbarHidden());
            EXPECT_EQ(picker->navigationItem().rightBarButtonItem(), nullptr);
            ASSERT_TRUE(kit::User::tap(items[3])) << kit::User::lastRefusal();
            ASSERT_EQ(recorder->folders.size(), 1u);
            EXPECT_EQ(recorder->folders[0]->path, "smb://127.0.0.1/");  // the root of the connection
            ASSERT_TRUE(kit::User::tap(items[1]));
            ASSERT_EQ(recorder->closes.size(), 1u);
            EXPECT_EQ(recorder->closes[0], picker.get());
        } else {
            EXPECT_TRUE(picker->toolbarItems().empty());
            EXPECT_EQ(picker->navigationItem().rightBarButtonItem()->title, "Cancel");
        }
        fakes.journal->clear();
        ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));  // a.txt (the folder comes first)
        const auto seen = fakes.journal->entries();
        // Matches just the start of the entry, up to the arrow, because the target path is not the
        // concern here.
        const bool downloaded = std::any_of(seen.begin(), seen.end(), [](const std::string& e) {
            return e.rfind("download smb://127.0.0.1/pub/a.txt -> ", 0) == 0;
        });
        EXPECT_EQ(downloaded, c.fileTouchDownloads);
        EXPECT_EQ(picker->hud() != nullptr, c.fileTouchDownloads);
        // Even in the downloading modes nothing is delivered yet, since the fake has not reported
        // the end of the transfer.
        EXPECT_TRUE(recorder->files.empty());
        // Ends this mode's pick, and with it any download under way, before the next one is shown.
        window.setRootViewController(nullptr);
    }
}

// Whether the prompt appears depends on the connection type as well as on the error. For type 3
// the codes listed with "Login" ask for a user and password, while 2211 gives a plain alert; types
// 6 and 7 get the plain alert even for codes that prompt on type 3. The alert repeats the error's
// own text except for 223331, where "Permission Denied" takes its place.
TEST_F(PickersTest, ListingErrorsLeadToTheLoginPromptOrAnErrorAlert) {
    struct Case {
        std::int32_t type;
        const char* domain;
        std::int64_t code;
        const char* title;    // alert title
        const char* message;  // alert message
    } cases[] = {
        {3, "Cifs", 3, "Login", "no share for you"},
        {3, "Other", 223331, "Login", "Permission Denied"},
        {3, "NSPOSIX", 13, "Login", "no share for you"},
        {3, "Cifs", 1, "Login", "no share for you"},
        {3, "Cifs", 22, "Login", "no share for you"},
        {3, "Cifs", 2211, "Error", "no share for you"},
        {6, "Cifs", 3, "Error", "no share for you"},
        {7, "Cifs", 13, "Error", "no share for you"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        // Type and code together give a distinct id, such as "c3-22", so a case can't overwrite
        // the connection of another.
        const std::string id = "c" + std::to_string(c.type) + "-" + std::to_string(c.code);
        auto info = saveConnection(c.type, id, "S",
                                   {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}, {"SMB_USER_NAME_KEY", "alice"},
                                    {"SMB_PASSWORD_KEY_2", "old-secret"}});
        show(0);
        // Connections pile up over the loop and are listed in the order saved, so the newest is
        // the last row: with three saved, that is row 2.
        const int row = static_cast<int>(location->serverInfos().size()) - 1;
        auto picker = openConnection(row);
        ASSERT_TRUE(picker);
        auto conn = picker->serverInfo();
        // Plants typed credentials and a session as an earlier login would leave them, to see
        // which of them survive the failure.
        conn->setValue("typed", "SMB_TEMP_LOGIN_NAME_KEY");
        conn->setValue("typedpw", "SMB_TEMP_LOGIN_PASSWD_KEY");
        conn->setDavSession(std::make_shared<int>(1));
        fakes.last()->reportList(Via::Now, std::nullopt, bh::Error{c.domain, c.code, "no share for you", {}});
        EXPECT_TRUE(picker->contents().empty());
        EXPECT_EQ(picker->listingIndicator(), nullptr);
        auto alert = window.visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle().value_or(""), c.title);
        EXPECT_EQ(alert->message().value_or(""), c.message);
        const bool smb = c.type == 3;
        // Type 3 drops the temporary pair on failure, even when no prompt follows; the other types
        // leave it alone. This is checked with the alert still open, so the failure did it and not
        // the answer to the alert.
        EXPECT_EQ(conn->valueForKey("SMB_TEMP_LOGIN_NAME_KEY").has_value(), !smb);
        EXPECT_EQ(conn->valueForKey("SMB_TEMP_LOGIN_PASSWD_KEY").has_value(), !smb);
        if (std::string(c.title) == "Login") {
            EXPECT_EQ(conn->davSession(), nullptr);
            ASSERT_EQ(alert->textFields().size(), 2u);
            // The fields are filled from the saved pair, not from the temporary values planted
            // above.
            EXPECT_EQ(alert->textFields()[0]->text, "alice");
            EXPECT_FALSE(alert->textFields()[0]->secureTextEntry);
            EXPECT_EQ(alert->textFields()[1]->text, "old-secret");
            EXPECT_TRUE(alert->textFields()[1]->secureTextEntry);
            ASSERT_EQ(alert->actions().size(), 3u);
            EXPECT_EQ(alert->actions()[0].title, "Login");
            EXPECT_EQ(alert->actions()[1].title, "Save & Login");
            EXPECT_EQ(alert->actions()[2].title, "Cancel");
            EXPECT_EQ(alert->actions()[2].style, kit::AlertAction::Style::Cancel);
            ASSERT_TRUE(kit::User::chooseAction(*alert, "Cancel"));
        } else {
            ASSERT_EQ(alert->actions().size(), 1u);
            EXPECT_EQ(alert->actions()[0].title, "OK");
            ASSERT_TRUE(kit::User::chooseAction(*alert, 0));
        }
        EXPECT_EQ(window.visibleAlert(), nullptr);
        EXPECT_TRUE(picker->contents().empty());
        // Nothing was saved after a failure, and temporary keys never reach the store.
        const auto stored = storedProps(dbPath(), id);
        EXPECT_EQ(stored.count("SMB_TEMP_LOGIN_NAME_KEY"), 0u);
        EXPECT_EQ(stored.count("SMB_TEMP_LOGIN_PASSWD_KEY"), 0u);
        window.setRootViewController(nullptr);
    }
}

// Starts with the picker open and its first listing unanswered. A test has to call failListing()
// before answer(), since the failure is what brings up the prompt.
class LoginTest : public PickersTest {
protected:
    void SetUp() override {
        PickersTest::SetUp();
        saveConnection(3, "nas", "NAS",
                       {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}, {"SMB_USER_NAME_KEY", "alice"},
                        {"SMB_PASSWORD_KEY_2", "old-secret"}});
        show(0);
        picker = openConnection(0);
        ASSERT_TRUE(picker);
    }
    // Goes through the newest wrapper, so the same helper serves the first listing and a retry
    // after the prompt.
    void failListing() {
        fakes.last()->reportList(Via::Now, std::nullopt, bh::Error{"Cifs", 3, "Permission Denied", {}});
    }
    void succeedListing() { fakes.last()->reportList(Via::Now, bh::MetadataList{file("x.txt")}, std::nullopt); }
    // A failed ASSERT leaves this helper but not the test that called it, so the test's own checks
    // still run afterwards.
    void answer(const std::string& action, const std::string& user, const std::string& password) {
        auto alert = window.visibleAlert();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(kit::User::type(*alert->textFields()[0], user));
        ASSERT_TRUE(kit::User::type(*alert->textFields()[1], password));
        ASSERT_TRUE(kit::User::chooseAction(*alert, action));
    }
    // Asks the service, not the picker's own object, which can hold temporary or unsaved values.
    std::shared_ptr<bh::ServerInfo> stored() { return bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID("nas"); }

    std::shared_ptr<FilePickerViewController> picker;
};

// Saving is put off until the typed pair has proved itself. It sits in the temporary keys while
// the listing runs, and moves to the lasting keys once the listing succeeds.
TEST_F(LoginTest, SaveAndLoginStoresTheNewPairEncipheredWithoutTemporaryKeys) {
    failListing();
    answer("Save & Login", "bob", "new-secret");
    // The new listing uses the typed pair through the temporary keys.
    EXPECT_EQ(picker->serverInfo()->valueForKey("SMB_TEMP_LOGIN_NAME_KEY").value_or(""), "bob");
    EXPECT_NE(picker->listingIndicator(), nullptr);
    EXPECT_EQ(stored()->valueForKey("SMB_USER_NAME_KEY").value_or(""), "alice");  // not before success
    succeedListing();
    EXPECT_EQ(names(picker->contents()), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(stored()->valueForKey("SMB_USER_NAME_KEY").value_or(""), "bob");
    EXPECT_EQ(stored()->valueForKey("SMB_PASSWORD_KEY_2").value_or(""), "new-secret");
    // The service returns the password in readable form, so the stored form has to be checked in
    // the raw rows.
    const auto raw = storedProps(dbPath(), "nas");
    EXPECT_EQ(raw.count("SMB_TEMP_LOGIN_NAME_KEY"), 0u);
    EXPECT_EQ(raw.count("SMB_TEMP_LOGIN_PASSWD_KEY"), 0u);
    ASSERT_EQ(raw.count("SMB_PASSWORD_KEY_2"), 1u);
    EXPECT_EQ(raw.at("SMB_PASSWORD_KEY_2").find("new-secret"), std::string::npos);  // enciphered
}

// A wish to save belongs to one attempt. If it outlived the failure, the plain "Login" that
// succeeds next would write a pair the user never asked to keep.
TEST_F(LoginTest, FailedSaveAndLoginNeverReachesTheStoreLater) {
    failListing();
    answer("Save & Login", "mallory", "wrong");
    failListing();
    // The prompt shows the saved pair again, not the failed one.
    auto alert = window.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->textFields()[0]->text, "alice");
    EXPECT_EQ(alert->textFields()[1]->text, "old-secret");
    answer("Login", "carol", "right");
    succeedListing();
    // The listing succeeded with carol's pair, yet the saved one stands, because "Login" uses what
    // was typed without storing it.
    EXPECT_EQ(stored()->valueForKey("SMB_USER_NAME_KEY").value_or(""), "alice");
    EXPECT_EQ(stored()->valueForKey("SMB_PASSWORD_KEY_2").value_or(""), "old-secret");
    EXPECT_EQ(storedProps(dbPath(), "nas").count("SMB_TEMP_LOGIN_NAME_KEY"), 0u);
}

TEST_F(LoginTest, TemporaryKeysGoAfterAFailedRetryEvenWhenThePromptIsCancelled) {
    failListing();
    answer("Login", "carol", "bad");
    // The pair is there while the retry runs, which shows that the checks at the end see a removal
    // and not keys that were never set.
    EXPECT_TRUE(picker->serverInfo()->valueForKey("SMB_TEMP_LOGIN_NAME_KEY"));
    failListing();
    ASSERT_TRUE(kit::User::chooseAction(*window.visibleAlert(), "Cancel"));
    EXPECT_FALSE(picker->serverInfo()->valueForKey("SMB_TEMP_LOGIN_NAME_KEY"));
    EXPECT_FALSE(picker->serverInfo()->valueForKey("SMB_TEMP_LOGIN_PASSWD_KEY"));
    EXPECT_EQ(storedProps(dbPath(), "nas").count("SMB_TEMP_LOGIN_NAME_KEY"), 0u);
}

TEST_F(PickersTest, OnlySmbAndWebDavListingsSaveTheConnection) {
    for (std::int32_t type : {3, 6, 7}) {
        SCOPED_TRACE(type);
        const std::string id = "t" + std::to_string(type);
        saveConnection(type, id, id, {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}});
        show(0);
        auto picker = openConnection(static_cast<int>(location->serverInfos().size()) - 1);
        ASSERT_TRUE(picker);
        // The marker is set on the picker's object after the connection was saved, so it can reach
        // the database just through a save made when the listing succeeds. Types 3 and 6 write it;
        // type 7 does not.
        picker->serverInfo()->setValue("learnt", "SENTINEL");
        fakes.last()->reportList(Via::Now, bh::MetadataList{}, std::nullopt);
        EXPECT_EQ(storedProps(dbPath(), id).count("SENTINEL"), type == 7 ? 0u : 1u);
        window.setRootViewController(nullptr);
    }
}

// Starts with the listing delivered, so row 0 is the folder "sub" and row 1 is "a.txt" with 6
// bytes and a known time. The tests below touch rows by these positions.
class DownloadTest : public PickersTest {
protected:
    void SetUp() override {
        PickersTest::SetUp();
        saveConnection(3, "nas", "NAS", {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}});
        show(0);
        picker = openConnection(0);
        ASSERT_TRUE(picker);
        fakes.last()->reportList(Via::Now, bh::MetadataList{folder("sub"), file("a.txt", 6, 1734805200000)},
                                 std::nullopt);
    }
    // The wrapper that the last touch started, with the path it was asked to write.
    std::pair<std::shared_ptr<FakeWrapper>, std::string> started() {
        // Takes the first download in the journal, so an earlier one must be cleared away
        // beforehand. The arrow is four characters long: "download X -> /b/a.txt" yields
        // "/b/a.txt". With no download the pair holds a null pointer and an empty path.
        for (const auto& e : fakes.journal->entries())
            if (auto at = e.find(" -> "); e.rfind("download ", 0) == 0 && at != std::string::npos)
                return {fakes.last(), e.substr(at + 4)};
        return {nullptr, ""};
    }

    std::shared_ptr<FilePickerViewController> picker;
};

TEST_F(DownloadTest, PickedRemoteFileIsDownloadedIntoBackupWithProgress) {
    fakes.journal->clear();
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));
    auto [w, target] = started();
    ASSERT_TRUE(w);
    EXPECT_EQ(target, bh::CommonUtils::getBackupFolderPath() + "/a.txt");
    auto hud = picker->hud();
    ASSERT_TRUE(hud);
    // Sits on the navigation controller's view, not the picker's, and so covers the bars as well
    // as the rows.
    EXPECT_EQ(hud->superview(), nav->view());
    EXPECT_EQ(hud->mode(), kit::ProgressHUD::Mode::DeterminateHorizontalBar);
    EXPECT_EQ(hud->detailsLabelText(), "Downloading");
    EXPECT_EQ(hud->button()->title, "Cancel");
    EXPECT_TRUE(hud->button()->font.bold);
    EXPECT_EQ(hud->button()->font.size, 14);
    // The HUD covers everything but its own button.
    EXPECT_FALSE(kit::User::touchRow(*picker->tableView(), {0, 0}));
    EXPECT_FALSE(kit::User::tap(picker->navigationItem().rightBarButtonItem()));
    EXPECT_FALSE(kit::User::back(*nav));

    // Reports from the wrapper's own thread land on the main queue.
    w->reportDownloadProgress(Via::OtherThread, 3, 6);
    // The report comes from another thread, so the main queue has to be run until it lands. 3 of 6
    // bytes is 0.5; waiting for more than 0.4 keeps the wait clear of float rounding, and the
    // exact value is checked next.
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return hud->progress() > 0.4f; }, std::chrono::seconds(5)));
    EXPECT_FLOAT_EQ(hud->progress(), 0.5f);
    // The fake moves no bytes, so the test writes the six listed ones itself before reporting the
    // end.
    writeFile(target, "abcdef");
    w->reportDownload(Via::OtherThread, target, std::nullopt);
    ASSERT_TRUE(platform::dispatch::runUntil([&] { return !recorder->files.empty(); }, std::chrono::seconds(5)));
    // The record gains the place of the copy but keeps its server path, so the delegate can tell
    // where the file came from.
    EXPECT_EQ(recorder->files[0]->localPath, target);
    EXPECT_EQ(recorder->files[0]->path, "smb://127.0.0.1/pub/a.txt");
    EXPECT_EQ(picker->hud(), nullptr);
    EXPECT_EQ(hud->superview(), nullptr);
}

// The copy is given the listed name, the listed size of 6 bytes and the listed time, 1734805200
// seconds against 1734805200000 milliseconds in the record.
TEST_F(DownloadTest, CurrentCopyInBackupIsHandedOverWithoutATransfer) {
    const std::string copy = bh::CommonUtils::getBackupFolderPath() + "/a.txt";
    writeFile(copy, "abcdef");
    struct timespec ts[2] = {{1734805200, 0}, {1734805200, 0}};  // the listed time stamp
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), ts, 0), 0);
    fakes.journal->clear();
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));
    // The handover may be queued instead of made during the touch, so the queue is emptied before
    // looking.
    platform::dispatch::drainMain();
    ASSERT_EQ(recorder->files.size(), 1u);
    EXPECT_EQ(recorder->files[0]->localPath, copy);
    EXPECT_EQ(started().first, nullptr);  // nothing was asked of the server
    EXPECT_EQ(picker->hud(), nullptr);
}

TEST_F(DownloadTest, HudCancelStopsTheDownloadAndDropsLateReports) {
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));
    auto [w, target] = started();
    ASSERT_TRUE(w);
    auto hud = picker->hud();
    // Puts part of a file in place so that its removal can be seen.
    writeFile(target, "the part written so far");
    ASSERT_TRUE(kit::User::tapHUDButton(*hud));
    EXPECT_EQ(picker->hud(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(target)) << "no partial file is left";
    const auto seen = fakes.journal->entries();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "cancelDownload"), seen.end());
    // Plays a wrapper that finished just as the user cancelled: its success must not turn into a
    // pick.
    w->reportDownload(Via::Now, target, std::nullopt);
    platform::dispatch::drainMain();
    EXPECT_TRUE(recorder->files.empty());
    EXPECT_EQ(nav->topViewController(), picker);  // stays on the folder
    // A failed download afterwards ends silently too: no alert.
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));
    // A listing failure raises an alert, but a download failure just takes the HUD away and leaves
    // the user on the folder.
    fakes.last()->reportDownload(Via::Now, std::nullopt, bh::Error{"Cifs", 2203, "download failed", {}});
    EXPECT_EQ(picker->hud(), nullptr);
    EXPECT_EQ(window.visibleAlert(), nullptr);
    EXPECT_TRUE(recorder->files.empty());
}

TEST_F(DownloadTest, PickAfterComingBackFromASubfolderIsDelivered) {
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 0}));
    auto sub = top();
    ASSERT_NE(sub, picker);
    // Entering the subfolder cancels the parent picker. The pick further down has to work in spite
    // of that: if the parent still dropped reports after coming back, the finished file would
    // never reach the delegate.
    EXPECT_TRUE(picker->cancelled());
    EXPECT_EQ(sub->folderMeta()->path, "smb://127.0.0.1/pub/sub/");
    ASSERT_TRUE(kit::User::back(*nav));
    EXPECT_EQ(top(), picker);
    EXPECT_EQ(names(picker->contents()), (std::vector<std::string>{"sub", "a.txt"}));  // no new listing
    fakes.journal->clear();
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 1}));
    auto [w, target] = started();
    ASSERT_TRUE(w);
    writeFile(target, "abcdef");
    // This report is queued on the main queue, so it takes effect at the drain that follows.
    w->reportDownload(Via::MainQueue, target, std::nullopt);
    platform::dispatch::drainMain();
    ASSERT_EQ(recorder->files.size(), 1u);
}

TEST_F(DownloadTest, ServerNameThatWouldLeaveBackupIsRefusedAtThePick) {
    // The name becomes the last part of the target in the backup folder. "../escape.txt" would
    // land beside that folder, and "." and ".." name folders, not files.
    for (const char* bad : {"..", "../escape.txt", "."}) {
        SCOPED_TRACE(bad);
        // Replaces the picker that SetUp opened, so that a fresh listing can be reported. The
        // connection is already saved and stays at row 0.
        window.setRootViewController(nullptr);
        show(0);
        picker = openConnection(0);
        auto m = file("x");
        // The path keeps its ordinary value, so the refusal can come from the name alone.
        m->name = bad;
        fakes.last()->reportList(Via::Now, bh::MetadataList{m}, std::nullopt);
        fakes.journal->clear();
        ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 0}));
        auto alert = window.visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle().value_or(""), "Error");
        EXPECT_EQ(alert->message().value_or(""), "Invalid file name");
        EXPECT_EQ(picker->hud(), nullptr);
        // The refusal has to come before the server is asked for anything, not just before the
        // handover.
        for (const auto& e : fakes.journal->entries()) EXPECT_EQ(e.rfind("download", 0), std::string::npos) << e;
        EXPECT_TRUE(recorder->files.empty());
    }
}

TEST_F(PickersTest, ListingIndicatorBlocksRowsButNotTheBars) {
    saveConnection(3, "nas", "NAS", {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}});
    show(2);
    auto picker = openConnection(0);
    // No listing has been reported, so the indicator stays up for the whole test.
    ASSERT_TRUE(picker->listingIndicator());
    // It covers the picker's own view and not the navigation controller's, which leaves the
    // toolbar and the back button within reach.
    EXPECT_EQ(picker->listingIndicator()->superview(), picker->view());
    EXPECT_FALSE(kit::User::touchRow(*picker->tableView(), {0, 0}));
    // The folder's path is known from the start, so it can be picked before its contents arrive.
    ASSERT_TRUE(kit::User::tap(picker->toolbarItems()[3])) << kit::User::lastRefusal();
    EXPECT_EQ(recorder->folders.size(), 1u);
    ASSERT_TRUE(kit::User::back(*nav));
    // The listing's late answer is dropped: the picker has gone.
    EXPECT_TRUE(picker->cancelled());
    const auto seen = fakes.journal->entries();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "cancelListContents"), seen.end());
}

TEST_F(PickersTest, EndOfThePickCancelsBothFacades) {
    saveConnection(3, "nas", "NAS", {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1/"}});
    show(0);
    auto picker = openConnection(0);
    fakes.last()->reportList(Via::Now, bh::MetadataList{file("a.txt")}, std::nullopt);
    // The touch starts a download that the test leaves unfinished, so there is something to cancel
    // when the screen goes.
    ASSERT_TRUE(kit::User::touchRow(*picker->tableView(), {0, 0}));
    auto hud = picker->hud();
    ASSERT_TRUE(hud);
    // Cleared here so that the cancel found below can come just from taking the controllers off
    // the window.
    fakes.journal->clear();
    window.setRootViewController(nullptr);
    EXPECT_TRUE(picker->cancelled());
    EXPECT_EQ(hud->superview(), nullptr);
    const auto seen = fakes.journal->entries();
    // A lower bound, because the test asks that the cancel arrives and not how many times.
    EXPECT_GE(std::count(seen.begin(), seen.end(), "cancelDownload"), 1);
}

}  // namespace
}  // namespace bhtest
