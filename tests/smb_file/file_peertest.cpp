// CifsFile and its streams against Samba: attributes, times and sizes checked against the
// disk, existence at every level, share capacity and free space, the attribute cache seen
// through a relay that counts requests, the anonymous IPC$ fall-back, DFS links (one with a
// dead first target, and the switch off), folder searches of a 10,000-file folder, and the
// streams: edges, a 256 MiB round trip, EOF, truncate, append, closed streams, chunk sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cls/IOExceptions.hpp"
#include "smb/cmd/CifsCmdFindClose2.hpp"
#include "smb/cmd/Trans2FindFirst2.hpp"
#include "smb/cmd/Trans2FindFirst2Response.hpp"
#include "smb/cmd/Trans2FindNext2.hpp"
#include "net/Config.hpp"
#include "net/ConfigKeys.hpp"
#include "net/InetAddress.hpp"
#include "smb/conn/CifsTransport.hpp"
#include "smb/file/CifsFileInputStream.hpp"
#include "smb/file/CifsFileOutputStream.hpp"
#include "smb/status/CifsAuthException.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/wire/BufferCache.hpp"
#include "tests/smb_file/FilePeer.hpp"
#include "tests/smb_file/SmbRelay.hpp"

namespace {

using rivorido::CifsException;
using rivorido::CifsFile;
using rivorido::CifsFileInputStream;
using rivorido::CifsFileOutputStream;
using smbpeer::Bytes;
using smbpeer::FilePeer;
using smbpeer::SmbRelay;

// Command bytes of the SMB header. The relay keeps its per-command counts under them, and the
// frame editors further down compare them with f[8], the byte behind the 4-byte length prefix and
// the 4-byte protocol mark.
constexpr int kReadAndX = 0x2E;
constexpr int kWriteAndX = 0x2F;
constexpr int kWrite = 0x0B;
constexpr int kTrans2 = 0x32;
constexpr int kOpenAndX = 0x2D;
constexpr int kNtCreate = 0xA2;
constexpr int kQueryInformation = 0x08;

// NTSTATUS error codes have their top bit set, so the unsigned cast lets them be compared with
// literals such as 0xC0000034u without a sign mismatch.
std::uint32_t status(const CifsException& e) { return static_cast<std::uint32_t>(e.getNtStatus()); }

// Collects the stream from its current position up to the -1 that marks the end. `call` is the
// array length offered to each read and must be above 0: an empty array makes read return 0, which
// would not end the loop.
Bytes readAll(CifsFileInputStream& in, int call = 65000) {
    Bytes out;
    Bytes buf(static_cast<std::size_t>(call));
    // A read may fill less than the array, so just the first n bytes are taken over; what lies
    // behind them is left from an earlier call.
    for (int n; (n = in.read(buf)) != -1;) out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// Splits the data into write calls of `call` bytes with a shorter last one: 65001 bytes become
// 65000 and 1. Empty data makes no write call at all, so the file is then what opening and closing
// the stream leave behind.
void writeAll(CifsFileOutputStream& out, const Bytes& data, int call = 65000) {
    for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(call)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(call), data.size() - at));
        out.write(data, static_cast<int>(at), n);
    }
}

// The attributes are set through smbclient and the times read from the disk, so each value the
// client reports is held against a source other than the client itself.
TEST(SambaFile, AttributesTimesAndSizeMatchTheDisk) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-attrs");
    for (const char* n : {"attr-hidden.txt", "attr-ro.txt", "attr-sys.txt", "attr-plain.txt"}) {
        peer.put(n, smbpeer::pattern(1234, 1));
    }
    peer.putDir("attr-dir");
    const auto set = peer.smbclient("setmode attr-hidden.txt +h; setmode attr-ro.txt +r; setmode attr-sys.txt +s");
    ASSERT_EQ(set.exitCode, 0) << set.output;
    // The exit code speaks for the smbclient run as a whole; the output is searched as well, so
    // that one refused setmode in the list stops the case here and not in a puzzling row below.
    ASSERT_EQ(set.output.find("failed"), std::string::npos) << set.output;

    struct Row {
        const char* name;
        int bits;  // of read-only, hidden, system, directory
    };
    for (const Row r : {Row{"attr-hidden.txt", CifsFile::ATTR_HIDDEN}, Row{"attr-ro.txt", CifsFile::ATTR_READONLY},
                        Row{"attr-sys.txt", CifsFile::ATTR_SYSTEM}, Row{"attr-plain.txt", 0},
                        Row{"attr-dir/", CifsFile::ATTR_DIRECTORY}}) {
        auto f = peer.file(r.name);
        ASSERT_TRUE(f->exists()) << r.name << peer.env.logs();
        // The mask 0x17 keeps the four bits a Row describes (0x01, 0x02, 0x04 and 0x10). Others,
        // such as the archive bit 0x20, are left out because the server may set them by its own
        // rules.
        EXPECT_EQ(f->getAttributes() & 0x17, r.bits) << r.name;
        EXPECT_EQ(f->isHidden(), (r.bits & CifsFile::ATTR_HIDDEN) != 0) << r.name;
        EXPECT_EQ(f->isDirectory(), (r.bits & CifsFile::ATTR_DIRECTORY) != 0) << r.name;
        EXPECT_EQ(f->canWrite(), (r.bits & CifsFile::ATTR_READONLY) == 0) << r.name;
        // Cuts the trailing slash for the disk path: "attr-dir/" becomes "attr-dir". In a name
        // without a slash find gives npos, and substr then keeps the whole name.
        const std::string disk = peer.onDisk(std::string(r.name).substr(0, std::string(r.name).find('/')));
        // Compared to the exact millisecond, which works since mtimeMillis drops everything below
        // a millisecond from the disk's nanoseconds.
        EXPECT_EQ(f->lastModified(), smbpeer::mtimeMillis(disk)) << r.name;
        EXPECT_GT(f->createTime(), 0) << r.name;
        if ((r.bits & CifsFile::ATTR_DIRECTORY) == 0) {
            EXPECT_EQ(f->length(), 1234) << r.name;
        }
        EXPECT_EQ(f->getType(), CifsFile::TYPE_FILESYSTEM);
    }

    // A sparse 5 GiB file: the size in full, the content length its low 32 bits, signed.
    std::filesystem::resize_file([&] {
        // The lambda runs while the argument is being worked out, so the file exists, empty and
        // owned by the share's user, before resize_file grows it; resize_file does not create
        // files.
        peer.put("five-gib.bin", {});
        return peer.onDisk("five-gib.bin");
    }(), 5LL << 30);
    auto big = peer.file("five-gib.bin");
    EXPECT_EQ(big->length(), 5LL << 30);
    // 5 GiB is 0x140000000. Its low 32 bits are 0x40000000, so the expected content length is
    // 1073741824, a positive number here.
    EXPECT_EQ(big->getContentLength(), static_cast<int>(static_cast<std::uint32_t>((5LL << 30) & 0xFFFFFFFF)));
}

// Walks the levels a URL can name: server, share, IPC$, and a path in the share. A name that is
// missing at the share, folder or file level must come out as plain false and not as an exception.
TEST(SambaFile, ExistsAnswersForEveryLevel) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-exists");
    peer.put("here.txt", {1, 2, 3});
    struct Row {
        std::string url;
        bool exists;
    };
    const Row rows[] = {
        {peer.url(""), true},
        {peer.url(peer.env.get("SHARE") + "/"), true},
        {peer.url("IPC$/"), true},
        {peer.url("no_such_share/"), false},
        {peer.shareUrl("here.txt"), true},
        {peer.shareUrl("missing.txt"), false},
        {peer.shareUrl("missing-dir/missing.txt"), false},
    };
    for (const Row& r : rows) {
        // Built directly, since peer.file would put the share's name in front of each path, and
        // the server and IPC$ rows must not have it.
        CifsFile f(r.url, peer.auth, 7, 0, false);
        EXPECT_EQ(f.exists(), r.exists) << r.url << peer.env.logs();
    }
    CifsFile missing(peer.shareUrl("missing.txt"), peer.auth, 7, 0, false);
    EXPECT_FALSE(missing.exists());
    // For a file that is not there the expected attributes are not 0 but read-only (0x01) plus
    // directory (0x10), so callers have to ask exists() before they trust these bits.
    EXPECT_EQ(missing.getAttributes(), 0x11);
    // The first connect of a session takes the server's texts.
    CifsFile share(peer.url(peer.env.get("SHARE") + "/"), peer.auth, 7, 0, false);
    share.connect();
    EXPECT_FALSE(share.nativeOs.empty());
    EXPECT_EQ(share.getType(), CifsFile::TYPE_SHARE);
    EXPECT_EQ(CifsFile(peer.url("IPC$/"), peer.auth, 7, 0, false).getType(), CifsFile::TYPE_NAMED_PIPE);
}

TEST(SambaFile, ShareLengthIsItsCapacityAndFreeSpaceIsAsked) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-space");
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(peer.env.get("SHARE_DIR").c_str(), &vfs), 0);
    // statvfs counts f_blocks in units of f_frsize, not of f_bsize, so this product is the size in
    // bytes.
    const double total = static_cast<double>(vfs.f_blocks) * vfs.f_frsize;
    CifsFile share(peer.url(peer.env.get("SHARE") + "/"), peer.auth, 7, 0, false);
    const double capacity = static_cast<double>(share.length());
    // Compared as a ratio with 2 % of play, because the server reports the size in allocation
    // units of its own choice and rounding may differ from statvfs.
    EXPECT_NEAR(capacity / total, 1.0, 0.02) << capacity << " vs " << total;
    const double free = static_cast<double>(share.getDiskFreeSpace());
    // f_bavail is the space an ordinary user may still fill, without the blocks kept back for
    // root. The play is 5 % here, as other cases write to the same disk between the two questions.
    const double avail = static_cast<double>(vfs.f_bavail) * vfs.f_frsize;
    EXPECT_GT(free, 0);
    EXPECT_NEAR(free / avail, 1.0, 0.05) << free << " vs " << avail;
    auto f = peer.file("space.txt");
    peer.put("space.txt", {1});
    EXPECT_GT(f->getDiskFreeSpace(), 0);
    // The server level has no disk behind it; the answer is 0 rather than an error.
    EXPECT_EQ(CifsFile(peer.url(""), peer.auth, 7, 0, false).getDiskFreeSpace(), 0);
}

// The client talks through the relay, so the proof that an answer came from the cache is a request
// count that stands still, not the speed of the answer.
TEST(SambaFile, CacheAnswersFiftySecondsWithoutRequests) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-cache");
    peer.put("cached.txt", smbpeer::pattern(77, 2));
    SmbRelay relay(peer.host(), peer.port());
    auto f = peer.file("cached.txt", relay.port());
    ASSERT_TRUE(f->exists()) << peer.env.logs();
    // Attributes and size are cached apart: the first exists() costs one TRANS2, the first
    // length() another, and from then on both are known.
    const int afterExists = relay.requests(kTrans2);
    EXPECT_EQ(afterExists, 1);  // one path query (basic information)
    EXPECT_EQ(f->length(), 77);
    EXPECT_EQ(relay.requests(kTrans2), 2);  // and one for the size
    // The count of all commands is the baseline, so that a cached answer cannot hide a question
    // sent by some other command. The two times and the two flags below must also come from what
    // exists() fetched.
    const int all = relay.requests();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(f->exists());
        EXPECT_EQ(f->length(), 77);
        (void)f->lastModified();
        (void)f->createTime();
        (void)f->isDirectory();
        (void)f->isHidden();
    }
    EXPECT_EQ(relay.requests(), all);
    // A missing file: false, and no second request within the period.
    auto missing = peer.file("not-there.txt", relay.port());
    EXPECT_FALSE(missing->exists());
    // A negative answer is cached as well; without that, asking again and again for a missing file
    // would cost a round trip each time.
    const int afterMissing = relay.requests();
    EXPECT_FALSE(missing->exists());
    EXPECT_EQ(relay.requests(), afterMissing);
}

TEST(SambaFile, CacheExpiresAfterALoweredPeriod) {
    // The period is read once, at the first use in this process (each case runs in its own).
    rivorido::Config::setProperty(rivorido::config::SMB_CLIENT_ATTR_EXPIRATION_PERIOD, "700");
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-expiry");
    peer.put("expiring.txt", smbpeer::pattern(5, 5));
    SmbRelay relay(peer.host(), peer.port());
    auto f = peer.file("expiring.txt", relay.port());
    // Makes sure the lowered period took hold. Had something in the process read the period
    // earlier, the waits below would prove nothing.
    ASSERT_EQ(CifsFile::attrExpirationPeriod(), 700);
    ASSERT_TRUE(f->exists());
    EXPECT_EQ(f->length(), 5);
    const int asked = relay.requests(kTrans2);
    // Has to run within 700 ms of the first queries, or it would ask the server again.
    EXPECT_TRUE(f->exists());
    EXPECT_EQ(relay.requests(kTrans2), asked);
    // 900 ms is past the 700 ms period for both cached values. The file is changed after the wait,
    // so the 9 bytes seen next can come from a new query alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    peer.put("expiring.txt", smbpeer::pattern(9, 5));
    EXPECT_TRUE(f->exists());
    EXPECT_EQ(f->length(), 9);
    // One new query for the attributes and one for the size, the same pair as at the first use.
    EXPECT_EQ(relay.requests(kTrans2), asked + 2);
}

// With a wrong password, connecting to the bare server still succeeds, because an anonymous
// session on IPC$ is tried in its place. The share further down gets no such second try.
TEST(SambaFile, AnonymousIpcFallbackAtServerLevel) {
    FilePeer wrong("BH_PEER_SAMBA_FILE_ENV", "file-anon", "not-the-password");
    CifsFile server(wrong.url(""), wrong.auth, 7, 0, false);
    EXPECT_NO_THROW(server.connect()) << wrong.env.logs();
    EXPECT_TRUE(server.isConnected());
    // Below server level a wrong password is refused.
    CifsFile share(wrong.url(wrong.env.get("SHARE") + "/"), wrong.auth, 7, 0, false);
    EXPECT_THROW(share.connect(), rivorido::CifsAuthException);
}

// Counterpart of the case above on a server that turns the anonymous try down too: connect has to
// end in the authentication exception and leave the object unconnected.
TEST(SambaFileAnonRefused, AnonymousFallbackRefusedWithRestrictAnonymous2) {
    FilePeer wrong("BH_PEER_SAMBA_FILE_ANON2_ENV", "file-anon2", "not-the-password");
    CifsFile server(wrong.url(""), wrong.auth, 7, 0, false);
    EXPECT_THROW(server.connect(), rivorido::CifsAuthException);
    EXPECT_FALSE(server.isConnected());
    // The share list reports the refusal as what it is, so a caller can ask for a login.
    CifsFile listing(wrong.url(""), wrong.auth, 7, 0, false);
    EXPECT_THROW(listing.listFiles(), rivorido::CifsAuthException);
}

TEST(SambaFile, StreamsAtTheEdges) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-edges");
    // An input stream needs an existing file, so an output stream is opened and closed first to
    // make an empty one. The chunk size read from it is what the sizes below are built around.
    auto probe = peer.file("edge-probe.bin");
    { CifsFileOutputStream o(probe); o.close(); }
    const int chunk = CifsFileInputStream(probe).chunkSize();
    ASSERT_EQ(chunk, 16574);  // max xmit 16644 less 70
    // The sizes sit on both sides of two borders: one chunk (16573, 16574, 16575, then two chunks,
    // 33148) and one 65000-byte call (65000, 65001). The last, 66299, is four chunks and 3 bytes.
    // Size 0 checks that an empty file can be written and read.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t(chunk - 1), std::size_t(chunk),
                                   std::size_t(chunk + 1), std::size_t(2 * chunk), std::size_t(65000),
                                   std::size_t(65001), std::size_t(4 * chunk + 3)}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string name = "edge-" + std::to_string(size) + ".bin";
        const Bytes data = smbpeer::pattern(size, static_cast<std::uint32_t>(size));
        auto f = peer.file(name);
        try {
            CifsFileOutputStream out(f);
            writeAll(out, data);
            EXPECT_EQ(out.position(), static_cast<std::int64_t>(size));
            out.close();
        } catch (const cls::Throwable& e) {
            // FAIL returns from the test body, so the first size that cannot be written ends the
            // case and the larger ones are not tried.
            FAIL() << "writing " << size << ": " << e.toString();
        }
        EXPECT_EQ(smbpeer::readDisk(peer.onDisk(name)), data) << size;
        // A new object, so that nothing `f` learnt about the file before or during the write takes
        // part in reading it back.
        auto g = peer.file(name);
        CifsFileInputStream in(g);
        // Calls that span several chunks, exactly one chunk, and part of one. `in` stays open
        // beside these streams on the same file.
        for (int call : {65000, chunk, 1000}) {
            CifsFileInputStream again(peer.file(name));
            EXPECT_EQ(readAll(again, call), data) << size << " in calls of " << call;
            again.close();
        }
        Bytes empty;
        // An empty array gives 0, not the -1 of the end, and does so on the empty file too.
        EXPECT_EQ(in.read(empty), 0);
        in.close();
    }
}

// Calls that break the run the requests in flight assume (another length, a skip, a single
// byte, a close with requests still running) get the bytes at their own position.
TEST(SambaFile, StreamCallsThatLeaveTheRunReadWhatIsThere) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-ahead");
    const Bytes data = smbpeer::pattern(1u << 20, 77);
    peer.put("ahead.bin", data);
    SmbRelay relay(peer.host(), peer.port());
    CifsFileInputStream in(peer.file("ahead.bin", relay.port()));
    // The expected place in `data`, kept apart from the stream's own position. If each call comes
    // back full it ends at 668346, well inside the 1048576 bytes, so the end of the file plays no
    // part here.
    std::size_t at = 0;
    // One read of up to `len` bytes, checked against the file at `at`. A short read is allowed, as
    // `at` moves by what arrived. An ASSERT in here leaves the lambda alone, so the case carries
    // on after it.
    const auto expect = [&](int len, const char* what) {
        Bytes b(static_cast<std::size_t>(len));
        const int n = in.read(b);
        ASSERT_GT(n, 0) << what;
        ASSERT_LE(at + static_cast<std::size_t>(n), data.size()) << what;
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + n, data.begin() + static_cast<std::ptrdiff_t>(at))) << what;
        at += static_cast<std::size_t>(n);
        EXPECT_EQ(in.position(), static_cast<std::int64_t>(at)) << what;
    };
    expect(65000, "first");
    expect(65000, "second");
    EXPECT_EQ(in.skip(12345), 12345);
    // The skipped bytes count as consumed, so the mirror has to move as well; otherwise the later
    // comparisons would look 12345 bytes too early.
    at += 12345;
    expect(65000, "after a skip");
    expect(1000, "shorter");
    expect(65000, "longer again");
    EXPECT_EQ(in.read(), data[at]);
    ++at;
    expect(200000, "much longer");
    for (int i = 0; i < 3; ++i) expect(65000, "run");
    in.close();  // with the next calls' requests in flight
    // The connection still serves: the whole file again, and the rest of it in odd calls.
    CifsFileInputStream again(peer.file("ahead.bin", relay.port()));
    EXPECT_EQ(readAll(again), data);
    CifsFileInputStream odd(peer.file("ahead.bin", relay.port()));
    EXPECT_EQ(odd.skip(static_cast<std::int64_t>(data.size()) - 100000), static_cast<std::int64_t>(data.size()) - 100000);
    // Calls of 30001 bytes do not divide the 100000 left: three full ones give 90003 bytes and the
    // last brings 9997.
    EXPECT_EQ(readAll(odd, 30001), Bytes(data.end() - 100000, data.end()));
    EXPECT_EQ(odd.read(), -1);
}

// Runs of equal calls (the next calls' requests then in flight) broken off in each way the
// stream knows, on a plain and on a signed session with large buffers: every call gets the
// bytes at its own position, and the rest of the file follows in full.
void runsBrokenOff(const char* variable, const char* key) {
    FilePeer peer(variable, key);
    const Bytes data = smbpeer::pattern(3u << 20, 78);
    const std::string name = std::string(key) + ".bin";
    peer.put(name, data);
    SmbRelay relay(peer.host(), peer.port());
    enum Kind { kRead, kSkip, kByte, kCut };
    // `n` is the array length for a read and the distance for a skip; single bytes and cuts ignore
    // it.
    struct Step {
        Kind kind;
        int n;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
    };
    // The row that goes past the end relies on the file's 3145728 bytes: 130000 read and 3000000
    // skipped leave 15728, so the next read is short and the one after it gives -1. The other rows
    // stay inside the file.
    const Row rows[] = {
        {"shorter, then longer",
         {{kRead, 65000}, {kRead, 65000}, {kRead, 65000}, {kRead, 20000}, {kRead, 20000}, {kRead, 20000},
          {kRead, 300000}, {kRead, 300000}, {kRead, 300000}}},
        {"skips inside the run",
         {{kRead, 65000}, {kRead, 65000}, {kSkip, 1}, {kRead, 65000}, {kRead, 65000}, {kRead, 65000},
          {kSkip, 700000}, {kRead, 65000}, {kRead, 65000}}},
        {"single bytes", {{kRead, 65000}, {kRead, 65000}, {kByte, 0}, {kByte, 0}, {kByte, 0}, {kRead, 65000}, {kRead, 65000}}},
        {"to the end and past it", {{kRead, 65000}, {kRead, 65000}, {kSkip, 3000000}, {kRead, 65000}, {kRead, 65000}}},
        {"the connection cut", {{kRead, 65000}, {kRead, 65000}, {kRead, 65000}, {kCut, 0}, {kRead, 65000}, {kRead, 65000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CifsFileInputStream in(peer.file(name, relay.port()));
        std::size_t at = 0;
        bool cut = false;
        for (const Step& step : row.steps) {
            if (step.kind == kSkip) {
                EXPECT_EQ(in.skip(step.n), step.n);
                at += static_cast<std::size_t>(step.n);
                continue;
            }
            if (step.kind == kCut) {
                relay.cutAll();
                // cutAll just sets a flag and wakes the relay's thread; the pause gives that
                // thread time to close the sockets before the next read.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Allows a single IOException from the next read. Without this mark an exception
                // in any other step fails the row.
                cut = true;
                continue;
            }
            Bytes b(static_cast<std::size_t>(step.kind == kByte ? 1 : step.n));
            // Brings both forms of read to one shape, a count with the bytes in `b`, so the checks
            // below serve both. The single-byte form returns the value itself, which is stored in
            // b[0] and reported as 1 byte.
            const auto once = [&] {
                if (step.kind != kByte) return in.read(b);
                const int v = in.read();
                if (v == -1) return -1;
                b[0] = static_cast<std::uint8_t>(v);
                return 1;
            };
            int n = 0;
            try {
                n = once();
            } catch (const cls::io::IOException& e) {
                // The first read after the cut may report it; the position stays.
                ASSERT_TRUE(cut) << e.toString();
                cut = false;
                EXPECT_EQ(in.position(), static_cast<std::int64_t>(at));
                // Tried once more on the same stream, which has to connect again through the
                // relay. A second exception is not caught here and fails the test.
                n = once();
            }
            // A read that succeeded uses up the allowance as well, so a later failure cannot be
            // blamed on the cut.
            cut = false;
            // Standing at the end is a state of its own: -1 is expected and `at` stays where it
            // is.
            if (at >= data.size()) {
                EXPECT_EQ(n, -1);
                continue;
            }
            ASSERT_GT(n, 0);
            ASSERT_LE(at + static_cast<std::size_t>(n), data.size());
            EXPECT_TRUE(std::equal(b.begin(), b.begin() + n, data.begin() + static_cast<std::ptrdiff_t>(at)))
                << "at " << at << ", " << n << " bytes";
            at += static_cast<std::size_t>(n);
            EXPECT_EQ(in.position(), static_cast<std::int64_t>(at));
        }
        if (at < data.size()) {
            EXPECT_TRUE(readAll(in) == Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end())) << "the rest";
        }
        EXPECT_EQ(in.read(), -1);
        in.close();
    }
    // A byte read one at a time is its own value, not only a count.
    CifsFileInputStream bytes(peer.file(name, relay.port()));
    EXPECT_EQ(bytes.skip(123456), 123456);
    for (std::size_t i = 123456; i < 123456 + 40; ++i) ASSERT_EQ(bytes.read(), data[i]) << i;
    // Closed with the next calls' requests in flight, the connection serves on.
    for (int i = 0; i < 20; ++i) {
        // Twenty streams in a row, each closed after three equal calls, so that answers nobody
        // waits for any more pile up on the shared connection. The third call covers bytes 130000
        // to 194999, which is the range compared.
        CifsFileInputStream early(peer.file(name, relay.port()));
        Bytes b(65000);
        for (int call = 0; call < 3; ++call) ASSERT_EQ(early.read(b), 65000) << i;
        EXPECT_TRUE(std::equal(b.begin(), b.end(), data.begin() + 130000)) << i;
        early.close();
    }
    CifsFileInputStream whole(peer.file(name, relay.port()));
    EXPECT_TRUE(readAll(whole) == data);
}

TEST(SambaFile, StreamRunsBrokenOffReadWhatIsThere) { runsBrokenOff("BH_PEER_SAMBA_FILE_ENV", "runs-16644"); }
TEST(SambaFileLarge, StreamRunsBrokenOffReadWhatIsThereSigned) {
    runsBrokenOff("BH_PEER_SAMBA_FILE_LARGE_ENV", "runs-65535");
}

// Pauses between calls short of the response time-out, close to it and past it (the requests
// asked ahead then answered long ago, or given up): the bytes are those of the file, and the
// connection carries on.
TEST(SambaFile, StreamPausesAroundTheResponseTimeout) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-pauses");
    const Bytes data = smbpeer::pattern(2u << 20, 79);
    peer.put("pauses.bin", data);
    // The time-out is a setting of the whole client, not of one stream, so the old value is kept
    // and the short one is set before the file is opened.
    const int old = CifsFile::getResponseTimeout();
    CifsFile::setResponseTimeout(1500);
    // Puts the time-out back in its destructor, so that leaving the test early on a failed ASSERT
    // restores it too.
    struct Restore {
        int ms;
        ~Restore() { CifsFile::setResponseTimeout(ms); }
    } restore{old};
    CifsFileInputStream in(peer.file("pauses.bin"));
    std::size_t at = 0;
    Bytes b(65000);
    // Demands full calls: four pauses with four calls each read 1040000 of the 2097152 bytes, so
    // the end is not reached before readAll.
    const auto call = [&](const std::string& what) {
        const int n = in.read(b);
        ASSERT_EQ(n, 65000) << what;
        EXPECT_TRUE(std::equal(b.begin(), b.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) << what;
        at += 65000;
    };
    // Two pauses lie below the 1500 ms time-out, 1800 lies just past it and 3500 past twice its
    // length.
    for (const int pause : {600, 1200, 1800, 3500}) {
        const std::string what = "after " + std::to_string(pause) + " ms";
        // Two equal calls start a run, so that requests for the following calls are already out
        // when the pause begins.
        call(what + " (before)");
        call(what + " (before)");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        call(what);
        call(what + " (after)");
    }
    EXPECT_TRUE(readAll(in) == Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), data.end()));
    in.close();
    CifsFileInputStream again(peer.file("pauses.bin"));
    EXPECT_TRUE(readAll(again) == data);
}

// The file changed since the open, before the first read or with the next calls' requests in
// flight: what the server holds then is read, past the length the open answered too. (Only
// bytes the requests in flight may already have read are left alone.)
TEST(SambaFile, StreamReadsAFileChangedSinceTheOpen) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-changed");
    const Bytes data = smbpeer::pattern(1u << 20, 80);
    struct Row {
        const char* what;
        std::size_t before;  // bytes at the open
        std::size_t after;   // bytes once changed (a prefix of data, or data grown by appending)
        int callsFirst;      // 65000-byte calls before the change
    };
    for (const Row r : {Row{"shrunk before the first read", data.size(), 300001, 0},
                        Row{"grown before the first read", 300001, data.size(), 0},
                        Row{"grown after two calls", 300001, data.size(), 2},
                        Row{"grown after four calls", 300001, data.size(), 4},
                        Row{"shrunk after two calls", data.size(), 800000, 2}}) {
        SCOPED_TRACE(r.what);
        const std::string disk = peer.onDisk("changed.bin");
        // Remade for each row before the stream is opened, so that the length known from the open
        // is r.before and not what the row before left.
        peer.put("changed.bin", Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(r.before)));
        CifsFileInputStream in(peer.file("changed.bin"));
        Bytes got;
        Bytes b(65000);
        for (int i = 0; i < r.callsFirst; ++i) {
            const int n = in.read(b);
            ASSERT_EQ(n, 65000);
            got.insert(got.end(), b.begin(), b.end());
        }
        // The change goes straight to the disk, beside the client, so the stream gets no hint of
        // it. Shrinking cuts the tail and growing appends, so the bytes already read stay valid in
        // both.
        if (r.after < r.before) {
            std::filesystem::resize_file(disk, r.after);
        } else {
            // `grow` is flushed and closed at the end of this branch, so all the new bytes are on
            // disk before reading goes on.
            std::ofstream grow(disk, std::ios::binary | std::ios::app);
            grow.write(reinterpret_cast<const char*>(data.data() + r.before), static_cast<std::streamsize>(r.after - r.before));
        }
        const Bytes rest = readAll(in);
        got.insert(got.end(), rest.begin(), rest.end());
        // The calls from before the change count too: in the row grown after two calls, 130000
        // bytes come first and readAll must bring the other 918576, far past the 300001 bytes
        // known at the open.
        EXPECT_EQ(got.size(), r.after);
        EXPECT_TRUE(got == Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(r.after)));
        EXPECT_EQ(in.read(), -1);
        in.close();
    }
}

TEST(SambaFile, Stream256MiBRoundTrip) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-256");
    const Bytes data = smbpeer::pattern(256u << 20, 256);
    auto f = peer.file("big256.bin");
    {
        CifsFileOutputStream out(f);
        writeAll(out, data);
        out.close();
    }
    // Hashes stand in for the 268435456 bytes, so a mismatch prints two short strings. The disk is
    // checked before the client reads back, which tells a fault in writing from one in reading.
    EXPECT_EQ(smbpeer::sha256(smbpeer::readDisk(peer.onDisk("big256.bin"))), smbpeer::sha256(data));
    CifsFileInputStream in(peer.file("big256.bin"));
    EXPECT_EQ(smbpeer::sha256(readAll(in)), smbpeer::sha256(data));
    in.close();
    std::filesystem::remove(peer.onDisk("big256.bin"));
}

TEST(SambaFile, EofTruncateAppendAndClosedStreams) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-eof");
    peer.put("twenty.bin", smbpeer::pattern(20000, 3));
    SmbRelay relay(peer.host(), peer.port());
    {
        CifsFileInputStream in(peer.file("twenty.bin", relay.port()));
        Bytes b(100000);
        // Reset after the open, so that the counts below belong to the read alone.
        relay.resetCounts();
        EXPECT_EQ(in.read(b, 0, 100000), 20000);
        // Sequentially 16574, then 3426; kept in flight, the requests behind the end are asked
        // too, but never more than the call's chunks.
        EXPECT_GE(relay.requests(kReadAndX), 2);
        // The bound rounds up to whole chunks: 100000 bytes in chunks of 16574 make 7 requests at
        // most, although the file fills just 2.
        EXPECT_LE(relay.requests(kReadAndX), (100000 + in.chunkSize() - 1) / in.chunkSize());
        EXPECT_EQ(in.read(b, 0, 100000), -1);
        EXPECT_EQ(in.read(), -1);
        EXPECT_EQ(in.skip(-5), 0);
        // A skip moves the position locally and asks the server nothing, even with the stream
        // already at the end.
        const int before = relay.requests();
        EXPECT_EQ(in.skip(10), 10);
        EXPECT_EQ(relay.requests(), before);
        in.close();
        try {
            // After close both streams answer with this exact text, and a second close does
            // nothing the caller notices.
            in.read(b, 0, 1);
            FAIL() << "read after close";
        } catch (const cls::io::IOException& e) {
            EXPECT_EQ(e.getMessage().value_or(""), "Bad file descriptor");
        }
        EXPECT_NO_THROW(in.close());
    }
    {
        // An output stream on an existing file truncates it; append starts at its length.
        auto f = peer.file("twenty.bin", relay.port());
        CifsFileOutputStream out(f);
        const Bytes nothing;
        relay.resetCounts();
        // A write of no bytes must not reach the server at all, hence the reset after the open and
        // the check on requests of every kind.
        out.write(nothing, 0, 0);
        EXPECT_EQ(relay.requests(), 0);
        out.write(std::vector<std::uint8_t>{'a', 'b'});
        out.close();
        // Two bytes remain of a file that held 20000, which shows that opening without the append
        // flag emptied it.
        EXPECT_EQ(smbpeer::readDisk(peer.onDisk("twenty.bin")), (Bytes{'a', 'b'}));
        try {
            out.write('c');
            FAIL() << "write after close";
        } catch (const cls::io::IOException& e) {
            EXPECT_EQ(e.getMessage().value_or(""), "Bad file descriptor");
        }
        CifsFileOutputStream more(peer.file("twenty.bin", relay.port()), true);
        EXPECT_EQ(more.position(), 2);
        more.write(std::vector<std::uint8_t>{'c'});
        more.close();
        EXPECT_EQ(smbpeer::readDisk(peer.onDisk("twenty.bin")), (Bytes{'a', 'b', 'c'}));
        // An earlier run may have left this file, and append would then start at its length
        // instead of 0. Removing a file that is not there does not throw.
        std::filesystem::remove(peer.onDisk("appended-new.bin"));
        CifsFileOutputStream fresh(peer.file("appended-new.bin", relay.port()), true);
        EXPECT_EQ(fresh.position(), 0);
        fresh.write(std::vector<std::uint8_t>{'x'});
        fresh.close();
        EXPECT_EQ(smbpeer::readDisk(peer.onDisk("appended-new.bin")), (Bytes{'x'}));
    }
    // A missing file cannot be read.
    try {
        // The error comes from the constructor, since it is the constructor that opens the file,
        // and it carries the server's own status.
        CifsFileInputStream in(peer.file("never-made.bin"));
        FAIL() << "opened";
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000034u);
    }
}

// Requests per 65000-byte call and the chunk sizes of each buffer setting.
void chunkCounts(const char* variable, const char* key, int readChunk, int writeChunk) {
    FilePeer peer(variable, key);
    SmbRelay relay(peer.host(), peer.port());
    const Bytes data = smbpeer::pattern(650000, 9);
    auto f = peer.file(std::string(key) + ".bin", relay.port());
    CifsFileOutputStream out(f);
    EXPECT_EQ(out.chunkSize(), writeChunk);
    relay.resetCounts();
    writeAll(out, data);
    // Rounded up: 65000 bytes take 4 chunks of 16574 (three full, then 15278) and 16 chunks of
    // 4286, so the ten calls make 40 or 160 writes. Writes are not sent ahead, hence the exact
    // comparison.
    const int perCall = (65000 + writeChunk - 1) / writeChunk;
    EXPECT_EQ(relay.requests(kWriteAndX), 10 * perCall);
    out.close();
    CifsFileInputStream in(peer.file(std::string(key) + ".bin", relay.port()));
    EXPECT_EQ(in.chunkSize(), readChunk);
    relay.resetCounts();
    EXPECT_EQ(readAll(in), data);
    // The same rounding for reads gives 4 for chunks of 16574, 2 for 60346 and 16 for 4286. With
    // the read that meets the end, the least counts are 41, 21 and 161.
    const int readsPerCall = (65000 + readChunk - 1) / readChunk;
    // Ten full calls, then one that finds the end; the requests it kept in flight behind the
    // first answer may still be on their way through the relay.
    EXPECT_GE(relay.requests(kReadAndX), 10 * readsPerCall + 1);
    EXPECT_LE(relay.requests(kReadAndX), 10 * readsPerCall + std::min(readsPerCall, CifsFileInputStream::MAX_IN_FLIGHT));
    in.close();
}

TEST(SambaFile, ChunkSizesWithMaxXmit16644) { chunkCounts("BH_PEER_SAMBA_FILE_ENV", "chunks-16644", 16574, 16574); }
TEST(SambaFileLarge, ChunkSizesWithMaxXmit65535AndSigning) {
    // Here the read and write chunks differ, so a call takes 2 reads but 4 writes.
    chunkCounts("BH_PEER_SAMBA_FILE_LARGE_ENV", "chunks-65535", 60346, 16574);
}
TEST(SambaFileSmall, ChunkSizesWithMaxXmit4356) { chunkCounts("BH_PEER_SAMBA_FILE_SMALL_ENV", "chunks-4356", 4286, 4286); }

TEST(SambaFileLarge, SignedRoundTripAndManyUnawaitedCloses) {
    FilePeer peer("BH_PEER_SAMBA_FILE_LARGE_ENV", "signed-trip");
    const Bytes data = smbpeer::pattern(3u << 20, 5);
    {
        CifsFileOutputStream out(peer.file("signed-trip.bin"));
        writeAll(out, data);
        out.close();
    }
    // With SMB signing both sides number their messages, so a CLOSE whose answer is not awaited
    // must still be counted. One slip would put all later signatures out of step; 200 rounds
    // followed by a full read would bring it to light.
    for (int i = 0; i < 200; ++i) {
        CifsFileInputStream in(peer.file("signed-trip.bin"));
        Bytes b(100);
        ASSERT_EQ(in.read(b), 100) << i;
        in.close();  // the CLOSE is not awaited
    }
    CifsFileInputStream in(peer.file("signed-trip.bin"));
    EXPECT_EQ(readAll(in), data);
}

TEST(SambaFile, OldServerPathsWithoutNtSmbs) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-old");
    // With CAP_NT_SMBS cleared in the NEGOTIATE answer the client has to use the older commands,
    // although the server behind the relay is the same Samba.
    SmbRelay relay(peer.host(), peer.port(), /*clearNtSmbs=*/true);
    peer.put("old.txt", smbpeer::pattern(40000, 4));
    auto f = peer.file("old.txt", relay.port());
    ASSERT_TRUE(f->exists()) << peer.env.logs();
    // The path query goes out as QUERY_INFORMATION here, where the cache case above counts a
    // TRANS2 for the same call.
    EXPECT_EQ(relay.requests(kQueryInformation), 1);
    EXPECT_EQ(relay.requests(kTrans2), 0);
    EXPECT_EQ(f->length(), 40000);
    // The older command carries the time in whole seconds, so up to 1000 ms may be missing against
    // the disk.
    EXPECT_NEAR(static_cast<double>(f->lastModified()), static_cast<double>(smbpeer::mtimeMillis(peer.onDisk("old.txt"))),
                1000.0);
    {
        const Bytes data = smbpeer::pattern(40000, 44);
        CifsFileOutputStream out(peer.file("old-written.bin", relay.port()));
        relay.resetCounts();
        out.write(data);
        EXPECT_EQ(relay.requests(kWrite), 3);  // 16574 + 16574 + 6852
        EXPECT_EQ(relay.requests(kWriteAndX), 0);
        EXPECT_EQ(out.position(), 40000);
        out.close();
        EXPECT_EQ(smbpeer::readDisk(peer.onDisk("old-written.bin")), data);
        EXPECT_GE(relay.requests(kOpenAndX), 0);
        EXPECT_EQ(relay.requests(kNtCreate), 0);
    }
    {
        CifsFileInputStream in(peer.file("old.txt", relay.port()));
        EXPECT_EQ(readAll(in), smbpeer::readDisk(peer.onDisk("old.txt")));
    }
    // WRITE cannot reach past 4 GiB: the write fails and the start of the file stays.
    peer.put("near4g.bin", Bytes{'s', 't', 'a', 'r', 't'});
    // Grown sparse to 4294967285 bytes, so append starts 10 bytes below the largest offset that
    // fits in 32 bits.
    std::filesystem::resize_file(peer.onDisk("near4g.bin"), 0xFFFFFFFFLL - 10);
    CifsFileOutputStream out(peer.file("near4g.bin", relay.port()), true);
    EXPECT_EQ(out.position(), 0xFFFFFFFFLL - 10);
    // These 100 bytes would end at 4294967385. A 32-bit offset that wrapped round would put the
    // later ones at the start of the file, which is why the first five bytes are read back below.
    EXPECT_THROW(out.write(smbpeer::pattern(100, 1)), CifsException);
    out.close();
    Bytes head(5);
    std::ifstream(peer.onDisk("near4g.bin"), std::ios::binary).read(reinterpret_cast<char*>(head.data()), 5);
    EXPECT_EQ(head, (Bytes{'s', 't', 'a', 'r', 't'}));
    // An unchanged size shows that the write was refused as a whole; not even the 10 bytes that
    // still fitted were written.
    EXPECT_EQ(std::filesystem::file_size(peer.onDisk("near4g.bin")), 0xFFFFFFFFULL - 10);
    std::filesystem::remove(peer.onDisk("near4g.bin"));
}

TEST(SambaFile, DfsLinksAreFollowedAndADeadTargetSkipped) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-dfs");
    peer.put("dfs-target.txt", {'d', 'f', 's'});
    for (const char* link : {"link", "dead"}) {
        // Both links lead to the same file in the plain share, and the last argument turns on the
        // following of links. For the "dead" link the first target must be passed over without the
        // caller noticing.
        CifsFile f(peer.url("dfs/" + std::string(link) + "/dfs-target.txt"), peer.auth, 7, 0, true);
        ASSERT_TRUE(f.exists()) << link << peer.env.logs();
        EXPECT_EQ(f.length(), 3) << link;
        const auto path = f.getDfsPath();
        ASSERT_TRUE(path) << link;
        // Asked after exists(), which resolved the link. The path names the target and not the
        // link, and is the same for both.
        EXPECT_EQ(*path, "smb://" + peer.host() + "/" + peer.env.get("SHARE") + "/dfs-target.txt") << link;
        EXPECT_EQ(CifsFile(*path).getServer().value_or(""), peer.host());  // the text parses back
        // A new object, so that opening the stream has to follow the link by itself instead of
        // using what `f` has resolved.
        auto shared = std::make_shared<CifsFile>(peer.url("dfs/" + std::string(link) + "/dfs-target.txt"), peer.auth,
                                                 7, 0, true);
        CifsFileInputStream in(shared);
        EXPECT_EQ(readAll(in), (Bytes{'d', 'f', 's'})) << link;
    }
}

TEST(SambaFile, DfsSwitchOffFailsAtALinkInsteadOfLooping) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-dfs-off");
    SmbRelay relay(peer.host(), peer.port());
    CifsFile f(peer.url("dfs/link/dfs-target.txt", relay.port()), peer.auth, 7, 0, false);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        // The refusal has to surface as an exception: plain false would claim that the file is
        // missing, while the server merely said that the path lies elsewhere.
        f.exists();
        FAIL() << "a path below a DFS link resolved without DFS";
    } catch (const CifsException& e) {
        EXPECT_EQ(status(e), 0xC0000257u) << e.toString();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    // The time limit alone could miss a fast loop, so the TRANS2 requests are held to a multiple
    // of the referral limit as well.
    EXPECT_LE(relay.requests(kTrans2), 2 * (CifsFile::MAX_DFS_REFERRALS + 1));
}

TEST(SambaFile, SearchOfATenThousandFileFolder) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-find");
    const std::string dir = peer.onDisk("tenk");
    peer.putDir("tenk");
    // Written straight to the disk, as making 10000 files through the client would take far longer
    // and is not what is tested.
    for (int i = 0; i < 10000; ++i) smbpeer::writeDisk(dir + "/f" + std::to_string(i) + ".txt", {});  // like touch
    SmbRelay relay(peer.host(), peer.port());
    CifsFile folder(peer.shareUrl("tenk/", relay.port()), peer.auth, 7, 0, false);
    // Connected before the reset, so that setting up the session does not count towards the
    // search.
    folder.connect();
    relay.resetCounts();

    std::set<std::string> names;
    rivorido::Trans2FindFirst2Response response;
    rivorido::Trans2FindFirst2 first(folder.getUncPath0(), "*", CifsFile::ATTR_DIRECTORY | CifsFile::ATTR_HIDDEN);
    folder.send(first, &response);
    // Kept apart, because `response` is reset and filled again for each later batch while the
    // search id stays the same until the search is closed.
    const int sid = response.sid;
    // Gathers the names in a set, so an entry delivered twice cannot make up for one that is
    // missing.
    auto take = [&] {
        for (const auto& e : response.results) names.insert(e->getName());
    };
    take();
    std::string last = response.lastName;
    int batches = 1;
    // Besides the server's end mark, an empty answer or 100 batches stop the loop, so a search
    // that does not finish fails on the counts instead of hanging.
    while (!response.isEndOfSearch && response.numEntries > 0 && batches < 100) {
        // Built before the reset below, since the resume key and the last name it continues from
        // are still those of the batch before.
        rivorido::Trans2FindNext2 next(sid, response.resumeKey, response.lastName);
        response.reset();
        // The object began as the answer to FIND_FIRST2; it has to be told that a FIND_NEXT2
        // answer comes next, and after the reset, not before.
        response.subCommand = rivorido::CifsCmdTransaction::TRANS2_FIND_NEXT2;
        folder.send(next, &response);
        take();
        ++batches;
        // The same last name twice means that the search did not move on, and going on would fetch
        // the same batch again.
        if (response.lastName == last) break;
        last = response.lastName;
    }
    // Ends the search on the server, which would otherwise keep it open for the session. It is a
    // command of its own, so the TRANS2 count below leaves it out.
    rivorido::CifsCmdFindClose2 close(sid);
    folder.send(close, nullptr);
    EXPECT_EQ(names.size(), 10002u);  // with "." and ".."
    EXPECT_TRUE(names.count("f9999.txt"));
    // 10002 entries fill 50 answers of 200, and the 51st brings the last 2. One TRANS2 went out
    // for each answer.
    EXPECT_EQ(batches, 51);  // 200 entries an answer
    EXPECT_EQ(relay.requests(kTrans2), 51);
    std::filesystem::remove_all(dir);
}

// Hostile answers through the relay: a WRITE_ANDX that reports nothing written, and a
// READ_ANDX that carries more than was asked.
TEST(SambaFile, ZeroCountWriteAnswerFailsInsteadOfSpinning) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-zero-write");
    SmbRelay relay(peer.host(), peer.port(), false, [](std::vector<std::uint8_t>& f) {
        // Offsets behind the 4-byte prefix: a 32-byte header, the word count at 32, the AndX
        // fields at 33 to 36, then the count at 37 and 38. The size test makes sure both bytes
        // exist. The length is unchanged, so the prefix still holds.
        if (f.size() > 42 && f[8] == kWriteAndX) f[4 + 37] = f[4 + 38] = 0;  // count
    });
    CifsFileOutputStream out(peer.file("zero-write.bin", relay.port()));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(out.write(smbpeer::pattern(65000, 1)), CifsException);
    // A second write must fail as well and not pass as if the stream had recovered.
    EXPECT_THROW(out.write(smbpeer::pattern(10, 1)), CifsException);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // With true answers the two calls would take 4 and 1 requests. The small bound shows that a
    // chunk reported as unwritten is not sent over and over.
    EXPECT_LE(relay.requests(kWriteAndX), 8);
}

TEST(SambaFile, OversizedReadAnswerFailsWithoutTouchingMemoryPastTheArray) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-big-read");
    peer.put("big-answer.bin", smbpeer::pattern(1000, 2));
    SmbRelay relay(peer.host(), peer.port(), false, [](std::vector<std::uint8_t>& f) {
        // Lets through all but full READ_ANDX answers: 12 words end at offset 57, and two bytes of
        // byte count follow, so at least 59 bytes are needed behind the prefix. Error answers
        // carry fewer words.
        if (f.size() < 4 + 59 || f[8] != kReadAndX || f[4 + 32] != 12) return;
        const int extra = 64;
        const int dataLength = f[4 + 43] | (f[4 + 44] << 8);
        // An answer without data marks the end of the file and is left as it is.
        if (dataLength == 0) return;
        // The frame grows by 64 bytes, so three lengths have to grow with it: the prefix, the byte
        // count at 57 and the data length at 43. If they disagreed, the frame could be rejected
        // for its form before the data length is compared with what was asked.
        f.insert(f.end(), extra, 0xEE);
        const std::size_t len = f.size() - 4;
        f[2] = static_cast<std::uint8_t>(len >> 8);
        f[3] = static_cast<std::uint8_t>(len);
        const int bcc = (f[4 + 57] | (f[4 + 58] << 8)) + extra;
        f[4 + 57] = static_cast<std::uint8_t>(bcc);
        f[4 + 58] = static_cast<std::uint8_t>(bcc >> 8);
        f[4 + 43] = static_cast<std::uint8_t>(dataLength + extra);
        f[4 + 44] = static_cast<std::uint8_t>((dataLength + extra) >> 8);
    });
    CifsFileInputStream in(peer.file("big-answer.bin", relay.port()));
    std::vector<std::uint8_t> b(100);
    try {
        in.read(b, 0, 100);
        ADD_FAILURE() << "read an answer longer than asked";
    } catch (const cls::io::IOException& e) {
        // The message has to name the command, which tells the length check from some other I/O
        // error such as a lost connection.
        EXPECT_NE(std::string(e.what()).find("READ_ANDX"), std::string::npos) << e.what();
    }
}

// One name with two addresses (a host lookup of the test's own): a refused connection on the
// first tries the second; a wrong password on the first does not.
struct TwoAddresses {
    // Installs the lookup for the whole process and keeps the one it replaces. The addresses are
    // captured by value, since the lookup outlives the constructor's argument; names other than
    // "twoaddr" get nullopt.
    explicit TwoAddresses(std::vector<std::string> ips)
        : previous(brivex::net::setHostLookup([ips](std::string_view host) -> std::optional<std::vector<std::string>> {
              if (host == "twoaddr") return ips;
              return std::nullopt;
          })) {}
    // Puts the earlier lookup back when the block ends, so the two halves of the case below do not
    // see each other's addresses.
    ~TwoAddresses() { brivex::net::setHostLookup(previous); }
    brivex::net::HostLookup previous;
};

TEST(SambaFile, RefusedAddressTriesTheNextWrongPasswordDoesNot) {
    FilePeer peer("BH_PEER_SAMBA_FILE_ENV", "file-two-addr");
    // Two relays on one port of two loopback addresses; 127.0.0.5 has nothing on it.
    SmbRelay first(peer.host(), peer.port(), false, {}, "127.0.0.3", 0);
    // Takes the port that the first relay was given, so it has to be made second; one URL carries
    // one port for all the addresses of a name.
    SmbRelay second(peer.host(), peer.port(), false, {}, "127.0.0.4", first.port());
    const std::string url = "smb://twoaddr:" + std::to_string(first.port()) + "/" + peer.env.get("SHARE") + "/";
    {
        TwoAddresses both({"127.0.0.5", "127.0.0.4"});
        CifsFile f(url, peer.auth, 7, 0, false);
        EXPECT_NO_THROW(f.connect()) << peer.env.logs();
        EXPECT_EQ(second.connections(), 1);
    }
    {
        TwoAddresses both({"127.0.0.3", "127.0.0.4"});
        // A connection key of its own keeps this login off the transport that the first half left
        // in the pool, so the addresses are tried from the start.
        FilePeer wrong("BH_PEER_SAMBA_FILE_ENV", "file-two-addr-wrong", "not-the-password");
        CifsFile f(url, wrong.auth, 7, 0, false);
        EXPECT_THROW(f.connect(), rivorido::CifsAuthException);
        // The first address accepted the connection and the server behind it refused the login.
        // That refusal is final: trying the same wrong password at the next address would be one
        // more failed login.
        EXPECT_EQ(first.connections(), 1);
        EXPECT_EQ(second.connections(), 1);  // only the one of the case before
    }
}

}  // namespace
