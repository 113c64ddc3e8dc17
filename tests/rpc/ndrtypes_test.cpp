// The common interface types, UUID text and UnicodeString.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "rpc/ndr/NdrBuffer.hpp"
#include "rpc/ndr/NdrException.hpp"
#include "rpc/ndr/UUID.hpp"
#include "rpc/ndr/UnicodeString.hpp"
#include "rpc/ndr/rpc.hpp"

namespace {

using rivorido::rpc::NdrBuffer;
using rivorido::rpc::NdrException;
using rivorido::rpc::UnicodeString;
using rivorido::rpc::UUID;
using rpcT = rivorido::rpc::rpc;
using Bytes = std::vector<std::uint8_t>;

Bytes encoded(rivorido::rpc::NdrObject& o, int at = 0) {
    Bytes b(256, 0xAA);
    NdrBuffer buf(b, 0);
    buf.setIndex(at);
    o.encode(buf);
    return Bytes(b.begin() + at, b.begin() + buf.getIndex());
}

TEST(Uuid, TextGivesFieldsAndWireBytes) {
    UUID u("4b324fc8-1670-01d3-1278-5a47bf6ee188");
    EXPECT_EQ(static_cast<std::uint32_t>(u.time_low), 0x4B324FC8u);
    EXPECT_EQ(u.time_mid, 0x1670);
    EXPECT_EQ(u.time_hi_and_version, 0x01D3);
    EXPECT_EQ(u.clock_seq_hi_and_reserved, 0x12);
    EXPECT_EQ(u.clock_seq_low, 0x78);
    EXPECT_EQ(encoded(u), (Bytes{0xC8, 0x4F, 0x32, 0x4B, 0x70, 0x16, 0xD3, 0x01, 0x12, 0x78, 0x5A, 0x47, 0xBF, 0x6E,
                                 0xE1, 0x88}));
    EXPECT_EQ(UUID("8a885d04-1ceb-11c9-9fe8-08002b104860").toString(), "8A885D04-1CEB-11C9-9FE8-08002B104860");
    EXPECT_EQ(UUID(static_cast<const rpcT::uuid_t&>(u)).toString(), "4B324FC8-1670-01D3-1278-5A47BF6EE188");
}

TEST(Uuid, NonHexCharacterNamesItsField) {
    try {
        UUID u("4b324fc8-16x0-01d3-1278-5a47bf6ee188");
        FAIL();
    } catch (const cls::IllegalArgumentException& e) {
        EXPECT_EQ(e.getMessage().value_or(""), "16x0");
    }
    // A short text leaves the missing digits out.
    EXPECT_EQ(UUID("12").time_low, 0x12);
}

TEST(PolicyHandle, RoundTripsTwentyBytesAndCreatesItsUuid) {
    Bytes wire{1, 0, 0, 0};
    for (int i = 0; i < 16; ++i) wire.push_back(static_cast<std::uint8_t>(0x10 + i));
    rpcT::policy_handle h;
    NdrBuffer in(wire, 0);
    h.decode(in);
    ASSERT_TRUE(h.uuid.has_value());
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(in.getIndex(), 20);
    EXPECT_EQ(encoded(h), wire);
    // Cut anywhere, it fails inside the bytes.
    for (std::size_t n = 0; n < wire.size(); ++n) {
        Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
        NdrBuffer c(cut, 0);
        rpcT::policy_handle p;
        EXPECT_THROW(p.decode(c), NdrException) << n;
    }
}

TEST(UnicodeStringType, WireFormWithDeferredUnits) {
    UnicodeString s("FS01", true);
    EXPECT_EQ(s.length, 10);
    EXPECT_EQ(s.maximum_length, 10);
    ASSERT_EQ(s.buffer->size(), 5u);
    EXPECT_EQ(s.buffer->back(), 0);
    EXPECT_EQ(s.toString(), "FS01");
    Bytes w = encoded(s);
    ASSERT_EQ(w.size(), 8u + 12u + 10u);
    EXPECT_EQ(w[0], 10);
    EXPECT_EQ(w[2], 10);
    EXPECT_EQ(w[8], 5);   // maximum count
    EXPECT_EQ(w[16], 5);  // actual count
    EXPECT_EQ(w[20], 'F');

    rpcT::unicode_string back;
    NdrBuffer in(w, 0);
    back.decode(in);
    EXPECT_EQ(UnicodeString(back, true).toString(), "FS01");
    EXPECT_EQ(UnicodeString(back, false).toString(), std::string("FS01") + '\0');
    UnicodeString empty(false);
    empty.buffer.emplace(3, 'x');
    EXPECT_EQ(empty.toString(), "");
}

TEST(UnicodeStringType, CountsAreCheckedBeforeAnythingIsWritten) {
    struct Case {
        std::uint32_t max, actual;
        bool ok;
    } cases[] = {{0xFFFF, 1, true}, {0x10000, 1, false}, {2, 3, false}, {0xFFFFFFFF, 0, false}};
    for (const Case& c : cases) {
        Bytes w{2, 0, 2, 0, 1, 0, 0, 0};
        for (std::uint32_t v : {c.max, 0u, c.actual})
            for (int k = 0; k < 4; ++k) w.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        w.insert(w.end(), 8, 0x41);
        rpcT::unicode_string s;
        NdrBuffer in(w, 0);
        if (c.ok)
            EXPECT_NO_THROW(s.decode(in)) << c.max;
        else
            EXPECT_THROW(s.decode(in), NdrException) << c.max;
    }
}

TEST(SidType, EncodesConformanceThenFields) {
    rpcT::sid_t sid;
    sid.revision = 1;
    sid.sub_authority_count = 2;
    sid.identifier_authority = {0, 0, 0, 0, 0, 5};
    sid.sub_authority = {32, 544};
    Bytes w = encoded(sid);
    EXPECT_EQ(w, (Bytes{2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}));
    rpcT::sid_t back;
    NdrBuffer in(w, 0);
    back.decode(in);
    EXPECT_EQ(back.sub_authority, sid.sub_authority);
    // A conformance that disagrees with the count byte is refused.
    w[0] = 3;
    NdrBuffer bad(w, 0);
    EXPECT_THROW(back.decode(bad), NdrException);
}

TEST(Conformance, LimitOfCreatedArrays) {
    EXPECT_NO_THROW(rivorido::rpc::checkConformance(0xFFFF));
    EXPECT_THROW(rivorido::rpc::checkConformance(0x10000), NdrException);
    EXPECT_THROW(rivorido::rpc::checkConformance(0xFFFFFFFF), NdrException);
}

}  // namespace
