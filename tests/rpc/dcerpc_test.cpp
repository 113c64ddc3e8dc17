// The DCE/RPC client over a scripted transport: binding texts, the bind PDU, fragmentation
// of requests, reassembly of answers, faults, refused binds and malformed fragments.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <thread>

#include "rpc/DcerpcBind.hpp"
#include "rpc/DcerpcException.hpp"
#include "rpc/DcerpcMessage.hpp"
#include "rpc/DcerpcPipeHandle.hpp"
#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"
#include "smb/wire/BufferCache.hpp"
#include "tests/rpc/ScriptedHandle.hpp"

namespace {

using namespace rpctest;
using rivorido::BufferCache;
using rivorido::rpc::DcerpcBinding;
using rivorido::rpc::DcerpcException;
using rivorido::rpc::DcerpcHandle;
using rivorido::rpc::DcerpcMessage;
using rivorido::rpc::DcerpcPipeHandle;
using rivorido::rpc::NdrBuffer;
using rivorido::rpc::NdrException;

// A failure without a message reads as empty text, so a comparison reports it as a mismatch.
std::string text(const cls::Throwable& e) { return e.getMessage().value_or(""); }

// A call whose stub is given bytes and whose answer is kept whole.
class RawCall : public DcerpcMessage {
public:
    // Type 0 is a request, and flags 3 mark a fragment as both first and last. sendrecv() changes
    // the flags on the wire when the stub needs several fragments.
    explicit RawCall(Bytes s = {}, int op = 15) : stub(std::move(s)), opnum(op) {
        ptype = 0;
        flags = 3;
    }
    int getOpnum() const override { return opnum; }
    void encode_in(NdrBuffer& buf) override { buf.writeOctetArray(stub, 0, static_cast<int>(stub.size())); }
    void decode_out(NdrBuffer& buf) override {
        // Takes everything left in the buffer, so out shows the joined stub of the whole answer,
        // and a missing or extra byte changes its size.
        out.assign(static_cast<std::size_t>(buf.getTailSpace()), 0);
        buf.readOctetArray(out, 0, static_cast<int>(out.size()));
    }
    Bytes stub;
    Bytes out;
    int opnum;
};

int u16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32(const Bytes& b, std::size_t at) {
    // The top byte is made unsigned before the shift, so values of 0x80 and above do not run into
    // the sign bit of int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(DcerpcBindingText, ParsesTheForms) {
    struct Case {
        const char* text;
        const char* server;
        const char* endpoint;
        const char* pipeUrl;
        int port;
    } cases[] = {
        {"ncacn_np:FS01[\\PIPE\\srvsvc]", "FS01", "\\pipe\\srvsvc", "smb://FS01/IPC$/srvsvc", 0},
        {"ncacn_np:FS01[\\PIPE\\srvsvc]", "FS01", "\\pipe\\srvsvc", "smb://FS01:139/IPC$/srvsvc", 139},
        {"ncacn_np:\\\\FS01[\\PIPE\\netdfs]", "FS01", "\\pipe\\netdfs", "smb://FS01/IPC$/netdfs", 0},
        {"ncacn_np: [\\PIPE\\srvsvc]", "127.0.0.1", "\\pipe\\srvsvc", "smb://127.0.0.1/IPC$/srvsvc", 0},
        {"ncacn_np:FS01 [\\PIPE\\samr]", "FS01", "\\pipe\\samr", "smb://FS01/IPC$/samr", 0},
        {"ncacn_np:FS01[endpoint=\\PIPE\\lsarpc,server=FS02]", "FS01", "\\pipe\\lsarpc",
         "smb://FS01/IPC$/lsarpc?server=FS02", 0},
    };
    for (const Case& c : cases) {
        DcerpcBinding b = DcerpcHandle::parseBinding(c.text);
        EXPECT_EQ(b.proto, "ncacn_np");
        EXPECT_EQ(b.server, c.server) << c.text;
        EXPECT_EQ(b.endpoint, c.endpoint) << c.text;
        DcerpcPipeHandle h(c.text, nullptr, c.port);
        EXPECT_EQ(h.getPipeURL(), c.pipeUrl) << c.text;
        EXPECT_EQ(h.getServer().value_or(""), c.server);
        EXPECT_EQ(h.toString(), b.toString());
        h.close();  // nothing was ever sent: only the state goes back
        EXPECT_EQ(h.state, 0);
    }
    // The interface id and version come from the endpoint's name, not from the text: srvsvc gives
    // version 3.0.
    DcerpcBinding srv = DcerpcHandle::parseBinding("ncacn_np:FS01[\\PIPE\\srvsvc]");
    EXPECT_EQ(srv.uuid.toString(), "4B324FC8-1670-01D3-1278-5A47BF6EE188");
    EXPECT_EQ(srv.major, 3);
    EXPECT_EQ(srv.minor, 0);
    // The endpoint is written first and without its "endpoint=" key, followed by the remaining
    // options, so the text that comes back differs from the one parsed.
    EXPECT_EQ(DcerpcHandle::parseBinding("ncacn_np:FS01[endpoint=\\PIPE\\lsarpc,server=FS02]").toString(),
              "ncacn_np:FS01[\\pipe\\lsarpc,server=FS02]");
}

TEST(DcerpcBindingText, RefusesBadTexts) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"ncacn_np:FS01", "Invalid binding URL: ncacn_np:FS01"},
        {"", "Invalid binding URL: "},
        {"ncacn_np:FS01[]", "Bad endpoint: "},
        {"ncacn_np:FS01[\\PIPE\\winreg]", "Bad endpoint: \\pipe\\winreg"},
    };
    // A well-formed text is still refused when its endpoint is not one the parser knows, as with
    // winreg. That message shows the endpoint after its prefix was put in lower case, while a text
    // with no brackets is quoted as it came.
    for (const Case& c : cases) {
        try {
            DcerpcHandle::parseBinding(c.text);
            ADD_FAILURE() << c.text;
        } catch (const DcerpcException& e) {
            EXPECT_EQ(text(e), c.message);
        }
    }
    try {
        // The endpoint is a known one here, so the refusal is due to the protocol alone.
        DcerpcHandle::getHandle("ncacn_ip_tcp:FS01[\\PIPE\\srvsvc]", nullptr, 0);
        ADD_FAILURE();
    } catch (const DcerpcException& e) {
        EXPECT_EQ(text(e), "DCERPC transport not supported: ncacn_ip_tcp:FS01[\\PIPE\\srvsvc]");
    }
}

TEST(DcerpcHandleCalls, BindPduThenRequestWithNextCallId) {
    ScriptedHandle h;
    h.answers = {bindAck(0), response({1, 2, 3, 4})};
    RawCall call(Bytes(100, 0x55));
    // Read before the call because the bind uses this id and the request the next one. It holds as
    // long as no other thread makes calls during this test.
    const std::int32_t first = DcerpcHandle::peekCallId();
    h.sendrecv(call);
    ASSERT_EQ(h.sent.size(), 2u);
    const Bytes& bind = h.sent[0].bytes;
    // The length 0x48 is 72: 16 bytes of common header, 8 for the two sizes of 4280 (B8 10) and
    // the group, 8 for the context, and two blocks of 20 for an interface id with its version. The
    // first three parts of an id are little-endian, so 4B324FC8 is sent as C8 4F 32 4B, and its
    // last eight bytes keep their order.
    const Bytes expected = {0x05, 0x00, 0x0B, 0x03, 0x10, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,
                            static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
                            static_cast<std::uint8_t>(first >> 16), static_cast<std::uint8_t>(first >> 24),
                            0xB8, 0x10, 0xB8, 0x10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0,
                            0xC8, 0x4F, 0x32, 0x4B, 0x70, 0x16, 0xD3, 0x01, 0x12, 0x78, 0x5A, 0x47, 0xBF, 0x6E, 0xE1, 0x88,
                            3, 0, 0, 0,
                            0x04, 0x5D, 0x88, 0x8A, 0xEB, 0x1C, 0xC9, 0x11, 0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60,
                            2, 0, 0, 0};
    EXPECT_EQ(bind, expected);
    EXPECT_FALSE(h.sent[0].direct);
    const Bytes& req = h.sent[1].bytes;
    // 24 bytes of request header plus the 100 stub bytes.
    EXPECT_EQ(req.size(), 124u);
    EXPECT_EQ(u16(req, 8), 124);
    EXPECT_EQ(u32(req, 12), static_cast<std::uint32_t>(first + 1));
    EXPECT_EQ(u32(req, 16), 108u);  // alloc_hint: length less 16
    EXPECT_EQ(u16(req, 22), 15);
    EXPECT_EQ(call.out, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(h.state, 1);
    // The second call does not bind again.
    h.answers = {response({9})};
    RawCall again({7});
    h.sendrecv(again);
    // The bind and two requests. A second bind would make it four.
    EXPECT_EQ(h.sent.size(), 3u);
}

// Splits requests around the 4280-byte fragment limit. The header takes 24 bytes, so 4256 stub
// bytes still fit in one fragment, and one byte more needs a second fragment of 25 bytes. For 9000
// bytes two full fragments carry 8512 and the third the remaining 488, which makes 512 with its
// header. Flags go 1 for the first, 0 in the middle and 2 for the last.
TEST(DcerpcHandleCalls, FragmentsAtTheTransmitLimit) {
    struct Case {
        int stub;
        std::vector<std::tuple<int, int, std::uint32_t, bool>> fragments;  // length, flags, alloc_hint, direct
    } cases[] = {
        {4256, {{4280, 3, 4264, false}}},
        {4257, {{4280, 1, 4265, true}, {25, 2, 1, false}}},
        {9000, {{4280, 1, 9008, true}, {4280, 0, 9008, true}, {512, 2, 488, false}}},
    };
    for (const Case& c : cases) {
        ScriptedHandle h;
        // Marks the handle as bound, so no bind is sent and sent[0] is the first request fragment.
        h.state = 1;
        h.answers = {response({0})};
        Bytes stub(static_cast<std::size_t>(c.stub));
        // The pattern repeats after 256 bytes, and 4256 is not a multiple of that, so a fragment
        // that starts at the wrong place shows up in the joined bytes.
        for (std::size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<std::uint8_t>(i * 7);
        RawCall call(stub);
        h.sendrecv(call);
        ASSERT_EQ(h.sent.size(), c.fragments.size()) << c.stub;
        Bytes joined;
        for (std::size_t i = 0; i < c.fragments.size(); ++i) {
            const auto& [len, flags, hint, direct] = c.fragments[i];
            const Bytes& f = h.sent[i].bytes;
            EXPECT_EQ(static_cast<int>(f.size()), len) << c.stub << " #" << i;
            EXPECT_EQ(u16(f, 8), len);
            EXPECT_EQ(f[3], flags);
            // The first and middle fragments carry the whole request's length less 16, so 9000
            // stub bytes give 9024 - 16 = 9008. The last of several carries its own stub size,
            // here 488.
            EXPECT_EQ(u32(f, 16), hint);
            EXPECT_EQ(u16(f, 22), 15);
            // Fragments with more to follow are sent direct. The last one is not.
            EXPECT_EQ(h.sent[i].direct, direct);
            // Each fragment repeats the 24-byte header, which has to go before the stub pieces are
            // joined.
            joined.insert(joined.end(), f.begin() + 24, f.end());
        }
        EXPECT_EQ(joined, stub);
        EXPECT_FALSE(h.receivedDirect.back());
    }
}

TEST(DcerpcHandleCalls, ReassemblesAMultiFragmentAnswer) {
    ScriptedHandle h;
    h.state = 1;
    // The pieces are 4256 and 976 stub bytes, together the 5232 given as the first fragment's
    // hint. One pattern rises and the other falls, so a wrong join or order is visible.
    Bytes part1(4280 - 24), part2(1000 - 24);
    for (std::size_t i = 0; i < part1.size(); ++i) part1[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < part2.size(); ++i) part2[i] = static_cast<std::uint8_t>(0xFF - i);
    h.answers = {response(part1, 1, 5232), response(part2, 2, 976)};
    RawCall call({1});
    // Taken before the call, to show afterwards that the buffers it borrowed went back to the
    // pool.
    const int pooled = BufferCache::freeBuffers();
    h.sendrecv(call);
    Bytes both = part1;
    both.insert(both.end(), part2.begin(), part2.end());
    EXPECT_EQ(call.out, both);
    // The second fragment of the answer is also asked for without the direct flag. Choosing direct
    // reads for it is left to the pipe's receiveFragment().
    EXPECT_EQ(h.receivedDirect, (std::vector<bool>{false, false}));
    // The pool keeps no more than MAX_BUFFERS, so the earlier count is capped before it is
    // compared.
    EXPECT_GE(BufferCache::freeBuffers(), std::min(pooled, BufferCache::MAX_BUFFERS()));
}

// A status with a known name is reported by that name, and others as 0x with eight upper-case hex
// digits. The number itself stays available in the error code either way.
TEST(DcerpcHandleCalls, FaultsCarryStatusAndText) {
    struct Case {
        std::uint32_t status;
        const char* message;
    } cases[] = {{5, "DCERPC_FAULT_ACCESS_DENIED"},
                 {0x1C010002, "DCERPC_FAULT_OP_RNG_ERROR"},
                 {0x1C01000C, "0x1C01000C"},
                 {0xC0000022, "0xC0000022"}};
    for (const Case& c : cases) {
        ScriptedHandle h;
        h.state = 1;
        h.answers = {fault(c.status)};
        RawCall call({1});
        try {
            h.sendrecv(call);
            ADD_FAILURE();
        } catch (const DcerpcException& e) {
            EXPECT_EQ(text(e), c.message);
            // Compared as unsigned, because 0xC0000022 does not fit in a signed 32-bit value.
            EXPECT_EQ(static_cast<std::uint32_t>(e.getErrorCode()), c.status);
        }
    }
}

// A refused bind must not leave the handle looking bound, or the next call would send its request
// without a bind. Results without a name are shown with four hex digits, as 4 is in "0x0004".
TEST(DcerpcHandleCalls, RefusedBindLeavesTheHandleUnboundAndBindsAgain) {
    struct Case {
        int result;
        const char* message;
    } cases[] = {{2, "DCERPC_BIND_ERR_PROPOSED_TRANSFER_SYNTAXES_NOT_SUPPORTED"}, {4, "0x0004"},
                 {1, "DCERPC_BIND_ERR_ABSTRACT_SYNTAX_NOT_SUPPORTED"}};
    for (const Case& c : cases) {
        ScriptedHandle h;
        h.answers = {bindAck(c.result)};
        RawCall call({1});
        try {
            h.sendrecv(call);
            ADD_FAILURE();
        } catch (const DcerpcException& e) {
            EXPECT_EQ(text(e), c.message);
        }
        EXPECT_EQ(h.state, 0);
        h.answers = {bindAck(0), response({})};
        // The same handle and the same call object are used again, so the failed attempt must have
        // left both usable.
        EXPECT_NO_THROW(h.sendrecv(call));
        // The refused bind, the second bind and the request.
        EXPECT_EQ(h.sent.size(), 3u);
        EXPECT_EQ(h.sent[1].bytes[2], 11);  // bound again
    }
    // A bind_nak's reason is its result.
    ScriptedHandle nak;
    // Type 13 is a bind_nak, whose reason follows the common header directly, without the address
    // and padding of a bind_ack.
    Bytes b = header(13, 3);
    le16(b, 2);
    le16(b, 0);
    nak.answers = {finish(b)};
    RawCall call({1});
    EXPECT_THROW(nak.sendrecv(call), DcerpcException);
    EXPECT_EQ(nak.state, 0);
}

// Each case spoils one field of a good 25-byte response, so the text tells which check refused it.
// The lengths lie on both sides of what is allowed: 10 is below the common header, 20 is below the
// response header of 24, and 4281 (B9 10) is one over the limit.
TEST(DcerpcHandleCalls, MalformedAnswersFailWithTheirOwnText) {
    struct Case {
        Bytes answer;
        const char* message;
    } cases[] = {
        {[] { Bytes b = response({1}); b[2] = 0; return b; }(), "Unexpected ptype: 0"},
        {[] { Bytes b = response({1}); b[4] = 0x11; return b; }(), "Data representation not supported"},
        {[] { Bytes b = response({1}); b[10] = 1; return b; }(), "DCERPC authentication not supported"},
        {[] { Bytes b = response({1}); b[1] = 1; return b; }(), "DCERPC version not supported"},
        {[] { Bytes b = response({1}); b[8] = 20; return b; }(), "Unexpected fragment length: 20"},
        {[] { Bytes b = response({1}); b[8] = 10; return b; }(), "Unexpected fragment length: 10"},
        {[] { Bytes b = response({1}); b[8] = 0xB9; b[9] = 0x10; return b; }(), "Unexpected fragment length: 4281"},
    };
    for (const Case& c : cases) {
        ScriptedHandle h;
        h.state = 1;
        h.answers = {c.answer};
        RawCall call({1});
        try {
            h.sendrecv(call);
            ADD_FAILURE() << c.message;
        } catch (const cls::io::IOException& e) {
            EXPECT_EQ(text(e), c.message);
        }
    }
}

// Answers fragment after fragment without ever ending the PDU.
class EndlessHandle : public ScriptedHandle {
public:
    void doReceiveFragment(std::span<std::uint8_t> buf, bool) override {
        ++fragments;
        // The first fragment has flags 1 and later ones 0, so the last-fragment flag does not
        // come. With 4256 stub bytes each one fills the 4280-byte limit, and the caller's buffer
        // must be at least that long.
        Bytes f = response(Bytes(4256, 0x33), fragments == 1 ? 1 : 0);
        std::memcpy(buf.data(), f.data(), f.size());
    }
    int fragments = 0;
};

TEST(DcerpcHandleCalls, AnAnswerThatNeverEndsIsCapped) {
    EndlessHandle h;
    h.state = 1;
    RawCall call({1});
    try {
        h.sendrecv(call);
        FAIL();
    } catch (const cls::io::IOException& e) {
        EXPECT_NE(text(e).find("larger than"), std::string::npos) << text(e);
    }
    // The extra 4256 allows for the one fragment that crosses the limit, since its size is known
    // only once it has arrived.
    EXPECT_LE(static_cast<std::size_t>(h.fragments) * 4256, DcerpcHandle::MAX_RESPONSE_SIZE + 4256);
}

TEST(DcerpcHandleCalls, ConcurrentCallsGetDistinctCallIds) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 50;
    // Sized before the threads start. Each thread appends to its own element, so the lists need no
    // lock, and they are read after the joins.
    std::vector<std::vector<std::uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ids, t] {
            // Each thread has a handle of its own, so what the threads share is the source of call
            // ids.
            ScriptedHandle h;
            // Already bound, so no id goes to a bind and each call sends a single request.
            h.state = 1;
            for (int i = 0; i < kCalls; ++i) {
                h.answers = {response({})};
                RawCall call({1});
                h.sendrecv(call);
                ids[static_cast<std::size_t>(t)].push_back(u32(h.sent.back().bytes, 12));
            }
        });
    for (auto& th : threads) th.join();
    std::set<std::uint32_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    // A set drops duplicates, so one repeated id among the 8 x 50 = 400 would make it smaller.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
}

}  // namespace

namespace {

// A pipe whose transaction reply and direct reads come from scripted byte runs.
struct FakePipe {
    Bytes reply;
    std::deque<Bytes> direct;
    std::vector<int> directAsked;
    int readCalls = 0;

    // Hands out the reply piece by piece and returns 0 once it is used up, which the code under
    // test has to take as the end of the pipe.
    int read(std::span<std::uint8_t> b, int off, int len) {
        ++readCalls;
        const int n = std::min(len, static_cast<int>(reply.size()));
        std::copy(reply.begin(), reply.begin() + n, b.begin() + off);
        reply.erase(reply.begin(), reply.begin() + n);
        return n;
    }
    int readDirect(std::span<std::uint8_t> b, int off, int len) {
        // The length asked for is noted even when nothing is left, so retries on an ended pipe can
        // be counted.
        directAsked.push_back(len);
        if (direct.empty()) return 0;
        Bytes& d = direct.front();
        // One read does not go past the end of a run, so a test can make a fragment arrive in
        // several short pieces.
        const int n = std::min(len, static_cast<int>(d.size()));
        std::copy(d.begin(), d.begin() + n, b.begin() + off);
        d.erase(d.begin(), d.begin() + n);
        if (d.empty()) direct.pop_front();
        return n;
    }
    // isStart belongs to the caller and is carried from one fragment to the next. It tells whether
    // the next fragment opens a new PDU.
    void receive(Bytes& buf, bool& isStart, bool isDirect) {
        DcerpcPipeHandle::receiveFragment(
            buf, 4280, isStart, isDirect, [this](std::span<std::uint8_t> b, int o, int l) { return read(b, o, l); },
            [this](std::span<std::uint8_t> b, int o, int l) { return readDirect(b, o, l); });
    }
};

TEST(DcerpcPipeFragments, FirstKilobyteFromTheReplyThenDirectReads) {
    Bytes big = response(Bytes(2000, 0x44), 3);
    FakePipe pipe;
    // The fragment is 24 + 2000 = 2024 bytes: 1024 come with the reply and the other 1000 have to
    // be read directly.
    pipe.reply.assign(big.begin(), big.begin() + 1024);
    pipe.direct = {Bytes(big.begin() + 1024, big.end())};
    Bytes buf(4280);
    bool isStart = true;
    pipe.receive(buf, isStart, false);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(big.size())), big);
    EXPECT_EQ(pipe.readCalls, 1);
    // Exactly the missing 1000 bytes are asked for, taken from the length in the header. Asking
    // for more could run into the next fragment.
    EXPECT_EQ(pipe.directAsked, (std::vector<int>{static_cast<int>(big.size()) - 1024}));
    // Flags 3 end the PDU, so the next fragment is expected to start a new one.
    EXPECT_TRUE(isStart);
    // A fragment that does not end its PDU leaves the next one to direct reads.
    Bytes first = response(Bytes(100, 1), 1);
    pipe.reply = first;
    pipe.receive(buf, isStart, false);
    EXPECT_FALSE(isStart);
    pipe.direct = {response(Bytes(10, 2), 2)};
    pipe.receive(buf, isStart, false);
    // Still 2: the direct flag passed in was false, and it is the cleared isStart that sent this
    // fragment past the reply to direct reads.
    EXPECT_EQ(pipe.readCalls, 2);
    EXPECT_TRUE(isStart);
}

// Covers a pipe that ends before a header, one that ends 30 bytes into a 74-byte fragment, a wrong
// version byte, and lengths just over the limit (4281) or too short for a header (12). The lengths
// have to be refused before they are used to read into the 4280-byte buffer.
TEST(DcerpcPipeFragments, EndsOfThePipeAndBadHeadersAreFailures) {
    struct Case {
        Bytes reply;
        std::deque<Bytes> direct;
        const char* message;
    } cases[] = {
        {{}, {}, "DCERPC pipe ended inside a fragment header"},
        {[] { Bytes b = response(Bytes(50, 0)); b.resize(30); return b; }(), {}, "DCERPC pipe ended inside a fragment"},
        {[] { Bytes b = response({1}); b[1] = 1; return b; }(), {}, "Unexpected DCERPC PDU header"},
        {[] { Bytes b = response({1}); b[8] = 0xB9; b[9] = 0x10; return b; }(), {}, "Unexpected fragment length: 4281"},
        {[] { Bytes b = response({1}); b[8] = 12; b[9] = 0; return b; }(), {}, "Unexpected fragment length: 12"},
    };
    for (const Case& c : cases) {
        FakePipe pipe;
        pipe.reply = c.reply;
        pipe.direct = c.direct;
        Bytes buf(4280);
        bool isStart = true;
        try {
            pipe.receive(buf, isStart, false);
            ADD_FAILURE() << c.message;
        } catch (const cls::io::IOException& e) {
            EXPECT_EQ(text(e), c.message);
        }
        EXPECT_LE(pipe.directAsked.size(), 2u);  // no retrying on an ended pipe
    }
}

}  // namespace
