/*
 * Runs the bhstore commands inside the test process and checks the exit code, both output streams
 * and what ends up on disk. The fixture points the container variable at a fresh folder for each
 * test, so no test sees another's store. Its run method calls the tool with memory streams and a
 * scripted password prompt, and its row helpers then read the database through a separate
 * read-only connection. The last test needs no store: it puts a pipe in place of standard input
 * and calls the password reader directly.
 */
#include "tools/BhStore.hpp"

#include "core/BrivexCrypto.hpp"
#include "core/DBManager.hpp"
#include "core/ServerInfoService.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/log/Log.hpp"
#include "tests/support/SqliteRows.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Props = std::map<std::string, std::string>;
namespace plist = platform::foundation::plist;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Member order matters: dir is built first because container takes its path, and it is destroyed
// last, after the environment has been restored.
class BhStoreTool : public ::testing::Test {
protected:
    bhtest::TempDir dir;
    bhtest::EnvGuard container{"BRAMBLEHOUSE_CONTAINER", dir.path().c_str()};
    // A null value unsets the variable for the test, so key settings from the caller's environment
    // cannot change how passwords are enciphered.
    bhtest::EnvGuard key{"BRAMBLEHOUSE_PASSWORD_KEY", nullptr};
    bhtest::EnvGuard iv{"BRAMBLEHOUSE_PASSWORD_IV", nullptr};
    platform::log::Capture log;  // the store's own lines stay out of the test output
    // No value means the prompt yields no password at all, while an empty string is a password
    // that was given and is empty.
    std::optional<std::string> typed;  // what the password prompt answers
    // Counts the calls of the prompt, so a test can show that it was asked once or not at all.
    int prompts = 0;

    // Calls the tool once and collects what it wrote. The exit code comes back in the result
    // unchecked, so each test decides what counts as success.
    Result run(const std::vector<std::string>& args) {
        char* outBuf = nullptr;
        char* errBuf = nullptr;
        std::size_t outLen = 0, errLen = 0;
        bhstore::Io io;
        io.out = open_memstream(&outBuf, &outLen);
        io.err = open_memstream(&errBuf, &errLen);
        io.readPassword = [this](const std::string& prompt) {
            EXPECT_EQ(prompt, "Password: ");
            ++prompts;
            return typed;
        };
        Result r;
        r.code = bhstore::run(args, io);
        // open_memstream brings the buffer pointer and length up to date on a flush or close, so
        // both streams are closed before the buffers are read. The buffers belong to the caller
        // and are freed below.
        std::fclose(io.out);
        std::fclose(io.err);
        r.out.assign(outBuf, outLen);
        r.err.assign(errBuf, errLen);
        std::free(outBuf);
        std::free(errBuf);
        return r;
    }

    std::string dbPath() const { return dir.sub("myDoc/db/db.sqlite"); }

    // Rows as the main application would read them.
    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        std::vector<std::vector<std::string>> out;
        sqlite3* db = nullptr;
        // Read-only mode does not create a missing file, so a store that was never made gives no
        // rows. SQLite can hand out a handle even when opening fails, hence the close on that path
        // too.
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        out = bhtest::sqliteRows(db, sql);
        sqlite3_close(db);
        return out;
    }
    // Returns the properties of one connection as a map, so tests can compare the whole set at
    // once. The id goes into the SQL as it is, so it must not contain a single quote.
    Props storedProps(const std::string& id) const {
        Props p;
        for (auto& r : rows("SELECT key, value FROM server_props WHERE server_uuid='" + id + "'")) p[r[0]] = r[1];
        return p;
    }
    // Gives 0 also when the database or its table does not exist, because the query then returns
    // no rows at all instead of one row with a count.
    std::size_t connections() const {
        const auto r = rows("SELECT count(*) FROM server_info");
        return r.empty() ? 0 : std::stoul(r[0][0]);
    }
};

// Adds all cases to one store, one after the other, and looks each up by its own id. The loop
// reads the type from args[1] and the id from args[3], so each case must begin with add, the type,
// --id and the id.
TEST_F(BhStoreTool, AddStoresEachTypeAsTheStoreKeepsIt) {
    struct Case {
        std::vector<std::string> args;
        std::string type;
        // The complete set expected, not a selection: a property stored in addition fails the
        // comparison as well.
        Props props;
    };
    const std::vector<Case> cases = {
        {{"add", "smb", "--id", "ID-SMB", "--name", "Office NAS", "--address", "nas.local", "--port", "4450", "--path",
          "docs", "--domain-suffix", "lan", "--user", "alice", "--dfs", "--show-admin-shares", "--show-hidden",
          "--sort-id", "3"},
         "3",
         {{"SMB_SERVER_ADDR_KEY", "nas.local"},
          {"SMB_SERVER_PORT", "4450"},
          {"SMB_SERVER_ADDITIONAL_PATH_KEY", "docs"},
          {"SMB_DOMAIN_SUFFIX_KEY", "lan"},
          {"SMB_USER_NAME_KEY", "alice"},
          {"SMB_ENABLE_DFS_SUPPORT", "YES"},
          {"SMB_SHOW_ADMIN_SHARES", "YES"},
          {"SMB_SHOW_HIDDEN_FILES", "YES"},
          {"CONNECTION_SORT_ID", "3"}}},
        {{"add", "smb", "--id", "ID-SMB2", "--name", "Mini", "--address", "smb://127.0.0.1:1445/share"},
         "3",
         {{"SMB_SERVER_ADDR_KEY", "smb://127.0.0.1:1445/share"}}},
        {{"add", "ftp", "--id", "ID-FTP", "--name", "F", "--address", "127.0.0.1:2121", "--user", "bob", "--active",
          "--external-ip", "--charset", "134217984", "--hide-dot-files", "--domain-suffix", "lan"},
         "7",
         {{"SMB_SERVER_ADDR_KEY", "127.0.0.1:2121"},
          {"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_FTP"},
          {"SMB_USER_NAME_KEY", "bob"},
          {"SETTING_FTP_MODE_KEY", "SETTING_FTP_ACTIVE"},
          {"SETTING_FTP_EXTERNAL_IP", "YES"},
          {"SETTING_FTP_SERVER_CHARSET", "134217984"},
          {"SETTING_FTP_SHOW_HIDDEN_FILES", "NO"},
          {"SMB_DOMAIN_SUFFIX_KEY", "lan"}}},
        {{"add", "ftpes", "--id", "ID-FTPES", "--address", "ftp://h"},
         "7",
         {{"SMB_SERVER_ADDR_KEY", "ftp://h"}, {"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_FTPES"}}},
        {{"add", "ftpes-if-available", "--id", "ID-FTPES2", "--address", "h"},
         "7",
         {{"SMB_SERVER_ADDR_KEY", "h"}, {"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_FTPES_IF_AVAILABLE"}}},
        {{"add", "ftps", "--id", "ID-FTPS", "--address", "FTPS://h/"},
         "7",
         {{"SMB_SERVER_ADDR_KEY", "FTPS://h/"}, {"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_FTPS"}}},
        {{"add", "sftp", "--id", "ID-SFTP", "--address", "127.0.0.1:2222", "--key-file", "id_ed25519"},
         "7",
         {{"SMB_SERVER_ADDR_KEY", "127.0.0.1:2222"},
          {"SETTING_FTP_PROTOCOL_KEY", "SETTING_PROTOCOL_SFTP"},
          {"SETTING_SFTP_PRIVATE_KEY_FILE_PATH", "id_ed25519"}}},
        {{"add", "webdav", "--id", "ID-DAV", "--name", "Dav", "--address", "https://127.0.0.1:8443/dav",
          "--allow-untrusted-cert", "--show-hidden", "--user", "carol"},
         "6",
         {{"SMB_SERVER_ADDR_KEY", "https://127.0.0.1:8443/dav"},
          {"DAV_ALLOW_UNTRUST_CERT", "YES"},
          {"SMB_SHOW_HIDDEN_FILES", "YES"},
          {"SMB_USER_NAME_KEY", "carol"}}},
        {{"add", "local", "--id", "ID-LOCAL", "--name", "Here"}, "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        const Result r = run(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.args[3]), std::string::npos) << r.out;
        const auto info = rows("SELECT protocol_type FROM server_info WHERE server_uuid='" + c.args[3] + "'");
        // Stops here if the row is missing, since the next line indexes it.
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0][0], c.type);
        EXPECT_EQ(storedProps(c.args[3]), c.props);
    }
    // None of the cases passes --password, so the prompt must not have been used, even where a
    // user is named.
    EXPECT_EQ(prompts, 0);
    // Without --name the row has none, and the store shows the usual name.
    EXPECT_EQ(rows("SELECT display_name FROM server_info WHERE server_uuid='ID-FTPES'")[0][0], "<NULL>");
}

// Follows one password through the tool: asked for once, stored enciphered, hidden in the output
// and readable again through the store's own classes.
TEST_F(BhStoreTool, ThePasswordIsAskedForAndStoredEnciphered) {
    // The bytes C3 A4 are one UTF-8 letter, and there is a space too, so the test also covers a
    // password that is not plain ASCII without blanks.
    typed = "p\xC3\xA4ss word";
    const Result r = run({"add", "webdav", "--name", "Dav", "--address", "http://127.0.0.1/dav", "--user", "u",
                          "--password"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(prompts, 1);
    // A new UUID names the connection.
    const auto ids = rows("SELECT server_uuid FROM server_info");
    ASSERT_EQ(ids.size(), 1u);
    const std::string id = ids[0][0];
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_NE(r.out.find(id), std::string::npos);
    const Props props = storedProps(id);
    // The expected text is enciphered here under the same environment as the tool's run. The check
    // after it makes sure that enciphering changed the text at all.
    EXPECT_EQ(props.at("SMB_PASSWORD_KEY_2"), bh::BrivexCrypto().encryptString(*typed));
    EXPECT_NE(props.at("SMB_PASSWORD_KEY_2"), *typed);

    const Result shown = run({"list"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("SMB_PASSWORD_KEY_2 = (set)"), std::string::npos) << shown.out;
    // Looks for the plain end of the password in both streams of both runs. The search is
    // case-sensitive, so the PASSWORD in the property name does not match.
    for (const Result* each : {&r, &shown}) {
        EXPECT_EQ(each->out.find("word"), std::string::npos);
        EXPECT_EQ(each->err.find("word"), std::string::npos);
    }
    // The store gives the password back as it was typed.
    bh::DBManager::sharedDBManager().openDB();
    // The lookup happens between openDB and closeDB. The store is shared by the whole process, so
    // it is closed before any assertion can leave the test and before the fixture removes the
    // folder.
    const auto info = bh::ServerInfoService::sharedServerInfoService().serverInfoWithServerID(id);
    bh::DBManager::sharedDBManager().closeDB();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->valueForKey("SMB_PASSWORD_KEY_2"), typed);
}

// Each case must end with the usage code, explain itself on the error stream and print nothing on
// the normal one. No password is scripted, which is what makes the smb case with --password fail.
TEST_F(BhStoreTool, BadInputIsRefusedAndNothingIsStored) {
    struct Case {
        std::vector<std::string> args;
        // A fragment of the expected message; the rest of the wording is free to change.
        std::string says;
    };
    // The port cases sit just outside the range at 0 and 65536, and 44x shows that digits followed
    // by other text are refused as a whole. The byte FF never occurs in valid UTF-8. Removing a
    // reserved identifier is a usage error, not a missing connection.
    const std::vector<Case> cases = {
        {{"add"}, "add needs a TYPE"},
        {{"add", "gopher", "--address", "h"}, "unknown connection type 'gopher'"},
        {{"add", "smb", "--name", "x"}, "smb needs --address"},
        {{"add", "smb", "--address"}, "--address needs a value"},
        {{"add", "smb", "--address", "h", "--port", "0"}, "port number from 1 to 65535"},
        {{"add", "smb", "--address", "h", "--port", "65536"}, "port number from 1 to 65535"},
        {{"add", "smb", "--address", "h", "--port", "44x"}, "port number from 1 to 65535"},
        {{"add", "ftp", "--address", "h", "--charset", "utf8"}, "--charset must be a decimal number"},
        {{"add", "ftp", "--address", "h", "--key-file", "k"}, "unknown option '--key-file' for ftp"},
        {{"add", "ftp", "--address", "sftp://h"}, "may begin with ftp://, not sftp://"},
        {{"add", "sftp", "--address", "ftp://h"}, "may begin with sftp://, not ftp://"},
        {{"add", "webdav", "--address", "dav.example"}, "begins with http:// or https://"},
        {{"add", "local", "--password"}, "a local connection has no password"},
        {{"add", "local", "--address", "x"}, "unknown option '--address' for local"},
        {{"add", "smb", "--address", "h", "--name", "two\nlines"}, "--name must be UTF-8 text without control"},
        {{"add", "smb", "--address", "h", "--user", "\xFF"}, "--user must be UTF-8 text without control"},
        {{"add", "smb", "--address", "h", "--id", "BrivexSync-1"}, "are reserved"},
        {{"add", "smb", "--address", "h", "--id", ""}, "--id must not be empty"},
        {{"add", "smb", "--address", "h", "--password"}, "no password was given"},
        {{"remove"}, "remove needs exactly one identifier"},
        {{"remove", "BrivexSync"}, "are reserved"},
        {{"pref", "Enable iCloud"}, "pref needs a KEY and a VALUE"},
        {{"list", "more"}, "list takes no arguments"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, bhstore::kUsage);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Checked once after all cases, so a single row left by any of them fails the test.
    EXPECT_EQ(connections(), 0u);
}

// Takes one connection through its life: added, protected from a second add with the same id, then
// removed.
TEST_F(BhStoreTool, RemoveAndIdentifiersInUse) {
    ASSERT_EQ(run({"add", "smb", "--id", "NAS-1", "--name", "NAS", "--address", "nas"}).code, 0);
    const Result twice = run({"add", "ftp", "--id", "NAS-1", "--address", "other"});
    EXPECT_EQ(twice.code, bhstore::kIdInUse);
    EXPECT_NE(twice.err.find("NAS-1 exists already"), std::string::npos);
    // The refused add had another type and address, so an unchanged property set shows that it
    // wrote nothing over the first connection.
    EXPECT_EQ(storedProps("NAS-1"), (Props{{"SMB_SERVER_ADDR_KEY", "nas"}}));

    // An unknown id has its own exit code, and NAS-1 must still be there for the removal that
    // follows.
    const Result missing = run({"remove", "NAS-2"});
    EXPECT_EQ(missing.code, bhstore::kNoSuchConnection);
    EXPECT_NE(missing.err.find("no connection with the identifier NAS-2"), std::string::npos);
    const Result removed = run({"remove", "NAS-1"});
    EXPECT_EQ(removed.code, 0) << removed.err;
    EXPECT_NE(removed.out.find("removed NAS  [SMB]  NAS-1"), std::string::npos) << removed.out;
    EXPECT_EQ(connections(), 0u);
    // The properties are in a table of their own, so they are checked apart from the connection
    // row.
    EXPECT_TRUE(storedProps("NAS-1").empty());
}

// Stores an empty password and a real one, then lists them under a different key and under the
// original one.
TEST_F(BhStoreTool, ListShowsSecretsOnlyAsSetEmptyOrUnreadable) {
    typed = "";
    ASSERT_EQ(run({"add", "ftp", "--id", "E", "--name", "Empty", "--address", "h", "--password"}).code, 0);
    typed = "hunter2";
    ASSERT_EQ(run({"add", "smb", "--id", "S", "--name", "Set", "--address", "h", "--password"}).code, 0);
    {
        // Changes the key only within this block. The guard's destructor unsets it again, so the
        // list below runs under the key that was used for storing.
        bhtest::EnvGuard other("BRAMBLEHOUSE_PASSWORD_KEY", "Another-key-0000");
        // An empty argument list prints the saved connections, like the list command below.
        const Result r = run({});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("2 saved connections in " + dir.path()), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("SMB_PASSWORD_KEY_2 = (unreadable)"), std::string::npos) << r.out;
    }
    const Result r = run({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole block is compared, which fixes the layout: name, type and id on one line, then the
    // properties in key order, indented by four spaces. An empty password is shown as such and not
    // left out.
    EXPECT_NE(r.out.find("Empty  [FTP]  E\n    SETTING_FTP_PROTOCOL_KEY = SETTING_PROTOCOL_FTP\n    SMB_PASSWORD_KEY_2 = "
                         "(empty)\n    SMB_SERVER_ADDR_KEY = h\n"),
              std::string::npos)
        << r.out;
    // The same row that was unreadable under the other key reads as set again, so listing it under
    // the wrong key did no harm.
    EXPECT_NE(r.out.find("SMB_PASSWORD_KEY_2 = (set)"), std::string::npos);
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
}

// Every command tried here must report the store failure, even remove, whose identifier does not
// exist either.
TEST_F(BhStoreTool, AStoreThatCannotBeOpenedIsReported) {
    // A regular file stands where the container folder should be, so nothing can be created below
    // it.
    bhtest::writeFile(dir.sub("file"), "");
    // Overrides the fixture's setting and puts it back at the end of the test, before the
    // fixture's own guard restores the outer value.
    bhtest::EnvGuard noContainer("BRAMBLEHOUSE_CONTAINER", dir.sub("file").c_str());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                                 std::vector<std::string>{"add", "local", "--name", "x"},
                                                 std::vector<std::string>{"remove", "x"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.code, bhstore::kStoreFailed) << args[0];
        EXPECT_NE(r.err.find("cannot open the store"), std::string::npos) << r.err;
    }
}

// The value already in the file decides how the new text is read: a boolean takes words such as
// NO, a number must parse, and an array cannot be set from text. The cases run in order on one
// file, so later ones build on earlier results.
TEST_F(BhStoreTool, PrefWritesTheSettingsFile) {
    const std::string path = dir.sub("myDoc/pref.plist");
    // No command has run yet in this fresh folder, so the test makes the subfolder itself.
    std::filesystem::create_directories(dir.sub("myDoc"));
    plist::Dictionary start = {{"Enable iCloud", plist::Value(true)},
                               {"Launch Count", plist::Value(std::int64_t{4})},
                               {"Zoom", plist::Value(1.5)},
                               {"Recent", plist::Value(plist::Array{})}};
    ASSERT_TRUE(plist::writeXmlFile(path, plist::Value(start)));

    struct Case {
        std::string key, value;
        int code;
        // What the key must hold afterwards, also when the command is refused; no value means the
        // key must be absent.
        std::optional<plist::Value> stored;
    };
    // Launch Count goes from 4 to 12, and the refused "twelve" leaves the 12. Three keys with
    // Enable or Continue in their names are not in the file at first and still take only boolean
    // words, so "maybe" is refused and adds nothing, while Theme is new and becomes a string.
    const std::vector<Case> cases = {
        {"Enable iCloud", "NO", 0, plist::Value(false)},
        {"Enable Network Discovery", "yes", 0, plist::Value(true)},
        {"Continue Playback", "false", 0, plist::Value(false)},
        {"Enable iCloud Backup", "maybe", bhstore::kUsage, std::nullopt},
        {"Launch Count", "12", 0, plist::Value(std::int64_t{12})},
        {"Launch Count", "twelve", bhstore::kUsage, plist::Value(std::int64_t{12})},
        {"Zoom", "2.25", 0, plist::Value(2.25)},
        {"Recent", "x", bhstore::kUsage, plist::Value(plist::Array{})},
        {"Theme", "dark", 0, plist::Value("dark")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        const Result r = run({"pref", c.key, c.value});
        EXPECT_EQ(r.code, c.code) << r.err;
        // Reads the file again after each command, refused ones included, so it must still be a
        // valid dictionary every time.
        const auto file = plist::readFile(path);
        ASSERT_TRUE(file && file->is<plist::Dictionary>());
        const auto& dict = *file->get<plist::Dictionary>();
        const auto it = dict.find(c.key);
        if (c.stored) {
            // Must hold before the iterator is dereferenced.
            ASSERT_NE(it, dict.end());
            EXPECT_TRUE(it->second == *c.stored);
        } else {
            EXPECT_EQ(it, dict.end());
        }
    }

    // A file that cannot be read is left alone.
    bhtest::writeFile(path, "not a property list");
    const Result r = run({"pref", "Enable iCloud", "YES"});
    // Reported as a store failure, not as a usage error, because the arguments themselves are
    // fine.
    EXPECT_EQ(r.code, bhstore::kStoreFailed);
    EXPECT_EQ(bhtest::readFile(path), "not a property list");
}

// Asking for help counts as success and prints to the normal stream. Only fragments are checked,
// so the text around them can change.
TEST_F(BhStoreTool, HelpNamesTheCommandsAndExitCodes) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* word : {"bhstore add TYPE", "bhstore remove ID", "bhstore pref KEY VALUE", "--password",
                             "Exit status: 0 done; 1", "3 no connection", "4 the identifier is in use"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// Without a terminal the password is the first line of standard input.
TEST(BhStorePassword, NotATerminalReadsTheFirstLine) {
    struct Case {
        std::string input;
        // An empty line is an empty password, while input that ends before any byte gives no
        // value.
        std::optional<std::string> password;
    };
    // The line end is removed whether it is LF or CR LF, and a last line without one still counts:
    // "crlf\r\n" gives "crlf" and "no newline" comes back whole.
    for (const Case& c : {Case{"secret\nnext line\n", "secret"}, Case{"crlf\r\n", "crlf"}, Case{"no newline", "no newline"},
                          Case{"\n", ""}, Case{"", std::nullopt}}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The input is written in full before anything reads it, which works because these few
        // bytes fit into the pipe's buffer. Closing the write end afterwards lets the reader see
        // the end of input.
        ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        ::close(fds[1]);
        // Keeps the real standard input, so it can be put back after each case.
        const int saved = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        // An end-of-file mark left on stdin by earlier reading would otherwise make the first read
        // fail.
        std::clearerr(stdin);
        const auto got = bhstore::readPassword("Password: ");
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        __fpurge(stdin);  // what the read took in beyond the line belongs to the pipe
        // Cases that reach the end of the pipe set the end-of-file mark, which must not carry over
        // to the restored input.
        std::clearerr(stdin);
        EXPECT_EQ(got, c.password) << c.input;
    }
}

}  // namespace
