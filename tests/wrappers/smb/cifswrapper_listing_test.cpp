// The listing's decisions with scripted framework outcomes per attempt: which attempts happen
// and with which credential form, what "SMB_NOT_USE_EXTEND_KEY" becomes, how often the
// connection key is dropped, and which "Cifs" error reaches the delegate. The exceptions are
// built the way the framework raises them; the entries are real listed children (no network).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/ServerInfo.hpp"
#include "core/WrapperPorxy.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/ntlm/NtlmPasswordAuthentication.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/status/TransportException.hpp"
#include "tests/wrappers/smb/SmbWrapperTestSupport.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using namespace std::chrono_literals;
using rivorido::CifsFile;
using Files = std::vector<std::shared_ptr<CifsFile>>;

constexpr int kDir = CifsFile::ATTR_DIRECTORY;
constexpr int kHidden = CifsFile::ATTR_HIDDEN;

// The defaults describe a plain file, so {"a.txt"} is a complete entry; folders and shares set the
// other two fields.
struct Entry {
    std::string name;
    int type = CifsFile::TYPE_FILESYSTEM;
    int attrs = 0;
};

// A listed entry that runs `onRead` when the listing reads its date (records are built one
// after the other, so this lands between two entries).
class WatchedEntry : public CifsFile {
public:
    WatchedEntry(CifsFile& parent, const Entry& e, std::function<void()> onRead)
        : CifsFile(parent, e.name, e.type, e.attrs, 1700000000000, 1700000000000, 42), onRead_(std::move(onRead)) {}
    // The hook runs before the date is returned, so a cancel from it lands while this entry's
    // record is still being built. The cancellation test counts these calls and relies on one date
    // read per record.
    std::int64_t getLastModified() override {
        if (onRead_) onRead_();
        return CifsFile::getLastModified();
    }

private:
    std::function<void()> onRead_;
};

// One scripted attempt: the entries the folder lists, or the failure it raises.
using Outcome = std::function<Files(CifsFile& folder)>;

// Builds new entry objects at each run, with the given folder as their parent. The hook receives
// the index of the entry whose date is read; without a hook the entries get an empty function and
// stay silent.
Outcome ok(std::vector<Entry> entries, std::function<void(std::size_t)> onRead = {}) {
    return [entries = std::move(entries), onRead](CifsFile& folder) {
        folder.getUncPath0();
        Files out;
        for (std::size_t i = 0; i < entries.size(); ++i)
            out.push_back(std::make_shared<WatchedEntry>(folder, entries[i], onRead ? std::function<void()>([onRead, i] { onRead(i); })
                                                                                      : std::function<void()>()));
        return out;
    };
}

// The exception is thrown as its concrete type E, since the listing picks its reaction by type and
// cause. The explicit return type is needed because the lambda has no return statement.
template <class E>
Outcome fails(E e) {
    return [e](CifsFile&) -> Files { throw e; };
}

cls::Cause cause(const cls::Throwable& t) { return cls::Cause(t.clone()); }

// As the framework raises them.
const rivorido::CifsAuthException kLogonFailure(static_cast<int>(0xC000006D));
const rivorido::CifsAuthException kAccessDenied(static_cast<int>(0xC0000022));
const rivorido::CifsTimeOutException kReadTimeOut("sendrecv Read Timeout");
// A socket time-out as the direct cause. The rows expect a second attempt with the same
// credentials, as for the request time-out above, but the fixed text "Socket timeout" instead of
// the exception's message.
const rivorido::CifsException kSocketTimeOut("Read timed out", cause(brivex::net::SocketTimeoutException("Read timed out")));
// The same socket time-out one level deeper, inside a TransportException, as when connecting
// fails. It is reported with the same text but expects a single attempt, so the nesting is what
// tells the two apart.
const rivorido::CifsException kConnectTimeOut(
    "Failed to connect: 127.0.0.1<00>/127.0.0.1",
    cause(rivorido::util::TransportException(cause(brivex::net::SocketTimeoutException("Read timed out")))));
// Nested like the connect time-out but with no time-out at the bottom, so the report falls back to
// "failed to list files".
const rivorido::CifsException kDialect(
    "Failed to connect: 127.0.0.1<00>/127.0.0.1",
    cause(rivorido::util::TransportException(cause(rivorido::CifsException("This client does not support the negotiated dialect.")))));
// Built from a message alone, without a status. Its row loses the learnt choice, whereas the
// missing share below, which has a status, keeps it.
const rivorido::CifsException kSignature("Signature verification failed.");
const rivorido::CifsException kBadNetworkName(static_cast<int>(0xC00000CC), nullptr);
// Not a framework exception: the rows expect no retry and an unchanged property, and only the
// server-level listing still drops its key.
const std::runtime_error kRunTime("boom");

// The framework side of one wrapper: the scripted attempts, what each attempt was given, and
// the drops of connection keys.
class Script : public bh::CifsWrapper::FrameworkCalls {
public:
    // Outcome i answers attempt i, so the vector has to hold one outcome for each expected
    // attempt.
    explicit Script(std::vector<Outcome> outcomes) : outcomes_(std::move(outcomes)) {}

    Files listFiles(CifsFile& folder) override {
        std::size_t i;
        {
            std::lock_guard l(mu_);
            i = attempts_.size();
            // Recorded before the outcome runs, so a failing attempt counts as well. Holding the
            // shared pointer keeps the credentials alive, which makes later pointer comparisons
            // meaningful: no new object can take the address of an old one.
            attempts_.push_back(Attempt{folder.getPrincipal(), folder.getURL().toString()});
        }
        // An unplanned retry has already been recorded at this point, so the check on the number
        // of attempts reports it whatever the wrapper does with this exception.
        if (i >= outcomes_.size()) throw std::logic_error("attempt not scripted");
        // Called without the lock. An entry or failure that leads back into dropConnection would
        // otherwise block on the same mutex.
        return outcomes_[i](folder);
    }
    void dropConnection(const std::string& key) override {
        std::lock_guard l(mu_);
        drops_.push_back(key);
    }

    struct Attempt {
        std::shared_ptr<rivorido::NtlmPasswordAuthentication> auth;
        std::string url;
    };
    // Returns a snapshot; attempts made later do not appear in a copy taken earlier.
    std::vector<Attempt> attempts() const {
        std::lock_guard l(mu_);
        return attempts_;
    }
    std::vector<std::string> drops() const {
        std::lock_guard l(mu_);
        return drops_;
    }

private:
    // Constant after construction, so listFiles reads it without the lock.
    const std::vector<Outcome> outcomes_;
    mutable std::mutex mu_;
    std::vector<Attempt> attempts_;
    std::vector<std::string> drops_;
};

class Receiver : public bh::WrapperPorxyDelegate {
public:
    // Claims the listing callback only.
    bool respondsToCallback(bh::WrapperCallback c) const override { return c == bh::WrapperCallback::DidListDirectory; }
    void didListDirectory(const std::optional<bh::MetadataList>& contents, const bh::OptionalError& error) override {
        ++calls;
        onMain = platform::dispatch::isMainThread();
        this->contents = contents;
        this->error = error;
    }
    int calls = 0;
    bool onMain = false;
    std::optional<bh::MetadataList> contents;
    bh::OptionalError error;
};

using smbtest::connection;

const std::string kServer = "smb://127.0.0.1/";
// A path below a share. The address above stops at the server, where the entries are shares and
// other rules for retries, drops and learning apply.
const std::string kShare = "smb://127.0.0.1/s/d/";
const std::vector<Entry> kFiles = {{"a.txt"}, {"sub", CifsFile::TYPE_FILESYSTEM, kDir}};
// IPC$ is filtered out of the records, so a successful server listing yields only s.
const std::vector<Entry> kShares = {{"IPC$", CifsFile::TYPE_SHARE, kDir}, {"s", CifsFile::TYPE_SHARE, kDir}};
// Nothing here is shown, and a server listing without a visible share is treated as a refusal:
// code 3, "Permission Denied".
const std::vector<Entry> kNoVisibleShare = {{"IPC$", CifsFile::TYPE_SHARE, kDir}, {"C$", CifsFile::TYPE_SHARE, kDir},
                                            {"lp", CifsFile::TYPE_PRINTER, kDir}};

// Folders below the connection's download cache.
int cacheFolders(const bh::ServerInfo& info) {
    const std::string root = bh::WrapperPorxy::cacheRootFolderWithServerInfo(&info);
    std::error_code ec;
    int n = 0;
    // Uses the forms that take an error code, so a cache root that does not exist counts as zero
    // folders instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory()) ++n;
    return n;
}

// Filled by position. The trailing defaults let a successful row stop after its names.
struct Row {
    const char* what;
    std::string path;
    // Absent means that the choice has not been learnt yet.
    std::optional<std::string> k;  // stored before the listing
    std::vector<Outcome> outcomes;
    // Its length is also the expected number of attempts.
    std::vector<bool> notUseExt;  // the credential form of each attempt that happened
    std::optional<std::string> after;
    // A server-level listing adds one drop of its own to those for failures: refused twice costs 2
    // on a share and 3 on the server, and plain success costs 0 and 1.
    std::size_t drops;
    // Empty means that the row expects a failure; only then are code and text compared.
    std::vector<std::string> names;  // records on success
    std::int64_t code = 0;           // else the error
    std::string text{};
    // True for the time-out rows, whose retry repeats the attempt; a refusal builds new
    // credentials for the second one.
    bool sameAuth = false;  // the second attempt kept the first one's credentials
};

const std::optional<std::string> kAbsent;
const std::optional<std::string> kYes("YES");
const std::optional<std::string> kNo("NO");

class CifsWrapperListing : public ::testing::Test {
protected:
    davtest::Layout layout_;
};

// Drives the asynchronous listing once per row, then compares the attempts, the stored property,
// the drops and the report.
TEST_F(CifsWrapperListing, EachOutcomeGetsItsRetriesPropertyDropsAndReport) {
    // On a share the first success without a learnt choice stores NO, and a refusal followed by
    // success with the other form stores YES. A learnt NO is not retried after a refusal. A server
    // listing starts with extended security whatever is stored and does not store a choice.
    // Time-outs remove a learnt choice even if the retry succeeds; only when none was stored does
    // a successful retry on a share store NO.
    const Row rows[] = {
        {"share, not learnt, ok", kShare, kAbsent, {ok(kFiles)}, {false}, kNo, 0, {"a.txt", "sub"}},
        {"share, not learnt, logon failure then ok", kShare, kAbsent, {fails(kLogonFailure), ok(kFiles)}, {false, true},
         kYes, 1, {"a.txt", "sub"}},
        {"share, not learnt, folder access denied then ok", kShare, kAbsent, {fails(kAccessDenied), ok(kFiles)},
         {false, true}, kYes, 1, {"a.txt", "sub"}},
        {"share, not learnt, refused twice", kShare, kAbsent, {fails(kLogonFailure), fails(kLogonFailure)}, {false, true},
         kAbsent, 2, {}, 3, "Permission Denied"},
        {"share, not learnt, refused then timed out", kShare, kAbsent, {fails(kLogonFailure), fails(kReadTimeOut)},
         {false, true}, kAbsent, 2, {}, 3, "Permission Denied"},
        {"share, not learnt, refused then not a framework failure", kShare, kAbsent,
         {fails(kLogonFailure), fails(kRunTime)}, {false, true}, kAbsent, 2, {}, 3, "Permission Denied"},
        {"share, learnt NO, ok", kShare, kNo, {ok(kFiles)}, {false}, kNo, 0, {"a.txt", "sub"}},
        {"share, learnt YES, ok", kShare, kYes, {ok(kFiles)}, {true}, kYes, 0, {"a.txt", "sub"}},
        {"share, learnt NO, refused: no retry", kShare, kNo, {fails(kLogonFailure)}, {false}, kNo, 1, {}, 3,
         "Permission Denied"},
        // A refused plain setup goes back to extended security once (Samba refuses plain
        // setups unless NTLMv1 is allowed) and learns the choice again.
        {"share, learnt YES, refused then ok with extended security", kShare, kYes, {fails(kLogonFailure), ok(kFiles)},
         {true, false}, kNo, 1, {"a.txt", "sub"}},
        {"share, learnt YES, refused twice", kShare, kYes, {fails(kLogonFailure), fails(kLogonFailure)}, {true, false},
         kAbsent, 2, {}, 3, "Permission Denied"},
        {"server, ok with a visible share", kServer, kAbsent, {ok(kShares)}, {false}, kAbsent, 1, {"s"}},
        {"server, learnt YES, still extended security", kServer, kYes, {ok(kShares)}, {false}, kYes, 1, {"s"}},
        {"server, ok without a visible share", kServer, kNo, {ok(kNoVisibleShare)}, {false}, kNo, 2, {}, 3,
         "Permission Denied"},
        {"server, refused then ok", kServer, kNo, {fails(kLogonFailure), ok(kShares)}, {false, true}, kNo, 2, {"s"}},
        {"server, refused then ok without a visible share", kServer, kNo, {fails(kLogonFailure), ok(kNoVisibleShare)},
         {false, true}, kNo, 3, {}, 3, "Permission Denied"},
        {"server, refused twice", kServer, kNo, {fails(kLogonFailure), fails(kLogonFailure)}, {false, true}, kAbsent, 3,
         {}, 3, "Permission Denied"},
        {"share, not learnt, request time-out then ok", kShare, kAbsent, {fails(kReadTimeOut), ok(kFiles)},
         {false, false}, kNo, 1, {"a.txt", "sub"}, 0, "", true},
        {"share, learnt YES, request time-out then ok", kShare, kYes, {fails(kReadTimeOut), ok(kFiles)}, {true, true},
         kAbsent, 1, {"a.txt", "sub"}, 0, "", true},
        {"share, learnt NO, socket time-out then ok", kShare, kNo, {fails(kSocketTimeOut), ok(kFiles)}, {false, false},
         kAbsent, 1, {"a.txt", "sub"}, 0, "", true},
        {"server, request time-out then ok", kServer, kAbsent, {fails(kReadTimeOut), ok(kShares)}, {false, false}, kAbsent,
         2, {"s"}, 0, "", true},
        {"share, request time-out twice", kShare, kNo, {fails(kReadTimeOut), fails(kReadTimeOut)}, {false, false}, kAbsent,
         2, {}, 2211, "sendrecv Read Timeout", true},
        {"share, socket time-out twice", kShare, kNo, {fails(kSocketTimeOut), fails(kSocketTimeOut)}, {false, false},
         kAbsent, 2, {}, 2211, "Socket timeout", true},
        {"share, time-out then missing share", kShare, kNo, {fails(kReadTimeOut), fails(kBadNetworkName)}, {false, false},
         kAbsent, 2, {}, 2211, "The network name cannot be found.", true},
        {"server, request time-out twice", kServer, kAbsent, {fails(kReadTimeOut), fails(kReadTimeOut)}, {false, false},
         kAbsent, 3, {}, 2211, "sendrecv Read Timeout", true},
        {"share, connect-phase time-out: not retried", kShare, kNo, {fails(kConnectTimeOut)}, {false}, kAbsent, 1, {}, 2211,
         "Socket timeout"},
        {"server, connect-phase time-out", kServer, kYes, {fails(kConnectTimeOut)}, {false}, kAbsent, 2, {}, 2211,
         "Socket timeout"},
        {"share, dialect refused", kShare, kYes, {fails(kDialect)}, {true}, kAbsent, 1, {}, 2211, "failed to list files"},
        {"share, unsuccessful status", kShare, kNo, {fails(kSignature)}, {false}, kAbsent, 1, {}, 2211,
         "Signature verification failed."},
        {"share, missing share", kShare, kNo, {fails(kBadNetworkName)}, {false}, kNo, 1, {}, 2211,
         "The network name cannot be found."},
        {"share, not learnt, missing share", kShare, kAbsent, {fails(kBadNetworkName)}, {false}, kAbsent, 1, {}, 2211,
         "The network name cannot be found."},
        {"server, missing share", kServer, kNo, {fails(kBadNetworkName)}, {false}, kNo, 2, {}, 2211,
         "The network name cannot be found."},
        {"share, not a framework failure", kShare, kNo, {fails(kRunTime)}, {false}, kNo, 0, {}, 2211,
         "failed to list files"},
        {"server, not a framework failure", kServer, kAbsent, {fails(kRunTime)}, {false}, kAbsent, 1, {}, 2211,
         "failed to list files"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row has its own connection ID, so a drop aimed at another row's connection fails
        // the key check below.
        const std::string id = "seam" + std::to_string(++n);
        auto info = connection(id, r.k);
        auto w = std::make_shared<bh::CifsWrapper>(info);
        auto script = std::make_shared<Script>(r.outcomes);
        // Installed before the listing starts, so that even the first attempt goes to the script.
        w->setFrameworkCalls(script);
        auto receiver = std::make_shared<Receiver>();
        w->setDelegate(receiver);

        w->contentsOfDirectoryAtPath(davtest::record(r.path, true));
        ASSERT_TRUE(platform::dispatch::runUntil([&] { return receiver->calls > 0; }, 10s));
        // Gives a second report time to arrive before the count is checked.
        platform::dispatch::pumpFor(20ms);
        EXPECT_EQ(receiver->calls, 1);
        EXPECT_TRUE(receiver->onMain);

        const auto attempts = script->attempts();
        // Has to stop the test on a mismatch, since the loop below uses the same index for both
        // vectors.
        ASSERT_EQ(attempts.size(), r.notUseExt.size());
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            ASSERT_TRUE(attempts[i].auth) << i;
            EXPECT_EQ(attempts[i].auth->getNotUseExtend(), r.notUseExt[i]) << "attempt " << i;
            // The credentials carry the very string that is later passed to dropConnection, which
            // ties the drop to the connection these attempts use.
            EXPECT_EQ(attempts[i].auth->getServerID(), std::optional<std::string>(id + "_listdir"));
            EXPECT_EQ(attempts[i].url, r.path);
        }
        if (attempts.size() == 2) {
            // Compares the pointers, not the contents: a time-out must reuse the object, while a
            // refusal must make another one even for the same user.
            EXPECT_EQ(attempts[0].auth == attempts[1].auth, r.sameAuth);
        }
        // Checked on the info object the wrapper was given, because the learnt choice is written
        // back into it.
        EXPECT_EQ(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"), r.after);
        const auto drops = script->drops();
        EXPECT_EQ(drops.size(), r.drops);
        for (const auto& key : drops) EXPECT_EQ(key, id + "_listdir");

        if (!r.names.empty()) {
            EXPECT_FALSE(receiver->error);
            ASSERT_TRUE(receiver->contents);
            std::vector<std::string> names;
            // Order counts: the records must come in the order of the listed entries.
            for (const auto& m : *receiver->contents) names.push_back(m->name);
            EXPECT_EQ(names, r.names);
            EXPECT_TRUE(w->auth());  // kept for the next operation
            // Each successful row lists at least one folder or share, so at least one cache folder
            // must exist.
            EXPECT_GT(cacheFolders(*info), 0);
            for (const auto& m : *receiver->contents) {
                if (m->isDir) {
                    EXPECT_TRUE(std::filesystem::is_directory(m->localPath)) << m->localPath;
                }
            }
        } else {
            // A failure passes no list at all, which differs from an empty list.
            EXPECT_FALSE(receiver->contents);
            ASSERT_TRUE(receiver->error);
            EXPECT_EQ(receiver->error->domain, "Cifs");
            EXPECT_EQ(receiver->error->code, r.code);
            EXPECT_EQ(receiver->error->description, r.text);
            EXPECT_FALSE(w->auth());  // a failure clears the credentials
        }
    }
}

// The server-level listing keeps its credentials (extended security), and a share listing that
// follows reuses them although "YES" is learnt: the form changes only after a failure.
TEST_F(CifsWrapperListing, AShareListingReusesTheServerListingsCredentials) {
    auto info = connection("seam-reuse", kYes);
    auto w = std::make_shared<bh::CifsWrapper>(info);
    // Three listings use up these four outcomes: the server listing, the share listing, and a
    // refused share listing with its retry.
    auto script = std::make_shared<Script>(std::vector<Outcome>{ok(kShares), ok(kFiles), fails(kLogonFailure), ok(kFiles)});
    w->setFrameworkCalls(script);
    bh::OptionalError error;
    ASSERT_TRUE(w->contentsOfDirectoryAtPathSync(davtest::record(kServer, true), error));
    ASSERT_TRUE(w->contentsOfDirectoryAtPathSync(davtest::record(kShare, true), error));
    EXPECT_FALSE(error);
    auto attempts = script->attempts();
    ASSERT_EQ(attempts.size(), 2u);
    // The same object, so the second listing did not log in with new credentials.
    EXPECT_EQ(attempts[0].auth, attempts[1].auth);
    // With YES stored, a wrapper without credentials would begin a share listing in the plain
    // form; here the reused object decides.
    EXPECT_FALSE(attempts[1].auth->getNotUseExtend());
    // Success with extended security does not overwrite the stored YES, since the reused
    // credentials were not a new choice.
    EXPECT_EQ(info->valueForKey("SMB_NOT_USE_EXTEND_KEY"), kYes);

    // A refusal now rebuilds them; a refused "YES" goes back to extended security.
    const auto listed = w->contentsOfDirectoryAtPathSync(davtest::record(kShare, true), error);
    ASSERT_TRUE(listed) << error->localizedDescription();
    // The earlier copy ends at two attempts, so it has to be fetched again.
    attempts = script->attempts();
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(attempts[2].auth, attempts[0].auth);
    EXPECT_NE(attempts[3].auth, attempts[0].auth);
    // The retry goes by the stored property and not by the form that was just refused: attempt 2
    // already used extended security, and because YES was stored, attempt 3 uses it as well.
    EXPECT_FALSE(attempts[3].auth->getNotUseExtend());
}

// Cancelled while the records are built, between two entries: the synchronous form gives
// neither records nor an error, the asynchronous one reports nothing; no cache folder is made
// for the entries, and the drop of a server-level listing still happens.
TEST_F(CifsWrapperListing, CancelledBetweenEntriesReportsNothing) {
    const std::vector<Entry> many = {{"a.txt"}, {"b", CifsFile::TYPE_FILESYSTEM, kDir}, {"c", CifsFile::TYPE_FILESYSTEM, kDir},
                                     {"d.txt"}};
    struct Case {
        const char* what;
        std::string path;
        std::vector<Entry> entries;
        std::size_t drops;
    } cases[] = {
        {"share", kShare, many, 0},
        {"server", kServer, {{"s", CifsFile::TYPE_SHARE, kDir}, {"t", CifsFile::TYPE_SHARE, kDir}, {"u", CifsFile::TYPE_SHARE, kDir}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both forms run the same script; they differ only in how the silence shows.
        for (const bool async : {false, true}) {
            auto info = connection(std::string("seam-cancel-") + c.what + (async ? "-async" : ""), kAbsent);
            auto w = std::make_shared<bh::CifsWrapper>(info);
            // The script's hook must not own the wrapper. A shared pointer would keep it alive
            // through its own script, and the wait for a use count of 1 below could not succeed.
            std::weak_ptr<bh::CifsWrapper> weak = w;
            // Atomic because the entries may be read on another thread than the one that checks
            // the count. The hook refers to this variable, so the listing has to be over before
            // the loop body ends.
            std::atomic<std::size_t> read{0};
            auto script = std::make_shared<Script>(std::vector<Outcome>{ok(c.entries, [weak, &read](std::size_t i) {
                ++read;
                // Index 1 is the second entry. The cancel arrives while its record is being built,
                // so two dates have been read and the third entry must not be started.
                if (i == 1)
                    if (auto s = weak.lock()) s->cancelListContents();
            })});
            w->setFrameworkCalls(script);
            if (!async) {
                bh::OptionalError error;
                const auto listed = w->contentsOfDirectoryAtPathSync(davtest::record(c.path, true), error);
                // No records and no error together mean cancelled; a failure would have set the
                // error.
                EXPECT_FALSE(listed);
                EXPECT_FALSE(error);
            } else {
                auto receiver = std::make_shared<Receiver>();
                w->setDelegate(receiver);
                w->contentsOfDirectoryAtPath(davtest::record(c.path, true));
                // Done when the listing task and the report it posted have let the wrapper go.
                ASSERT_TRUE(platform::dispatch::runUntil([&] { return w.use_count() == 1; }, 10s));
                // The wrapper has been let go, and this short extra time would still reveal a late
                // report.
                platform::dispatch::pumpFor(50ms);
                EXPECT_EQ(receiver->calls, 0);
            }
            EXPECT_EQ(read.load(), 2u);  // stopped before the third entry
            EXPECT_EQ(script->attempts().size(), 1u);
            // Only the server case expects a drop, the one that belongs to every server-level
            // listing; the cancel itself adds none.
            EXPECT_EQ(script->drops().size(), c.drops);
            // The second entry is a folder or share in both cases, and by then its date has been
            // read. Zero shows that the cache folders are not made while the records are still
            // being built.
            EXPECT_EQ(cacheFolders(*info), 0);
        }
    }
}

}  // namespace

namespace {

// The hiding rules over listed entries, for each server kind and switch.
TEST_F(CifsWrapperListing, HidingRulesOverListedEntries) {
    struct Name {
        Entry entry;
        std::string record;  // the record's name
        // shown for: Windows, other kind, SHOW_HIDDEN, SHOW_ADMIN, both switches
        bool windows, other, showHidden, showAdmin, both;
    };
    // Names with a leading dot are hidden for the other server kind, while Thumbs.db, Desktop.INI
    // and $Recycle.Bin are hidden for Windows. The hidden attribute counts for both kinds.
    // SMB_SHOW_HIDDEN_FILES reveals all of these, and the admin switch reveals none. A name with a
    // backslash stays out whatever is set.
    const std::vector<Name> files = {
        {{"plain.txt"}, "plain.txt", true, true, true, true, true},
        {{".x"}, ".x", true, false, true, false, true},
        {{"Thumbs.db"}, "Thumbs.db", false, true, true, true, true},
        {{"Desktop.INI"}, "Desktop.INI", false, true, true, true, true},
        {{"$Recycle.Bin", CifsFile::TYPE_FILESYSTEM, kDir}, "$Recycle.Bin", false, true, true, true, true},
        {{"hid.txt", CifsFile::TYPE_FILESYSTEM, kHidden}, "hid.txt", false, false, true, false, true},
        {{"a\\b"}, "a\\b", false, false, false, false, false},
    };
    // C$ appears only when both switches are on; the admin switch alone is not enough. IPC$ and
    // printers stay out in every setting.
    const std::vector<Name> shares = {
        {{"s", CifsFile::TYPE_SHARE, kDir}, "s", true, true, true, true, true},
        {{"IPC$", CifsFile::TYPE_SHARE, kDir}, "IPC$", false, false, false, false, false},
        {{"C$", CifsFile::TYPE_SHARE, kDir}, "C$", false, false, false, false, true},
        {{"lp", CifsFile::TYPE_PRINTER, kDir}, "lp", false, false, false, false, false},
        {{".dot", CifsFile::TYPE_SHARE, kDir}, ".dot", true, false, true, false, true},
    };
    // One server kind with its switches, where a null pointer leaves the property unset. The
    // settings also vary the spelling: YES and 1 both turn SMB_SHOW_HIDDEN_FILES on, while 0
    // leaves it off like an unset property.
    struct Setting {
        const char* what;
        const char* os;
        const char* showHidden;
        const char* showAdmin;
        // Points at the column of Name that holds the expectation for this setting, so a single
        // loop can check all five columns.
        bool Name::*shown;
    } settings[] = {
        {"windows", "Windows 10", nullptr, nullptr, &Name::windows},
        {"other", "Unix", nullptr, "no", &Name::other},
        {"show hidden", "Unix", "YES", nullptr, &Name::showHidden},
        {"show admin", "Unix", "0", "true", &Name::showAdmin},
        {"both", "Windows 10", "1", "Yes", &Name::both},
    };
    int n = 0;
    for (const auto& set : settings) {
        for (const auto* level : {&files, &shares}) {
            // The level is recognised by its address: files are listed below a share, shares at
            // the server.
            const std::string path = level == &files ? kShare : kServer;
            SCOPED_TRACE(std::string(set.what) + " " + path);
            auto info = connection("seam-hide" + std::to_string(++n), kNo);
            info->setValue(std::string(set.os), "SMB_SERVER_OS_TYPE");
            if (set.showHidden) info->setValue(std::string(set.showHidden), "SMB_SHOW_HIDDEN_FILES");
            if (set.showAdmin) info->setValue(std::string(set.showAdmin), "SMB_SHOW_ADMIN_SHARES");
            std::vector<Entry> entries;
            for (const auto& name : *level) entries.push_back(name.entry);
            auto w = std::make_shared<bh::CifsWrapper>(info);
            w->setFrameworkCalls(std::make_shared<Script>(std::vector<Outcome>{ok(entries)}));
            bh::OptionalError error;
            // All entries go through one listing. Each share table run needs at least one visible
            // share, which s provides; otherwise the server listing would end as a refusal and the
            // assertion below would stop the test.
            const auto listed = w->contentsOfDirectoryAtPathSync(davtest::record(path, true), error);
            ASSERT_TRUE(listed) << error->localizedDescription();
            for (const auto& name : *level) {
                const bool found = std::any_of(listed->begin(), listed->end(), [&](const bh::BHMetadataPtr& m) { return m->name == name.record; });
                // Checks both directions: an entry that should be hidden must be absent, and one
                // that should be shown must be present under its record name.
                EXPECT_EQ(found, name.*set.shown) << name.record;
            }
        }
    }
}

}  // namespace
