// The download's decisions with scripted framework outcomes: which failure gives which "Cifs"
// code and text, whether the connection key is dropped, whether the credentials go, and that
// the local target and the remote reader are never left behind. The exceptions are built the
// way the framework raises them; local failures (a target that cannot be created, a full disk)
// are real.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/ServerInfo.hpp"
#include "core/WrapperPorxy.hpp"
#include "net/SocketExceptions.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/status/CifsTimeOutException.hpp"
#include "smb/status/TransportException.hpp"
#include "tests/wrappers/smb/SmbWrapperTestSupport.hpp"
#include "tests/wrappers/webdav/DavTestSupport.hpp"
#include "wrappers/smb/CifsWrapper.hpp"

namespace {

using namespace std::chrono_literals;
using Calls = bh::CifsWrapper::FrameworkCalls;

// Clones its argument, so the constants below can be built from temporaries.
cls::Cause cause(const cls::Throwable& t) { return cls::Cause(t.clone()); }

// As the framework raises them.
const rivorido::CifsException kNotFound(static_cast<int>(0xC0000034), nullptr);
// The status literal does not fit a signed int, hence the cast; the value becomes negative but
// keeps its bits.
const rivorido::CifsAuthException kAccessDenied(static_cast<int>(0xC0000022));
const rivorido::CifsTimeOutException kReadTimeOut("sendrecv Read Timeout");
// Here the reset is the cause inside a CifsException, and the rows expect one drop of the
// connection key for it. The bare TransportException below expects none, so the two must keep
// their different nesting.
const rivorido::CifsException kResetInExchange("Connection reset", cause(brivex::net::ConnectionResetException("Connection reset")));
// A read that has to connect again first and cannot: the stream raises the transport's own failure.
const rivorido::util::TransportException kReconnectRefused(cause(brivex::net::ConnectException("Connection refused")));

using Attributes = std::function<Calls::RemoteAttributes()>;
using Read = std::function<int(std::span<std::uint8_t>)>;

// The default 1500000000000 ms is what the test later looks for as 1500000000 s in the file's
// modification time. The second date differs on purpose: if the two were mixed up, the file would
// show 1400000000 instead.
Attributes attrs(std::int64_t size, std::int64_t mtimeMs = 1500000000000) {
    return [=] { return Calls::RemoteAttributes{mtimeMs, 1400000000000, size}; };
}
template <class E>
Attributes attrsFail(E e) {
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not fit Attributes. E is the concrete exception type, so the throw is not sliced
    // to a base class.
    return [e]() -> Calls::RemoteAttributes { throw e; };
}
// Delivers one chunk of n equal bytes. There is no bounds check, so n must not exceed the buffer
// that the download passes in; the rows use 65000.
Read bytes(int n, char fill) {
    return [=](std::span<std::uint8_t> into) {
        std::fill_n(into.begin(), n, static_cast<std::uint8_t>(fill));
        return n;
    };
}
// The end of the stream is -1, as opposed to a count of bytes.
Read end() {
    return [](std::span<std::uint8_t>) { return -1; };
}
template <class E>
Read readFail(E e) {
    return [e](std::span<std::uint8_t>) -> int { throw e; };
}

// The framework side of one download: scripted attributes, open and reads; what was asked.
class Remote : public Calls {
public:
    // Each callable plays one step of the download. An empty openFails lets the open succeed, and
    // dropFailsOnce makes the first dropConnection throw.
    Remote(Attributes a, std::optional<std::function<void()>> openFails, std::vector<Read> reads, bool dropFailsOnce)
        : attributes_(std::move(a)), openFails_(std::move(openFails)), reads_(std::move(reads)), dropFails_(dropFailsOnce) {}

    RemoteAttributes attributesForDownload(rivorido::CifsFile&) override {
        // Counted before the script runs, so a failing query counts too and zero proves that the
        // server was not asked.
        ++attributeCalls;
        return attributes_();
    }
    std::unique_ptr<Reader> openForDownload(const bh::CifsWrapper::CifsFilePtr&) override {
        // A scripted failure leaves before the count goes up. A refused open therefore expects 0
        // opens and 0 closes, which keeps the comparison of the two counters valid for every row.
        if (openFails_) (*openFails_)();
        ++opens;
        // The reader keeps a reference to this object and takes its script from it, so the Remote
        // must outlive the reader.
        return std::make_unique<ScriptedReader>(*this);
    }
    void dropConnection(const std::string& key) override {
        std::lock_guard l(mu_);
        // Recorded before the scripted failure is thrown, so a drop that fails still counts: the
        // row whose exception escapes the task expects one drop.
        drops.push_back(key);
        if (dropFails_) {
            dropFails_ = false;
            throw std::runtime_error("drop failed");
        }
    }
    std::vector<std::string> dropsSeen() {
        std::lock_guard l(mu_);
        return drops;
    }

    std::atomic<int> attributeCalls{0};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // Runs after the bytes are in the buffer but before read returns, so a cancel from here lands
    // between two chunks.
    std::function<void()> afterRead;

private:
    class ScriptedReader : public Reader {
    public:
        explicit ScriptedReader(Remote& r) : r_(r) {}
        int read(std::span<std::uint8_t> into) override {
            // A read beyond the script raises an error instead of looking like the end of the
            // file, so a superfluous read cannot pass as a complete download.
            if (next_ >= r_.reads_.size()) throw std::logic_error("read not scripted");
            const int n = r_.reads_[next_++](into);
            if (r_.afterRead) r_.afterRead();
            return n;
        }
        void close() override { ++r_.closes; }

    private:
        Remote& r_;
        std::size_t next_ = 0;
    };

    Attributes attributes_;
    std::optional<std::function<void()>> openFails_;
    std::vector<Read> reads_;
    bool dropFails_;
    // Guards drops and dropFails_; the counters above are atomic and need no lock.
    std::mutex mu_;
    std::vector<std::string> drops;
};

class Receiver : public bh::WrapperPorxyDelegate {
public:
    // Claims only the two download callbacks.
    bool respondsToCallback(bh::WrapperCallback c) const override {
        return c == bh::WrapperCallback::DidDownloadFileAtPath || c == bh::WrapperCallback::DownloadProgress;
    }
    // Counts the reports and notes the thread they arrive on; the test insists on exactly one, on
    // the main thread.
    void didDownloadFileAtPath(const std::optional<std::string>& p, const bh::OptionalError& e) override {
        ++calls;
        onMain = platform::dispatch::isMainThread();
        path = p;
        error = e;
    }
    void downloadProgress(std::int64_t done, std::int64_t total) override {
        ++progressCalls;
        lastDone = done;
        lastTotal = total;
    }
    int calls = 0;
    bool onMain = false;
    std::optional<std::string> path;
    bh::OptionalError error;
    int progressCalls = 0;
    std::int64_t lastDone = 0, lastTotal = 0;
};

using smbtest::connection;
using smbtest::openDescriptorsOn;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers check
// separately that the file exists.
std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The local disk holds `limit` bytes per file for the life of the guard.
class DiskFull {
public:
    // Lowers the process's file size limit, which stands in for a full disk. The limit applies to
    // every file the process writes, so the guard should live only as long as the download.
    explicit DiskFull(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error that the download has to handle. This must come
        // before the limit is lowered.
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        // Only the soft limit changes; the hard limit stays, so the destructor may raise the soft
        // one again without privileges.
        r.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // The limit goes back before the signal handler, so there is no moment with a low limit and
    // the default action.
    ~DiskFull() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

// State of the target before the download. Existing puts old content there, so a failure must
// remove that as well; BelowAFile uses a regular file as the parent folder, so creating the target
// fails.
enum class Local { Fresh, Existing, BelowAFile, DiskFull };

// The rows fill this by position, so a new field belongs at the end or every row has to change.
struct Row {
    const char* what;
    bool folder = false;
    Attributes attributes = attrs(0);
    std::optional<std::function<void()>> openFails;
    std::vector<Read> reads;
    Local local = Local::Fresh;
    bool dropFailsOnce = false;
    // expected
    std::int64_t code = 0;  // 0: success
    std::string text{};
    // False where the report carries no path, as when an exception escapes the task.
    bool pathReported = true;
    std::size_t drops = 0;
    int opens = 0;
    std::string content{};
    bool cancelAfterARead = false;  // the wrapper is cancelled after each read
};

const std::string kRemote = "smb://127.0.0.1/s/d/f.bin";

class CifsWrapperDownload : public ::testing::Test {
protected:
    davtest::Layout layout_;
    bhtest::TempDir local_;

    // The rows trace the order of steps: attributes, local target, remote open, reads. A target
    // that cannot be created expects 0 opens, so it comes before the open. Failures of the remote
    // steps cost one drop of the connection key, except the refused reconnect; local failures cost
    // none. Both tests walk the same static table, and each Remote receives copies of its
    // callables.
    const std::vector<Row>& rows() {
        static const std::vector<Row> r = {
            {"a folder record", true, attrs(10), {}, {}, Local::Existing, false, 0, "", false, 0, 0},
            {"size 0: empty, nothing read, no dates", false, attrs(0), {}, {}, Local::Existing, false, 0, "", true, 0, 0, ""},
            {"two chunks then the end", false, attrs(130000), {}, {bytes(65000, 'a'), bytes(65000, 'b'), end()}, Local::Existing,
             false, 0, "", true, 0, 1, std::string(65000, 'a') + std::string(65000, 'b')},
            {"attributes: file missing on the server", false, attrsFail(kNotFound), {}, {}, Local::Existing, false, 2202,
             kNotFound.getMessage().value_or(""), true, 1, 0},
            {"open refused by the server", false, attrs(130000), [] { throw kAccessDenied; }, {}, Local::Existing, false, 3,
             "Permission Denied", true, 1, 0},
            {"open fails for another reason", false, attrs(130000), [] { throw kNotFound; }, {}, Local::Fresh, false, 2202,
             kNotFound.getMessage().value_or(""), true, 1, 0},
            {"read times out", false, attrs(130000), {}, {bytes(65000, 'a'), readFail(kReadTimeOut)}, Local::Fresh, false, 2201,
             "sendrecv Read Timeout", true, 1, 1},
            {"read reset inside an exchange", false, attrs(130000), {}, {bytes(65000, 'a'), readFail(kResetInExchange)},
             Local::Fresh, false, 2201, "failed download", true, 1, 1},
            {"read while the transport reconnects: no drop", false, attrs(130000), {},
             {bytes(65000, 'a'), readFail(kReconnectRefused)}, Local::Fresh, false, 2201, "failed download", true, 0, 1},
            {"local target cannot be created", false, attrs(130000), {}, {}, Local::BelowAFile, false, 2202, "failed download",
             true, 0, 0},
            {"local disk full", false, attrs(130000), {}, {bytes(65000, 'a'), bytes(65000, 'b'), end()}, Local::DiskFull, false,
             2202, "failed download", true, 0, 1},
            {"an exception escapes the task", false, attrs(130000), {}, {bytes(65000, 'a'), readFail(kReadTimeOut)}, Local::Fresh,
             true, 2203, "failed download", false, 1, 1},
            {"cancelled after a read: reported as dropped", false, attrs(130000), {}, {bytes(65000, 'a')}, Local::Fresh, false,
             2250, "Download cancelled", true, 0, 1, "", true},
        };
        return r;
    }

    std::string target(const Row& r) {
        if (r.local == Local::BelowAFile) {
            std::ofstream(local_.sub("plain")) << "x";
            return local_.sub("plain") + "/f.bin";
        }
        // The counter gives every row a fresh name, so no row finds a file left by the one before.
        const std::string t = local_.sub(std::string("t") + std::to_string(++n_) + ".bin");
        // The temporary stream is destroyed at the end of the statement, so the old content is on
        // disk before the download starts.
        if (r.local == Local::Existing) std::ofstream(t) << "old content";
        return t;
    }

    struct Prepared {
        std::shared_ptr<bh::CifsWrapper> w;
        std::shared_ptr<Remote> remote;
        std::shared_ptr<Receiver> receiver;
        std::string t;
    };
    // A wrapper of its own connection over the row's scripted framework, and its local target.
    Prepared prepare(const Row& r, const std::string& id) {
        auto w = std::make_shared<bh::CifsWrapper>(connection(id));
        auto remote = std::make_shared<Remote>(r.attributes, r.openFails, r.reads, r.dropFailsOnce);
        w->setFrameworkCalls(remote);
        auto receiver = std::make_shared<Receiver>();
        w->setDelegate(receiver);
        // A shared pointer here would make the remote keep the wrapper alive, so the raw one is
        // captured. The wrapper is alive whenever this runs, since the test holds it in Prepared.
        if (r.cancelAfterARead) remote->afterRead = [raw = w.get()] { raw->cancelDownload(); };
        return {w, remote, receiver, target(r)};
    }

    int n_ = 0;
};

// Runs each row through the asynchronous form and checks the report, the drops and what is left on
// disk.
TEST_F(CifsWrapperDownload, EachStepsOutcomeGetsItsCodeDropsAndCleanUp) {
    int n = 0;
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.what);
        const std::string id = "dl" + std::to_string(++n);
        const auto [w, remote, receiver, t] = prepare(r, id);

        {
            std::optional<DiskFull> full;
            // With a limit of 100000 the first chunk of 65000 bytes fits and the second, which
            // would end at 130000, does not. The failure therefore comes in the middle of the
            // file, with the reader already open.
            if (r.local == Local::DiskFull) full.emplace(100000);
            w->startDownload(davtest::record(kRemote, r.folder), t);
            // A folder gets no report at all, a cancelled download none that is delivered.
            const bool silent = r.folder || r.cancelAfterARead;
            // Rows that report wait for the callback, for up to 10 s. The cancelled row is done
            // once its reader is closed and the target is gone. A folder row opens no reader, so
            // it uses up the whole 500 ms and gives an unwanted report time to arrive.
            platform::dispatch::runUntil([&] { return receiver->calls > 0 || (silent && remote->closes > 0 && !std::filesystem::exists(t)); },
                                         silent ? 500ms : 10s);
        }
        // Leaves time for a second report, which the count below would catch.
        platform::dispatch::pumpFor(20ms);
        const auto drops = remote->dropsSeen();
        EXPECT_EQ(drops.size(), r.drops);
        // The key being dropped is the listing's, the connection ID followed by _listdir.
        for (const auto& key : drops) EXPECT_EQ(key, id + "_listdir");
        EXPECT_EQ(remote->opens.load(), r.opens);
        EXPECT_EQ(remote->closes.load(), r.opens);  // every opened reader is closed
        EXPECT_EQ(openDescriptorsOn(t), 0);

        if (r.folder) {
            EXPECT_EQ(receiver->calls, 0);
            EXPECT_EQ(remote->attributeCalls.load(), 0);
            // A folder record returns before the target is touched, so the older file survives
            // here, unlike after a failure.
            EXPECT_EQ(readAll(t), "old content");
            continue;
        }
        if (r.cancelAfterARead) {
            EXPECT_EQ(receiver->calls, 0);
            EXPECT_FALSE(std::filesystem::exists(t));
            // A cancelled download clears the credentials just as a failed one does.
            EXPECT_FALSE(w->auth());
            continue;
        }
        ASSERT_EQ(receiver->calls, 1);
        EXPECT_TRUE(receiver->onMain);
        EXPECT_EQ(receiver->path, r.pathReported ? std::optional<std::string>(t) : std::nullopt);
        if (r.code == 0) {
            EXPECT_FALSE(receiver->error) << receiver->error->localizedDescription();
            ASSERT_TRUE(std::filesystem::exists(t));
            EXPECT_EQ(readAll(t), r.content);
            struct stat st {};
            ::stat(t.c_str(), &st);
            if (r.content.empty()) {
                EXPECT_NE(st.st_mtim.tv_sec, 1500000000);  // an empty result keeps its own dates
                EXPECT_EQ(receiver->progressCalls, 0);
            } else {
                // The server's 1500000000000 ms divided by 1000.
                EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
                // The last progress report must reach the end: 130000 of 130000 for the two
                // chunks.
                EXPECT_EQ(receiver->lastDone, static_cast<std::int64_t>(r.content.size()));
                EXPECT_EQ(receiver->lastTotal, static_cast<std::int64_t>(r.content.size()));
            }
            EXPECT_TRUE(w->auth());
        } else {
            ASSERT_TRUE(receiver->error);
            EXPECT_EQ(receiver->error->domain, "Cifs");
            EXPECT_EQ(receiver->error->code, r.code);
            EXPECT_EQ(receiver->error->description, r.text);
            EXPECT_FALSE(std::filesystem::exists(t));  // neither the part nor an older file stays
            EXPECT_FALSE(w->auth());
        }
    }
}

// The synchronous download over the same outcomes: the result, the error given back and the
// same clean-up; nothing is posted.
TEST_F(CifsWrapperDownload, TheSynchronousFormGivesTheSameResults) {
    int n = 0;
    for (const Row& r : rows()) {
        if (r.local == Local::DiskFull) continue;  // the same local write as above
        SCOPED_TRACE(r.what);
        const std::string id = "dls" + std::to_string(++n);
        const auto [w, remote, receiver, t] = prepare(r, id);

        bh::OptionalError error;
        const bool ok = w->startDownloadSync(davtest::record(kRemote, r.folder), t, error);
        // The call has already returned; pumping only gives a wrongly posted report the chance to
        // show up.
        platform::dispatch::pumpFor(20ms);
        EXPECT_EQ(receiver->calls, 0);
        EXPECT_EQ(receiver->progressCalls, 0);
        EXPECT_EQ(remote->dropsSeen().size(), r.drops);
        EXPECT_EQ(remote->closes.load(), remote->opens.load());
        EXPECT_EQ(openDescriptorsOn(t), 0);
        if (r.folder) {
            // A folder counts as success although nothing was fetched.
            EXPECT_TRUE(ok);
            EXPECT_FALSE(error);
            EXPECT_EQ(remote->attributeCalls.load(), 0);
        } else if (r.code == 0) {
            EXPECT_TRUE(ok);
            EXPECT_FALSE(error);
            EXPECT_EQ(readAll(t), r.content);
        } else {
            EXPECT_FALSE(ok);
            ASSERT_TRUE(error);
            // The cancelled row shows its result only here: the caller gets 2250 with its text,
            // while the asynchronous form delivers nothing.
            EXPECT_EQ(error->code, r.code);
            EXPECT_EQ(error->description, r.text);
            EXPECT_FALSE(std::filesystem::exists(t));
            EXPECT_FALSE(w->auth());
        }
    }
}

}  // namespace
