#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/Hexdump.hpp"
#include "net/LogStream.hpp"
#include "platform/cls/Exceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"

using rivorido::util::Hexdump;
using rivorido::util::LogStream;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A print stream that keeps what it is given.
struct Captured {
    std::shared_ptr<cls::io::ByteArrayOutputStream> bytes = std::make_shared<cls::io::ByteArrayOutputStream>();
    std::shared_ptr<cls::io::PrintStream> ps = std::make_shared<cls::io::PrintStream>(bytes);
    std::string text() const { return bytes->toString(); }
};

std::string dump(const Bytes& b, int from, int length) {
    Captured c;
    Hexdump::hexdump(*c.ps, b, from, length);
    return c.text();
}

}  // namespace

TEST(LogStream, SilentByDefaultAndNothingIsBuiltBelowTheLevel) {
    EXPECT_EQ(LogStream::getLevel(), 0);
    Captured c;
    LogStream::setInstance(c.ps);
    auto log = LogStream::getInstance();
    int built = 0;
    for (int threshold = 1; threshold <= 6; ++threshold)
        log->log(threshold, [&] {
            ++built;
            return std::string("never");
        });
    EXPECT_EQ(built, 0);
    EXPECT_EQ(c.text(), "");

    LogStream::setLevel(3);
    log->log(3, [&] {
        ++built;
        return std::string("session established");
    });
    log->log(4, [&] {
        ++built;
        return std::string("message sent");
    });
    EXPECT_EQ(built, 1);
    // Forwarded as is: no prefix, time or level mark.
    EXPECT_EQ(c.text(), "session established\n");
    LogStream::setLevel(0);
}

TEST(LogStream, InstanceIsMadeOnceAndReplacedOnlyForLaterTakers) {
    auto first = LogStream::getInstance();
    EXPECT_EQ(first, LogStream::getInstance());
    Captured c;
    LogStream::setInstance(c.ps);
    auto second = LogStream::getInstance();
    EXPECT_NE(first, second);
    second->print("to the new target");
    EXPECT_EQ(c.text(), "to the new target");
}

TEST(Hexdump, NumbersAsFixedDigitCounts) {
    struct Case {
        std::string got, expected;
    };
    const Case cases[] = {
        {Hexdump::toHexString(0xABC, 2), "BC"},
        {Hexdump::toHexString(0xABC, 5), "00ABC"},
        {Hexdump::toHexString(-1, 8), "FFFFFFFF"},
        {Hexdump::toHexString(-1, 4), "FFFF"},
        {Hexdump::toHexString(-1, 10), "00FFFFFFFF"},  // an int has only 32 bits
        {Hexdump::toHexString(std::int64_t{-1}, 10), "FFFFFFFFFF"},
        {Hexdump::toHexString(0xC0000022u, 8), "C0000022"},
        {Hexdump::toHexString(std::int64_t{0x1234567890ABCDEF}, 16), "1234567890ABCDEF"},
        {Hexdump::toHexString(7, 0), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_THROW(Hexdump::toHexString(1, -1), cls::IndexOutOfBoundsException);
}

TEST(Hexdump, BytesAsNibbleCounts) {
    const Bytes b = {0x12, 0xAB, 0xCD};
    EXPECT_EQ(Hexdump::toHexString(b, 0, 6), "12ABCD");
    EXPECT_EQ(Hexdump::toHexString(b, 0, 3), "12A");
    EXPECT_EQ(Hexdump::toHexString(b, 1, 4), "ABCD");
    EXPECT_EQ(Hexdump::toHexString(b, 3, 0), "");
    EXPECT_THROW(Hexdump::toHexString(b, 1, 5), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Hexdump::toHexString(b, -1, 2), cls::IndexOutOfBoundsException);
}

TEST(Hexdump, HexCharsIntoAnArray) {
    std::vector<char> dst(6, '.');
    Hexdump::toHexChars(0xABCD, dst, 3, 4);  // the last digit falls off the end
    EXPECT_EQ(std::string(dst.begin(), dst.end()), "...ABC");
    Hexdump::toHexChars(std::int64_t{0x1F}, dst, 0, 3);
    EXPECT_EQ(std::string(dst.begin(), dst.end()), "01FABC");
    EXPECT_THROW(Hexdump::toHexChars(std::int64_t{1}, dst, 4, 3), cls::IndexOutOfBoundsException);
}

TEST(Hexdump, OneShortLine) {
    const Bytes b = {0x41, 0x42, 0x0A, 0xFF};
    const std::string expected = "00000: 41 42 0A FF" + std::string(36, ' ') + "  |AB.\xC3\xBF" + std::string(12, ' ') +
                                 "|\n" + "\n";
    EXPECT_EQ(dump(b, 0, 4), expected);
}

TEST(Hexdump, SeventeenBytesMakeTwoAlignedLines) {
    Bytes b;
    for (int i = 0; i < 19; ++i) b.push_back(static_cast<std::uint8_t>(0x7C + i));  // 7C .. 8E
    const std::string text = dump(b, 2, 17);
    const std::string line1 =
        "00000: 7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D  |~...............|\n";
    const std::string line2 = "00010: 8E" + std::string(45, ' ') + "  |." + std::string(15, ' ') + "|\n";
    EXPECT_EQ(text, line1 + line2 + "\n");
    EXPECT_EQ(line1.size(), 75u);
    EXPECT_EQ(line2.size(), 75u);
}

TEST(Hexdump, TextColumnRules) {
    Bytes b;
    for (int v : {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x9F, 0xA0, 0xE9}) b.push_back(static_cast<std::uint8_t>(v));
    const std::string text = dump(b, 0, static_cast<int>(b.size()));
    EXPECT_NE(text.find("|.. ~..\xC2\xA0\xC3\xA9        |"), std::string::npos) << text;
}

TEST(Hexdump, NothingForZeroBytesAndBoundsChecked) {
    const Bytes b = {1, 2, 3};
    EXPECT_EQ(dump(b, 3, 0), "");
    Captured c;
    EXPECT_THROW(Hexdump::hexdump(*c.ps, b, 2, 2), cls::IndexOutOfBoundsException);
    EXPECT_THROW(Hexdump::hexdump(*c.ps, b, 0, -1), cls::IndexOutOfBoundsException);
    EXPECT_EQ(c.text(), "");
}

TEST(Hexdump, OffsetColumnWrapsPastOneMebibyte) {
    const Bytes b(0x100000 + 32, 0x61);
    const std::string text = dump(b, 0, static_cast<int>(b.size()));
    const std::size_t lineLength = 75;
    ASSERT_EQ(text.size(), (0x100000 / 16 + 2) * lineLength + 1);
    EXPECT_EQ(text.substr((0x100000 / 16 - 1) * lineLength, 6), "FFFF0:");
    EXPECT_EQ(text.substr((0x100000 / 16) * lineLength, 6), "00000:");
    EXPECT_EQ(text.substr((0x100000 / 16 + 1) * lineLength, 6), "00010:");
}
