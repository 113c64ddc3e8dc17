/*
 * Exercises the database manager and the connection store on real SQLite files in a temporary
 * container, and checks the outcome through a second connection or the sqlite3 program. A record
 * goes from record() into the store, which enciphers the password and leaves out temporary
 * log-ins, then into server_info and server_props, and is rebuilt from both on loading. The store
 * works on the manager's connection, so db.openDB() has to succeed before records can be read or
 * written. Because the file is shared with another program, the tests also cover waiting for its
 * lock, rolling back failed writes and keeping foreign or unreadable data intact.
 */
#include "core/CommonUtils.hpp"
#include "core/BrivexCrypto.hpp"
#include "core/Base64Lines.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/SqliteRows.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <stdexcept>
#include <tuple>
#include <vector>

// POSIX leaves it to the program to declare this variable; it is passed on to the spawned sqlite3.
extern char** environ;

namespace {

using bh::DBManager;
using bh::ServerInfo;
using bh::ServerInfoService;
using Props = ServerInfo::Props;

// A container of its own, the database manager and the store on it.
class DBManagerTest : public ::testing::Test {
protected:
    // Order matters: the directory must exist before the guard names it, and the store is given
    // db, so it comes after it. On teardown the store and the connection go before the directory.
    bhtest::TempDir dir;
    bhtest::EnvGuard container{"BRAMBLEHOUSE_CONTAINER", dir.path().c_str()};
    // With no key or vector set the cipher uses its defaults, on which the fixed cipher texts
    // below depend. A value from the surrounding environment would change them.
    bhtest::EnvGuard key{"BRAMBLEHOUSE_PASSWORD_KEY", nullptr};
    bhtest::EnvGuard iv{"BRAMBLEHOUSE_PASSWORD_IV", nullptr};
    DBManager db;
    ServerInfoService store{db};

    std::string dbPath() const { return dir.sub("myDoc/db/db.sqlite"); }

    // Runs the sqlite3 program on the database with a script on its standard input.
    pid_t startSqlite3(const std::string& script) const {
        // Returns as soon as the child is started, so a test can work beside it. Every started
        // child has to be collected with waitExit.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 0 of the child is opened on the script, so that file must exist before the
        // call.
        posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
        // posix_spawn takes an array of writable char pointers, hence the local copy of the path
        // and the arrays below.
        std::string path = dbPath();
        char arg0[] = "sqlite3";
        char batch[] = "-batch";
        // With -bail the program stops at the first failing statement and exits with an error,
        // which is what makes its exit code worth checking.
        char bail[] = "-bail";
        char* argv[] = {arg0, batch, bail, path.data(), nullptr};
        pid_t pid = -1;
        // posix_spawn returns its error number directly and does not report through errno.
        const int rc = posix_spawn(&pid, "/usr/bin/sqlite3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    // Gives the exit code, or -1 when the start or the wait failed or a signal ended the child.
    // Pids of zero and below are turned away first, since waitpid would read them as "any child"
    // or a process group.
    static int waitExit(pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void loadFixture() {
        // sqlite3 creates a missing database file but not its folder.
        bh::CommonUtils::getDBFolderPath();
        ASSERT_EQ(waitExit(startSqlite3(std::string(BH_TEST_FIXTURES) + "/store/mainapp.sql")), 0);
    }

    // A second connection, as the main application would hold one.
    struct Other {
        // Owned by this object. SQLite usually hands back a handle even when opening fails, and it
        // has to be closed all the same.
        sqlite3* handle = nullptr;
        // Creates the file when it is absent, which some tests use to prepare a database before
        // the manager opens it. No busy timeout is set here.
        explicit Other(const std::string& path) { sqlite3_open(path.c_str(), &handle); }
        ~Other() { sqlite3_close(handle); }
        // Runs the statements in turn and stops at the first that fails; the error text is not
        // kept.
        bool exec(const std::string& sql) const {
            return sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        std::vector<std::vector<std::string>> rows(const std::string& sql) const {
            return bhtest::sqliteRows(handle, sql);
        }
        // Gives the values as stored, so a password appears as cipher text. Should a key occur
        // twice, the row with the higher id wins. The id is pasted into the SQL and must hold no
        // quote.
        Props props(const std::string& id) const {
            Props p;
            for (auto& r : rows("SELECT key, value FROM server_props WHERE server_uuid='" + id + "' ORDER BY id"))
                p[r[0]] = r[1];
            return p;
        }
        bool hasTable(const std::string& name) const {
            return !rows("SELECT name FROM sqlite_master WHERE type='table' AND name='" + name + "'").empty();
        }
    };

    // Builds the record in memory only; nothing reaches the database until it is handed to the
    // store.
    static std::shared_ptr<ServerInfo> record(const std::string& id, int type, std::optional<std::string> name,
                                              Props props) {
        auto info = std::make_shared<ServerInfo>();
        info->setServerID(id);
        info->setProtocolType(type);
        info->setDisplayName(std::move(name));
        info->setProps(std::move(props));
        return info;
    }
};

// The same set-up for the store written on top of the connection.
using ServerInfoStoreTest = DBManagerTest;

// ---- connection and schema ----

using Column = std::tuple<std::string, std::string, int>;  // name, declared type, primary key
// Columns are compared in order and by declared type as text, so "FLOAT" and "REAL" count as
// different here although SQLite gives both the same affinity.
const std::map<std::string, std::vector<Column>> kSchema = {
    {"bookmarks", {{"id", "INTEGER", 1}, {"file_path", "TEXT", 0}, {"bookmark_page", "INTEGER", 0}}},
    {"server_info",
     {{"id", "INTEGER", 1}, {"server_uuid", "TEXT", 0}, {"protocol_type", "INTEGER", 0}, {"display_name", "TEXT", 0}}},
    {"server_props", {{"id", "INTEGER", 1}, {"server_uuid", "TEXT", 0}, {"key", "TEXT", 0}, {"value", "TEXT", 0}}},
    {"ads_2",
     {{"id", "INTEGER", 1},
      {"app_id", "INTEGER", 0},
      {"link", "TEXT", 0},
      {"image_name", "TEXT", 0},
      {"version", "INTEGER", 0},
      {"adtype", "INTEGER", 0},
      {"ad_percentage", "INTEGER", 0},
      {"title", "TEXT", 0},
      {"message", "TEXT", 0},
      {"status", "INTEGER", 0}}},
    {"transmission_info_3",
     {{"id", "INTEGER", 1},
      {"server_uuid", "TEXT", 0},
      {"target_server_uuid", "TEXT", 0},
      {"source_path", "TEXT", 0},
      {"target_name", "TEXT", 0},
      {"target_path", "TEXT", 0},
      {"protocol_type", "INTEGER", 0},
      {"transmission_type", "INTEGER", 0},
      {"transmission_status", "INTEGER", 0},
      {"transmission_percent", "FLOAT", 0},
      {"source_filename", "TEXT", 0},
      {"file_format", "TEXT", 0},
      {"file_identifier", "TEXT", 0},
      {"source_timestamp", "REAL", 0},
      {"message", "TEXT", 0},
      {"sync", "INTEGER", 0}}},
    {"favorites", {{"id", "INTEGER", 1}, {"file_path", "TEXT", 0}, {"server_uuid", "TEXT", 0}}},
    {"history", {{"id", "INTEGER", 1}, {"file_path", "TEXT", 0}, {"server_uuid", "TEXT", 0}, {"timestamp", "REAL", 0}}},
};

TEST_F(DBManagerTest, FreshOpenCreatesFoldersPrivateFileAndSchema) {
    // Constructing the manager opens nothing; the connection appears with openDB.
    EXPECT_FALSE(db.isOpened());
    EXPECT_EQ(db.getDatabase(), nullptr);
    ASSERT_TRUE(db.openDB());
    EXPECT_TRUE(db.isOpened());
    EXPECT_NE(db.getDatabase(), nullptr);
    ASSERT_TRUE(std::filesystem::is_directory(dir.sub("myDoc/db")));
    struct stat st {};
    ASSERT_EQ(::stat(dbPath().c_str(), &st), 0);
    // Only the owner may read or write the file, as it holds the stored log-ins.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Other other(dbPath());
    const auto tables = other.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    // The loop below finds missing or differing tables; the count also finds surplus ones,
    // including the sqlite_sequence table that AUTOINCREMENT would add.
    EXPECT_EQ(tables.size(), kSchema.size());
    for (const auto& [table, columns] : kSchema) {
        SCOPED_TRACE(table);
        std::vector<Column> actual;
        // cid is the position of the column, so the rows come in declaration order, and pk is 1
        // for the primary key column.
        for (auto& r : other.rows("SELECT name, type, pk FROM pragma_table_info('" + table + "') ORDER BY cid"))
            actual.emplace_back(r[0], r[1], std::stoi(r[2]));
        EXPECT_EQ(actual, columns);
    }
    // The one unique column of the shared schema.
    EXPECT_EQ(other.rows("SELECT count(*) FROM pragma_index_list('ads_2') WHERE \"unique\"=1")[0][0], "1");
}

TEST_F(DBManagerTest, SecondOpenKeepsTheSchemaAloneUntilReopened) {
    ASSERT_TRUE(db.openDB());
    Other other(dbPath());
    // The dropped table shows when the schema is run: openDB on an open connection returns true
    // without restoring it, and only closing and opening again brings it back.
    ASSERT_TRUE(other.exec("DROP TABLE favorites"));
    EXPECT_TRUE(db.openDB());
    EXPECT_FALSE(other.hasTable("favorites"));
    db.closeDB();
    EXPECT_FALSE(db.isOpened());
    EXPECT_EQ(db.getDatabase(), nullptr);
    // Closing a connection that is already closed is allowed and changes nothing.
    db.closeDB();
    EXPECT_FALSE(db.isOpened());
    ASSERT_TRUE(db.openDB());
    EXPECT_TRUE(other.hasTable("favorites"));
}

TEST_F(DBManagerTest, FailedOpenLeavesAnEmptyClosedStore) {
    std::filesystem::create_directories(dir.sub("myDoc"));
    // A regular file takes the folder's name, so neither the folder nor the database in it can be
    // made.
    bhtest::writeFile(dir.sub("myDoc/db"), "a file where the folder belongs");
    platform::log::Capture cap;
    EXPECT_FALSE(db.openDB());
    EXPECT_FALSE(db.isOpened());
    EXPECT_EQ(db.getDatabase(), nullptr);
    EXPECT_TRUE(cap.contains("openDB failed: "));
    // On a closed connection reads give empty results and writes give false. An empty list alone
    // therefore does not tell a failure from a store with no records.
    EXPECT_TRUE(store.allServerInfos().empty());
    EXPECT_TRUE(store.serverInfosWithProtocolType(3).empty());
    EXPECT_EQ(store.serverInfoWithServerID("x"), nullptr);
    EXPECT_FALSE(store.saveOrUpdateServerInfo(record("x", 3, "X", {{"k", "v"}})));
    EXPECT_FALSE(store.deleteServerInfo(record("x", 3, "X", {})));
    EXPECT_EQ(bhtest::readFile(dir.sub("myDoc/db")), "a file where the folder belongs");
}

TEST_F(DBManagerTest, RefusesAFileThatIsNoDatabaseAndLeavesItAlone) {
    std::filesystem::create_directories(dir.sub("myDoc/db"));
    // SQLite checks the header only when it first reads the file, so the refusal has to come from
    // openDB as a whole and not from the bare opening of the handle.
    const std::string garbage(8192, 'G');
    bhtest::writeFile(dbPath(), garbage);
    platform::log::Capture cap;
    EXPECT_FALSE(db.openDB());
    EXPECT_TRUE(cap.contains("openDB failed: file is not a database"));
    EXPECT_TRUE(store.allServerInfos().empty());
    EXPECT_FALSE(store.saveServerInfo(record("x", 3, "X", {{"k", "v"}})));
    EXPECT_EQ(bhtest::readFile(dbPath()), garbage);
}

TEST_F(DBManagerTest, WithoutContainerOpensNothing) {
    bhtest::EnvGuard noContainer("BRAMBLEHOUSE_CONTAINER", (dir.path() + "/file").c_str());
    bhtest::writeFile(dir.sub("file"), "");  // the container cannot be made here
    // An empty folder path has to stop the open. Otherwise a bare file name could end up in the
    // working directory, which the last check looks for.
    ASSERT_EQ(bh::CommonUtils::getDBFolderPath(), "");
    EXPECT_FALSE(db.openDB());
    EXPECT_FALSE(std::filesystem::exists("db.sqlite"));
}

// ---- the main application's database ----

struct Expected {
    std::string id;
    int type;
    std::string name;
    Props props;
};

TEST_F(ServerInfoStoreTest, LoadsTheMainApplicationsDatabaseAndKeepsEverythingElse) {
    loadFixture();
    ASSERT_TRUE(db.openDB());
    platform::log::Capture cap;
    const auto list = store.allServerInfos();

    // Properties belong to the server_uuid and not to a row of server_info, so both rows with the
    // id ending in 0004 carry the same set.
    const Props dropbox = {{"DROPBOX_ACCESS_TOKEN", "sl.tok-123"}, {"SMB_SERVER_PORT", "445"}, {"TEXT_AS_BLOB", "hi-ther"}};
    // Connections with a CONNECTION_SORT_ID come first, ordered as numbers: 1, 2, 10, where a
    // comparison as text would put 10 before 2. The three without one follow.
    const std::vector<Expected> expected = {
        {"5C1D0B7E-0003", 7, "Backup FTP",
         {{"SMB_SERVER_ADDR_KEY", "ftp.example.test"},
          {"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_SFTP"},
          {"CONNECTION_SORT_ID", "1"}}},
        {"5C1D0B7E-0002", 6, "Display Name",
         {{"SMB_SERVER_ADDR_KEY", "https://dav.example.test/remote.php/dav%20files/"},
          {"SMB_PASSWORD_KEY_2", std::string(48, 'x')},
          {"DAV_ALLOW_UNTRUST_CERT", "YES"},
          {"CONNECTION_SORT_ID", "2"}}},
        {"5C1D0B7E-0001", 3, "Office NAS",
         {{"SMB_SERVER_ADDR_KEY", "smb://nas.local/share/docs/"},
          {"SMB_USER_NAME_KEY", "alice"},
          {"SMB_PASSWORD_KEY_2", "nas-pass"},
          {"SMB_SERVER_OS_TYPE", "Windows 10 Pro 19045"},
          {"CONNECTION_SORT_ID", "10"}}},
        {"5C1D0B7E-0004", 1, "Dropbox", dropbox},
        {"5C1D0B7E-0005", 3, "Mac mini", {{"SMB_SERVER_ADDR_KEY", "mini.local"}}},
        {"5C1D0B7E-0004", 1, "Dropbox (old)", dropbox},
    };
    // Fatal, because the loop indexes the expected records by position in the list.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i]->serverID(), expected[i].id);
        EXPECT_EQ(list[i]->protocolType(), expected[i].type);
        EXPECT_EQ(list[i]->displayName(), expected[i].name);
        EXPECT_EQ(list[i]->props(), expected[i].props);
    }
    // Only the password made with another key fails in the cipher. It, the password that
    // deciphers to no UTF-8 and the blob that is no text are not handed out.
    const std::map<std::string, std::vector<std::string>> unreadable = {
        {"5C1D0B7E-0001", {}}, {"5C1D0B7E-0002", {}}, {"5C1D0B7E-0003", {"SMB_PASSWORD_KEY_2"}},
        {"5C1D0B7E-0004", {"BINARY_VALUE"}}, {"5C1D0B7E-0005", {"SMB_PASSWORD_KEY_2"}}};
    for (const auto& info : list)
        EXPECT_EQ(info->unreadableKeys(), unreadable.at(info->serverID())) << info->serverID();
    std::size_t failures = 0;
    // rfind with position 0 matches only at the start of the line, and each match adds one to the
    // count.
    for (const auto& line : cap.lines()) failures += line.rfind("Decryptor failed: ", 0) == 0;
    EXPECT_EQ(failures, 1u);

    const auto smb = store.serverInfosWithProtocolType(3);
    ASSERT_EQ(smb.size(), 2u);
    EXPECT_EQ(smb[0]->displayName(), "Office NAS");  // row order, not sorted
    EXPECT_EQ(smb[1]->displayName(), "Mac mini");

    const auto one = store.serverInfoWithServerID("5C1D0B7E-0004");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->displayName(), "Dropbox");  // the first row of two
    EXPECT_EQ(one->props(), dropbox);

    // The counts are taken by a fresh connection after closing, so they describe what is in the
    // file itself.
    db.closeDB();
    Other other(dbPath());
    // All 23 property rows are still there, among them those the load could not read.
    EXPECT_EQ(other.rows("SELECT count(*) FROM server_props")[0][0], "23");
    // Seven rows are stored but six records were listed; the row that is not listed is kept as
    // well.
    EXPECT_EQ(other.rows("SELECT count(*) FROM server_info")[0][0], "7");
    EXPECT_EQ(other.rows("SELECT account, cursor FROM sync_state"),
              (std::vector<std::vector<std::string>>{{"dropbox", "AAGf3kz"}}));
    EXPECT_EQ(other.rows("SELECT count(*) FROM history")[0][0], "2");
    EXPECT_EQ(other.rows("SELECT file_path, bookmark_page FROM bookmarks"),
              (std::vector<std::vector<std::string>>{{"/Documents/manual.pdf", "12"}}));
}

// ---- writes ----

TEST_F(ServerInfoStoreTest, SaveStoresCipherTextWithoutTemporaryLogin) {
    ASSERT_TRUE(db.openDB());
    // One record with three outcomes: the password is enciphered, the two temporary log-in values
    // are left out, and the other values are stored as given.
    auto info = record("NEW-1", 3, std::nullopt,
                       {{"SMB_SERVER_ADDR_KEY", "smb://nas/share"},
                        {"SMB_PASSWORD_KEY_2", "secret"},
                        {"SMB_TEMP_LOGIN_NAME_KEY", "guest"},
                        {"SMB_TEMP_LOGIN_PASSWD_KEY", "typed"},
                        {"NEED_SIGNIN", "YES"}});
    ASSERT_TRUE(store.saveOrUpdateServerInfo(info));
    EXPECT_EQ(info->valueForKey("NEED_SIGNIN"), "YES");  // a new record is stored as it is

    Other other(dbPath());
    EXPECT_EQ(other.rows("SELECT server_uuid, protocol_type, display_name IS NULL FROM server_info"),
              (std::vector<std::vector<std::string>>{{"NEW-1", "3", "1"}}));
    // The same password gives the same text each time: the six bytes of "secret" become one
    // 16-byte block, or 24 Base64 characters. A change to the default key or vector would show
    // here, and would make passwords already stored unreadable.
    EXPECT_EQ(other.props("NEW-1"), (Props{{"SMB_SERVER_ADDR_KEY", "smb://nas/share"},
                                          {"SMB_PASSWORD_KEY_2", "9BV72oxQiCIm4SC8mTAKLH=="},
                                          {"NEED_SIGNIN", "YES"}}));

    const auto loaded = store.serverInfoWithServerID("NEW-1");
    ASSERT_NE(loaded, nullptr);
    // The column stays NULL; the default name is supplied on loading.
    EXPECT_EQ(loaded->displayName(), "Display Name");
    EXPECT_EQ(loaded->valueForKey("SMB_PASSWORD_KEY_2"), "secret");
    EXPECT_FALSE(loaded->valueForKey("SMB_TEMP_LOGIN_NAME_KEY"));
    EXPECT_FALSE(loaded->valueForKey("SMB_TEMP_LOGIN_PASSWD_KEY"));
    EXPECT_EQ(store.serverInfoWithServerID("NEW-2"), nullptr);
}

TEST_F(ServerInfoStoreTest, UpdateReplacesPropertiesAndKeepsTheProtocolType) {
    ASSERT_TRUE(db.openDB());
    ASSERT_TRUE(store.saveOrUpdateServerInfo(
        record("ID-1", 3, "Old name", {{"SMB_SERVER_ADDR_KEY", "nas"}, {"SMB_SHOW_HIDDEN_FILES", "YES"}})));

    // The type differs too, 7 instead of 3, and SMB_SHOW_HIDDEN_FILES is missing. The update must
    // ignore the first and delete the second, since properties are replaced as a set and not
    // merged.
    auto changed = record("ID-1", 7, "New name",
                          {{"SMB_SERVER_ADDR_KEY", "nas2"}, {"SMB_PASSWORD_KEY_2", "pw"},
                           {"SMB_TEMP_LOGIN_PASSWD_KEY", "typed"}});
    ASSERT_TRUE(store.saveOrUpdateServerInfo(changed));
    Other other(dbPath());
    EXPECT_EQ(other.rows("SELECT protocol_type, display_name FROM server_info"),
              (std::vector<std::vector<std::string>>{{"3", "New name"}}));
    const auto loaded = store.serverInfoWithServerID("ID-1");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->props(), (Props{{"SMB_SERVER_ADDR_KEY", "nas2"}, {"SMB_PASSWORD_KEY_2", "pw"}}));

    // The one write that changes the type.
    ASSERT_TRUE(store.updateLeacyFTPConnection(changed));
    EXPECT_EQ(other.rows("SELECT protocol_type FROM server_info")[0][0], "7");

    // The record is found by its id, so the object at hand will do although it was never loaded,
    // and its properties go with it.
    ASSERT_TRUE(store.deleteServerInfo(changed));
    EXPECT_EQ(other.rows("SELECT count(*) FROM server_info")[0][0], "0");
    EXPECT_EQ(other.rows("SELECT count(*) FROM server_props")[0][0], "0");
}

TEST_F(ServerInfoStoreTest, UpdateResetsATrueSignInRequest) {
    ASSERT_TRUE(db.openDB());
    // Text that reads as true becomes "NO", including " y" with its leading space and the digit
    // "9". Text that reads as false is left exactly as it was, so "0" does not turn into "NO".
    const std::pair<std::string, std::string> cases[] = {
        {"YES", "NO"}, {"true", "NO"}, {" y", "NO"}, {"1", "NO"}, {"9", "NO"},
        {"NO", "NO"},  {"0", "0"},     {"", ""},     {"false", "false"},
    };
    int n = 0;
    for (const auto& [given, after] : cases) {
        SCOPED_TRACE(given);
        // A new id for each case makes the first save an insert and the second an update; only the
        // update resets the request.
        const std::string id = "SIGN-" + std::to_string(n++);
        ASSERT_TRUE(store.saveOrUpdateServerInfo(record(id, 5, "Box", {{"NEED_SIGNIN", given}})));
        Other other(dbPath());
        EXPECT_EQ(other.props(id).at("NEED_SIGNIN"), given);  // insert stores it as it is
        auto again = record(id, 5, "Box", {{"NEED_SIGNIN", given}});
        ASSERT_TRUE(store.saveOrUpdateServerInfo(again));
        // The reset reaches the caller's object as well as the stored row, so the two stay in
        // step.
        EXPECT_EQ(again->valueForKey("NEED_SIGNIN"), after);
        EXPECT_EQ(other.props(id).at("NEED_SIGNIN"), after);
    }
}

TEST_F(ServerInfoStoreTest, ReservedIdentifiersAreNeverWritten) {
    loadFixture();
    ASSERT_TRUE(db.openDB());
    // Counts every row inserted, updated or deleted on this connection, so it would also reveal a
    // write that put back the same values.
    const int before = sqlite3_total_changes(db.getDatabase());
    for (const std::string id : {"BrivexSync", "BrivexSync-5C1D0B7E-0001"}) {
        auto info = record(id, 3, "Sync", {{"SMB_SERVER_ADDR_KEY", "nas"}});
        // The call reports success although nothing is written, so true does not prove that a
        // reserved record was stored.
        EXPECT_TRUE(store.saveOrUpdateServerInfo(info));
        EXPECT_TRUE(store.saveServerInfo(info));
        EXPECT_TRUE(store.updateServerInfo(info));
        EXPECT_TRUE(store.deleteServerInfo(info));
        EXPECT_TRUE(store.updateLeacyFTPConnection(info));
    }
    EXPECT_EQ(sqlite3_total_changes(db.getDatabase()), before);
    // The prefix test is case-sensitive; reads have no such rule.
    ASSERT_TRUE(store.saveServerInfo(record("brivexsync-x", 3, "lower", {})));
    // One change exactly: the server_info row, as the record has no properties.
    EXPECT_EQ(sqlite3_total_changes(db.getDatabase()), before + 1);
    // Goes in through another connection because the store itself would skip this id.
    Other(dbPath()).exec("INSERT INTO server_info VALUES (99, 'BrivexSync-9', 1, 'Synced')");
    EXPECT_NE(store.serverInfoWithServerID("BrivexSync-9"), nullptr);
}

TEST_F(ServerInfoStoreTest, SaveWaitsForTheMainApplicationsWriteLock) {
    ASSERT_TRUE(db.openDB());
    const std::string flag = dir.sub("locked");
    const std::string script = dir.sub("hold.sql");
    // The flag file is touched after BEGIN EXCLUSIVE, so once it exists the lock is known to be
    // held. The sleep keeps it held for another 0.2 seconds while the save below begins.
    bhtest::writeFile(script, "BEGIN EXCLUSIVE;\n.shell touch '" + flag + "'\n.shell sleep 0.2\nCOMMIT;\n");
    const pid_t holder = startSqlite3(script);
    ASSERT_GT(holder, 0);
    // Waits at most 1000 times 10 ms, ten seconds in all, so a child that never gets the lock
    // cannot hang the test.
    for (int i = 0; i < 1000 && !std::filesystem::exists(flag); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(flag));

    // Succeeds only if the store waits for the lock to be released and does not give up at the
    // first busy answer.
    EXPECT_TRUE(store.saveOrUpdateServerInfo(record("BUSY-1", 3, "NAS", {{"SMB_SERVER_ADDR_KEY", "nas"}})));
    EXPECT_EQ(waitExit(holder), 0);
    const auto loaded = store.serverInfoWithServerID("BUSY-1");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->valueForKey("SMB_SERVER_ADDR_KEY"), "nas");
}

TEST_F(ServerInfoStoreTest, FailedWriteLeavesWhatWasStored) {
    ASSERT_TRUE(db.openDB());
    const Props original = {{"SMB_SERVER_ADDR_KEY", "nas"}, {"SMB_USER_NAME_KEY", "bob"}, {"SMB_PASSWORD_KEY_2", "pw"}};
    ASSERT_TRUE(store.saveOrUpdateServerInfo(record("KEEP-1", 3, "NAS", original)));
    Other other(dbPath());
    // Taken as stored, cipher text included, so the later comparison also notices a password that
    // was merely enciphered again.
    const Props storedBefore = other.props("KEEP-1");
    // The trigger refuses property rows but not server_info rows. If the two were not written in
    // one transaction, the new name or a bare NEW-9 row would stay behind.
    ASSERT_TRUE(other.exec("CREATE TRIGGER refuse BEFORE INSERT ON server_props BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    platform::log::Capture cap;
    EXPECT_FALSE(store.saveOrUpdateServerInfo(record("KEEP-1", 3, "Renamed", {{"SMB_SERVER_ADDR_KEY", "other"}})));
    EXPECT_FALSE(store.updateServerInfo(record("KEEP-1", 3, "Renamed", {{"SMB_SERVER_ADDR_KEY", "other"}})));
    EXPECT_FALSE(store.saveOrUpdateServerInfo(record("NEW-9", 3, "New", {{"SMB_SERVER_ADDR_KEY", "x"}})));
    EXPECT_TRUE(cap.contains("refused"));

    EXPECT_EQ(other.props("KEEP-1"), storedBefore);
    EXPECT_EQ(other.rows("SELECT server_uuid, display_name FROM server_info"),
              (std::vector<std::vector<std::string>>{{"KEEP-1", "NAS"}}));
    // Reading through the store's own connection shows that it too sees the old state and not half
    // of the failed save.
    const auto loaded = store.serverInfoWithServerID("KEEP-1");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->props(), original);
    // The connection is usable again for the next write.
    ASSERT_TRUE(other.exec("DROP TRIGGER refuse"));
    EXPECT_TRUE(store.saveOrUpdateServerInfo(record("NEW-9", 3, "New", {{"SMB_SERVER_ADDR_KEY", "x"}})));
}

// ---- values that cannot be read, failures and their codes ----

// A stored value the store cannot read must survive a later save of the record untouched.
TEST_F(ServerInfoStoreTest, UnreadableStoredValuesSurviveARename) {
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so these bytes are not
    // valid UTF-8.
    const std::vector<std::uint8_t> notUtf8 = {0xC3, 0x28, 'p', 'w'};
    // Sealed with the default key, so deciphering succeeds and only the check of the resulting
    // text can fail.
    const auto sealedNotUtf8 = bh::BrivexCrypto().encryptData(notUtf8);
    ASSERT_TRUE(sealedNotUtf8);
    struct Case {
        const char* what;
        std::string key;
        std::string storedSql;  // the stored value as an SQL expression
        const char* loadKey;    // key setting while loading and saving; null: the default
    };
    // The first text is what "secret" gives under the default key, as in the save test above, so
    // there only the changed key makes it unreadable. The last two rows use a plain property,
    // which shows that the rule is not limited to passwords.
    const std::vector<Case> cases = {
        {"another key setting", "SMB_PASSWORD_KEY_2", "'9BV72oxQiCIm4SC8mTAKLH=='", "Another-key-0000"},
        {"not Base64", "SMB_PASSWORD_KEY_2", "'abc'", nullptr},
        {"bad padding", "SMB_PASSWORD_KEY_2", "'lX3tNWgOMB+V2CbNDkzUXg=='", nullptr},
        {"deciphers to no UTF-8", "SMB_PASSWORD_KEY_2", "'" + bh::base64EncodeLines(*sealedNotUtf8) + "'", nullptr},
        {"a text that is no UTF-8", "SMB_USER_NAME_KEY", "CAST(X'C328' AS TEXT)", nullptr},
        {"a blob that is no UTF-8", "SMB_USER_NAME_KEY", "X'FF00FE'", nullptr},
    };
    ASSERT_TRUE(db.openDB());
    Other other(dbPath());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "UNREAD-" + std::to_string(n++);
        ASSERT_TRUE(store.saveServerInfo(record(id, 3, "NAS", {{"SMB_SERVER_ADDR_KEY", "nas"}})));
        // Written around the store, which would encipher the password and so could not produce
        // these rows.
        ASSERT_TRUE(other.exec("INSERT INTO server_props (server_uuid, key, value) VALUES ('" + id + "', '" + c.key +
                               "', " + c.storedSql + ")"));
        // Type and bytes are both compared, because a blob rewritten as text with the same bytes
        // would otherwise pass for untouched.
        const std::string sql = "SELECT typeof(value), hex(value) FROM server_props WHERE server_uuid='" + id +
                                "' AND key='" + c.key + "'";
        const auto before = other.rows(sql);

        // Stays in force for the load and the save of this round and ends before the next one.
        bhtest::EnvGuard key("BRAMBLEHOUSE_PASSWORD_KEY", c.loadKey);
        auto loaded = store.serverInfoWithServerID(id);
        ASSERT_NE(loaded, nullptr);
        EXPECT_FALSE(loaded->valueForKey(c.key));  // never handed out as ""
        // An update normally removes what the record no longer holds. Keys listed here are the
        // exception, so the list must survive from the load to the save.
        EXPECT_EQ(loaded->unreadableKeys(), std::vector<std::string>{c.key});
        loaded->setDisplayName("Renamed");
        ASSERT_TRUE(store.saveOrUpdateServerInfo(loaded));
        EXPECT_EQ(other.rows(sql), before);
        EXPECT_EQ(other.rows("SELECT display_name FROM server_info WHERE server_uuid='" + id + "'")[0][0], "Renamed");
    }
}

TEST_F(ServerInfoStoreTest, AWrongKeyLoadThenARenameKeepsThePassword) {
    ASSERT_TRUE(db.openDB());
    ASSERT_TRUE(store.saveServerInfo(record("PW-1", 3, "NAS", {{"SMB_PASSWORD_KEY_2", "nas-pass"}})));
    {
        // The wrong key covers both the load and the save; after this block the default key
        // applies again and must still open the password.
        bhtest::EnvGuard wrong("BRAMBLEHOUSE_PASSWORD_KEY", "Another-key-0000");
        auto loaded = store.serverInfoWithServerID("PW-1");
        ASSERT_NE(loaded, nullptr);
        loaded->setDisplayName("Renamed");
        ASSERT_TRUE(store.saveOrUpdateServerInfo(loaded));
    }
    const auto again = store.serverInfoWithServerID("PW-1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->displayName(), "Renamed");
    EXPECT_EQ(again->valueForKey("SMB_PASSWORD_KEY_2"), "nas-pass");
}

TEST_F(ServerInfoStoreTest, ANewValueOrARemovalReplacesAnUnreadableOne) {
    ASSERT_TRUE(db.openDB());
    ASSERT_TRUE(store.saveServerInfo(record("PW-2", 3, "NAS", {{"SMB_PASSWORD_KEY_2", "old"}})));
    ASSERT_TRUE(store.saveServerInfo(record("PW-3", 3, "NAS", {{"SMB_PASSWORD_KEY_2", "old"}})));
    {
        bhtest::EnvGuard wrong("BRAMBLEHOUSE_PASSWORD_KEY", "Another-key-0000");
        auto typed = store.serverInfoWithServerID("PW-2");
        auto removed = store.serverInfoWithServerID("PW-3");
        ASSERT_TRUE(typed && removed);
        // Setting a value takes the key off the unreadable list, so the save replaces the old row
        // instead of preserving it.
        typed->setValue("typed-again", "SMB_PASSWORD_KEY_2");
        EXPECT_TRUE(typed->unreadableKeys().empty());
        // An explicit removal has to differ from a value that is absent only because it could not
        // be read: this row is deleted.
        removed->removeObjectForKey("SMB_PASSWORD_KEY_2");
        ASSERT_TRUE(store.saveOrUpdateServerInfo(typed));
        ASSERT_TRUE(store.saveOrUpdateServerInfo(removed));
        // Checked while the other key is still set, since the new password was enciphered with it.
        EXPECT_EQ(store.serverInfoWithServerID("PW-2")->valueForKey("SMB_PASSWORD_KEY_2"), "typed-again");
    }
    Other other(dbPath());
    EXPECT_TRUE(other.props("PW-3").empty());
}

// Properties that cannot be read at all give no record, never one with none of them.
TEST_F(ServerInfoStoreTest, PropertiesThatCannotBeReadGiveNoRecordAndSaySo) {
    ASSERT_TRUE(db.openDB());
    const Props props = {{"SMB_SERVER_ADDR_KEY", "nas"}, {"SMB_USER_NAME_KEY", "bob"}};
    ASSERT_TRUE(store.saveServerInfo(record("PROPS-1", 3, "NAS", props)));
    Other other(dbPath());
    // server_info stays readable, so a careless load would return a record with no properties, and
    // saving that would wipe them. Renaming keeps the rows for the second half of the test.
    ASSERT_TRUE(other.exec("ALTER TABLE server_props RENAME TO server_props_away"));

    bh::DbStatus status;
    EXPECT_EQ(store.serverInfoWithServerID("PROPS-1", &status), nullptr);
    EXPECT_TRUE(status.missingTable()) << status.describe();
    // The result is empty as for a store with no records, so the status is what tells the two
    // apart.
    EXPECT_TRUE(store.allServerInfos(&status).empty());
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(store.serverInfosWithProtocolType(3, &status).empty());
    EXPECT_FALSE(status.ok());

    ASSERT_TRUE(other.exec("ALTER TABLE server_props_away RENAME TO server_props"));
    const auto list = store.allServerInfos(&status);
    // The same status object held a failure before; a successful read has to overwrite it.
    EXPECT_TRUE(status.ok());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->props(), props);
}

// A read or a write that throws part way must not leave the connection in its transaction,
// holding the file's lock against the main application.
TEST_F(ServerInfoStoreTest, AThrowInsideATransactionLeavesTheDatabaseWritableByAnotherProcess) {
    ASSERT_TRUE(db.openDB());
    ASSERT_TRUE(store.saveServerInfo(record("TX-1", 3, "NAS", {{"SMB_SERVER_ADDR_KEY", "nas"}})));
    const std::string script = dir.sub("write.sql");
    // The other process waits up to 300 ms for the lock. A transaction left open by the store
    // would outlast that and turn into a non-zero exit code.
    bhtest::writeFile(script, ".timeout 300\nINSERT INTO bookmarks (file_path, bookmark_page) VALUES ('/a.pdf', 1);\n");
    for (const std::string stage : {"read", "write"}) {
        SCOPED_TRACE(stage);
        if (stage == "read")
            bh::ServerInfoService::setFaultHookForTesting([](std::string_view s) {
                if (s == "read") throw std::bad_alloc();
            });
        else
            bh::ServerInfoService::setFaultHookForTesting([](std::string_view s) {
                if (s == "write") throw std::bad_alloc();
            });
        if (stage == "read")
            EXPECT_THROW(store.allServerInfos(), std::bad_alloc);
        else
            EXPECT_THROW(store.saveOrUpdateServerInfo(record("TX-2", 3, "New", {{"SMB_SERVER_ADDR_KEY", "x"}})),
                         std::bad_alloc);
        // The hook is shared by all stores, so it is removed before any further call could run
        // into it.
        bh::ServerInfoService::setFaultHookForTesting(nullptr);
        // Non-zero means that no transaction is open on the connection.
        EXPECT_NE(sqlite3_get_autocommit(db.getDatabase()), 0);
        EXPECT_EQ(waitExit(startSqlite3(script)), 0);  // the main application can write
    }
    // Nothing of the failed save is stored, and the store writes again.
    EXPECT_EQ(store.serverInfoWithServerID("TX-2"), nullptr);
    EXPECT_TRUE(store.saveOrUpdateServerInfo(record("TX-2", 3, "New", {{"SMB_SERVER_ADDR_KEY", "x"}})));
    // One bookmark from each of the two rounds.
    EXPECT_EQ(Other(dbPath()).rows("SELECT count(*) FROM bookmarks")[0][0], "2");
}

TEST_F(DBManagerTest, OpenFailsWhenTheSchemaCannotBeMade) {
    // The folder is made first because the connection below can create the file but not its
    // folder.
    bh::CommonUtils::getDBFolderPath();
    {
        Other other(dbPath());
        // An index holds the name of a table of the schema.
        ASSERT_TRUE(other.exec("CREATE TABLE history (id INTEGER PRIMARY KEY, file_path TEXT)"));
        // Tables and indexes share one set of names in SQLite, so the table "favorites" cannot be
        // created, not even with IF NOT EXISTS.
        ASSERT_TRUE(other.exec("CREATE INDEX favorites ON history(file_path)"));
    }
    platform::log::Capture cap;
    const bh::DbStatus status = db.openDB();
    EXPECT_FALSE(status);
    // An incomplete schema counts as a failed open: the connection is closed again although the
    // file itself could be opened.
    EXPECT_FALSE(db.isOpened());
    EXPECT_EQ(db.getDatabase(), nullptr);
    EXPECT_TRUE(cap.contains("openDB failed: there is already an index named favorites")) << status.describe();
    // The statements after the failing one ran all the same.
    EXPECT_TRUE(Other(dbPath()).hasTable("transmission_info_3"));
}

TEST_F(DBManagerTest, OpenDoesNotFollowASymbolicLink) {
    bh::CommonUtils::getDBFolderPath();
    // The target is a valid database, so the refusal can only be due to the link.
    const std::string elsewhere = dir.sub("elsewhere.sqlite");
    { Other(elsewhere).exec("CREATE TABLE mine (x)"); }
    ASSERT_EQ(::symlink(elsewhere.c_str(), dbPath().c_str()), 0);
    EXPECT_FALSE(db.openDB());
    EXPECT_FALSE(db.isOpened());
    // No schema may have been written through the link.
    EXPECT_FALSE(Other(elsewhere).hasTable("server_info"));
}

TEST_F(DBManagerTest, ExecSqlReportsWhatFailed) {
    // Without an open connection the call reports failure and does nothing.
    EXPECT_FALSE(db.execSQL("SELECT 1"));
    ASSERT_TRUE(db.openDB());
    EXPECT_TRUE(db.execSQL("CREATE TABLE t (x UNIQUE)"));
    EXPECT_TRUE(db.execSQL("INSERT INTO t VALUES (1)"));
    // A statement that yields rows is no error; the rows are dropped.
    EXPECT_TRUE(db.execSQL("SELECT x FROM t"));
    const bh::DbStatus twice = db.execSQL("INSERT INTO t VALUES (1)");
    EXPECT_EQ(twice.code(), SQLITE_CONSTRAINT) << twice.describe();
    // The extended code keeps the plain one in its low byte: 2067 is 19 plus 8 times 256, and 19
    // is SQLITE_CONSTRAINT.
    EXPECT_EQ(twice.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
    const bh::DbStatus missing = db.execSQL("INSERT INTO nosuch VALUES (1)");
    EXPECT_TRUE(missing.missingTable()) << missing.describe();
    EXPECT_EQ(Other(dbPath()).rows("SELECT count(*) FROM t")[0][0], "1");
}

// Busy, a missing table and a damaged file reach the caller and the log as different codes.
TEST_F(ServerInfoStoreTest, FailuresCarryTheirCodes) {
    ASSERT_TRUE(db.openDB());
    Other other(dbPath());
    platform::log::Capture cap;

    // The lock is held by this same thread, so nobody can release it during the save. The store's
    // wait has to end by itself and come back as busy.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    const bh::DbStatus busy = store.saveServerInfo(record("CODE-1", 3, "NAS", {}));
    ASSERT_TRUE(other.exec("COMMIT"));
    EXPECT_TRUE(busy.busy()) << busy.describe();
    EXPECT_EQ(busy.code(), SQLITE_BUSY);
    EXPECT_TRUE(cap.contains("Saving connection CODE-1 failed: database is locked (code 5, extended 5)"));

    ASSERT_TRUE(other.exec("DROP TABLE server_info"));
    // The table is gone while the connection stays open, so this is neither a lock nor damage, and
    // the three tests on the status must keep them apart.
    const bh::DbStatus missing = store.saveServerInfo(record("CODE-2", 3, "NAS", {}));
    EXPECT_TRUE(missing.missingTable()) << missing.describe();
    EXPECT_FALSE(missing.busy());
    EXPECT_FALSE(missing.corrupt());
    bh::DbStatus readStatus;
    EXPECT_TRUE(store.allServerInfos(&readStatus).empty());
    EXPECT_TRUE(readStatus.missingTable());
    // Closed before the file is overwritten, so that the next open reads the new content.
    db.closeDB();

    bhtest::writeFile(dbPath(), std::string(8192, 'G'));
    const bh::DbStatus damaged = db.openDB();
    EXPECT_TRUE(damaged.corrupt()) << damaged.describe();
    // corrupt() also covers a file that is no database at all, not only a damaged one.
    EXPECT_EQ(damaged.code(), SQLITE_NOTADB);
    EXPECT_FALSE(damaged.busy());
}

// A save stores one state of the record, even while another thread replaces it.
TEST_F(ServerInfoStoreTest, ASaveStoresOneConsistentStateOfTheRecord) {
    ASSERT_TRUE(db.openDB());
    // Name and property are equal in every state the record takes, so any difference between the
    // two stored values reveals a mixture of two states.
    auto info = record("SNAP-1", 3, "A", {{"NAME", "A"}});
    ASSERT_TRUE(store.saveOrUpdateServerInfo(info));
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (std::uint64_t i = 0; !stop.load(); ++i) {
            const std::string name = i % 2 ? "A" : "B";
            // Replaces the whole state in one call; separate setters would themselves create the
            // mixed states this test looks for.
            info->assign({"SNAP-1", 3, name, {{"NAME", name}}, {}});
        }
    });
    Other other(dbPath());
    int torn = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(store.saveOrUpdateServerInfo(info));
        const auto name = other.rows("SELECT display_name FROM server_info WHERE server_uuid='SNAP-1'");
        const auto props = other.props("SNAP-1");
        // Adds one for each mismatch. The checks run left to right, so at() and name[0][0] are
        // reached only once both values are known to exist.
        torn += name.size() != 1 || props.count("NAME") != 1 || props.at("NAME") != name[0][0];
    }
    // The thread uses the flag and the record by reference, so it has to end before either goes
    // out of scope.
    stop = true;
    changer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
