// TRANS2 information and folder search codecs: request sections byte for byte, answer
// sections decoded, and answers that point outside their data refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cls/IOExceptions.hpp"
#include "smb/cmd/CifsCmdFindClose2.hpp"
#include "smb/cmd/Trans2FindFirst2.hpp"
#include "smb/cmd/Trans2FindFirst2Response.hpp"
#include "smb/cmd/Trans2FindNext2.hpp"
#include "smb/cmd/Trans2QueryFSInformation.hpp"
#include "smb/cmd/Trans2QueryFSInformationResponse.hpp"
#include "smb/cmd/Trans2QueryPathInformation.hpp"
#include "smb/cmd/Trans2QueryPathInformationResponse.hpp"
#include "smb/cmd/Trans2SetFileInformation.hpp"
#include "smb/cmd/Trans2SetFileRenameInformation.hpp"

namespace {

using namespace rivorido;
using Buf = std::vector<std::uint8_t>;

std::string hex(const Buf& b, std::size_t from = 0, std::size_t n = std::string::npos) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = from; i < b.size() && i < from + n; ++i) {
        if (!s.empty()) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

template <typename Req>
Buf params(Req& r, bool unicode) {
    Buf b(512, 0xAA);
    r.useUnicode = unicode;
    r.headerStart = 0;
    const int n = r.writeParametersWireFormat(b, 0);
    b.resize(static_cast<std::size_t>(n));
    return b;
}

void le(Buf& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Trans2Info, RequestSections) {
    Trans2QueryPathInformation q("\\a", 0x101);
    EXPECT_EQ(hex(params(q, true)), "01 01 00 00 00 00 5C 00 61 00 00 00");
    EXPECT_EQ(hex(params(q, false)), "01 01 00 00 00 00 5C 61 00");
    EXPECT_EQ(q.maxParameterCount, 2);
    EXPECT_EQ(q.maxDataCount, 40);
    Trans2QueryFSInformation fs(1007);
    EXPECT_EQ(hex(params(fs, true)), "EF 03");
    EXPECT_EQ(fs.maxDataCount, 800);

    for (auto [attrs, word] : {std::pair{0, "80 00"}, std::pair{0x10, "90 00"}, std::pair{0x21, "A1 00"}}) {
        Trans2SetFileInformation set(7, attrs, 0, 0);
        EXPECT_EQ(hex(params(set, true)), "07 00 01 01 00 00");
        Buf data(40, 0xAA);
        ASSERT_EQ(set.writeDataWireFormat(data, 0), 40);
        EXPECT_EQ(hex(data, 0, 8), "00 00 00 00 00 00 00 00");  // time 0 leaves the server's value
        EXPECT_EQ(hex(data, 16, 8), "00 00 00 00 00 00 00 00");
        EXPECT_EQ(hex(data, 32, 2), word);
        EXPECT_EQ(hex(data, 34, 6), "00 00 00 00 00 00");
    }
    Trans2SetFileInformation timed(1, 0, 1000, 2000);
    Buf data(40);
    timed.writeDataWireFormat(data, 0);
    EXPECT_EQ(ServerMessageBlock::readTime(data, 0), 1000);
    EXPECT_EQ(ServerMessageBlock::readTime(data, 16), 2000);
}

TEST(Trans2Info, RenameOpenFileSections) {
    struct Case {
        bool unicode;
        bool replace;
        const char* name;
        const char* data;
    } cases[] = {
        {true, true, "a.b", "01 00 00 00 00 00 00 00 06 00 00 00 61 00 2E 00 62 00"},
        {true, false, "\xC3\xA9", "00 00 00 00 00 00 00 00 02 00 00 00 E9 00"},  // one UTF-16 unit
        {false, true, "x", "01 00 00 00 00 00 00 00 01 00 00 00 78"},
    };
    for (const auto& c : cases) {
        Trans2SetFileRenameInformation r(0x4001, c.name, c.replace);
        EXPECT_EQ(hex(params(r, c.unicode)), "01 40 F2 03 00 00");  // fid, level 1010, reserved
        Buf data(64, 0xAA);
        const int n = r.writeDataWireFormat(data, 0);
        data.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(hex(data), c.data) << c.name;  // no terminator, the length in bytes
        Buf setup(2);
        EXPECT_EQ(r.writeSetupWireFormat(setup, 0), 2);
        EXPECT_EQ(hex(setup), "08 00");
    }
    Trans2SetFileRenameInformation r(1, "n", true);
    EXPECT_EQ(r.command, ServerMessageBlock::SMB_COM_TRANSACTION2);
    EXPECT_EQ(r.maxParameterCount, 6);
    EXPECT_EQ(r.maxDataCount, 0);
}

TEST(Trans2Info, PathAnswers) {
    Buf basic(40, 0);
    le(basic, 32, 0x12345, 4);  // only the low 16 bits count
    Trans2QueryPathInformationResponse b(0x101);
    EXPECT_EQ(b.readDataWireFormat(basic, 0, 40), 34);
    ASSERT_NE(b.info, nullptr);
    EXPECT_EQ(b.info->getAttributes(), 0x2345);
    EXPECT_EQ(b.info->getCreateTime(), -11644473600000LL);
    EXPECT_EQ(b.info->getSize(), 0);

    Buf standard(22, 0);
    le(standard, 8, 5LL << 30, 8);
    standard[21] = 1;
    Trans2QueryPathInformationResponse s(0x102);
    EXPECT_EQ(s.readDataWireFormat(standard, 0, 22), 22);
    EXPECT_EQ(s.info->getSize(), 5LL << 30);

    Trans2QueryPathInformationResponse other(0x103);
    EXPECT_EQ(other.readDataWireFormat(standard, 0, 22), 0);
    EXPECT_EQ(other.info, nullptr);

    Trans2QueryPathInformationResponse shortBasic(0x101);
    EXPECT_THROW(shortBasic.readDataWireFormat(basic, 0, 33), cls::io::IOException);
    Trans2QueryPathInformationResponse shortStandard(0x102);
    EXPECT_THROW(shortStandard.readDataWireFormat(standard, 0, 21), cls::io::IOException);
}

TEST(Trans2Info, FileSystemAnswers) {
    Buf l1(20, 0);
    le(l1, 4, 8, 4);
    le(l1, 8, 0xFFFFFFFF, 4);
    le(l1, 12, 2, 4);
    le(l1, 16, 512, 2);
    Trans2QueryFSInformationResponse a(1);
    EXPECT_EQ(a.readDataWireFormat(l1, 0, 20), 20);
    EXPECT_EQ(a.info->getCapacity(), 17592186040320LL);
    EXPECT_EQ(a.info->getFree(), 8192);

    Buf full(32, 0);
    le(full, 0, 100, 8);
    le(full, 8, 10, 8);
    le(full, 16, 99, 8);  // actual free units: not used
    le(full, 24, 2, 4);
    le(full, 28, 4096, 4);
    Trans2QueryFSInformationResponse f(1007);
    EXPECT_EQ(f.readDataWireFormat(full, 0, 32), 32);
    EXPECT_EQ(f.info->getFree(), 10 * 2 * 4096);
    EXPECT_EQ(f.info->getCapacity(), 100 * 2 * 4096);

    // Hostile counts saturate instead of wrapping negative.
    le(full, 0, 0x7FFFFFFFFFFFFFFFULL, 8);
    Trans2QueryFSInformationResponse huge(1007);
    huge.readDataWireFormat(full, 0, 32);
    EXPECT_GT(huge.info->getCapacity(), 0);

    for (auto [level, need] : {std::pair{1, 18}, std::pair{0x103, 24}, std::pair{1007, 32}}) {
        Trans2QueryFSInformationResponse r(level);
        EXPECT_THROW(r.readDataWireFormat(full, 0, need - 1), cls::io::IOException) << level;
    }
}

TEST(FindMessages, RequestSections) {
    Trans2FindFirst2 root("\\", "*", 0x16 | 0x40);
    EXPECT_EQ(root.path.value(), "\\");
    EXPECT_EQ(hex(params(root, true)), "16 00 C8 00 00 00 04 01 00 00 00 00 5C 00 2A 00 00 00");
    Trans2FindFirst2 dir("\\dir", "*", 0x37);
    EXPECT_EQ(hex(params(dir, false)), "37 00 C8 00 00 00 04 01 00 00 00 00 5C 64 69 72 5C 2A 00");
    EXPECT_EQ(dir.maxParameterCount, 10);
    EXPECT_EQ(dir.maxDataCount, 65535);

    Trans2FindNext2 next(0x1234, 0xABCD, "x");
    EXPECT_EQ(hex(params(next, false)), "34 12 C8 00 04 01 CD AB 00 00 00 00 78 00");
    next.flags2 = 0x8000;
    next.reset(5, "yz");
    EXPECT_EQ(next.flags2, 0);
    EXPECT_EQ(hex(params(next, false)), "34 12 C8 00 04 01 05 00 00 00 00 00 79 7A 00");

    CifsCmdFindClose2 close(0x0102);
    Buf w(4, 0);
    EXPECT_EQ(close.writeParameterWordsWireFormat(w, 0), 2);
    EXPECT_EQ(hex(w, 0, 2), "02 01");
    EXPECT_EQ(close.command, 0x34);
}

// An entry at level 0x104 with a UTF-16LE name.
Buf entry(const std::u16string& name, std::uint32_t next, std::uint32_t index, std::int64_t size, int attrs) {
    Buf e(94 + name.size() * 2, 0);
    le(e, 0, next, 4);
    le(e, 4, index, 4);
    le(e, 40, static_cast<std::uint64_t>(size), 8);
    le(e, 56, static_cast<std::uint32_t>(attrs), 4);
    le(e, 60, name.size() * 2, 4);
    for (std::size_t i = 0; i < name.size(); ++i) le(e, 94 + 2 * i, name[i], 2);
    return e;
}

Buf searchParams(bool first, int count, bool end, int lastNameOffset) {
    Buf p;
    if (first) p = {0x07, 0x00};
    const Buf rest = {static_cast<std::uint8_t>(count), 0, static_cast<std::uint8_t>(end ? 1 : 0), 0, 0, 0,
                      static_cast<std::uint8_t>(lastNameOffset), static_cast<std::uint8_t>(lastNameOffset >> 8)};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

TEST(FindMessages, AnswersDecodeEntriesAndTheLastName) {
    Buf e1 = entry(u"a.txt", 0, 11, 5, 0x20);
    le(e1, 0, e1.size(), 4);
    Buf e2 = entry(u"dir", 0, 12, 0, 0x10);
    le(e2, 0, e2.size(), 4);
    const Buf e3 = entry(u"z", 0, 13, 1, 0x20);
    Buf data = e1;
    data.insert(data.end(), e2.begin(), e2.end());
    const int second = static_cast<int>(data.size()) - static_cast<int>(e2.size());
    data.insert(data.end(), e3.begin(), e3.end());

    Trans2FindFirst2Response r;
    r.useUnicode = true;
    const Buf p = searchParams(true, 3, true, second + 10);  // points into the second entry
    EXPECT_EQ(r.readParametersWireFormat(p, 0, 10), 10);
    EXPECT_EQ(r.sid, 7);
    EXPECT_TRUE(r.isEndOfSearch);
    r.readDataWireFormat(data, 0, static_cast<int>(data.size()));
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(r.results[0]->getName(), "a.txt");
    EXPECT_EQ(r.results[0]->length(), 5);
    EXPECT_EQ(r.results[1]->getAttributes(), 0x10);
    EXPECT_EQ(r.results[2]->getName(), "z");
    EXPECT_EQ(r.lastName, "dir");
    EXPECT_EQ(r.resumeKey, 12);

    // A continuation: 8 parameter bytes, no sid; 0 entries keep the last name.
    r.subCommand = CifsCmdTransaction::TRANS2_FIND_NEXT2;
    const Buf cont = searchParams(false, 0, false, 0);
    EXPECT_EQ(r.readParametersWireFormat(cont, 0, 8), 8);
    r.readDataWireFormat(data, 0, 0);
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(r.lastName, "dir");
    EXPECT_EQ(r.sid, 7);

    // OEM names drop their terminating zero.
    Trans2FindFirst2Response oem;
    Buf o(94 + 4, 0);
    le(o, 60, 4, 4);
    o[94] = 'a';
    o[95] = 'b';
    o[96] = 'c';
    o[97] = 0;
    oem.numEntries = 1;
    oem.readDataWireFormat(o, 0, static_cast<int>(o.size()));
    EXPECT_EQ(oem.results.at(0)->getName(), "abc");
}

TEST(FindMessages, AnswersThatPointOutsideTheirDataAreRefused) {
    const Buf one = entry(u"name", 0, 1, 0, 0);
    struct Case {
        const char* what;
        Buf data;
        int entries;
    };
    Buf longName = one;
    le(longName, 60, 1000, 4);
    Buf hugeName = one;
    le(hugeName, 60, 0xFFFFFFF0u, 4);
    Buf stuck = one;  // next offset 0 on an entry that is not the last
    Buf backwards = one;
    le(backwards, 0, 10, 4);
    Buf beyond = one;
    le(beyond, 0, 5000, 4);
    const Case cases[] = {
        {"count beyond the entries", one, 2},
        {"fixed part cut", Buf(one.begin(), one.begin() + 90), 1},
        {"name past the block", longName, 1},
        {"negative name length", hugeName, 1},
        {"repeating entry", stuck, 3},
        {"offset inside the entry", backwards, 2},
        {"offset past the block", beyond, 2},
    };
    for (const Case& c : cases) {
        Trans2FindFirst2Response r;
        r.useUnicode = true;
        r.numEntries = c.entries;
        EXPECT_THROW(r.readDataWireFormat(c.data, 0, static_cast<int>(c.data.size())), cls::io::IOException) << c.what;
    }
    Trans2FindFirst2Response r;
    const Buf shortParams(9, 0);
    EXPECT_THROW(r.readParametersWireFormat(shortParams, 0, 9), cls::io::IOException);
    // A last-name offset outside every entry keeps the previous name.
    Trans2FindFirst2Response keep;
    keep.useUnicode = true;
    keep.lastName = "before";
    keep.numEntries = 1;
    keep.lastNameOffset = 5000;
    keep.readDataWireFormat(one, 0, static_cast<int>(one.size()));
    EXPECT_EQ(keep.lastName, "before");
}

}  // namespace
