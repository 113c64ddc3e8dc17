// SIDs, ACEs and security descriptors decoded from hand-built bytes, and the SID text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "smb/security/ACE.hpp"
#include "smb/status/CifsException.hpp"
#include "smb/security/SID.hpp"
#include "smb/security/SecurityDescriptor.hpp"

using rivorido::ACE;
using rivorido::CifsException;
using rivorido::SecurityDescriptor;
using rivorido::SID;
using Bytes = std::vector<std::uint8_t>;

namespace {

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes ace(std::uint8_t aceType, std::uint8_t flags, std::uint32_t mask, const SID& sid) {
    Bytes s = sid.toByteArray();
    Bytes b{aceType, flags};
    put16(b, static_cast<std::uint16_t>(8 + s.size()));
    put32(b, mask);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Self-relative descriptor: header, owner, group, then the DACL (when aces is non-null).
Bytes descriptor(std::uint16_t control, const std::vector<Bytes>* aces) {
    Bytes owner = SID("S-1-5-21-1-2-3-1001").toByteArray();
    Bytes group = SID("S-1-5-21-1-2-3-513").toByteArray();
    Bytes b{1, 0};
    put16(b, control);
    put32(b, 20);
    put32(b, static_cast<std::uint32_t>(20 + owner.size()));
    put32(b, 0);
    std::uint32_t dacl = aces ? static_cast<std::uint32_t>(20 + owner.size() + group.size()) : 0;
    put32(b, dacl);
    b.insert(b.end(), owner.begin(), owner.end());
    b.insert(b.end(), group.begin(), group.end());
    if (aces) {
        Bytes body;
        for (const Bytes& a : *aces)
            body.insert(body.end(), a.begin(), a.end());
        b.push_back(2);
        b.push_back(0);
        put16(b, static_cast<std::uint16_t>(8 + body.size()));
        put32(b, static_cast<std::uint32_t>(aces->size()));
        b.insert(b.end(), body.begin(), body.end());
    }
    return b;
}

template <class E, class F>
void expectThrow(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no failure, expected " << text;
    } catch (const E& e) {
        EXPECT_EQ(e.toString(), text);
    }
}

}  // namespace

TEST(SidTest, BinarySystemSidDecodesEqualsAndHashes) {
    const Bytes raw{0x01, 0x01, 0, 0, 0, 0, 0, 0x05, 0x12, 0, 0, 0};
    Bytes padded{0xAA, 0xBB};
    padded.insert(padded.end(), raw.begin(), raw.end());
    SID sid(padded, 2);
    EXPECT_EQ(sid.toString(), "S-1-5-18");
    EXPECT_EQ(sid, SID::SYSTEM);
    EXPECT_EQ(sid.hashCode(), 5 + 18 * 65599);
    EXPECT_EQ(sid.toByteArray(), raw);
    EXPECT_EQ(sid.getRid(), 18u);
    EXPECT_NE(sid, SID::EVERYONE);
    EXPECT_EQ(SID::EVERYONE.toString(), "S-1-1-0");
    EXPECT_EQ(SID::CREATOR_OWNER.toString(), "S-1-3-0");

    std::unordered_set<SID> set{SID::SYSTEM, SID::EVERYONE};
    EXPECT_EQ(set.count(SID("S-1-5-18")), 1u);
    EXPECT_EQ(set.count(SID("S-1-5-19")), 0u);
}

TEST(SidTest, HashWrapsAndUsesSignedLastAuthorityByte) {
    SID sid("S-1-255-4294967295-4294967295");
    std::uint32_t expected = static_cast<std::uint32_t>(-1) + 2u * (4294967295u * 65599u);
    EXPECT_EQ(sid.hashCode(), static_cast<std::int32_t>(expected));
}

TEST(SidTest, TextRoundTrips) {
    const char* const cases[] = {"S-1-5-21-3623811015-3361044348-30300820-1013",
                                 "S-1-5-32-544",
                                 "S-1-1-0",
                                 "S-1-5",
                                 "S-1-281474976710655-0-4294967295",
                                 "S-255-0-1"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        SID sid(text);
        EXPECT_EQ(sid.toString(), text);
        Bytes raw = sid.toByteArray();
        SID back(raw, 0);
        EXPECT_EQ(back, sid);
        EXPECT_EQ(back.toString(), text);
        EXPECT_EQ(raw.size(), 8 + 4 * sid.sub_authority.size());
    }
}

TEST(SidTest, TextParsingForms) {
    EXPECT_EQ(SID("S-1-0x000000000005-18"), SID::SYSTEM);
    EXPECT_EQ(SID("S-1-0xffffffffffff-1").toString(), "S-1-281474976710655-1");
    // Sub-authorities keep their low 32 bits.
    EXPECT_EQ(SID("S-1-5-4294967297").toString(), "S-1-5-1");
    SID domain("S-1-5-21-1-2-3");
    SID user(domain, 1001);
    EXPECT_EQ(user.toString(), "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(user.sub_authority_count, 5);
    EXPECT_EQ(domain.sub_authority_count, 4);
}

TEST(SidTest, BadTextsFail) {
    for (std::string text : {"X-1-5-18", "S-1", "S", "", "s-1-5-18", "S-1-281474976710656-1", "S-1-0x1000000000000-1"}) {
        SCOPED_TRACE(text);
        expectThrow<CifsException>([&] { SID s(text); }, "rivorido.CifsException: Bad textual SID format: " + text);
    }
    std::string many = "S-1-5";
    for (int i = 0; i < 256; ++i)
        many += "-1";
    EXPECT_THROW(SID s(many), CifsException);
    many.resize(many.size() - 2);
    EXPECT_EQ(SID(many).sub_authority.size(), 255u);

    for (std::string text : {"S-x-5-18", "S-1-5-18a", "S-1-5--18", "S-1-0x-18", "S-1-0xZ-1", "S-1-5-18-"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SID s(text), cls::NumberFormatException);
    }
}

TEST(SidTest, BinaryOutsideBufferOrTooManySubAuthoritiesFails) {
    Bytes raw = SID("S-1-5-21-1-2-3").toByteArray();
    for (std::size_t cut = 0; cut < raw.size(); ++cut) {
        Bytes shorter(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(SID(shorter, 0), cls::IndexOutOfBoundsException) << cut;
    }
    EXPECT_THROW(SID(raw, raw.size() + 1), cls::IndexOutOfBoundsException);
    EXPECT_THROW(SID(raw, raw.size() - 7), cls::IndexOutOfBoundsException);

    // 16 sub-authorities are more than Windows makes, but within the limit and the data.
    Bytes sixteen{1, 16, 0, 0, 0, 0, 0, 5};
    for (int i = 0; i < 16; ++i)
        put32(sixteen, static_cast<std::uint32_t>(i));
    EXPECT_EQ(SID(sixteen, 0).sub_authority.size(), 16u);

    Bytes big{1, 101, 0, 0, 0, 0, 0, 5};
    big.resize(8 + 4 * 101);
    expectThrow<cls::RuntimeException>([&] { SID s(big, 0); }, "cls.RuntimeException: Invalid SID sub_authority_count");
    big[1] = 100;
    EXPECT_EQ(SID(big, 0).sub_authority.size(), 100u);
    big[1] = 255;
    EXPECT_THROW(SID(big, 0), cls::RuntimeException);
}

TEST(SidTest, NamesByType) {
    SID unknown("S-1-5-21-1-2-3-1001");
    unknown.setNames(SID::SID_TYPE_UNKNOWN, "", "");
    EXPECT_EQ(unknown.getAccountName(), "1001");
    EXPECT_EQ(unknown.getDomainName(), "S-1-5-21-1-2-3");
    EXPECT_EQ(unknown.getTypeText(), "Unknown");
    EXPECT_EQ(unknown.toDisplayString(), "S-1-5-21-1-2-3-1001");

    SID fresh("S-1-5-21-1-2-3-1001");
    EXPECT_EQ(fresh.getType(), SID::SID_TYPE_USE_NONE);
    EXPECT_EQ(fresh.getTypeText(), "0");
    EXPECT_EQ(fresh.toDisplayString(), "S-1-5-21-1-2-3-1001");

    struct Case {
        int type;
        const char* domain;
        const char* account;
        const char* display;
        const char* typeText;
    };
    const Case cases[] = {
        {SID::SID_TYPE_USER, "TESTSRV", "smbtest", "TESTSRV\\smbtest", "User"},
        {SID::SID_TYPE_WKN_GRP, "", "Everyone", "S-1-5-21-1-2-3-1001", "Builtin group"},
        {SID::SID_TYPE_WKN_GRP, "NT AUTHORITY", "Everyone", "Everyone", "Builtin group"},
        {SID::SID_TYPE_ALIAS, "BUILTIN", "Administrators", "Administrators", "Local group"},
        {SID::SID_TYPE_UNKNOWN, "BUILTIN", "x", "S-1-5-21-1-2-3-1001", "Unknown"},
        {SID::SID_TYPE_DOMAIN, "LOOPSMB", "", "LOOPSMB", "Domain"},
        {SID::SID_TYPE_DOM_GRP, "LOOPSMB", "Domain Users", "LOOPSMB\\Domain Users", "Domain group"},
        {42, "D", "a", "D\\a", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        SID sid("S-1-5-21-1-2-3-1001");
        sid.setNames(c.type, c.domain, c.account);
        EXPECT_EQ(sid.toDisplayString(), c.display);
        EXPECT_EQ(sid.getTypeText(), c.typeText);
        // Names never take part in equality.
        EXPECT_EQ(sid, fresh);
    }

    SID domainSid("S-1-5-21-1-2-3");
    domainSid.setNames(SID::SID_TYPE_DOMAIN, "LOOPSMB", "ignored");
    EXPECT_EQ(domainSid.getAccountName(), "");
    EXPECT_EQ(domainSid.getDomainName(), "LOOPSMB");
    expectThrow<cls::IllegalArgumentException>([&] { (void)domainSid.getRid(); },
                                                "cls.IllegalArgumentException: This SID is a domain sid");
    EXPECT_THROW((void)SID("S-1-5").getRid(), cls::IndexOutOfBoundsException);
}

TEST(AceTest, DecodeAndTextForms) {
    SID user("S-1-5-21-1-2-3-1001");
    user.setNames(SID::SID_TYPE_USER, "TESTSRV", "smbtest");
    Bytes raw = ace(0, 0x13, 0x001F01FF, user);
    Bytes buf{9, 9, 9};
    buf.insert(buf.end(), raw.begin(), raw.end());
    buf.push_back(7);  // past the entry: never part of it

    ACE a;
    EXPECT_EQ(a.decode(buf, 3), raw.size());
    EXPECT_TRUE(a.isAllow());
    EXPECT_TRUE(a.isInherited());
    EXPECT_EQ(a.getFlags(), 0x13);
    EXPECT_EQ(a.getAccessMask(), 0x001F01FFu);
    EXPECT_EQ(a.getSID(), user);
    EXPECT_EQ(a.getApplyToText(), "This folder, subfolders and files");
    EXPECT_EQ(a.toString(), "Allow S-1-5-21-1-2-3-1001       0x001F01FF Inherited This folder, subfolders and files ");

    a.getSID().setNames(SID::SID_TYPE_USER, "TESTSRV", "smbtest");
    EXPECT_EQ(a.toString(), "Allow TESTSRV\\smbtest           0x001F01FF Inherited This folder, subfolders and files ");

    Bytes deny = ace(1, 0x00, ACE::GENERIC_READ | ACE::FILE_READ_DATA, SID::EVERYONE);
    ACE d;
    EXPECT_EQ(d.decode(deny, 0), 20u);
    EXPECT_FALSE(d.isAllow());
    EXPECT_FALSE(d.isInherited());
    EXPECT_EQ(d.toString(), "Deny  S-1-1-0                   0x80000001 Direct    This folder only                  ");

    // Any type but 0 denies.
    deny[0] = 7;
    d.decode(deny, 0);
    EXPECT_FALSE(d.isAllow());
}

TEST(AceTest, ApplyToTexts) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0x00, "This folder only"},           {0x01, "This folder and files"},
        {0x02, "This folder and subfolders"}, {0x03, "This folder, subfolders and files"},
        {0x08, "Invalid"},                    {0x09, "Files only"},
        {0x0A, "Subfolders only"},            {0x0B, "Subfolders and files only"},
        {0x14, "This folder only"},           {0xFF, "Subfolders and files only"},
    };
    for (auto [flags, text] : cases) {
        ACE a;
        Bytes raw = ace(0, flags, 0, SID::SYSTEM);
        a.decode(raw, 0);
        EXPECT_EQ(a.getApplyToText(), text) << int(flags);
    }
}

TEST(AceTest, MalformedEntriesFailWithoutChangingTheEntry) {
    Bytes good = ace(0, 0x10, 0x1, SID("S-1-5-21-1-2-3"));
    ACE a;
    a.decode(good, 0);

    auto withSize = [&](std::uint16_t size) {
        Bytes b = good;
        b[2] = static_cast<std::uint8_t>(size);
        b[3] = static_cast<std::uint8_t>(size >> 8);
        return b;
    };
    std::vector<Bytes> bad = {
        Bytes(good.begin(), good.begin() + 7),                               // header cut
        Bytes(good.begin(), good.end() - 1),                                 // entry cut
        withSize(static_cast<std::uint16_t>(good.size() + 1)),               // size past the data
        withSize(static_cast<std::uint16_t>(good.size() - 4)),               // SID past the entry
        withSize(4),                                                         // smaller than its header
        withSize(0),
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        expectThrow<cls::io::IOException>([&] { a.decode(bad[i], 0); }, "cls.io.IOException: Invalid SecurityDescriptor");
        EXPECT_EQ(a.getSID(), SID("S-1-5-21-1-2-3"));
        EXPECT_EQ(a.getFlags(), 0x10);
    }
    EXPECT_THROW(a.decode(good, good.size()), cls::io::IOException);
    EXPECT_THROW(a.decode(good, good.size() + 100), cls::io::IOException);
}

TEST(SecurityDescriptorTest, DecodesOwnerGroupAndDacl) {
    SID admins("S-1-5-32-544");
    std::vector<Bytes> aces = {
        ace(1, 0x00, ACE::FILE_WRITE_DATA, SID::EVERYONE),
        ace(0, 0x13, 0x001F01FF, admins),
        ace(0, 0x1B, ACE::GENERIC_ALL, SID::CREATOR_OWNER),
        ace(0, 0x00, ACE::READ_CONTROL | ACE::SYNCHRONIZE, SID::SYSTEM),
    };
    Bytes sd = descriptor(0x8404, &aces);
    Bytes buf{0xEE, 0xEE};
    buf.insert(buf.end(), sd.begin(), sd.end());
    buf.insert(buf.end(), {0xEE, 0xEE, 0xEE});

    SecurityDescriptor d(buf, 2, sd.size());
    EXPECT_EQ(d.type, 0x8404);
    ASSERT_TRUE(d.aces.has_value());
    ASSERT_EQ(d.aces->size(), 4u);
    const auto& list = *d.aces;
    EXPECT_FALSE(list[0].isAllow());
    EXPECT_EQ(list[0].getSID(), SID::EVERYONE);
    EXPECT_EQ(list[0].getAccessMask(), ACE::FILE_WRITE_DATA);
    EXPECT_TRUE(list[1].isInherited());
    EXPECT_EQ(list[1].getSID(), admins);
    EXPECT_EQ(list[2].getApplyToText(), "Subfolders and files only");
    EXPECT_TRUE(list[2].isInherited());
    EXPECT_FALSE(list[3].isInherited());
    EXPECT_EQ(list[3].getSID(), SID::SYSTEM);

    SecurityDescriptor again;
    EXPECT_EQ(again.decode(buf, 2, sd.size()), sd.size());
    EXPECT_EQ(again.toString(),
              "SecurityDescriptor:\n"
              "Deny  S-1-1-0                   0x00000002 Direct    This folder only                  \n"
              "Allow S-1-5-32-544              0x001F01FF Inherited This folder, subfolders and files \n"
              "Allow S-1-3-0                   0x10000000 Inherited Subfolders and files only         \n"
              "Allow S-1-5-18                  0x00120000 Direct    This folder only                  \n");

    // Trailing bytes inside the range are not consumed.
    Bytes longer = sd;
    longer.resize(sd.size() + 6);
    EXPECT_EQ(SecurityDescriptor().decode(longer, 0, longer.size()), sd.size());
}

TEST(SecurityDescriptorTest, NoDaclAndEmptyDacl) {
    Bytes none = descriptor(0x8000, nullptr);
    SecurityDescriptor d;
    EXPECT_EQ(d.decode(none, 0, none.size()), 20u);
    EXPECT_FALSE(d.aces.has_value());
    EXPECT_EQ(d.type, 0x8000);
    EXPECT_EQ(d.toString(), "SecurityDescriptor:\nNULL");
    EXPECT_EQ(SecurityDescriptor().toString(), "SecurityDescriptor:\nNULL");
    // Only the header is needed without a DACL.
    EXPECT_EQ(SecurityDescriptor(none, 0, 20).aces.has_value(), false);

    std::vector<Bytes> empty;
    Bytes sd = descriptor(0x8004, &empty);
    SecurityDescriptor e(sd, 0, sd.size());
    ASSERT_TRUE(e.aces.has_value());
    EXPECT_TRUE(e.aces->empty());
    EXPECT_EQ(e.toString(), "SecurityDescriptor:\n");
}

TEST(SecurityDescriptorTest, MalformedDescriptorsFail) {
    std::vector<Bytes> aces = {ace(0, 0, 1, SID::EVERYONE), ace(0, 0x10, 2, SID("S-1-5-21-1-2-3-500"))};
    const Bytes sd = descriptor(0x8004, &aces);
    const std::size_t dacl = sd[16] | sd[17] << 8;

    auto count = [&](std::uint32_t n) {
        Bytes b = sd;
        set32(b, dacl + 4, n);
        return b;
    };
    auto daclAt = [&](std::uint32_t off) {
        Bytes b = sd;
        set32(b, 16, off);
        return b;
    };
    Bytes sidCountOver = sd;
    sidCountOver[dacl + 8 + 8 + 1] = 2;  // first ACE's SID claims a second sub-authority
    Bytes firstAceSize = sd;
    firstAceSize[dacl + 8 + 2] = 0xFF;
    firstAceSize[dacl + 8 + 3] = 0xFF;

    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t length;
    };
    std::vector<Case> cases = {
        {"4097 entries", count(4097), sd.size()},
        {"count too large for the data", count(3), sd.size()},
        {"count 0xFFFFFFFF", count(0xFFFFFFFF), sd.size()},
        {"DACL past the end", daclAt(static_cast<std::uint32_t>(sd.size())), sd.size()},
        {"DACL header cut", daclAt(static_cast<std::uint32_t>(sd.size() - 4)), sd.size()},
        {"DACL offset huge", daclAt(0xFFFFFFF0), sd.size()},
        {"header cut", sd, 19},
        {"range cuts the last ACE", sd, sd.size() - 1},
        {"SID outside its ACE", sidCountOver, sd.size()},
        {"ACE size past the end", firstAceSize, sd.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SecurityDescriptor d(sd, 0, sd.size());
        expectThrow<cls::io::IOException>([&] { d.decode(c.bytes, 0, c.length); },
                                          "cls.io.IOException: Invalid SecurityDescriptor");
        // A failed decode leaves the previous result.
        ASSERT_TRUE(d.aces.has_value());
        EXPECT_EQ(d.aces->size(), 2u);
    }

    // 4096 entries are still accepted when they are all there.
    std::vector<Bytes> many(4096, ace(0, 0, 1, SID::EVERYONE));
    Bytes big = descriptor(0x8004, &many);
    EXPECT_EQ(SecurityDescriptor(big, 0, big.size()).aces->size(), 4096u);

    // Ranges outside the buffer.
    EXPECT_THROW(SecurityDescriptor(sd, 1, sd.size()), cls::io::IOException);
    EXPECT_THROW(SecurityDescriptor(sd, sd.size() + 1, 0), cls::io::IOException);
    EXPECT_THROW(SecurityDescriptor(sd, 4, SIZE_MAX), cls::io::IOException);

    // A SID above 100 sub-authorities keeps its own failure.
    Bytes hundredOne = sd;
    hundredOne[dacl + 8 + 8 + 1] = 101;
    EXPECT_THROW(SecurityDescriptor(hundredOne, 0, hundredOne.size()), cls::RuntimeException);
}

TEST(SecurityDescriptorTest, EveryTruncationAndByteFlipStaysInBounds) {
    std::vector<Bytes> aces = {ace(1, 0x03, 0x2, SID("S-1-5-21-9-8-7-1000")), ace(0, 0x10, 0x1F01FF, SID::SYSTEM)};
    const Bytes sd = descriptor(0x8004, &aces);
    for (std::size_t len = 0; len <= sd.size(); ++len) {
        // An exact-size copy so that the sanitizer sees any read past the range.
        Bytes cut(sd.begin(), sd.begin() + static_cast<std::ptrdiff_t>(len));
        try {
            SecurityDescriptor(cut, 0, cut.size());
            EXPECT_EQ(len, sd.size());
        } catch (const cls::io::IOException&) {
        }
    }
    for (std::size_t i = 0; i < sd.size(); ++i) {
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
            Bytes b = sd;
            b[i] = v;
            try {
                SecurityDescriptor(b, 0, b.size());
            } catch (const cls::io::IOException&) {
            } catch (const cls::RuntimeException& e) {
                EXPECT_EQ(e.toString(), "cls.RuntimeException: Invalid SID sub_authority_count") << i;
            }
        }
    }
}
