/*
 * Tests byte streams from file input through buffering to formatted printing. The output tests
 * place a recording or in-memory stream at the bottom and look at what reaches it, so the grouping
 * into calls, flushes and closing can be checked as well as the bytes. A switch on the recorder
 * makes its block writes fail, which shows how each layer above reports errors. Files live in a
 * temporary folder made by each test that needs one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cls/Exceptions.hpp"
#include "platform/cls/IOExceptions.hpp"
#include "platform/cls/PrintStream.hpp"
#include "platform/cls/Streams.hpp"
#include "platform/cls/System.hpp"
#include "tests/support/TempDir.hpp"

using namespace cls::io;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Records each write call separately, and whether it was flushed or closed.
class RecordingStream : public OutputStream {
public:
    using OutputStream::write;
    void write(int b) override { calls.push_back(Bytes{static_cast<std::uint8_t>(b)}); }
    void write(std::span<const std::uint8_t> b) override {
        // Thrown before anything is recorded, so a failed write leaves `calls` as it was.
        if (failing) throw IOException("broken pipe");
        calls.emplace_back(b.begin(), b.end());
    }
    void flush() override { ++flushes; }
    void close() override { closed = true; }
    Bytes all() const {
        Bytes out;
        for (const auto& c : calls) out.insert(out.end(), c.begin(), c.end());
        return out;
    }
    // One entry per write call, which lets tests see how the bytes were grouped; all() joins them
    // when grouping does not matter.
    std::vector<Bytes> calls;
    int flushes = 0;
    bool closed = false;
    bool failing = false;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

TEST(ClsFileInputStream, ReadsSkipsAndReportsWhatIsLeft) {
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("f"), "0123456789");
    FileInputStream in(dir.sub("f"));
    EXPECT_EQ(in.available(), 10);
    EXPECT_EQ(in.read(), '0');
    // The filler value shows which bytes a ranged read left alone.
    Bytes buf(6, 0xEE);
    EXPECT_EQ(in.read(buf, 2, 3), 3);
    EXPECT_EQ(buf, (Bytes{0xEE, 0xEE, '1', '2', '3', 0xEE}));
    // Asking for no bytes gives 0 and not the end marker -1, and the position stays put.
    EXPECT_EQ(in.read(buf, 0, 0), 0);
    EXPECT_EQ(in.skip(2), 2);
    EXPECT_EQ(in.read(), '6');
    // Ten bytes less the seven already passed leave 3.
    EXPECT_EQ(in.skip(100), 3);  // never past the end
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.read(buf), -1);
    in.close();
    // Closing twice is allowed, whereas reading after a close throws instead of reporting the end.
    in.close();
    try {
        in.read();
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(e.toString(), "cls.io.IOException: Stream Closed");
    }
}

TEST(ClsFileInputStream, RangeChecksComeBeforeAnyRead) {
    bhtest::TempDir dir;
    bhtest::writeFile(dir.sub("f"), "abc");
    FileInputStream in(dir.sub("f"));
    Bytes buf(4);
    // The buffer has 4 bytes: offset 3 with length 2 ends one too far. The last pair would
    // overflow a 32-bit sum of offset and length, so a check that simply adds them could let it
    // through.
    for (auto [off, len] : std::vector<std::pair<int, int>>{{-1, 1}, {0, -1}, {0, 5}, {3, 2}, {5, 0}, {1, 0x7FFFFFFF}})
        EXPECT_THROW(in.read(buf, off, len), cls::IndexOutOfBoundsException) << off << "," << len;
    // An offset equal to the size is valid when the length is 0. The 'a' read next proves that the
    // refused calls used up no input.
    EXPECT_EQ(in.read(buf, 4, 0), 0);
    EXPECT_EQ(in.read(), 'a');
}

TEST(ClsFileInputStream, MissingFilesAndFoldersAreNotFound) {
    bhtest::TempDir dir;
    try {
        FileInputStream in(dir.sub("absent"));
        FAIL();
    } catch (const FileNotFoundException& e) {
        EXPECT_EQ(e.toString(), "cls.io.FileNotFoundException: " + dir.sub("absent") + " (No such file or directory)");
    }
    try {
        // A folder is refused when the stream is made, with the same exception type as a missing
        // file but a different reason.
        FileInputStream in(dir.path());
        FAIL();
    } catch (const FileNotFoundException& e) {
        EXPECT_EQ(*e.getMessage(), dir.path() + " (Is a directory)");
    }
}

TEST(ClsFileInputStream, ReadAllBytesOfALargeFile) {
    bhtest::TempDir dir;
    std::string content;
    for (int i = 0; i < 30000; ++i) content += static_cast<char>('a' + i % 26);
    bhtest::writeFile(dir.sub("big"), content);
    FileInputStream in(dir.sub("big"));
    EXPECT_EQ(in.readAllBytes(), bytesOf(content));
}

TEST(ClsBufferedOutputStream, HoldsSmallWritesAndPassesLargeOnesStraightThrough) {
    auto target = std::make_shared<RecordingStream>();
    {
        // With room for 4 bytes, 'a' and "bc" stay inside. Adding "de" would make 5, so "abc" goes
        // out and "de" is kept. The five digits are too big to hold, so "de" is sent first to keep
        // the order and the digits follow as a call of their own.
        BufferedOutputStream out(target, 4);
        out.write('a');
        out.write(Bytes{'b', 'c'});
        EXPECT_TRUE(target->calls.empty());
        out.write(Bytes{'d', 'e'});  // does not fit: the buffer goes first
        EXPECT_EQ(target->calls, (std::vector<Bytes>{{'a', 'b', 'c'}}));
        out.write(Bytes{'1', '2', '3', '4', '5'});  // at least the buffer's size
        EXPECT_EQ(target->calls, (std::vector<Bytes>{{'a', 'b', 'c'}, {'d', 'e'}, {'1', '2', '3', '4', '5'}}));
        out.write(Bytes{'x', 'y', 'z', 'w', 'v', 'u'}, 1, 2);
        out.flush();
        EXPECT_EQ(target->calls.back(), (Bytes{'y', 'z'}));
        // One flush in total: emptying a full buffer writes to the target but does not flush it.
        EXPECT_EQ(target->flushes, 1);
        // Left in the buffer on purpose for the destructor to deliver; the refused write after it
        // adds nothing.
        out.write('!');
        EXPECT_THROW(out.write(Bytes{1}, 1, 1), cls::IndexOutOfBoundsException);
    }
    // Destruction passes the rest on, without closing the target.
    EXPECT_EQ(target->calls.back(), (Bytes{'!'}));
    EXPECT_FALSE(target->closed);

    // Declared before the buffered stream and so destroyed after it, which matters because the
    // buffer refers to its target until the end.
    RecordingStream direct;
    BufferedOutputStream closing(direct, 16);
    closing.write('q');
    closing.close();
    EXPECT_EQ(direct.all(), (Bytes{'q'}));
    EXPECT_TRUE(direct.closed);
    EXPECT_THROW(BufferedOutputStream(direct, 0), cls::IllegalArgumentException);
}

TEST(ClsBufferedOutputStream, CloseClosesTheTargetEvenWhenTheFlushFails) {
    RecordingStream target;
    BufferedOutputStream out(target, 8);
    out.write('a');
    // Switched on after the write, which only reached the buffer, so the failure first appears
    // when close() tries to empty it.
    target.failing = true;
    EXPECT_THROW(out.close(), IOException);
    EXPECT_TRUE(target.closed);
}

TEST(ClsByteArrayOutputStream, CollectsResetsAndCopies) {
    ByteArrayOutputStream out;
    out.write(0x141);  // low 8 bits only
    out.write(Bytes{0xC3, 0xA9});
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out.toByteArray(), (Bytes{0x41, 0xC3, 0xA9}));
    EXPECT_EQ(out.toString(), "A\xC3\xA9");
    RecordingStream copy;
    out.writeTo(copy);
    EXPECT_EQ(copy.all(), out.toByteArray());
    // A lone 0xFF is not valid UTF-8, so toString() shows it as the replacement character, encoded
    // in three bytes.
    out.write(0xFF);
    EXPECT_EQ(out.toString(), "A\xC3\xA9\xEF\xBF\xBD");
    out.reset();
    EXPECT_EQ(out.size(), 0u);
}

TEST(ClsPrintStream, EachCallIsOneWholeWriteEndingWithTheLineSeparator) {
    RecordingStream target;
    PrintStream ps(target);
    EXPECT_EQ(ps.lineSeparator(), "\n");
    ps.println("abc");
    ps.print(42);
    // The char has to print as a character and not as its code 32, just as the bool below prints
    // as a word.
    ps.print(' ');
    ps.print(true);
    ps.println(-7L);
    ps.println(1.0);
    ps.println(0.25);
    ps.println();
    ps.println(std::string("s"));
    ps.print(std::string_view("v"));
    // The cast selects the C string overload; a null pointer prints as "null".
    ps.print(static_cast<const char*>(nullptr));
    const std::vector<Bytes> want = {bytesOf("abc\n"), bytesOf("42"), bytesOf(" "), bytesOf("true"),
                                     bytesOf("-7\n"), bytesOf("1.0\n"), bytesOf("0.25\n"), bytesOf("\n"),
                                     bytesOf("s\n"), bytesOf("v"), bytesOf("null")};
    // Compares the calls, not the joined bytes: a line and its separator must arrive in a single
    // write.
    EXPECT_EQ(target.calls, want);
    EXPECT_EQ(target.flushes, static_cast<int>(want.size()));
    EXPECT_FALSE(ps.checkError());
}

TEST(ClsPrintStream, UsesTheLineSeparatorPropertyOfItsCreation) {
    cls::System::setProperty("line.separator", "\r\n");
    ByteArrayOutputStream buffer;
    PrintStream ps(buffer);
    // Put back before anything is printed: the stream must keep the separator it was made with,
    // and later tests in this process see the usual one.
    cls::System::setProperty("line.separator", "\n");
    ps.println("x");
    EXPECT_EQ(buffer.toString(), "x\r\n");
}

TEST(ClsPrintStream, LinesOfSeveralThreadsNeverInterleave) {
    ByteArrayOutputStream buffer;
    PrintStream ps(buffer);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            const std::string line(100, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) ps.println(line);
        });
    for (auto& t : ts) t.join();
    const std::string all = buffer.toString();
    // An assertion that stops the test, because the loop below reads at pos + 100 and relies on a
    // size that is a multiple of 101.
    ASSERT_EQ(all.size(), 4u * 200u * 101u);
    for (std::size_t pos = 0; pos < all.size(); pos += 101) {
        // From the start of a line, the first differing character must be the line break 100
        // places on; a letter from another thread would turn up sooner.
        EXPECT_EQ(all.find_first_not_of(all[pos], pos), pos + 100) << pos;
        EXPECT_EQ(all[pos + 100], '\n');
    }
}

TEST(ClsPrintStream, AFailedWriteSetsTheErrorFlagInsteadOfThrowing) {
    RecordingStream target;
    target.failing = true;
    PrintStream ps(target);
    EXPECT_NO_THROW(ps.println("lost"));
    EXPECT_TRUE(ps.checkError());
}

TEST(ClsPrintStream, DefaultSinkIsStandardError) {
    bhtest::TempDir dir;
    const int file = ::open(dir.sub("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Keeps the real standard error for restoring later. Both descriptors are checked before the
    // redirection, since a failed ASSERT leaves the test at once.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(file, STDERR_FILENO);
    {
        PrintStream ps;
        ps.println("to stderr");
        cls::System::err().println("shared stream");
        cls::io::IOException("oops").printStackTrace();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    // The three texts come from a default stream, the shared error stream and a stack trace, and
    // must have reached the descriptor in call order before it was switched back.
    EXPECT_EQ(bhtest::readFile(dir.sub("err")), "to stderr\nshared stream\ncls.io.IOException: oops\n");
}
