// The SMB wrapper through the facade against Samba (SMB1): server and share listings with the
// saved credentials, the credential fallback, hiding rules, transfers with progress, cancel and
// faults through a proxy (reset, black-hole), file management, search and the streaming source.
// Results are checked on the server's disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <openssl/sha.h>

#include "core/FileService.hpp"
#include "core/Image.hpp"
#include "core/ImageUtils.hpp"
#include "core/ServerInfo.hpp"
#include "core/WrapperPorxy.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "smb/file/CifsFile.hpp"
#include "tests/peers/PeerEnv.hpp"
#include "tests/smb_wrapper/FaultProxy.hpp"
#include "tests/smb_wrapper/WrapperPeerBytes.hpp"
#include "tests/wrappers/smb/SmbWrapperTestSupport.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using namespace davtest;
using smbwraptest::FaultProxy;
using smbwraptest::randomBytes;
using smbwraptest::readAll;

// The large bodies are compared by digest, so a mismatch makes gtest print two short hex strings
// instead of megabytes of binary.
std::string sha(const std::string& s) { return smbwraptest::sha256Hex(s); }

// Gives a test its own folder on the share, named after the test, and two views of it: `disk()`
// for the server's file system and `remote()` for the SMB path. A test can thus seed on one side
// and check on the other. Test names must therefore be usable as folder names and stay distinct
// among fixtures that point at the same share directory.
class SmbWrapperTest : public ::testing::Test {
protected:
    // The variable's name selects the server to talk to. Derived fixtures pass another name and
    // inherit everything else unchanged.
    explicit SmbWrapperTest(const char* var = "BH_PEER_SAMBA_WRAP_ENV") : env_(bhpeer::PeerEnv::require(var)) {}

    // The order matters. The wrapper is registered before a test builds a facade, and `name_` is
    // set before `dir_`, `server()` and `remote()` use it. Nothing deletes the folder in
    // `TearDown()`, so the leftovers of an earlier run of the same test are cleared here.
    void SetUp() override {
        bh::CifsWrapper::registerWrapper();
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = env_.get("SHARE_DIR") + "/" + name_;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        // The folder is made by the test process, so it is handed to the login account, which
        // otherwise might not be allowed to write in it.
        own(dir_);
        // The reports come on the main queue; a thread of the test drives it.
        main_ = std::thread([] { platform::dispatch::runMain(); });
    }
    // The loop has to be stopped before the join, as the thread is still inside `runMain()` and
    // the join would otherwise wait for it. The join itself is required: destroying a joinable
    // `std::thread` ends the process.
    void TearDown() override {
        platform::dispatch::stopMain();
        main_.join();
    }
    // Recursive, so one call on a folder covers whatever was put below it. Anything a test creates
    // straight on the disk needs this call, and `put()` makes it for its own file only.
    void own(const std::string& path) const {
        bhpeer::runCommand({"chown", "-R", env_.get("USER"), path}, 10000);
    }
    // A saved connection to the server, through `viaPort` when given.
    std::shared_ptr<bh::ServerInfo> server(int viaPort = 0, std::string password = {}) {
        auto info = std::make_shared<bh::ServerInfo>();
        // The suffix keeps a proxied connection and a direct one in the same test under different
        // IDs. This matters because pooled connections are addressed by server ID, as the
        // `_listdir` clean-up in the repeated-listing test shows.
        info->setServerID("smb-" + name_ + (viaPort ? "-proxy" : ""));
        info->setProtocolType(3);
        info->setValue("127.0.0.1:" + std::to_string(viaPort ? viaPort : env_.port("PORT")), "SMB_SERVER_ADDR_KEY");
        info->setValue(env_.get("USER"), "SMB_USER_NAME_KEY");
        // An empty argument means the saved password, so this helper cannot be used to log on with
        // an empty one.
        info->setValue(password.empty() ? env_.get("PASSWORD") : password, "SMB_PASSWORD_KEY_2");
        return info;
    }
    // Port 0 stands for the direct connection. The result ends in a slash, which `remote()` relies
    // on when it appends the test folder's name.
    std::string shareRoot(int viaPort = 0) const {
        return "smb://127.0.0.1:" + std::to_string(viaPort ? viaPort : env_.port("PORT")) + "/" + env_.get("SHARE") + "/";
    }
public:
    // Public because `listWithStoredPlainSetup()`, a free function, calls it on the fixture. The
    // same `rest` names the same object in `disk()`: "x/f.bin" is `<share>/<test>/x/f.bin` here
    // and `dir_/x/f.bin` there. Folders are written with a trailing slash, files without.
    // `viaPort` has to match the port given to `server()`.
    std::string remote(const std::string& rest = "", int viaPort = 0) const { return shareRoot(viaPort) + name_ + "/" + rest; }
protected:
    std::string disk(const std::string& rest = "") const { return dir_ + "/" + rest; }
    // The temporary stream is destroyed at the end of its statement, so the bytes are flushed and
    // the file closed before the owner changes. An existing file is replaced. A missing parent
    // folder is not created, so tests make subfolders first.
    void put(const std::string& rest, const std::string& body) {
        std::ofstream(disk(rest), std::ios::binary) << body;
        own(disk(rest));
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    Layout layout_;
    bhpeer::PeerEnv env_;
    std::string name_;
    std::string dir_;
    // Runs from `SetUp()` to `TearDown()`. Callbacks arrive on this thread while the test body
    // waits on its own, so whatever both touch needs a lock or a `Slot`.
    std::thread main_;
};

// Uses the default environment. The fixtures below differ from it in the server they select, so
// choosing a fixture for a test means choosing a server configuration.
class SmbWrapperSamba : public SmbWrapperTest {};
class SmbWrapperNtlmv1 : public SmbWrapperTest {
protected:
    SmbWrapperNtlmv1() : SmbWrapperTest("BH_PEER_SAMBA_WRAP_NTLMV1_ENV") {}
};
class SmbWrapperHiddenOnly : public SmbWrapperTest {
protected:
    SmbWrapperHiddenOnly() : SmbWrapperTest("BH_PEER_SAMBA_WRAP_HIDDEN_ENV") {}
};
class SmbWrapperSmb2Only : public SmbWrapperTest {
protected:
    SmbWrapperSmb2Only() : SmbWrapperTest("BH_PEER_SAMBA_WRAP_SMB2_ENV") {}
};

// Lists the server level twice against the same server, first with plain settings and then with
// both display switches on, to show which shares the switches reveal.
TEST_F(SmbWrapperSamba, ServerRootListsTheVisibleSharesAndDropsItsConnection) {
    auto info = server();
    const auto root = bh::WrapperPorxy::rootFolderForServerInfo(info);
    ASSERT_EQ(root->path, "smb://127.0.0.1:" + env_.get("PORT") + "/");
    const auto listed = list(info, root->path);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->list) << listed->error->localizedDescription() << "\n" << env_.logs();
    const auto share = find(*listed->list, env_.get("SHARE"));
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->isDir);
    EXPECT_EQ(share->path, shareRoot());
    EXPECT_EQ(share->protocolType, 3);
    EXPECT_FALSE(find(*listed->list, "IPC$"));
    EXPECT_FALSE(find(*listed->list, "hidden$"));  // administrative/hidden shares stay hidden
    EXPECT_FALSE(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"));  // learnt at share level only

    auto shown = server();
    // The changed settings go under an ID of their own, so the second listing does not share the
    // first one's identity.
    shown->setServerID(info->serverID() + "-admin");
    shown->setValue("YES", "SMB_SHOW_ADMIN_SHARES");
    shown->setValue("YES", "SMB_SHOW_HIDDEN_FILES");
    const auto all = list(shown, root->path);
    ASSERT_TRUE(all && all->list);
    EXPECT_TRUE(find(*all->list, "hidden$"));
    // The switches reveal `hidden$` but not `IPC$`, which stays out of the listing in both cases.
    EXPECT_FALSE(find(*all->list, "IPC$"));
}

TEST_F(SmbWrapperSamba, RepeatedServerListingsLeaveNoOrphanConnection) {
    // This process's established connections to the server (other cases share the server):
    // smbd keeps a logged-off one open, so sessions (smbstatus -b) alone would not show an
    // orphan socket.
    const std::string mine = "pid=" + std::to_string(::getpid()) + ",";
    // Counts how often this process appears among the established sockets to the server port. The
    // trailing comma in `mine` matters: without it, "pid=12" would also match a process 123.
    auto count = [&] {
        const auto r = bhpeer::runCommand({"ss", "-Htnp", "state", "established", "( dport = :" + env_.get("PORT") + " )"}, 20000);
        int n = 0;
        for (std::size_t at = r.output.find(mine); at != std::string::npos; at = r.output.find(mine, at + 1)) ++n;
        return n;
    };
    // Sockets close a little after the call that drops them, so the count is polled for up to 5
    // seconds (50 pauses of 100 ms). The last count is returned even if it never reached `want`,
    // so a failing expectation shows the real number.
    auto settle = [&](int want) {
        int n = count();
        for (int i = 0; i < 50 && n != want; ++i) {
            std::this_thread::sleep_for(100ms);
            n = count();
        }
        return n;
    };
    // Earlier tests in this process may still be closing their sockets. If some outlast the wait,
    // the baseline is simply not zero, which is why the later checks compare with `before` rather
    // than with 0.
    const int before = settle(0);
    auto info = server();
    const auto root = bh::WrapperPorxy::rootFolderForServerInfo(info);
    // Several rounds make a leak stand out: one orphan for each listing would end at `before + 6`.
    for (int i = 0; i < 6; ++i) {
        const auto listed = list(info, root->path);
        ASSERT_TRUE(listed && listed->list) << i;
    }
    EXPECT_EQ(settle(before), before);
    // A share listing keeps its pooled connection: the count sees it.
    const auto listed = list(info, shareRoot());
    ASSERT_TRUE(listed && listed->list);
    EXPECT_EQ(settle(before + 1), before + 1);
    // The pooled listing connection is filed under the server ID plus "_listdir". Clearing that
    // key must bring the count back, which also proves that the extra socket was the pooled one.
    bh::CifsWrapper::clearConnectionWithServerID(info->serverID() + "_listdir");
    EXPECT_EQ(settle(before), before);
}

TEST_F(SmbWrapperSamba, ShareListingLearnsExtendedSecurityAndShowsTheSeededFiles) {
    put("a.txt", "hello");
    put(".dot", "x");
    std::filesystem::create_directory(disk("sub"));
    // `put()` changes the owner of files only, so a folder made directly on the disk needs its own
    // call.
    own(disk("sub"));
    auto info = server();
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list) << listed->error->localizedDescription();
    // Nothing was stored before this listing. The logon with extended security succeeded, and the
    // listing records that choice in the caller's `ServerInfo`.
    EXPECT_EQ(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"), std::optional<std::string>("NO"));
    const auto a = find(*listed->list, "a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, remote("a.txt"));
    EXPECT_EQ(a->fileSizeInBytes, 5);
    EXPECT_EQ(a->fileExtension, "txt");
    ASSERT_TRUE(a->timestamp);
    struct stat st {};
    ::stat(disk("a.txt").c_str(), &st);
    EXPECT_EQ(*a->timestamp, st.st_mtim.tv_sec * 1000) << "whole seconds, in milliseconds";
    const auto sub = find(*listed->list, "sub");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->isDir);
    // A listed folder's path carries the trailing slash that file paths lack. Later calls use this
    // path as it stands.
    EXPECT_EQ(sub->path, remote("sub/"));
    EXPECT_TRUE(std::filesystem::is_directory(sub->localPath));  // its cache folder is made
    EXPECT_FALSE(find(*listed->list, ".dot"));                  // not a Windows server
    info->setValue("YES", "SMB_SHOW_HIDDEN_FILES");
    const auto all = list(info, remote());
    ASSERT_TRUE(all && all->list);
    EXPECT_TRUE(find(*all->list, ".dot"));
}

TEST_F(SmbWrapperSamba, HidingRulesFollowTheServerKindAndTheSwitch) {
    for (const char* n : {"Thumbs.db", "desktop.ini", ".x", "plain.txt"}) put(n, "x");
    std::filesystem::create_directory(disk("$RECYCLE.BIN"));
    own(disk("$RECYCLE.BIN"));
    // The server is the same in all three cases, and just the stored system text and the switch
    // differ. With "Windows 10" the name `.x` is shown and `Thumbs.db` is hidden; with "Unix" it
    // is the reverse. The third case shows that the switch overrides the rules for these names.
    struct Case {
        const char* os;
        bool showHidden;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"Windows 10", false, {"plain.txt", ".x"}, {"Thumbs.db", "desktop.ini", "$RECYCLE.BIN"}},
        {"Unix", false, {"plain.txt", "Thumbs.db", "desktop.ini", "$RECYCLE.BIN"}, {".x"}},
        {"Windows 10", true, {"plain.txt", ".x", "Thumbs.db", "desktop.ini", "$RECYCLE.BIN"}, {}},
    };
    for (const auto& c : cases) {
        // A new record for each case, so a switch set in one does not carry over to the next.
        auto info = server();
        info->setValue(c.os, "SMB_SERVER_OS_TYPE");
        if (c.showHidden) info->setValue("YES", "SMB_SHOW_HIDDEN_FILES");
        const auto listed = list(info, remote());
        ASSERT_TRUE(listed && listed->list);
        for (const auto& n : c.shown) EXPECT_TRUE(find(*listed->list, n)) << c.os << " " << n;
        for (const auto& n : c.hidden) EXPECT_FALSE(find(*listed->list, n)) << c.os << " " << n;
    }
}

// Lists the test folder through a proxy with "YES" stored: the property afterwards, and the
// proxy for its counts.
std::optional<std::string> listWithStoredPlainSetup(SmbWrapperTest& t, FaultProxy& proxy,
                                                    const std::shared_ptr<bh::ServerInfo>& info) {
    // Must be set before the listing, which reads it to choose the kind of logon and may replace
    // it. `info` has to address the same proxy as `proxy`, or the proxy's counts would say nothing
    // about this listing.
    info->setValue("YES", "SMB_NOT_USE_EXTEND_KEY");
    const auto listed = list(info, t.remote("", proxy.port()));
    // The `ASSERT_` macros return without a value and cannot be used in a function that returns
    // one, so the result is checked with `EXPECT_` and then guarded by an `if` before it is
    // dereferenced.
    EXPECT_TRUE(listed && listed->list) << (listed && listed->error ? listed->error->localizedDescription() : "");
    if (listed && listed->list) {
        // Callers have to put `b.txt` in the test folder first. Finding it shows that the listing
        // has real content and is not merely free of errors.
        EXPECT_TRUE(find(*listed->list, "b.txt"));
    }
    return info->valueForKey("SMB_NOT_USE_EXTEND_KEY");
}

// A stored "YES" sends a plain setup; Samba refuses it unless NTLMv1 is permitted, and the
// listing then goes back to extended security once, on a fresh transport, and learns "NO".
TEST_F(SmbWrapperSamba, StoredNonExtendedChoiceFallsBackToExtendedSecurity) {
    put("b.txt", "b");
    FaultProxy proxy("127.0.0.1", env_.port("PORT"));
    auto info = server(proxy.port());
    EXPECT_EQ(listWithStoredPlainSetup(*this, proxy, info), std::optional<std::string>("NO"));
    // One connection for the refused plain setup and a second for the retry with extended
    // security.
    EXPECT_EQ(proxy.connections(), 2);
    // The next listing goes straight to extended security.
    const auto again = list(info, remote("", proxy.port()));
    ASSERT_TRUE(again && again->list);
    // The proxy's count is cumulative. Staying at 2 means that this listing opened no new
    // connection and reused the pooled one.
    EXPECT_EQ(proxy.connections(), 2);
}

// The counterpart of the fallback test: this server accepts the plain setup, so the stored "YES"
// survives and no second connection is made.
TEST_F(SmbWrapperNtlmv1, StoredNonExtendedChoiceLogsOnWithOnePlainSetup) {
    put("b.txt", "b");
    FaultProxy proxy("127.0.0.1", env_.port("PORT"));
    EXPECT_EQ(listWithStoredPlainSetup(*this, proxy, server(proxy.port())), std::optional<std::string>("YES"));
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(proxy.sessionSetups(), 1);  // one plain setup, no NTLMSSP round trip
}

TEST_F(SmbWrapperSamba, WrongPasswordFallsBackOnceThenReportsPermissionDenied) {
    FaultProxy proxy("127.0.0.1", env_.port("PORT"));
    auto info = server(proxy.port(), "not-the-password");
    const auto listed = list(info, remote("", proxy.port()));
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->list);
    ASSERT_TRUE(listed->error);
    EXPECT_EQ(listed->error->domain, "Cifs");
    EXPECT_EQ(listed->error->code, 3);
    EXPECT_EQ(listed->error->description, "Permission Denied");
    // Both kinds of logon were refused, so there is nothing to learn and the property stays unset.
    // The next listing is then free to try both again.
    EXPECT_FALSE(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"));
    EXPECT_EQ(proxy.connections(), 2);  // the retry starts on a fresh transport
    EXPECT_GE(proxy.sessionSetups(), 2);

    // With the choice stored, no second try.
    FaultProxy again("127.0.0.1", env_.port("PORT"));
    // A second proxy starts its counts from zero, so the single connection expected below belongs
    // to this listing alone.
    auto stored = server(again.port(), "not-the-password");
    stored->setValue("NO", "SMB_NOT_USE_EXTEND_KEY");
    const auto refused = list(stored, remote("", again.port()));
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->error->code, 3);
    EXPECT_EQ(again.connections(), 1);
    // A refused logon leaves a stored choice in place. A time-out in the connect phase removes it,
    // as the test with the unanswered negotiate shows.
    EXPECT_EQ(stored->valueForKey("SMB_NOT_USE_EXTEND_KEY"), std::optional<std::string>("NO"));
}

// Lists through a new facade with both process-wide time-outs lowered to `ms` once its wrapper
// has set its own (put back afterwards): the report and how long it took.
std::pair<std::optional<Listed>, std::chrono::steady_clock::duration> listWithTimeOuts(
    const std::shared_ptr<bh::ServerInfo>& info, const std::string& path, int ms) {
    // Shared with the callback, so a report that arrives after the wait has given up still writes
    // into a living object.
    auto slot = std::make_shared<Slot<Listed>>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    // Creating the facade sets the process-wide time-outs to 30000 and 35000, so they can be
    // lowered only after that. The two checks confirm this order; lowering them earlier would be
    // undone.
    EXPECT_EQ(rivorido::CifsFile::getResponseTimeout(), 30000);
    EXPECT_EQ(rivorido::CifsFile::getConnectionTimeout(), 35000);
    rivorido::CifsFile::setResponseTimeout(ms);
    rivorido::CifsFile::setConnectionTimeout(ms);
    const auto started = std::chrono::steady_clock::now();
    proxy->contentsOfDirectoryAtPath(record(path, true), [slot](const std::optional<bh::MetadataList>& l, const bh::OptionalError& e) {
        slot->set(Listed{l, e});
    });
    auto got = slot->wait(60s);
    const auto took = std::chrono::steady_clock::now() - started;
    // The values are process-wide and would otherwise reach later tests. There is no `ASSERT_`
    // between the change and this point, so a failed check does not skip the restoring.
    rivorido::CifsFile::setResponseTimeout(30000);
    rivorido::CifsFile::setConnectionTimeout(35000);
    return {std::move(got), took};
}

TEST_F(SmbWrapperSamba, AStalledServerIsTriedTwiceThenReportsTheTimeOut) {
    put("c.txt", "c");
    FaultProxy fp("127.0.0.1", env_.port("PORT"));
    auto info = server(fp.port());
    // This opens connection number 1 and leaves it pooled. The stalled listing therefore starts on
    // an established connection and meets the response time-out, not the connect one.
    const auto first = list(info, remote("", fp.port()));  // its connection stays pooled
    ASSERT_TRUE(first && first->list);
    fp.setMode(FaultProxy::Mode::BlackHole);
    // With 2000 ms for each limit, one response time-out followed by one connect time-out takes
    // about 4 seconds, far below the 30 seconds allowed further down.
    const auto [got, took] = listWithTimeOuts(info, remote("", fp.port()), 2000);
    ASSERT_TRUE(got && got->error);
    EXPECT_EQ(got->error->code, 2211) << got->error->localizedDescription();
    // The request timed out: dropped and tried once more on a new connection, whose connect
    // time-out ends the listing.
    EXPECT_EQ(fp.connections(), 2);
    EXPECT_EQ(got->error->description, "Socket timeout");
    EXPECT_LT(took, 30s);
    // The server answers again: the next listing works.
    fp.setMode(FaultProxy::Mode::Reset);
    // Gives the proxy time to break the stalled connections before the next listing needs one.
    std::this_thread::sleep_for(300ms);
    const auto again = list(info, remote("", fp.port()));
    ASSERT_TRUE(again && again->list) << (again && again->error ? again->error->localizedDescription() : "");
    EXPECT_TRUE(find(*again->list, "c.txt"));
}

// The server accepts the connection but never answers the negotiate: a connect-phase time-out,
// which is not tried again; the learnt choice is forgotten.
TEST_F(SmbWrapperSamba, AServerThatNeverAnswersTheNegotiateIsTriedOnce) {
    FaultProxy fp("127.0.0.1", env_.port("PORT"));
    // Set before the first connection is made, so even the opening negotiate gets no answer.
    fp.setMode(FaultProxy::Mode::BlackHole);
    auto info = server(fp.port());
    info->setValue("NO", "SMB_NOT_USE_EXTEND_KEY");
    const auto [got, took] = listWithTimeOuts(info, remote("", fp.port()), 1500);
    ASSERT_TRUE(got && got->error);
    EXPECT_FALSE(got->list);
    EXPECT_EQ(got->error->domain, "Cifs");
    EXPECT_EQ(got->error->code, 2211);
    EXPECT_EQ(got->error->description, "Socket timeout");
    EXPECT_EQ(fp.connections(), 1);
    EXPECT_EQ(fp.sessionSetups(), 0);
    EXPECT_FALSE(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"));
    // The lower bound, 100 ms under the 1500 ms limit, shows that the listing really waited for
    // the time-out instead of failing at once. The upper bound shows that the lowered limit
    // applied and not the usual 35 seconds.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 15s);
}

// A server that speaks SMB2 and later only selects none of the client's dialects.
TEST_F(SmbWrapperSmb2Only, AServerWithoutSmb1RefusesTheDialect) {
    auto info = server();
    info->setValue("YES", "SMB_NOT_USE_EXTEND_KEY");
    // The same refusal has to come out at both levels, for a folder in a share and for the
    // server's list of shares, since the paths are listed in different ways.
    for (const std::string& path : {remote(), bh::WrapperPorxy::rootFolderForServerInfo(info)->path}) {
        SCOPED_TRACE(path);
        const auto listed = list(info, path);
        ASSERT_TRUE(listed && listed->error);
        EXPECT_FALSE(listed->list);
        EXPECT_EQ(listed->error->domain, "Cifs");
        EXPECT_EQ(listed->error->code, 2211);
        EXPECT_EQ(listed->error->description, "failed to list files");
        EXPECT_FALSE(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"));
        // The failed listing has just removed the property. Storing it again lets the next path
        // start from the same state, so its own removal is checked too.
        info->setValue("YES", "SMB_NOT_USE_EXTEND_KEY");
    }
}

// Cancelled while a long folder listing runs: no report, and the next listing works.
TEST_F(SmbWrapperSamba, ACancelledListingReportsNothing) {
    // The empty files are created directly and handed over with one recursive call, which avoids
    // starting a `chown` process for each of the 3000.
    for (int i = 0; i < 3000; ++i) std::ofstream(disk("f" + std::to_string(i)));
    own(dir_);
    FaultProxy fp("127.0.0.1", env_.port("PORT"));
    auto info = server(fp.port());
    auto slot = std::make_shared<Slot<Listed>>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    proxy->contentsOfDirectoryAtPath(record(remote("", fp.port()), true),
                                     [slot](const std::optional<bh::MetadataList>& l, const bh::OptionalError& e) {
                                         slot->set(Listed{l, e});
                                     });
    // The folder's entries are on their way.
    for (int i = 0; i < 500 && fp.toClient() < 4096; ++i) std::this_thread::sleep_for(2ms);
    proxy->cancel();
    // Silence can be shown only by waiting for a while: the slot has to stay empty for 3 seconds,
    // and the count of reports is checked as well.
    EXPECT_FALSE(slot->wait(3s));
    EXPECT_EQ(slot->sets(), 0);
    const auto again = list(info, remote("", fp.port()));
    ASSERT_TRUE(again && again->list) << (again && again->error ? again->error->localizedDescription() : "");
    // The full count shows that the cancelled listing left neither a half-read connection nor a
    // partial result behind for this one.
    EXPECT_EQ(again->list->size(), 3000u);
}

// The logon works and the share is what fails. The code is the general listing code 2211, while
// the description is the server's own message.
TEST_F(SmbWrapperSamba, MissingShareReportsTheServersText) {
    auto info = server();
    const auto listed = list(info, "smb://127.0.0.1:" + env_.get("PORT") + "/nosuchshare/");
    ASSERT_TRUE(listed && listed->error);
    EXPECT_EQ(listed->error->code, 2211);
    EXPECT_EQ(listed->error->description, "The network name cannot be found.");
}

// Hidden shares are filtered out by default, which leaves nothing to show. An empty result at
// server level is reported with the same code and text as a refused logon, not as an empty list.
TEST_F(SmbWrapperHiddenOnly, AServerWithOnlyHiddenSharesAsksForALogin) {
    auto info = server();
    const auto listed = list(info, bh::WrapperPorxy::rootFolderForServerInfo(info)->path);
    ASSERT_TRUE(listed && listed->error) << env_.logs();
    EXPECT_EQ(listed->error->code, 3);
    EXPECT_EQ(listed->error->description, "Permission Denied");
}

TEST_F(SmbWrapperSamba, TransfersRoundTrip64MiBWithProgressAndTimes) {
    const std::string body = randomBytes(64 << 20, 7);
    bhtest::TempDir local;
    std::filesystem::create_directories(local.sub("up"));
    std::filesystem::create_directories(local.sub("down"));
    const std::string src = local.sub("up") + "/big.bin";
    std::ofstream(src, std::ios::binary) << body;
    // The access time is left alone and the modification time is set to a fixed moment in the
    // past. A file written during the test would carry the current time, so finding 1500000000 on
    // the far side proves that the date was carried over.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ::utimensat(AT_FDCWD, src.c_str(), ts, 0);
    auto info = server();

    // Upload, over an existing file too.
    put("big.bin", "old content that must go");
    // The target argument is the folder; the file takes the name of the local source, `big.bin`.
    const auto up = upload(info, src, remote());
    ASSERT_TRUE(up);
    EXPECT_FALSE(up->error) << up->error->localizedDescription();
    EXPECT_FALSE(up->path);  // success carries no path
    EXPECT_EQ(up->lastDone, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(up->lastTotal, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(sha(readAll(disk("big.bin"))), sha(body));
    struct stat st {};
    ::stat(disk("big.bin").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);

    // Download: progress monotone, last equals the total, completion after it.
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list);
    auto m = find(*listed->list, "big.bin");
    ASSERT_TRUE(m);
    // The callbacks fill this on another thread while the test body reads it at the end, hence the
    // mutex.
    struct Seen {
        std::mutex mu;
        std::vector<std::int64_t> done;
        bool completeAfter = true;
    };
    auto seen = std::make_shared<Seen>();
    auto slot = std::make_shared<Slot<Transferred>>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    proxy->setSaveToFolder(local.sub("down"));
    proxy->downloadWithMetadata(
        m, [slot](const std::optional<std::string>& p, const bh::OptionalError& e) { slot->set(Transferred{p, e}); },
        [seen, slot](std::int64_t done, std::int64_t total) {
            std::lock_guard l(seen->mu);
            // `slot` is filled by the completion callback. If it already holds a report when
            // progress arrives, the two came in the wrong order.
            if (slot->sets() > 0) seen->completeAfter = false;
            seen->done.push_back(done);
            EXPECT_EQ(total, 64 << 20);
        });
    const auto got = slot->wait(120s);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->error) << got->error->localizedDescription();
    ASSERT_TRUE(got->path);
    EXPECT_EQ(sha(readAll(*got->path)), sha(body));
    std::lock_guard l(seen->mu);
    ASSERT_FALSE(seen->done.empty());
    EXPECT_TRUE(std::is_sorted(seen->done.begin(), seen->done.end()));
    EXPECT_EQ(seen->done.back(), 64 << 20);
    EXPECT_TRUE(seen->completeAfter);
    struct stat ls {};
    ::stat(got->path->c_str(), &ls);
    EXPECT_EQ(ls.st_mtim.tv_sec, 1500000000);
}

TEST_F(SmbWrapperSamba, EmptyFileDownloadsEmpty) {
    put("empty.bin", "");
    auto info = server();
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list);
    bhtest::TempDir local;
    const auto got = download(info, find(*listed->list, "empty.bin"), local.path());
    ASSERT_TRUE(got && got->path);
    EXPECT_FALSE(got->error);
    EXPECT_TRUE(std::filesystem::exists(*got->path));
    EXPECT_EQ(std::filesystem::file_size(*got->path), 0u);
    // With no bytes to transfer there is no progress report at all. A caller has to rely on the
    // completion, since a progress call with 0 of 0 does not come.
    EXPECT_EQ(got->progressCalls, 0);
}

// The download's failing steps against the server, given to the wrapper as the facade gives
// them: a folder record reports nothing; a file the server does not have or will not open,
// a target that cannot be made and a full local disk report their code with the target
// removed, no local descriptor left on it and no handle left open on the server.
class DownloadReport : public bh::WrapperPorxyDelegate {
public:
    // Announces the one callback this delegate handles, the download report.
    bool respondsToCallback(bh::WrapperCallback c) const override { return c == bh::WrapperCallback::DidDownloadFileAtPath; }
    void didDownloadFileAtPath(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        slot.set(Transferred{p, e});
    }
    Slot<Transferred> slot;
};

TEST_F(SmbWrapperSamba, FailingDownloadStepsReportTheirCodeAndLeaveNothingOpen) {
    // The state of the local target before the download: no file, a file with old content, a path
    // whose parent is a regular file, or a file size limit that stands in for a full disk.
    enum class Local { Fresh, Existing, BelowAFile, DiskFull };
    struct Case {
        const char* what;
        std::string name;
        bool folder;
        Local local;
        std::int64_t code;  // 0: success; -1: no report at all
        std::string text;
    };
    std::filesystem::create_directory(disk("sub"));
    put("empty.bin", "");
    put("big.bin", randomBytes(300000, 11));
    // The file belongs to the login account but loses all its permission bits on the next line.
    // The server therefore finds it but cannot open it, which keeps this case apart from the
    // missing file.
    put("locked.bin", randomBytes(1000, 12));
    ::chmod(disk("locked.bin").c_str(), 0);
    // The server's copy gets a recognisable old date, so the check after the empty download can
    // tell whether that date was applied to the local file.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ::utimensat(AT_FDCWD, disk("empty.bin").c_str(), ts, 0);
    own(disk("sub"));
    // The expected text comes from the exception class itself, so the case compares with whatever
    // message the engine holds for this status.
    const std::string notFound = rivorido::CifsException(static_cast<int>(0xC0000034), nullptr).getMessage().value_or("");
    const Case cases[] = {
        {"a folder record", "sub/", true, Local::Existing, -1, ""},
        {"an empty file: no dates set", "empty.bin", false, Local::Existing, 0, ""},
        {"a file the server does not have", "gone.bin", false, Local::Existing, 2202, notFound},
        {"a file the server will not open", "locked.bin", false, Local::Existing, 3, "Permission Denied"},
        {"a target below a regular file", "big.bin", false, Local::BelowAFile, 2202, "failed download"},
        {"a full local disk", "big.bin", false, Local::DiskFull, 2202, "failed download"},
    };
    bhtest::TempDir local;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string t = local.sub("t" + std::to_string(++n));
        if (c.local == Local::Existing) std::ofstream(t) << "old content";
        if (c.local == Local::BelowAFile) {
            std::ofstream(t) << "x";
            // For this case, the fifth, the target becomes `t5/f.bin` while `t5` is a regular
            // file, so the target cannot be opened.
            t += "/f.bin";
        }
        // A new wrapper for each case, because `auth()` is checked afterwards and a failure in one
        // case must not show up in the next.
        auto w = std::make_shared<bh::CifsWrapper>(server());
        auto report = std::make_shared<DownloadReport>();
        w->setDelegate(report);
        std::optional<Transferred> got;
        {
            struct rlimit old {};
            ::getrlimit(RLIMIT_FSIZE, &old);
            // Writing past the file size limit raises SIGXFSZ, which by default ends the process.
            // With the signal ignored, the write fails with an error that the download can report.
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            if (c.local == Local::DiskFull) {
                struct rlimit r = old;
                // The limit of 100000 bytes is well below the 300000 of `big.bin`, so the download
                // starts normally and fails part of the way through. The limit covers the whole
                // process, so it is put back right after the wait, before any check can leave the
                // loop body.
                r.rlim_cur = 100000;
                ::setrlimit(RLIMIT_FSIZE, &r);
            }
            w->startDownload(record(remote(c.name), c.folder), t);
            // The folder record should report nothing, so its 2 seconds are spent in full. The
            // other cases end as soon as the report arrives.
            got = report->slot.wait(c.code < 0 ? 2s : 60s);
            ::setrlimit(RLIMIT_FSIZE, &old);
            ::signal(SIGXFSZ, oldHandler);
        }
        EXPECT_EQ(smbtest::openDescriptorsOn(t), 0);
        // Asks the server for its open files. A handle the wrapper forgot to close would still be
        // listed under the test folder's name.
        const auto open = bhpeer::runCommand({"smbstatus", "-s", env_.get("CONF"), "-L"}, 20000);
        EXPECT_EQ(open.output.find(name_ + "/" + c.name), std::string::npos) << open.output;
        if (c.code < 0) {
            EXPECT_FALSE(got);
            // A folder record must not touch the target either, so the old content is still there.
            EXPECT_EQ(readAll(t), "old content");
            continue;
        }
        ASSERT_TRUE(got);
        // The target path is reported on failure too, although the file is gone by then. The
        // error, not the path, tells the outcome.
        EXPECT_EQ(got->path, std::optional<std::string>(t));
        if (c.code == 0) {
            EXPECT_FALSE(got->error) << got->error->localizedDescription();
            EXPECT_TRUE(std::filesystem::exists(t));
            // The target held "old content" before. Size 0 shows that an empty source still
            // truncates an existing file.
            EXPECT_EQ(std::filesystem::file_size(t), 0u);
            struct stat st {};
            ::stat(t.c_str(), &st);
            EXPECT_NE(st.st_mtim.tv_sec, 1500000000);
            EXPECT_TRUE(w->auth());
            continue;
        }
        ASSERT_TRUE(got->error);
        EXPECT_EQ(got->error->domain, "Cifs");
        EXPECT_EQ(got->error->code, c.code) << got->error->localizedDescription();
        EXPECT_EQ(got->error->description, c.text);
        EXPECT_FALSE(std::filesystem::exists(t));
        EXPECT_FALSE(w->auth());
    }
    // The share still serves a whole download afterwards.
    auto w = std::make_shared<bh::CifsWrapper>(server());
    const std::string t = local.sub("after.bin");
    // Called directly and without a progress callback. The result is an error, so false means
    // success.
    EXPECT_FALSE(w->downloadFile(remote("big.bin"), t, {}));
    EXPECT_EQ(readAll(t), readAll(disk("big.bin")));
}

TEST_F(SmbWrapperSamba, CancelledDownloadOfASparse5GiBFileRemovesThePartAndReportsNothing) {
    {
        // Setting the length without writing gives a file of 5 GiB that takes almost no room. 5 <<
        // 30 is 5368709120, above the 4294967295 that 32 bits can hold, so the listed size and the
        // progress total also prove that sizes are carried in 64 bits. The `LL` is needed because
        // the shift would overflow an `int`.
        const int fd = ::open(disk("sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
        ::close(fd);
        own(disk("sparse.bin"));
    }
    auto info = server();
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list);
    auto m = find(*listed->list, "sparse.bin");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fileSizeInBytes, 5LL << 30);
    bhtest::TempDir local;
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    proxy->setSaveToFolder(local.path());
    auto firstTotal = std::make_shared<Slot<std::int64_t>>();
    auto completed = std::make_shared<Slot<int>>();
    proxy->downloadWithMetadata(
        m, [completed](const std::optional<std::string>&, const bh::OptionalError&) { completed->set(1); },
        [firstTotal](std::int64_t, std::int64_t total) { firstTotal->set(total); });
    // The first progress report shows that the transfer is running, so the cancel that follows
    // hits a download with a part on the disk.
    const auto total = firstTotal->wait();
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 5LL << 30);
    proxy->cancel();
    EXPECT_FALSE(completed->wait(3s));
    const std::string part = local.path() + "/sparse.bin";
    // The part is removed after `cancel()` has returned, so its disappearance is polled for up to
    // 5 seconds.
    for (int i = 0; i < 50 && std::filesystem::exists(part); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(SmbWrapperSamba, ResetAndBlackHoleMidDownloadReportTheReadFailure) {
    put("mid.bin", randomBytes(16 << 20, 3));
    for (const auto mode : {FaultProxy::Mode::Reset, FaultProxy::Mode::BlackHole}) {
        FaultProxy fp("127.0.0.1", env_.port("PORT"));
        auto info = server(fp.port());
        // Each mode gets an ID of its own, so the second round does not pick up a connection that
        // the first one broke.
        info->setServerID(info->serverID() + (mode == FaultProxy::Mode::Reset ? "-r" : "-b"));
        const auto listed = list(info, remote("", fp.port()));
        ASSERT_TRUE(listed && listed->list);
        auto m = find(*listed->list, "mid.bin");
        ASSERT_TRUE(m);
        bhtest::TempDir local;
        auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
        rivorido::CifsFile::setResponseTimeout(3000);  // after the wrapper set its own
        proxy->setSaveToFolder(local.path());
        auto slot = std::make_shared<Slot<Transferred>>();
        auto started = std::make_shared<Slot<int>>();
        proxy->downloadWithMetadata(
            m, [slot](const std::optional<std::string>& p, const bh::OptionalError& e) { slot->set(Transferred{p, e}); },
            [started](std::int64_t, std::int64_t) { started->set(1); });
        // The fault has to strike while data is flowing. Switching the mode before the first
        // progress report could hit the opening of the file instead, a step with a different code
        // (2202 in the table of failing steps, 2201 here).
        ASSERT_TRUE(started->wait());
        fp.setMode(mode);
        const auto got = slot->wait(60s);
        // Restored before the assertions, since a failing `ASSERT_` leaves the test at once and
        // would keep the short limit for later tests.
        rivorido::CifsFile::setResponseTimeout(30000);
        ASSERT_TRUE(got);
        ASSERT_TRUE(got->error);
        EXPECT_EQ(got->error->domain, "Cifs");
        EXPECT_EQ(got->error->code, 2201) << got->error->localizedDescription();
        if (mode == FaultProxy::Mode::BlackHole) EXPECT_EQ(got->error->description, "sendrecv Read Timeout");
        else  // by the cause the engine saw: a reset, or a broken socket
            EXPECT_TRUE(got->error->description == "failed download" || got->error->description == "Socket exception")
                << got->error->localizedDescription();
        EXPECT_FALSE(std::filesystem::exists(local.path() + "/mid.bin"));
    }
}

TEST_F(SmbWrapperSamba, CancelDuringUploadReportsNothing) {
    bhtest::TempDir local;
    const std::string src = local.path() + "/up.bin";
    std::ofstream(src, std::ios::binary) << randomBytes(32 << 20, 5);
    FaultProxy fp("127.0.0.1", env_.port("PORT"));
    // The delay stretches the upload of 32 MiB, so it is still running when the cancel arrives
    // after the first progress report.
    fp.setMode(FaultProxy::Mode::Delay, 2);
    auto info = server(fp.port());
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    auto started = std::make_shared<Slot<int>>();
    auto completed = std::make_shared<Slot<int>>();
    proxy->startUploadLocalFile(
        src, record(remote("", fp.port()), true), 0,
        [completed](const std::optional<std::string>&, const bh::OptionalError&) { completed->set(1); },
        [started](std::int64_t, std::int64_t) { started->set(1); });
    ASSERT_TRUE(started->wait());
    proxy->cancel();
    EXPECT_FALSE(completed->wait(3s));
}

TEST_F(SmbWrapperSamba, FoldersAreMadeDeletedCopiedMovedAndRenamedOnTheServer) {
    auto info = server();
    auto recorder = std::make_shared<Recorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, recorder);
    // One call creates all three levels; neither `x` nor `x/y` exists beforehand.
    proxy->createFolder(record(remote("x/y/z/"), true));
    const auto made = recorder->created.wait();
    ASSERT_TRUE(made);
    ASSERT_FALSE(made->second) << made->second->localizedDescription();
    EXPECT_TRUE(std::filesystem::is_directory(disk("x/y/z")));

    const std::string body = randomBytes(300000, 9);
    put("x/f.bin", body);
    put("x/y/g.bin", "g");
    auto f = record(remote("x/f.bin"), false);
    std::filesystem::create_directory(disk("to"));
    own(disk("to"));
    // Copy of a file and of a folder, server-side.
    auto copied = pairOp(info, PairOp::Copy, f, record(remote("to/"), true));
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);
    EXPECT_EQ(readAll(disk("to/f.bin")), body);
    auto x = record(remote("x/"), true);
    // The name is set by hand on this record, and the copy is expected under it, at `to/x`.
    x->name = "x";
    copied = pairOp(info, PairOp::Copy, x, record(remote("to/"), true));
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);
    EXPECT_EQ(readAll(disk("to/x/f.bin")), body);
    EXPECT_EQ(readAll(disk("to/x/y/g.bin")), "g");
    EXPECT_TRUE(std::filesystem::is_directory(disk("to/x/y/z")));
    // Into a local folder.
    bhtest::TempDir local;
    auto localDest = record(local.path(), true);
    // The flag marks the destination as a path on this machine, so the same copy operation brings
    // the tree down from the share instead of copying it on the server.
    localDest->isLocalFile = true;
    copied = pairOp(info, PairOp::Copy, x, localDest);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);
    EXPECT_EQ(readAll(local.path() + "/x/f.bin"), body);
    EXPECT_EQ(readAll(local.path() + "/x/y/g.bin"), "g");
    EXPECT_TRUE(std::filesystem::is_directory(local.path() + "/x/y/z"));
    // Onto its own folder: nothing happens, success.
    copied = pairOp(info, PairOp::Copy, f, record(remote("x/f.bin"), true));
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);

    auto moved = pairOp(info, PairOp::Move, record(remote("to/f.bin"), false), record(remote("x/y/"), true));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(*moved);
    EXPECT_EQ(readAll(disk("x/y/f.bin")), body);
    EXPECT_FALSE(std::filesystem::exists(disk("to/f.bin")));
    // The second record is the complete new path of the file. For copy and move it is the folder
    // that receives it.
    auto renamed = pairOp(info, PairOp::Rename, record(remote("x/y/f.bin"), false), record(remote("x/y/h.bin"), false));
    ASSERT_TRUE(renamed);
    EXPECT_FALSE(*renamed);
    EXPECT_EQ(readAll(disk("x/y/h.bin")), body);

    // Recursive delete.
    auto r2 = std::make_shared<Recorder>();
    auto p2 = bh::WrapperPorxy::initWithServerInfo(info, r2);
    // One call takes a folder that still has content together with a single file.
    p2->deleteWithMetadata({record(remote("to/x/"), true), record(remote("x/f.bin"), false)});
    const auto deleted = r2->deleted.wait();
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(deleted->second);
    EXPECT_FALSE(std::filesystem::exists(disk("to/x")));
    EXPECT_FALSE(std::filesystem::exists(disk("x/f.bin")));

    // A rename onto a missing folder fails with the rename code.
    renamed = pairOp(info, PairOp::Rename, record(remote("x/y/h.bin"), false), record(remote("nope/h.bin"), false));
    // Here an inner error is wanted, so both levels are tested for a value before the code is
    // read.
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_EQ((*renamed)->code, 2210);
}

TEST_F(SmbWrapperSamba, APictureOnTheShareGetsItsPreviews) {
    // A real image is encoded, since the preview has to decode what it copies from the share.
    auto img = std::make_shared<bh::Image>(400, 300);
    auto jpeg = bh::ImageUtils::jpegData(*img);
    ASSERT_TRUE(jpeg);
    put("pic.jpg", std::string(jpeg->begin(), jpeg->end()));
    auto info = server();
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list);
    auto m = find(*listed->list, "pic.jpg");
    ASSERT_TRUE(m);
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    ASSERT_TRUE(proxy->startDownloadThumbnailSync(m));
    const std::string folder = bh::FileService::cachePathForMetadata(m, info);
    const auto thumb = bh::FileService::previewImageName(bh::FileService::kThumb, "pic.jpg");
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + *thumb)) << folder;
    EXPECT_FALSE(proxy->startDownloadThumbnailSync(record(remote("sub/"), true)));  // folders have none
}

// A preview whose source cannot be copied whole (the local disk fills up) fails and leaves
// no cut copy in the cache for later openings to take as the file.
TEST_F(SmbWrapperSamba, APreviewCutByAFullDiskLeavesNoCopy) {
    // The bytes are a computed pattern, not a picture: at index 1, for example, 7919 >> 3 is 989,
    // of which the low byte 221 is kept. What matters here is the size, 400000 bytes against the
    // limit of 150000 set below.
    std::string body(400000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    put("cut.jpg", body);
    auto info = server();
    const auto listed = list(info, remote());
    ASSERT_TRUE(listed && listed->list);
    auto m = find(*listed->list, "cut.jpg");
    ASSERT_TRUE(m);
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info);
    bool made = true;
    {
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = old;
        r.rlim_cur = 150000;
        ::setrlimit(RLIMIT_FSIZE, &r);
        // The result is kept and checked only after the limit and the signal handler are back,
        // because writing files in this process would otherwise still be restricted.
        made = proxy->startDownloadThumbnailSync(m);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_FALSE(made);
    const std::string folder = bh::FileService::cachePathForMetadata(m, info);
    EXPECT_FALSE(std::filesystem::exists(folder + "/cut.jpg")) << folder;
}

// Collects search results, which may come in several reports. Paths are added from each one, and
// `done` is set only when a report carries a state other than 0, so a test can wait for the end
// instead of the first batch.
class SearchRecorder : public bh::WrapperPorxyDelegate {
public:
    bool respondsToCallback(bh::WrapperCallback c) const override { return c == bh::WrapperCallback::DidLoadSearchWithContents; }
    void didLoadSearchWithContents(const bh::MetadataList& list, std::int32_t state, const bh::OptionalError&) override {
        // The reports arrive on the main-queue thread while the test reads `found`, so readers
        // take the same lock.
        std::lock_guard l(mu);
        for (const auto& m : list) found.push_back(m->path);
        if (state != 0) done.set(state);
    }
    std::mutex mu;
    std::vector<std::string> found;
    Slot<int> done;
};

TEST_F(SmbWrapperSamba, SearchFindsNamesIgnoringCaseBelowTheFolder) {
    std::filesystem::create_directories(disk("d1/Library"));
    own(disk("d1"));
    put("d1/Report-A.txt", "a");
    // This name matches the search as well as `Report-A.txt` does. Its absence from the results is
    // therefore due to the folder `Library`, whose content the search leaves out.
    put("d1/Library/report-skipped.txt", "b");
    put("other.txt", "c");
    auto info = server();
    auto rec = std::make_shared<SearchRecorder>();
    auto proxy = bh::WrapperPorxy::initWithServerInfo(info, rec);
    auto folder = record(remote(), true);
    proxy->searchContentsWithPath(folder, "REPORT");
    // Waits for the closing state first. Before that, the list may be incomplete and the missing
    // entry would prove nothing.
    ASSERT_EQ(rec->done.wait(120s), std::optional<int>(1));
    std::lock_guard l(rec->mu);
    EXPECT_NE(std::find(rec->found.begin(), rec->found.end(), remote("d1/Report-A.txt")), rec->found.end());
    EXPECT_EQ(std::find(rec->found.begin(), rec->found.end(), remote("d1/Library/report-skipped.txt")), rec->found.end());
}

TEST_F(SmbWrapperSamba, StreamingSourceReadsSeeksAndRecoversFromAReset) {
    const std::string body = randomBytes(3 << 20, 11);
    put("s.bin", body);
    FaultProxy fp("127.0.0.1", env_.port("PORT"));
    auto info = server(fp.port());
    auto m = record(remote("s.bin", fp.port()), false);
    auto w = bh::CifsWrapper::streamingSource(info, m);
    ASSERT_TRUE(w);
    w->setStreamRetryPause(200);
    // Reads deliver data only while this file's key is the current one, so it has to be set before
    // the first read. The end of the test changes the key to show the opposite.
    bh::CifsWrapper::setCurrentStreamKey(bh::CifsWrapper::streamKeyForCurrentPlaying(*info, m->path));
    EXPECT_EQ(w->contentLength(), static_cast<std::int64_t>(body.size()));
    auto d = w->readDataOfLength(1000);
    EXPECT_EQ(std::string(d.begin(), d.end()), body.substr(0, 1000));
    // The offset is absolute. The 50000 bytes from 2000000 end well inside the 3145728 bytes of
    // the file, so a full read is expected.
    w->setOffset(2000000);
    d = w->readDataOfLength(50000);
    EXPECT_EQ(std::string(d.begin(), d.end()), body.substr(2000000, 50000));
    // A huge request is capped.
    w->setOffset(0);
    // The request is far larger than both the file and the cap. The comparison uses the size that
    // came back, because that may be less than the whole file.
    d = w->readDataOfLength(0xFFFFFFFFu);
    EXPECT_LE(d.size(), bh::CifsWrapper::kMaxStreamRead);
    EXPECT_EQ(std::string(d.begin(), d.end()), body.substr(0, d.size()));
    // Reset: the next read reconnects and gives the right bytes.
    w->setOffset(100000);
    // The position 100000 is set before the connection breaks. The read has to reconnect, reopen
    // the file and carry on from there, not from the start.
    fp.setMode(FaultProxy::Mode::Reset);
    std::this_thread::sleep_for(200ms);
    d = w->readDataOfLength(4096);
    EXPECT_EQ(std::string(d.begin(), d.end()), body.substr(100000, 4096));
    // Another file took over: empty data at once.
    bh::CifsWrapper::setCurrentStreamKey("someone-else");
    EXPECT_TRUE(w->readDataOfLength(10).empty());
    w->cancelStreamingOperation();
    EXPECT_TRUE(w->shouldStopStream());
    // Once cancelled, the source reports no length, although it gave the full size at the
    // beginning of the test.
    EXPECT_EQ(w->contentLength(), 0);
}

}  // namespace
