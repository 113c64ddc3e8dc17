#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"
#include "rpc/ndr/NdrObject.hpp"

using rivorido::rpc::NdrBuffer;
using rivorido::rpc::NdrException;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes written(const NdrBuffer& b, int from = 0) {
    auto s = b.getBuffer();
    return Bytes(s.begin() + from, s.begin() + b.getIndex());
}

void le32(Bytes& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Counts, then raw UTF-16LE bytes of the body.
Bytes stringWire(std::uint32_t maxCount, std::uint32_t actual, const Bytes& body) {
    Bytes out;
    le32(out, maxCount);
    le32(out, 0);
    le32(out, actual);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string messageOf(const NdrException& e) { return e.getMessage().value_or(""); }

}  // namespace

TEST(NdrBuffer, IntegersHaveLittleEndianLayoutAndZeroPadding) {
    Bytes mem(32, 0xEE);
    NdrBuffer b(mem, 0);
    b.enc_ndr_small(0x1FF);
    b.enc_ndr_short(0x1234);
    b.enc_ndr_long(-2);
    b.enc_ndr_small(7);
    b.enc_ndr_hyper(0x0102030405060708LL);
    EXPECT_EQ(written(b), (Bytes{0xFF, 0x00, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0,
                                 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(b.getLength(), 24);
    EXPECT_EQ(b.toString(), "start=0,index=24,length=24");

    NdrBuffer r(mem, 0);
    EXPECT_EQ(r.dec_ndr_small(), 255);
    EXPECT_EQ(r.dec_ndr_short(), 0x1234);
    EXPECT_EQ(r.dec_ndr_long(), -2);
    EXPECT_EQ(r.dec_ndr_small(), 7);
    EXPECT_EQ(r.dec_ndr_hyper(), 0x0102030405060708LL);
    EXPECT_EQ(r.getIndex(), 24);
}

TEST(NdrBuffer, DecodersSignRules) {
    Bytes mem{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0, 0};
    NdrBuffer b(mem, 0);
    EXPECT_EQ(b.dec_ndr_small(), 255);
    EXPECT_EQ(b.dec_ndr_short(), -1);  // aligned to 2: bytes 2-3
    EXPECT_EQ(b.dec_ndr_short(), -32768);
    b.setIndex(0);
    EXPECT_EQ(b.dec_ndr_long(), -1);
}

TEST(NdrBuffer, AlignCountsFromStart) {
    struct Case {
        int start, index, boundary, skipped;
    } cases[] = {{1, 5, 4, 0}, {1, 6, 4, 3}, {0, 0, 8, 0}, {0, 1, 8, 7}, {3, 4, 2, 1}, {0, 3, 1, 0}};
    for (const auto& c : cases) {
        Bytes mem(16, 0xAA);
        NdrBuffer b(mem, c.start);
        b.setIndex(c.index);
        EXPECT_EQ(b.align(c.boundary, 0x00), c.skipped) << c.start << "/" << c.index << "/" << c.boundary;
        EXPECT_EQ(b.getIndex(), c.index + c.skipped);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(mem[k], (k >= c.index && k < c.index + c.skipped) ? 0x00 : 0xAA) << k;
        EXPECT_EQ(b.getLength(), c.index + c.skipped - c.start);
    }
}

TEST(NdrBuffer, CapacityTailAndLengthBookkeeping) {
    Bytes mem(40);
    NdrBuffer b(mem, 4);
    EXPECT_EQ(b.getCapacity(), 36);
    EXPECT_EQ(b.getTailSpace(), 36);
    b.advance(10);
    b.setIndex(6);  // going back keeps the furthest length
    b.advance(1);
    EXPECT_EQ(b.getLength(), 10);
    EXPECT_EQ(b.getTailSpace(), 33);
    b.reset();
    EXPECT_EQ(b.getIndex(), 4);
    EXPECT_EQ(b.getLength(), 0);
}

TEST(NdrString, GoldenLayoutAtUnalignedIndex) {
    Bytes mem(40, 0xEE);
    NdrBuffer b(mem, 0);
    b.setIndex(2);
    b.enc_ndr_string("FS01");
    EXPECT_EQ(b.getIndex(), 26);
    Bytes expect{0, 0};
    Bytes body{'F', 0, 'S', 0, '0', 0, '1', 0, 0, 0};
    Bytes wire = stringWire(5, 5, body);
    expect.insert(expect.end(), wire.begin(), wire.end());
    EXPECT_EQ(written(b, 2), expect);

    NdrBuffer r(mem, 0);
    r.setIndex(2);
    EXPECT_EQ(r.dec_ndr_string(), std::optional<std::string>("FS01"));
    EXPECT_EQ(r.getIndex(), 26);
}

TEST(NdrString, EmptyAndNull) {
    Bytes mem(16);
    NdrBuffer b(mem, 0);
    b.enc_ndr_string("");
    EXPECT_EQ(written(b), stringWire(1, 1, Bytes{0, 0}));
    NdrBuffer r(mem, 0);
    EXPECT_EQ(r.dec_ndr_string(), std::optional<std::string>(""));
    EXPECT_EQ(r.getIndex(), 14);

    Bytes zero = stringWire(0, 0, {});
    NdrBuffer z(zero, 0);
    EXPECT_EQ(z.dec_ndr_string(), std::nullopt);
    EXPECT_EQ(z.getIndex(), 12);
}

TEST(NdrString, NonAsciiAndSurrogatePairsRoundTrip) {
    // "é", "日本", U+1F600 (a surrogate pair: D83D DE00).
    const std::string text = "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80";
    Bytes mem(64);
    NdrBuffer b(mem, 0);
    b.enc_ndr_string(text);
    Bytes body{0xE9, 0x00, 0xE5, 0x65, 0x2C, 0x67, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    EXPECT_EQ(written(b), stringWire(6, 6, body));
    NdrBuffer r(mem, 0);
    EXPECT_EQ(r.dec_ndr_string(), std::optional<std::string>(text));
}

TEST(NdrString, MaximumCountDecidesActualCountIgnored) {
    // Actual count 1 but maximum count 3: two units are read.
    Bytes wire = stringWire(3, 1, Bytes{'a', 0, 'b', 0, 0, 0});
    NdrBuffer r(wire, 0);
    EXPECT_EQ(r.dec_ndr_string(), std::optional<std::string>("ab"));

    Bytes big = stringWire(32768, 32768, Bytes(65536, 0));
    for (int k = 0; k < 65534; k += 2) big[12 + k] = 'x';
    NdrBuffer rb(big, 0);
    auto s = rb.dec_ndr_string();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->size(), 32767u);
    EXPECT_EQ(rb.getIndex(), 12 + 65536);
}

TEST(NdrString, TooLargeMaximumCountFails) {
    for (std::uint32_t m : {32769u, 0x80000001u, 0xFFFFFFFFu}) {
        Bytes wire = stringWire(m, 1, Bytes(64, 0));
        NdrBuffer r(wire, 0);
        try {
            r.dec_ndr_string();
            ADD_FAILURE() << m;
        } catch (const NdrException& e) {
            EXPECT_EQ(messageOf(e), "invalid array conformance") << m;
            EXPECT_EQ(std::string(e.what()), "rivorido.rpc.NdrException: invalid array conformance");
        }
    }
}

TEST(NdrString, EncodingThatDoesNotFitWritesNothing) {
    Bytes mem(20, 0xEE);
    NdrBuffer b(mem, 0);
    EXPECT_THROW(b.enc_ndr_string("FS01"), NdrException);  // needs 22
    EXPECT_EQ(mem, Bytes(20, 0xEE));
    EXPECT_EQ(b.getIndex(), 0);
}

TEST(NdrBuffer, TruncatedInputRefusedAtEveryCut) {
    // A small stream: small, short, long, hyper, string "hé".
    Bytes mem(64);
    NdrBuffer w(mem, 0);
    w.enc_ndr_small(1);
    w.enc_ndr_short(2);
    w.enc_ndr_long(3);
    w.enc_ndr_hyper(4);
    w.enc_ndr_string("h\xC3\xA9");
    const int full = w.getIndex();
    auto decodeAll = [](NdrBuffer& r) {
        EXPECT_EQ(r.dec_ndr_small(), 1);
        EXPECT_EQ(r.dec_ndr_short(), 2);
        EXPECT_EQ(r.dec_ndr_long(), 3);
        EXPECT_EQ(r.dec_ndr_hyper(), 4);
        EXPECT_EQ(r.dec_ndr_string(), std::optional<std::string>("h\xC3\xA9"));
    };
    for (int cut = 0; cut < full; ++cut) {
        // An exact-size copy, so the sanitizer sees any read past the cut.
        Bytes part(mem.begin(), mem.begin() + cut);
        NdrBuffer r(part, 0);
        EXPECT_THROW(decodeAll(r), NdrException) << cut;
    }
    Bytes whole(mem.begin(), mem.begin() + full);
    NdrBuffer r(whole, 0);
    decodeAll(r);
    EXPECT_EQ(r.getTailSpace(), 0);
}

TEST(NdrBuffer, OctetArraysStayInsideBothArrays) {
    Bytes mem(6, 0);
    NdrBuffer b(mem, 0);
    Bytes src{1, 2, 3, 4, 5};
    b.writeOctetArray(src, 1, 3);
    EXPECT_EQ(mem, (Bytes{2, 3, 4, 0, 0, 0}));
    EXPECT_THROW(b.writeOctetArray(src, 0, 4), NdrException);  // only 3 left in the stream
    EXPECT_THROW(b.writeOctetArray(src, 3, 3), cls::IndexOutOfBoundsException);
    Bytes dst(4, 9);
    b.setIndex(0);
    b.readOctetArray(dst, 1, 3);
    EXPECT_EQ(dst, (Bytes{9, 2, 3, 4}));
    EXPECT_THROW(b.readOctetArray(dst, 0, 4), NdrException);
    EXPECT_THROW(b.advance(4), NdrException);
    EXPECT_THROW(b.advance(-1), NdrException);
    b.setIndex(100);
    EXPECT_THROW(b.dec_ndr_small(), NdrException);
}

TEST(NdrReferent, NullUniqueAndFullPointers) {
    Bytes mem(64, 0xEE);
    NdrBuffer b(mem, 0);
    int x = 0, y = 0;
    b.enc_ndr_small(9);
    b.enc_ndr_referent(nullptr, NdrBuffer::UNIQUE);  // aligned, 4 zero bytes
    EXPECT_EQ(written(b), (Bytes{9, 0, 0, 0, 0, 0, 0, 0}));
    b.enc_ndr_referent(&x, NdrBuffer::UNIQUE);
    b.enc_ndr_referent(&y, NdrBuffer::REF);
    b.enc_ndr_referent(&x, 7);  // unknown kind writes nothing
    b.enc_ndr_referent(&x, NdrBuffer::FULL);
    b.enc_ndr_referent(&y, NdrBuffer::FULL);
    b.enc_ndr_referent(&x, NdrBuffer::FULL);
    NdrBuffer r(mem, 0);
    r.setIndex(8);
    EXPECT_EQ(r.dec_ndr_long(), 0x00020000);
    EXPECT_EQ(r.dec_ndr_long(), 0x00020004);
    EXPECT_EQ(r.dec_ndr_long(), 1);
    EXPECT_EQ(r.dec_ndr_long(), 2);
    EXPECT_EQ(r.dec_ndr_long(), 1);
    EXPECT_EQ(r.getIndex(), b.getIndex());

    // After reset the numbering starts again, so equal requests give equal bytes.
    b.reset();
    b.enc_ndr_referent(&y, NdrBuffer::UNIQUE);
    b.enc_ndr_referent(&y, NdrBuffer::FULL);
    EXPECT_EQ(written(b), (Bytes{0x00, 0x00, 0x02, 0x00, 0x01, 0, 0, 0}));
}

TEST(NdrBuffer, DerivedCursorsShareDeferredStream) {
    Bytes mem(64, 0);
    NdrBuffer root(mem, 0);
    int a = 0;
    // Fixed part: two referents; a block of 8 bytes reserved on the deferred stream.
    root.enc_ndr_referent(&a, NdrBuffer::UNIQUE);
    NdrBuffer& d = root.getDeferred();
    EXPECT_EQ(&d, &root);
    const int block = d.getIndex();
    d.advance(8);
    NdrBuffer elem = d.derive(block);
    EXPECT_EQ(&elem.getDeferred(), &root);
    elem.enc_ndr_referent(&a, NdrBuffer::UNIQUE);  // numbered by the root's counter
    elem.getDeferred().enc_ndr_string("x");        // lands after the reserved block
    elem.enc_ndr_long(5);
    EXPECT_EQ(elem.getIndex(), 12);
    EXPECT_EQ(root.getIndex(), 12 + 16);
    EXPECT_EQ(root.getLength(), 28);
    EXPECT_EQ(elem.getLength(), 28);

    NdrBuffer r(mem, 0);
    EXPECT_EQ(r.dec_ndr_long(), 0x00020000);
    EXPECT_EQ(r.dec_ndr_long(), 0x00020004);
    EXPECT_EQ(r.dec_ndr_long(), 5);
    EXPECT_EQ(r.dec_ndr_string(), std::optional<std::string>("x"));

    // A derived cursor has its own full-pointer map.
    NdrBuffer other = root.derive(40);
    other.enc_ndr_referent(&a, NdrBuffer::FULL);
    root.setIndex(44);
    root.enc_ndr_referent(&mem, NdrBuffer::FULL);
    NdrBuffer c(mem, 0);
    c.setIndex(40);
    EXPECT_EQ(c.dec_ndr_long(), 1);
    EXPECT_EQ(c.dec_ndr_long(), 1);
}

TEST(NdrBoxed, KeepLowBitsAndRoundTrip) {
    Bytes mem(32, 0xEE);
    NdrBuffer b(mem, 0);
    rivorido::rpc::NdrSmall(0x1234).encode(b);
    rivorido::rpc::NdrShort(0x1234).encode(b);
    rivorido::rpc::NdrLong(0x01020304).encode(b);
    rivorido::rpc::NdrHyper(-1).encode(b);
    EXPECT_EQ(written(b), (Bytes{0x34, 0x00, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF}));
    NdrBuffer r(mem, 0);
    rivorido::rpc::NdrSmall s;
    rivorido::rpc::NdrShort h;
    rivorido::rpc::NdrLong l;
    rivorido::rpc::NdrHyper y;
    s.decode(r);
    h.decode(r);
    l.decode(r);
    y.decode(r);
    EXPECT_EQ(s.value, 0x34);
    EXPECT_EQ(h.value, 0x1234);
    EXPECT_EQ(l.value, 0x01020304);
    EXPECT_EQ(y.value, -1);
}

TEST(NdrBuffer, ExceptionIsAnIOException) {
    Bytes empty;
    NdrBuffer r(empty, 0);
    EXPECT_THROW(r.dec_ndr_long(), cls::io::IOException);
    EXPECT_EQ(NdrException::NO_NULL_REF, "ref pointer cannot be null");
}
