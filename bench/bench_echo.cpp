// SMB_COM_ECHO round trips per second over one connection to a Samba on loopback: through the
// SMB1 exchange (driven by the caller) and through a minimal blocking-socket client doing the
// same frames, interleaved in the same run; four callers sharing one transport against four
// transports of their own; an empty task hop on the high-priority queue against a plain
// std::thread and condition-variable hand-off. Also the cost of encoding and decoding a 60 KiB
// READ_ANDX-sized answer. Prints figures and one goal line per goal; never fails.
//
//   bench_echo [ENV_FILE] [ROUND_TRIPS]
//
// Without an env file a Samba is started with tests/peers/samba/start.sh (needs root) and
// stopped with tests/peers/stop.sh afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/InetAddress.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "net/Socket.hpp"
#include "smb/wire/AndXServerMessageBlock.hpp"
#include "smb/file/CifsFile.hpp"
#include "smb/conn/CifsTransportHooks.hpp"
#include "smb/conn/Pending.hpp"
#include "smb/wire/ServerMessageBlock.hpp"
#include "smb/wire/SmbFraming.hpp"
#include "bench/BenchSupport.hpp"


namespace {

using Clock = std::chrono::steady_clock;
using Buf = std::vector<std::uint8_t>;

// Reads the steady clock, so a change of the wall clock cannot bend a measurement. The result is a
// double and keeps fractions of a microsecond.
double usSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes its own copy because it sorts. The index is p times the size, cut to a whole number and
// capped at the last element: p 0.5 of 9 values picks index 4, the middle one, and p 0.99 of 10
// values picks index 9. With an even count, p 0.5 gives the upper of the two middle values. An
// empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

using bench::readEnv;
using bench::run;

// ---- messages

class Message : public rivorido::ServerMessageBlock {
public:
    // Both buffers hold bytes in wire order, so a parameter word is two entries, low byte first:
    // {1, 0} is one word of value 1.
    Message(int cmd, Buf w, Buf b) : words(std::move(w)), bytes(std::move(b)) { command = cmd; }
    int writeParameterWordsWireFormat(std::span<std::uint8_t> dst, int i) override { return put(words, dst, i); }
    int writeBytesWireFormat(std::span<std::uint8_t> dst, int i) override { return put(bytes, dst, i); }
    // Replaces the earlier contents, which lets one response object serve a whole run of round
    // trips. wordCount counts 16-bit words, hence the doubling.
    int readParameterWordsWireFormat(CBytes src, int i) override {
        words.assign(src.begin() + i, src.begin() + i + wordCount * 2);
        return wordCount * 2;
    }
    int readBytesWireFormat(CBytes src, int i) override {
        bytes.assign(src.begin() + i, src.begin() + i + byteCount);
        return byteCount;
    }
    Buf words, bytes;

private:
    // Copies the buffer verbatim at position i and reports its length. dst must have room for it
    // from i on.
    static int put(const Buf& v, std::span<std::uint8_t> dst, int i) {
        std::memcpy(dst.data() + i, v.data(), v.size());
        return static_cast<int>(v.size());
    }
};

// One dialect entry: the format byte 0x02, ten characters and a terminating zero, 12 bytes
// together. Both clients send these same bytes, so they ask the server for the same dialect.
Buf negotiateBytes() {
    Buf d = {0x02};
    for (char c : std::string("NT LM 0.12")) d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
    return d;
}

// The server side of a READ_ANDX answer: 12 words, the data at offset 60.
class ReadAnswerOut : public rivorido::AndXServerMessageBlock {
public:
    // Keeps a reference to data, which must outlive this object.
    explicit ReadAnswerOut(const Buf& data) : data_(data) {
        command = SMB_COM_READ_ANDX;
        flags |= FLAGS_RESPONSE;
    }
    // Writes the ten words after the two that AndX itself takes. Length goes to byte 6 and data
    // offset to byte 8; the rest stays zero. Length is a 16-bit field, which the 61440 bytes used
    // here fit.
    int writeParameterWordsWireFormat(std::span<std::uint8_t> dst, int i) override {
        std::memset(dst.data() + i, 0, 20);
        writeInt2(0xFFFF, dst, i);
        writeInt2(static_cast<std::int64_t>(data_.size()), dst, i + 6);
        writeInt2(60, dst, i + 8);
        return 20;
    }
    int writeBytesWireFormat(std::span<std::uint8_t> dst, int i) override {
        // Header 32, word count 1, twelve words 24 and byte count 2 make 59 bytes, so one pad byte
        // puts the data at offset 60, the value announced in the words.
        dst[static_cast<std::size_t>(i)] = 0;  // pad to offset 60
        std::memcpy(dst.data() + i + 1, data_.data(), data_.size());
        return static_cast<int>(data_.size()) + 1;
    }
    int readParameterWordsWireFormat(CBytes, int) override { return 0; }
    int readBytesWireFormat(CBytes, int) override { return 0; }

private:
    const Buf& data_;
};

// The client side: the data goes to the caller's array.
class ReadAnswerIn : public rivorido::AndXServerMessageBlock, public rivorido::ReadAndXTarget {
public:
    // dest is held by reference and must already have the size of the data, as nothing in this
    // class resizes it.
    explicit ReadAnswerIn(Buf& dest) : dest_(dest) { command = SMB_COM_READ_ANDX; }
    int writeParameterWordsWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    int writeBytesWireFormat(std::span<std::uint8_t>, int) override { return 0; }
    // Picks up length and offset from the same positions that ReadAnswerOut writes. The accessors
    // below then hand them, with the destination, to the code that places the data.
    int readParameterWordsWireFormat(CBytes src, int i) override {
        dataLength = readInt2(src, i + 6);
        dataOffset = readInt2(src, i + 8);
        return 20;
    }
    // Reports the byte count without copying; the payload is moved afterwards by
    // placeReadAndXData, straight into the caller's array.
    int readBytesWireFormat(CBytes, int) override { return byteCount; }
    int readAndXDataOffset() const override { return dataOffset; }
    int readAndXDataLength() const override { return dataLength; }
    std::span<std::uint8_t> readAndXDestination() override { return dest_; }
    int dataLength = 0, dataOffset = 0;

private:
    Buf& dest_;
};

class BenchTransport : public rivorido::CifsTransportHooks {
public:
    BenchTransport(std::string host, int port) : host_(std::move(host)), port_(port) {}
    // Opens only the TCP connection. The SMB negotiation is left to negotiated(), which has to run
    // before a transport can carry echoes.
    void doConnect() override {
        auto s = std::make_shared<brivex::net::Socket>();
        s->connect(brivex::net::InetSocketAddress(host_, port_), rivorido::CifsFile::getConnectionTimeout());
        // Read at connect time, so main sets the response timeout before it builds the first
        // transport.
        s->setSoTimeout(rivorido::CifsFile::getResponseTimeout());
        setConnection(std::make_shared<rivorido::SmbConnection>(s));
    }
    void doDisconnect(bool) override { closeConnection(); }

private:
    std::string host_;
    int port_;
};

// ---- the two clients

struct Figures {
    // Stays false until a measurement has run to its end; on failure error holds the reason and
    // the numbers mean nothing.
    bool ok = false;
    // p50 and p99 remain 0 in the variants that do not time single round trips, and print() leaves
    // them out then.
    double perSecond = 0, p50 = 0, p99 = 0;
    std::string error;
};

// Connects and performs the NEGOTIATE exchange that SMB1 expects before other commands. The
// answer's content is not looked at. Errors come out as exceptions, which the measuring functions
// catch and turn into Figures::error.
std::shared_ptr<BenchTransport> negotiated(const std::string& host, int port) {
    auto t = std::make_shared<BenchTransport>(host, port);
    t->connect(0);
    Message neg(0x72, {}, negotiateBytes());
    // The same value as bytes 10 and 11 of rawFrame's header (0x03, 0xC8, low byte first), so the
    // two clients' negotiate requests agree in it.
    neg.flags2 = 0xC803;
    Message negResp(0x72, {}, {});
    t->sendrecv(neg, &negResp);
    return t;
}

// n round trips on t from the calling thread; the time of each into us.
void echoes(BenchTransport& t, int n, const Buf& payload, std::vector<double>* us) {
    // The one parameter word is the echo count: 1 asks the server for a single answer per request.
    // Request and response are reused for the whole loop, so building them is not part of the
    // round trip.
    Message req(0x2B, {1, 0}, payload);
    Message resp(0x2B, {}, {});
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        t.sendrecv(req, &resp);
        // Taken before the payload comparison, so a single round trip's time does not include the
        // check; the caller's total does.
        if (us != nullptr) us->push_back(usSince(t0));
        if (resp.bytes != payload) throw std::runtime_error("echo mismatch");
    }
}

Figures viaExchange(const std::string& host, int port, int n, const Buf& payload) {
    Figures f;
    try {
        auto t = negotiated(host, port);
        // Same number of untimed echoes as the plain client sends. Connecting and negotiating also
        // lie before the clock starts.
        echoes(*t, 200, payload, nullptr);  // warm-up
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(n));
        const auto start = Clock::now();
        echoes(*t, n, payload, &us);
        const double total = usSince(start);
        f.ok = true;
        // The total is in microseconds: 3333 round trips in 333300 us give 10000 per second.
        f.perSecond = n / (total / 1e6);
        f.p50 = percentile(us, 0.5);
        f.p99 = percentile(us, 0.99);
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

// `callers` threads doing n round trips each, on one shared transport or on one each: the
// aggregate rate.
Figures concurrent(const std::string& host, int port, int callers, int n, bool shared, const Buf& payload) {
    Figures f;
    try {
        std::vector<std::shared_ptr<BenchTransport>> ts;
        // Transports are connected, negotiated and warmed up one after another on this thread, so
        // the clock covers only the concurrent part.
        for (int c = 0; c < (shared ? 1 : callers); ++c) ts.push_back(negotiated(host, port));
        for (auto& t : ts) echoes(*t, 100, payload, nullptr);
        std::vector<std::thread> threads;
        // One slot per caller, so the threads write without a lock; the slots are read only after
        // the joins.
        std::vector<std::string> errors(static_cast<std::size_t>(callers));
        const auto start = Clock::now();
        for (int c = 0; c < callers; ++c) {
            BenchTransport& t = *ts[shared ? 0 : static_cast<std::size_t>(c)];
            // The index and the transport pointer are captured by value because both belong to one
            // pass of the loop, while the thread runs on past it.
            threads.emplace_back([&, c, tp = &t] {
                // An exception leaving a thread function would end the process through
                // std::terminate, so it is kept as text and thrown again on the calling thread
                // after the joins.
                try {
                    echoes(*tp, n, payload, nullptr);
                } catch (const std::exception& e) {
                    errors[static_cast<std::size_t>(c)] = e.what();
                }
            });
        }
        for (auto& th : threads) th.join();
        const double total = usSince(start);
        for (const auto& e : errors) {
            if (!e.empty()) throw std::runtime_error(e);
        }
        f.ok = true;
        // Round trips of all callers over the time from the first thread start to the last join: 4
        // callers of 3333 make 13332 round trips.
        f.perSecond = callers * n / (total / 1e6);
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

// One caller keeping `depth` round trips in flight on one transport (submit, then await the
// oldest): what the connection and the server behind it carry at most.
Figures pipelined(const std::string& host, int port, int depth, int n, const Buf& payload) {
    Figures f;
    try {
        auto t = negotiated(host, port);
        std::vector<std::unique_ptr<Message>> reqs, resps;
        std::vector<rivorido::util::Pending> pending(static_cast<std::size_t>(depth));
        // Every slot has its own request and response, since a response object must stay untouched
        // by others until its round trip has been awaited.
        for (int i = 0; i < depth; ++i) {
            reqs.push_back(std::make_unique<Message>(0x2B, Buf{1, 0}, payload));
            resps.push_back(std::make_unique<Message>(0x2B, Buf{}, Buf{}));
        }
        const auto start = Clock::now();
        // Slots are used in a circle, so the slot reached next holds the oldest request. The last
        // depth passes only await. With depth 4 and n 2, passes 0 and 1 submit, 2 and 3 find empty
        // slots, 4 and 5 collect the two answers.
        for (int i = 0; i < n + depth; ++i) {
            const auto k = static_cast<std::size_t>(i % depth);
            if (pending[k]) {
                t->await(pending[k]);
                // Has to come before the submit below, which hands the same response object out
                // again.
                if (resps[k]->bytes != payload) throw std::runtime_error("echo mismatch");
            }
            if (i < n) pending[k] = t->submit(*reqs[k], resps[k].get());
        }
        f.ok = true;
        f.perSecond = n / (usSince(start) / 1e6);
    } catch (const std::exception& e) {
        f.error = e.what();
    }
    return f;
}

// For the three rounds of main this is the middle value, so one disturbed round does not decide a
// ratio.
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

void goal(const std::string& name, double ratio, const char* op, double target, bool atLeast) {
    // Compares the unrounded ratio, while the line below prints two decimals: 0.896 against a
    // target of at least 0.9 prints as 0.90 and is still NOT met.
    const bool met = atLeast ? ratio >= target : ratio <= target;
    std::printf("goal %s: %.2f (%s %s %.1f) %s\n", name.c_str(), ratio, op, atLeast ? ">=" : "<=", target,
                met ? "met" : "NOT met");
}

bool sendAll(int fd, const Buf& b) {
    std::size_t sent = 0;
    while (sent < b.size()) {
        // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE that would kill the
        // benchmark.
        const ssize_t r = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (r <= 0) return false;
        sent += static_cast<std::size_t>(r);
    }
    return true;
}

bool recvAll(int fd, std::uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        // Zero means the peer closed the connection; a negative value covers errors and the
        // receive timeout set by viaPlainSocket. Either way the answer is incomplete.
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// A frame with a hand-written header: command, flags2 and multiplex identifier.
Buf rawFrame(int command, int mid, const Buf& words, const Buf& bytes) {
    // The 12 leading header bytes; resize fills the remaining 20 with zeros before the multiplex
    // identifier is put in at bytes 30 and 31, low byte first.
    Buf m = {0xFF, 'S', 'M', 'B', static_cast<std::uint8_t>(command), 0, 0, 0, 0, 0x18, 0x03, 0xC8};
    m.resize(32, 0);
    m[30] = static_cast<std::uint8_t>(mid);
    m[31] = static_cast<std::uint8_t>(mid >> 8);
    m.push_back(static_cast<std::uint8_t>(words.size() / 2));
    m.insert(m.end(), words.begin(), words.end());
    m.push_back(static_cast<std::uint8_t>(bytes.size()));
    m.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    m.insert(m.end(), bytes.begin(), bytes.end());
    // Four prefix bytes carry the message length, high byte first, unlike the fields inside the
    // message. An echo of 16 bytes is 32 + 1 + 2 + 2 + 16 = 53 long; one of 4096 bytes is 4133, so
    // the prefix ends in 0x10, 0x25. Only 16 bits are filled, so a message must stay below 64 KiB.
    Buf f(4 + m.size(), 0);
    f[2] = static_cast<std::uint8_t>(m.size() >> 8);
    f[3] = static_cast<std::uint8_t>(m.size());
    std::copy(m.begin(), m.end(), f.begin() + 4);
    return f;
}

// One answer into buf; its multiplex identifier, or -1.
int readAnswer(int fd, Buf& buf) {
    std::uint8_t prefix[4];
    // 0x85 marks a NetBIOS session keep-alive, a bare prefix without a message, so the next prefix
    // is read instead.
    do {
        if (!recvAll(fd, prefix, 4)) return -1;
    } while (prefix[0] == 0x85);
    buf.resize(static_cast<std::size_t>(prefix[2] << 8 | prefix[3]));
    // Anything shorter than the 32-byte header has no multiplex identifier to return.
    if (buf.size() < 32 || !recvAll(fd, buf.data(), buf.size())) return -1;
    return buf[30] | buf[31] << 8;
}

// The yardstick for viaExchange: one blocking send and one blocking receive per echo, with the
// same warm-up, count and figures. Failures are reported in the result, and the socket is closed
// on every path out.
Figures viaPlainSocket(const std::string& host, int port, int n, const Buf& payload) {
    Figures f;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton accepts only a numeric IPv4 address, so a host name ends here as a failed connect.
    if (fd < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        f.error = "connect failed";
        if (fd >= 0) ::close(fd);
        return f;
    }
    // Without a limit a lost answer would block the benchmark for good.
    const timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Buf buf;
    int mid = 1;
    if (!sendAll(fd, rawFrame(0x72, mid, {}, negotiateBytes())) || readAnswer(fd, buf) != mid) {
        f.error = "negotiate failed";
        ::close(fd);
        return f;
    }
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    auto one = [&] {
        // Identifiers run from 1 to 31999 and start over at 1. The negotiate used 1, so the first
        // echo carries 2. The -1 that readAnswer returns on failure can therefore not match one.
        mid = mid == 31999 ? 1 : mid + 1;
        if (!sendAll(fd, rawFrame(0x2B, mid, {1, 0}, payload))) return false;
        return readAnswer(fd, buf) == mid;
    };
    bool ok = true;
    // The first failure clears ok and stops this loop and the timed one.
    for (int i = 0; i < 200 && ok; ++i) ok = one();
    const auto start = Clock::now();
    for (int i = 0; i < n && ok; ++i) {
        const auto t0 = Clock::now();
        ok = one();
        us.push_back(usSince(t0));
    }
    const double total = usSince(start);
    ::close(fd);
    if (!ok) {
        f.error = "echo failed";
        return f;
    }
    f.ok = true;
    f.perSecond = n / (total / 1e6);
    f.p50 = percentile(us, 0.5);
    f.p99 = percentile(us, 0.99);
    return f;
}

void print(const char* name, const Figures& f) {
    if (!f.ok) {
        std::printf("  %-28s failed: %s\n", name, f.error.c_str());
        return;
    }
    // A zero p50 means the variant took no individual times, so only the rate is printed.
    if (f.p50 > 0) {
        std::printf("  %-28s %9.0f round trips/s   p50 %7.1f us   p99 %7.1f us\n", name, f.perSecond, f.p50, f.p99);
    } else {
        std::printf("  %-28s %9.0f round trips/s\n", name, f.perSecond);
    }
}

void codecFigures() {
    constexpr std::size_t kData = 60 * 1024;
    Buf data(kData);
    // 31 is odd, so 256 consecutive bytes take 256 different values, and data placed a few bytes
    // off shows up in the comparison at the end.
    for (std::size_t i = 0; i < kData; ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    std::vector<std::uint8_t> buf(rivorido::framing::MAX_MESSAGE);
    Buf dest(kData);
    ReadAnswerOut out(data);
    constexpr int kRounds = 3000;
    int n = 0;
    auto start = Clock::now();
    // Encoding starts at 4 to leave room for the length prefix, which is written once n is known.
    // With the data at offset 60, the message is 60 + 61440 = 61500 bytes.
    for (int i = 0; i < kRounds; ++i) n = out.encode(buf, 4);
    const double encodeUs = usSince(start) / kRounds;
    rivorido::framing::writePrefix(buf, n);
    const std::span<const std::uint8_t> frame(buf.data(), static_cast<std::size_t>(4 + n));
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        // A new object each round, so no length or offset from an earlier decode is carried over.
        ReadAnswerIn in(dest);
        in.decode(frame, 4);
        // The data offset counts from the start of the message, not of the prefix: offset 60 is
        // byte 64 of buf. Dropping the four prefix bytes makes the two agree.
        rivorido::placeReadAndXData(in, frame.subspan(4));
    }
    const double decodeUs = usSince(start) / kRounds;
    const bool same = dest == data;
    std::printf("READ_ANDX answer of %zu data bytes (%d-byte message):\n", kData, n);
    // Bytes per microsecond are MB/s, and a thousandth of that GB/s: 61500 bytes in 5 us are 12.3
    // GB/s.
    std::printf("  encode                       %7.2f us   %6.2f GB/s\n", encodeUs, n / encodeUs / 1e3);
    std::printf("  decode + data placement      %7.2f us   %6.2f GB/s%s\n", decodeUs, n / decodeUs / 1e3,
                same ? "" : "   (data differ!)");
}

// An empty task on the high-priority queue, waited for with a semaphore, against the plain
// hand-off it competes with: one std::thread woken through a condition variable and waking the
// caller the same way. Rounds interleaved; medians of each variant's p50.
double hopFigures(int n) {
    namespace dispatch = platform::dispatch;
    struct Plain {
        std::mutex m;
        std::condition_variable cv;
        // The three flags are guarded by m. Caller and worker share one condition variable, so
        // each wait needs its own predicate to tell whose turn it is.
        bool go = false, done = false, stop = false;
        std::thread worker;
        Plain() {
            // Started in the constructor body, when the mutex, the condition variable and the
            // flags already exist.
            worker = std::thread([this] {
                std::unique_lock lock(m);
                for (;;) {
                    cv.wait(lock, [&] { return go || stop; });
                    if (stop) return;
                    go = false;
                    done = true;
                    // Released before the notify so the woken caller does not run straight into a
                    // mutex the worker still holds.
                    lock.unlock();
                    cv.notify_all();
                    lock.lock();
                }
            });
        }
        ~Plain() {
            {
                std::lock_guard lock(m);
                // Set under the lock so the worker cannot miss it between testing its predicate
                // and going to sleep. The join must follow, as destroying a joinable std::thread
                // ends the process.
                stop = true;
            }
            cv.notify_all();
            worker.join();
        }
        void hop() {
            {
                std::lock_guard lock(m);
                go = true;
                // Cleared together with go; a done left over from the previous hop would let the
                // wait below return at once.
                done = false;
            }
            cv.notify_all();
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return done; });
        }
    } plain;
    const dispatch::Queue high = dispatch::Queue::global(dispatch::Priority::High);
    // Starts at zero, so each wait blocks until the queued task has signalled.
    const dispatch::Semaphore sem(0);
    auto queueHop = [&] {
        high.async([sem] { sem.signal(); });
        sem.wait();
    };
    auto p50Of = [&](auto&& hop) {
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            hop();
            us.push_back(usSince(t0));
        }
        return percentile(us, 0.5);
    };
    // Lets threads and queue come up before anything is timed.
    for (int i = 0; i < 500; ++i) {
        queueHop();
        plain.hop();
    }
    std::vector<double> q, t;
    // The variants take turns, so a slow phase of the machine touches both. The median of the nine
    // p50 values is the fifth smallest.
    for (int round = 0; round < 9; ++round) {
        q.push_back(p50Of(queueHop));
        t.push_back(p50Of([&] { plain.hop(); }));
    }
    // Below 1 the queue hop is the faster one.
    const double ratio = median(q) / median(t);
    std::printf("empty hop, %d per round, 9 rounds: queue p50 %.1f us, std::thread + condition variable p50 %.1f us\n",
                n, median(q), median(t));
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 100.
    const int n = argc > 2 ? std::max(100, std::atoi(argv[2])) : 10000;
    codecFigures();
    // Needs no server, so it is measured before one is looked for, and its goal is printed even on
    // the paths that skip the echoes.
    const double hop = hopFigures(std::max(1000, n / 4));

    std::string envFile = argc > 1 ? argv[1] : "";
    std::string scratch;
    if (envFile.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-echo-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::printf("ECHO: no scratch folder; skipped\n");
            goal("queue-hop", hop, "queue hop / std::thread hand-off", 1.0, false);
            return 0;
        }
        scratch = tmpl;
        envFile = scratch + "/samba.env";
        const std::string src = BH_SOURCE_DIR;
        std::printf("starting Samba (tests/peers/samba/start.sh)...\n");
        // The script writes to the same output from its own process; without the flush this line
        // could appear after the script's.
        std::fflush(stdout);
        if (run({"bash", src + "/tests/peers/samba/start.sh", "--env", envFile}) != 0) {
            std::printf("ECHO: Samba did not start (root and the samba packages are needed); skipped\n");
            // A start that failed halfway may have left something to stop. This precedes the
            // removal because the env file lies in the scratch folder.
            run({"bash", src + "/tests/peers/stop.sh", envFile});
            std::filesystem::remove_all(scratch);
            goal("queue-hop", hop, "queue hop / std::thread hand-off", 1.0, false);
            return 0;
        }
    }
    auto env = readEnv(envFile);
    const std::string host = env.count("HOST") ? env["HOST"] : "";
    const int port = env.count("PORT") ? std::atoi(env["PORT"].c_str()) : 0;
    std::vector<std::pair<std::string, double>> echoRatios;
    // Negative means not measured; the goal line is then left out.
    double shareRatio = -1;
    if (host.empty() || port <= 0) {
        std::printf("ECHO: %s names no HOST and PORT; skipped\n", envFile.c_str());
    } else {
        rivorido::CifsFile::setResponseTimeout(10000);
        constexpr int kRounds = 3;
        // The default 10000 becomes 3333 per round, and a small argument still gives 100.
        const int each = std::max(100, n / kRounds);
        std::printf("ECHO round trips over one connection to %s:%d, %d rounds of %d, interleaved:\n", host.c_str(),
                    port, kRounds, each);
        for (std::size_t size : {std::size_t{16}, std::size_t{4096}}) {
            const Buf payload(size, 'e');
            std::printf(" payload %zu bytes\n", size);
            std::vector<double> plainRate, oursRate;
            for (int round = 0; round < kRounds; ++round) {
                const Figures plain = viaPlainSocket(host, port, each, payload);
                const Figures ours = viaExchange(host, port, each, payload);
                print("blocking-socket client", plain);
                print("SMB1 exchange", ours);
                // Rates are kept only in pairs, so the two lists have equal length and checking
                // one for emptiness is enough.
                if (plain.ok && ours.ok) {
                    plainRate.push_back(plain.perSecond);
                    oursRate.push_back(ours.perSecond);
                }
            }
            if (!plainRate.empty()) {
                const double ratio = median(oursRate) / median(plainRate);
                std::printf("  exchange / plain (medians)   %9.2f\n", ratio);
                echoRatios.emplace_back(std::to_string(size) + "B", ratio);
            }
        }
        const Buf payload(16, 'c');
        std::printf("4 callers, %d round trips each, 16-byte payload:\n", each);
        std::vector<double> one, own;
        for (int round = 0; round < kRounds; ++round) {
            const Figures a = concurrent(host, port, 4, each, true, payload);
            const Figures b = concurrent(host, port, 4, each, false, payload);
            print("one shared transport", a);
            print("a transport each", b);
            if (a.ok && b.ok) {
                one.push_back(a.perSecond);
                own.push_back(b.perSecond);
            }
        }
        if (!one.empty()) shareRatio = median(one) / median(own);
        // What one connection carries with one caller keeping 4 in flight: the ceiling of the
        // shared transport (the server serves one connection's requests one after another).
        print("one caller, 4 in flight", pipelined(host, port, 4, 4 * each, payload));
    }
    goal("queue-hop", hop, "queue hop / std::thread hand-off", 1.0, false);
    for (const auto& [name, ratio] : echoRatios) goal("echo-" + name, ratio, "ECHO exchange / blocking client", 0.9, true);
    if (shareRatio >= 0) goal("shared-transport", shareRatio, "4 callers on one transport / on 4", 0.8, true);
    // Set only when the server was started here; one named by the caller's env file is left
    // running. stop.sh needs that file, so the folder goes last.
    if (!scratch.empty()) {
        run({"bash", std::string(BH_SOURCE_DIR) + "/tests/peers/stop.sh", envFile});
        std::filesystem::remove_all(scratch);
    }
    return 0;
}
