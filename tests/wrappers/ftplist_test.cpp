/*
 * Feeds fixed FTP listing text to the line parser and to the three folder functions for
 * Unix-style, IIS and MLSD replies, and compares the results with values written out by hand. The
 * line tests pin down how one line is split, dated or refused; the folder tests add what the
 * listing context brings, such as paths, name decoding and hidden dot names. Results depend on the
 * process time zone, which the fixture sets, and on a fixed current time, which settles the year
 * of dates that carry none. Expected times are milliseconds since 1970, but the current time is
 * passed in seconds.
 */
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UploadTempName.hpp"
#include "wrappers/lan/FtpListParser.hpp"

using bh::FtpListEntry;
using bh::FtpListingContext;
using bh::FtpListParser;
namespace ft = bh::ftptype;

namespace {

// DOS dates carry no zone; the tests read them in UTC.
class FtpList : public ::testing::Test {
protected:
    // Expected values come from timegm, which ignores TZ, so a date read as local time matches
    // them only while the process zone is UTC. tzset makes the C library take up the new value.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Takes the month as 1 to 12 and the full year, shifts both to the tm conventions and returns
// milliseconds. For example utc(2024, 6, 15, 12) is 1718452800000.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

// Noon on 15 June 2024 in seconds, hence the division by 1000. The expected years of all dates
// without a year hang on this value, so moving it means checking those cases again.
const std::int64_t kNow = utc(2024, 6, 15, 12) / 1000;

// Copies the text byte for byte, so values above 0x7F, as in the name decoding test, reach the
// parser unchanged.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The folder path ends in a slash, and the expected record paths are this text followed directly
// by the name. The decode and cachePath callbacks and hideDotNames keep their defaults until a
// test sets them.
FtpListingContext context() {
    FtpListingContext ctx;
    ctx.folderPath = "ftp://host/dir/";
    ctx.nowSeconds = kNow;
    return ctx;
}

// One input line with the fields parseLine must give for it. An empty size is expected for
// everything but regular files, even where the line shows a number such as 4096 for a folder. The
// mode is the nine permission letters without the type letter or a trailing "+", and stays empty
// for DOS lines.
struct ListCase {
    std::string line;
    std::string name;
    int type;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modified;
    std::string target;
    std::string mode;
};

// Unix and DOS lines both go through parseLine, with no format chosen beforehand. A date without a
// year takes the current year unless that lies more than a day ahead: Jun 16 08:00 is 20 hours
// after the fixed time and stays in 2024, while Dec 24 23:59 goes back to 2023. On the 12-hour
// clock 12:05AM is 00:05 and 12:05 PM is 12:05.
TEST_F(FtpList, ReadsRealWorldListLines) {
    const std::vector<ListCase> cases = {
        // vsftpd, numeric ids, this year's time form
        {"-rw-r--r--    1 1000     1000         1234 Jan 15 10:30 notes.txt", "notes.txt", ft::kRegular, 1234,
         utc(2024, 1, 15, 10, 30), "", "rw-r--r--"},
        // year form with two blanks
        {"drwxr-xr-x    2 0        0            4096 Mar 03  2019 pub", "pub", ft::kDirectory, std::nullopt,
         utc(2019, 3, 3), "", "rwxr-xr-x"},
        // a time-form date more than a day ahead belongs to last year; blanks inside the name stay
        {"-rw-r--r--   1 ftp      ftp        52428800 Dec 24 23:59 big  file.iso", "big  file.iso", ft::kRegular,
         52428800, utc(2023, 12, 24, 23, 59), "", "rw-r--r--"},
        // within a day ahead is still this year
        {"-rw-r--r--   1 ftp ftp 5 Jun 16 08:00 soon.txt", "soon.txt", ft::kRegular, 5, utc(2024, 6, 16, 8), "",
         "rw-r--r--"},
        // the name begins after exactly one blank
        {"-rw-r--r-- 1 u g 5 Jun 14 11:00  lead.txt", " lead.txt", ft::kRegular, 5, utc(2024, 6, 14, 11), "",
         "rw-r--r--"},
        {"lrwxrwxrwx    1 0        0              11 Feb 02 08:00 docs -> /srv/docs", "docs", ft::kSymbolicLink,
         std::nullopt, utc(2024, 2, 2, 8), "/srv/docs", "rwxrwxrwx"},
        {"lrwxrwxrwx 1 user user 9 Jun  1 07:05 my link -> ../a b.pdf", "my link", ft::kSymbolicLink, std::nullopt,
         utc(2024, 6, 1, 7, 5), "../a b.pdf", "rwxrwxrwx"},
        // device files carry "major, minor" in the size column
        {"crw-rw-rw-    1 0        0          1,   3 Apr 01  2020 null", "null", ft::kCharDevice, std::nullopt,
         utc(2020, 4, 1), "", "rw-rw-rw-"},
        {"brw-rw----   1 root disk 8,0 May  5 09:15 sda", "sda", ft::kBlockDevice, std::nullopt,
         utc(2024, 5, 5, 9, 15), "", "rw-rw----"},
        {"prw-r--r-- 1 root root 0 Jun 10 10:00 fifo", "fifo", ft::kFifo, std::nullopt, utc(2024, 6, 10, 10), "",
         "rw-r--r--"},
        {"srwxrwxrwx 1 root root 0 Jun 10 10:00 sock", "sock", ft::kSocket, std::nullopt, utc(2024, 6, 10, 10), "",
         "rwxrwxrwx"},
        // ACL mark, no group column, setuid and sticky bits, lower-case month
        {"-rw-r--r--+ 1 owner group 10 Jun 14 09:00 acl.txt", "acl.txt", ft::kRegular, 10, utc(2024, 6, 14, 9), "",
         "rw-r--r--"},
        {"-rw-r--r-- 1 owner 77 jun 14 09:00 nogroup.txt", "nogroup.txt", ft::kRegular, 77, utc(2024, 6, 14, 9), "",
         "rw-r--r--"},
        {"-rwsr-xr-x 1 0 0 100 Jan  1  2000 su", "su", ft::kRegular, 100, utc(2000, 1, 1), "", "rwsr-xr-x"},
        {"drwxrwxrwt 10 0 0 4096 Jun 15 11:59 tmp", "tmp", ft::kDirectory, std::nullopt, utc(2024, 6, 15, 11, 59),
         "", "rwxrwxrwt"},
        // ISO date of some NAS servers
        {"-rw-r--r-- 1 admin users 42 2023-11-05 14:20 nas.txt", "nas.txt", ft::kRegular, 42,
         utc(2023, 11, 5, 14, 20), "", "rw-r--r--"},
        // DOS/IIS lines
        {"01-15-20  10:30AM       <DIR>          Reports", "Reports", ft::kDirectory, std::nullopt,
         utc(2020, 1, 15, 10, 30), "", ""},
        {"01-15-20  12:05AM                 1234 notes.txt", "notes.txt", ft::kRegular, 1234, utc(2020, 1, 15, 0, 5),
         "", ""},
        {"01-15-2020  22:15                 1234 data.bin", "data.bin", ft::kRegular, 1234, utc(2020, 1, 15, 22, 15),
         "", ""},
        {"11-02-21  12:05 PM  1,024 a b.txt", "a b.txt", ft::kRegular, 1024, utc(2021, 11, 2, 12, 5), "", ""},
    };
    for (const auto& c : cases) {
        const auto e = FtpListParser::parseLine(c.line, kNow);
        // Must be an ASSERT, because the checks below dereference the optional. The line is
        // printed since the loop index alone would not show which case failed.
        ASSERT_TRUE(e.has_value()) << c.line;
        EXPECT_EQ(e->name, c.name) << c.line;
        EXPECT_EQ(e->type, c.type) << c.line;
        EXPECT_EQ(e->size, c.size) << c.line;
        EXPECT_EQ(e->modified, c.modified) << c.line;
        EXPECT_EQ(e->linkTarget, c.target) << c.line;
        EXPECT_EQ(e->mode, c.mode) << c.line;
    }
}

// A line with one bad field is refused whole, not returned as a partly filled entry. Range checks
// alone do not pass these cases: 30 February lies within 1 to 31, but 2020 has only 29 days in
// that month. An hour of 13 is refused next to PM, although 22:15 without a mark is read in the
// test above.
TEST_F(FtpList, RejectsMalformedLines) {
    for (const std::string line : {
             "", "hello world", "total 12",
             "-rw-r--r-- 1 u g abc Jan 15 10:30 x",   // size not a number
             "-rw-r--r-- 1 u g 12 Foo 15 10:30 x",    // no month
             "-rw-r--r-- 1 u g 12 Jan 32 10:30 x",    // no such day
             "-rw-r--r-- 1 u g 12 Feb 30  2020 x",    // no such date
             "-rw-r--r-- 1 u g 12 Jan 15 25:30 x",    // no such hour
             "-rwxrwxrwz 1 u g 12 Jan 15 10:30 x",    // bad mode letter
             "xrw-r--r-- 1 u g 12 Jan 15 10:30 x",    // bad type letter
             "-rw-r--r-- 1 u g 12 Jan 15 10:30",      // no name
             "-rw-r--r-- 1 u g 12 Jan 15 10:30 ",     // no name after the blank
             "crw-rw-rw- 1 0 0 12 Jan 15 10:30 dev",  // device without "major, minor"
             "13-45-20  10:30AM       <DIR>          x",
             "01-15-20  13:30PM       <DIR>          x",
             "01-15-20  10:30AM       12k            x",
         }) {
        EXPECT_FALSE(FtpListParser::parseLine(line, kNow).has_value()) << line;
    }
}

// The consumed count covers the skipped lines and the line end as well as the entry, so a caller
// can go on from there. Here the first call takes 10 + 2 + 39 = 51 bytes and the second 37,
// together the 88 bytes of the data.
TEST_F(FtpList, ParseEntrySkipsBlankAndTotalLinesAndCountsBytes) {
    const std::string first = "total 12\r\n\r\n-rw-r--r-- 1 0 0 3 Jan 15 10:30 a.txt\r\n";
    const std::string data = first + "drwxr-xr-x 2 0 0 4096 Jan 15 10:30 b\n";
    const auto b = bytes(data);
    const auto p1 = FtpListParser::parseEntry(b, kNow);
    ASSERT_TRUE(p1.entry.has_value());
    EXPECT_EQ(p1.entry->name, "a.txt");
    EXPECT_EQ(p1.consumed, first.size());
    // Each count is relative to the span passed in, not to the whole buffer, so a reader has to
    // add the counts up to keep its position.
    const auto p2 = FtpListParser::parseEntry(std::span(b).subspan(p1.consumed), kNow);
    ASSERT_TRUE(p2.entry.has_value());
    EXPECT_EQ(p2.entry->name, "b");
    EXPECT_EQ(p1.consumed + p2.consumed, data.size());
    // a last line without a line end is read; nothing is left afterwards
    const auto tail = bytes("-rw-r--r-- 1 0 0 3 Jan 15 10:30 c");
    EXPECT_EQ(FtpListParser::parseEntry(tail, kNow).entry->name, "c");
    // The middle line holds a single blank and is skipped like an empty one, so the input runs out
    // without an entry.
    const auto blank = bytes("\r\n \r\n");
    EXPECT_FALSE(FtpListParser::parseEntry(blank, kNow).entry.has_value());
}

// Eleven lines give seven records: the total line, the two dot folders and "a/b" drop out, and the
// rest keep their order. The indexes below rely on that order.
TEST_F(FtpList, FolderListingBuildsRecords) {
    const std::string data =
        "total 20\r\n"
        "drwxr-xr-x    3 0        0            4096 Jun 01 10:00 .\r\n"
        "drwxr-xr-x    3 0        0            4096 Jun 01 10:00 ..\r\n"
        "-rw-r--r--    1 1000     1000         1234 Jan 15 10:30 notes.TXT\r\n"
        "drwxr-xr-x    2 1000     1000         4096 Mar 03  2019 My Photos\r\n"
        "lrwxrwxrwx    1 1000     1000           12 Feb 02 08:00 report.pdf -> ../notes.pdf\r\n"
        "lrwxrwxrwx    1 1000     1000            4 Feb 02 08:00 up -> ../x\r\n"
        "lrwxrwxrwx    1 1000     1000            4 Feb 02 08:00 odd -> data.zzz\r\n"
        "crw-rw-rw-    1 0        0          1,   3 Apr 01  2020 null\r\n"
        "-rw-------    1 1000     1000          512 Jun  1 07:05 .profile\r\n"
        "-rw-r--r--    1 1000     1000            1 Jun  1 07:05 a/b\r\n";
    auto ctx = context();
    // The callback receives the record with its name already filled in, and its result becomes
    // localPath.
    ctx.cachePath = [](const bh::BHMetadata& m) { return "/cache/" + m.name; };
    const auto records = bh::parseFtpFolderListing(bytes(data), ctx);
    ASSERT_EQ(records.size(), 7u);

    const auto& file = *records[0];
    EXPECT_EQ(file.protocolType, 7);
    EXPECT_EQ(file.name, "notes.TXT");
    EXPECT_EQ(file.path, "ftp://host/dir/notes.TXT");
    EXPECT_EQ(file.localPath, "/cache/notes.TXT");
    EXPECT_FALSE(file.isDir);
    EXPECT_EQ(file.fileSizeInBytes, 1234);
    EXPECT_EQ(file.timestamp, utc(2024, 1, 15, 10, 30));
    // The extension is copied in the case the name has, not lowered to "txt".
    EXPECT_EQ(file.fileExtension, "TXT");
    EXPECT_EQ(file.fileType, 6);
    // parseLine does read a mode from such a line, but the Unix listing leaves it out of the
    // record; the MLSD listing fills this field.
    EXPECT_EQ(file.unixModeString, "");

    const auto& dir = *records[1];
    EXPECT_EQ(dir.name, "My Photos");
    EXPECT_TRUE(dir.isDir);
    EXPECT_FALSE(dir.fileSizeInBytes.has_value());
    EXPECT_EQ(dir.fileExtension, "");

    const auto& pdfLink = *records[2];  // a link to a supported file is a file
    EXPECT_EQ(pdfLink.symbolLinkTarget, "../notes.pdf");
    EXPECT_FALSE(pdfLink.isDir);
    EXPECT_EQ(pdfLink.fileType, 2);
    EXPECT_EQ(pdfLink.fileExtension, "pdf");
    // The 12 in the size column of the link line is not taken over as a file size.
    EXPECT_FALSE(pdfLink.fileSizeInBytes.has_value());
    EXPECT_TRUE(records[3]->isDir);  // a link to a folder
    EXPECT_EQ(records[3]->symbolLinkTarget, "../x");
    EXPECT_TRUE(records[4]->isDir);  // a link to an unknown kind counts as a folder

    const auto& dev = *records[5];  // other kinds get none of the kind fields
    EXPECT_EQ(dev.name, "null");
    EXPECT_FALSE(dev.isDir);
    EXPECT_FALSE(dev.fileSizeInBytes.has_value());
    EXPECT_EQ(dev.fileType, 0);

    EXPECT_EQ(records[6]->name, ".profile");  // shown unless hidden; "a/b" never becomes a record

    // Only the flag changes between the two runs, so the drop from seven records to six is due to
    // .profile alone; "." and ".." were already gone.
    ctx.hideDotNames = true;
    const auto hidden = bh::parseFtpFolderListing(bytes(data), ctx);
    ASSERT_EQ(hidden.size(), 6u);
    for (const auto& r : hidden) EXPECT_NE(r->name, ".profile");
}

// An unreadable line ends the listing without an error, and the records before it are kept. The
// valid two.txt after it is therefore never returned, and a bad first line gives an empty result.
// Blank and total lines do not count as unreadable.
TEST_F(FtpList, FolderListingStopsAtFirstUnreadableLine) {
    const std::string ok = "-rw-r--r-- 1 0 0 3 Jan 15 10:30 one.txt\r\n";
    const std::string bad = "this is not a listing line\r\n";
    const std::string later = "-rw-r--r-- 1 0 0 3 Jan 15 10:30 two.txt\r\n";
    const auto ctx = context();
    const auto some = bh::parseFtpFolderListing(bytes(ok + bad + later), ctx);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0]->name, "one.txt");
    EXPECT_TRUE(bh::parseFtpFolderListing(bytes(bad + ok), ctx).empty());
    EXPECT_TRUE(bh::parseFtpFolderListing({}, ctx).empty());
}

// Without a decode callback, a name that is valid UTF-8 is kept and other bytes are read as Mac OS
// Roman. With a callback its answer comes first, and the UTF-8 reading is no longer tried when it
// gives nothing.
TEST_F(FtpList, FolderListingDecodesNames) {
    // 0x8A is "a with diaeresis" in Mac OS Roman and not UTF-8 on its own.
    const std::string data = "-rw-r--r-- 1 0 0 3 Jan 15 10:30 K\x8A" "se.txt\r\n"
                             "-rw-r--r-- 1 0 0 3 Jan 15 10:30 Gr\xC3\xBC\xC3\x9F" "e.txt\r\n";
    auto ctx = context();
    auto records = bh::parseFtpFolderListing(bytes(data), ctx);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->name, "K\xC3\xA4se.txt");
    EXPECT_EQ(records[0]->path, "ftp://host/dir/K\xC3\xA4se.txt");
    EXPECT_EQ(records[1]->name, "Gr\xC3\xBC\xC3\x9F" "e.txt");

    // A server character set that reads the bytes wins; one that fails falls back to Mac OS Roman.
    ctx.decode = [](std::string_view raw) -> std::optional<std::string> {
        // Answers only for the first name, so that one run covers both a callback that succeeds
        // and one that returns nullopt.
        if (raw.find('\x8A') != std::string_view::npos) return std::string("decoded");
        return std::nullopt;
    };
    records = bh::parseFtpFolderListing(bytes(data), ctx);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->name, "decoded");
    // Valid UTF-8 is read here as Mac OS Roman, one character per byte: C3 becomes a root sign, BC
    // an ordinal sign and 9F a u with diaeresis. The literal is split before "e.txt" because "e"
    // is a hex digit and would join the escape.
    EXPECT_EQ(records[1]->name, "Gr\xE2\x88\x9A\xC2\xBA\xE2\x88\x9A\xC3\xBC" "e.txt");
}

// The first line longer than 17 characters, the length of the date and time columns, decides for
// the whole listing. It needs a real date, two blanks and AM or PM in either case. That is
// narrower than parseLine, which also takes a 24-hour time.
TEST_F(FtpList, DosFormatTest) {
    const std::string iisDir = "01-15-20  10:30AM       <DIR>          Reports";
    const std::string unixLine = "-rw-r--r-- 1 0 0 3 Jan 15 10:30 one.txt";
    EXPECT_TRUE(FtpListParser::isDosFormat({"", "short line", iisDir}));
    EXPECT_TRUE(FtpListParser::isDosFormat({"01-15-20  10:30pmX"}));
    EXPECT_FALSE(FtpListParser::isDosFormat({unixLine, iisDir}));  // only the first long line counts
    EXPECT_FALSE(FtpListParser::isDosFormat({"01-15-20  10:30AM"}));  // 17 characters are passed over
    EXPECT_FALSE(FtpListParser::isDosFormat({}));
    EXPECT_FALSE(FtpListParser::isDosFormat({"01-15-20  22:30    <DIR> x"}));
    EXPECT_FALSE(FtpListParser::isDosFormat({"01-15-20 10:30AM   <DIR> x"}));
    EXPECT_FALSE(FtpListParser::isDosFormat({"02-30-20  10:30AM  <DIR> x"}));
    // Two-digit years fall in two centuries, 99 in 1999 and 05 in 2005. Twelve o'clock is the
    // special hour: 12:00PM stays 12, while 12:59am becomes 00:59.
    EXPECT_EQ(FtpListParser::parseDosDate("12-31-99  12:00PM"), utc(1999, 12, 31, 12));
    EXPECT_EQ(FtpListParser::parseDosDate("01-01-05  12:59am"), utc(2005, 1, 1, 0, 59));
}

// Columns are cut at fixed offsets, not split at blanks: 17 characters of date, 7 blanks, 5 for
// the folder mark and 10 blanks put the name at offset 39. Extra blanks beyond that belong to the
// name.
TEST_F(FtpList, IISListingReadsColumns) {
    const std::vector<std::string> lines = {
        "01-15-20  10:30AM       <DIR>          Reports",
        "01-15-20  10:30AM                 1234 notes.pdf",
        "01-15-20  10:30AM                 1234  two  blanks ",
        "garbage-date-xxxxx    bytes56          .profile",
        "01-15-20  10:30AM       <DIR>          ..",
        "01-15-20  10:30AM                 1234",  // 39 characters
        "",
    };
    auto ctx = context();
    ctx.hideDotNames = true;  // this format has no hidden rule
    const auto r = bh::parseFtpIISFolderListing(lines, ctx);
    // Seven lines leave four records, since "..", the line that ends after its size and the empty
    // line are dropped. The garbage line does not stop the listing, unlike an unreadable line in
    // the Unix format.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0]->name, "Reports");
    EXPECT_TRUE(r[0]->isDir);
    EXPECT_EQ(r[0]->path, "ftp://host/dir/Reports");
    EXPECT_EQ(r[0]->timestamp, utc(2020, 1, 15, 10, 30));
    EXPECT_EQ(r[0]->protocolType, 7);
    EXPECT_EQ(r[1]->name, "notes.pdf");
    EXPECT_FALSE(r[1]->isDir);
    EXPECT_EQ(r[1]->fileSizeInBytes, 1234);
    EXPECT_EQ(r[1]->fileExtension, "pdf");
    EXPECT_EQ(r[1]->fileType, 2);
    EXPECT_EQ(r[2]->name, " two  blanks ");  // untrimmed
    EXPECT_EQ(r[3]->name, ".profile");
    // A date that cannot be read only leaves the timestamp empty; the record itself stays.
    EXPECT_FALSE(r[3]->timestamp.has_value());
    EXPECT_EQ(r[3]->fileSizeInBytes, 0);  // no leading number in the size columns
}

// Fact names and the values dir, cdir and pdir match in any letter case. A semicolon ends each
// fact, and the name follows after one blank. The current folder and its parent are marked as
// dropped, so the caller has to look at that flag before it uses the entry.
TEST_F(FtpList, MlsdLineFacts) {
    auto e = FtpListParser::parseMlsdLine(
        "modify=20200115103000;perm=adfr;size=1234;type=file;unique=FD00U1A;UNIX.group=0;UNIX.mode=0644;"
        "UNIX.owner=0; my file.txt");
    EXPECT_EQ(e.name, "my file.txt");
    EXPECT_FALSE(e.isDir);
    EXPECT_EQ(e.size, 1234);
    EXPECT_EQ(e.modified, utc(2020, 1, 15, 10, 30));
    EXPECT_EQ(e.unique, "FD00U1A");
    EXPECT_EQ(e.perm, "adfr");
    EXPECT_EQ(e.unixMode, "0644");
    EXPECT_FALSE(e.dropped);

    // A bad value spoils only its own fact: the size takes the leading digits of "12abc", while a
    // time with a fraction gives no date at all.
    e = FtpListParser::parseMlsdLine("TYPE=Dir;Size=12abc;Modify=20200115103000.123; docs");
    EXPECT_TRUE(e.isDir);
    EXPECT_EQ(e.size, 12);
    EXPECT_FALSE(e.modified.has_value());
    EXPECT_TRUE(FtpListParser::parseMlsdLine("type=cdir;modify=20200115103000; /x").dropped);
    EXPECT_TRUE(FtpListParser::parseMlsdLine("type=PDIR; ..").dropped);
    // The value runs from the first "=", so it may hold another one. This type is not a folder,
    // even though it names a link.
    e = FtpListParser::parseMlsdLine("type=OS.unix=slink:/x;unix.MODE=0755; l");
    EXPECT_FALSE(e.isDir);
    EXPECT_EQ(e.unixMode, "0755");
    // A time must be exactly 14 digits and name a real moment. The cases are 13 digits, 15 digits,
    // 30 February, month 13, a letter at the end and hour 24.
    for (const char* bad : {"2020011510300", "202001151030000", "20200230103000", "20201301103000",
                            "2020011524000a", "20200115240000"})
        EXPECT_FALSE(FtpListParser::parseMlsdTime(bad).has_value()) << bad;
}

// Lines may end in CR LF, LF or a lone CR, as after "size=7". Of the facts lines, cdir, pdir and
// the name with a slash give no record, which leaves six.
TEST_F(FtpList, MlsdListingBuildsRecords) {
    const std::string text =
        "type=cdir;modify=20200115103000;perm=el; /dir\r\n"
        "type=pdir;modify=20200115103000;perm=el; ..\r\n"
        "type=dir;modify=20200115103000;perm=el; docs\r\n"
        "\r\n"
        "   \n"
        "type=file;size=1234;modify=20200115103000.5;unique=U1;UNIX.mode=0644; \xC3\x9C" "ber.mp3\n"
        "type=file;size=7\r"
        "type=file;size=1; a;b.txt\n"
        "type=file;size=1; a=b.txt\n"
        "type=file;size=1; .profile\n"
        "type=file;size=1; x/y\n";
    auto ctx = context();
    auto r = bh::parseFtpMlsdListing(text, ctx);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0]->name, "docs");
    EXPECT_TRUE(r[0]->isDir);
    EXPECT_EQ(r[0]->path, "ftp://host/dir/docs");
    EXPECT_EQ(r[0]->timestamp, utc(2020, 1, 15, 10, 30));
    EXPECT_EQ(r[0]->protocolType, 7);

    EXPECT_EQ(r[1]->name, "\xC3\x9C" "ber.mp3");
    EXPECT_EQ(r[1]->fileSizeInBytes, 1234);
    // The fraction ".5" costs this record its timestamp, but its size, identifier and mode are
    // still filled in.
    EXPECT_FALSE(r[1]->timestamp.has_value());
    EXPECT_EQ(r[1]->identifier, "U1");
    EXPECT_EQ(r[1]->unixModeString, "0644");
    EXPECT_EQ(r[1]->fileExtension, "mp3");
    EXPECT_EQ(r[1]->fileType, 5);

    EXPECT_EQ(r[2]->name, "");  // no name fact: kept without name and path
    EXPECT_EQ(r[2]->path, "");
    EXPECT_EQ(r[2]->fileSizeInBytes, 7);
    // For "a;b.txt" the part "a" is first taken as the name, then "b.txt" overwrites it, so a
    // semicolon inside a name cuts off what stands before it.
    EXPECT_EQ(r[3]->name, "b.txt");  // a later fact without "=" replaces the name
    EXPECT_EQ(r[4]->name, "");       // "=" in a name makes it a fact
    EXPECT_EQ(r[5]->name, ".profile");

    ctx.hideDotNames = true;
    r = bh::parseFtpMlsdListing(text, ctx);
    // The two records with empty names survive the hiding; only the one that starts with a dot
    // goes.
    ASSERT_EQ(r.size(), 5u);
    for (const auto& m : r) EXPECT_NE(m->name, ".profile");
    EXPECT_TRUE(bh::parseFtpMlsdListing("", ctx).empty());
}

// Only the word "no", in any letter case, hides dot names. A missing or empty value shows them,
// and the text is not trimmed, so " no" counts as something else.
TEST_F(FtpList, HiddenSetting) {
    EXPECT_FALSE(bh::ftpHidesDotNames(std::nullopt));
    EXPECT_TRUE(bh::ftpHidesDotNames(std::string("NO")));
    EXPECT_TRUE(bh::ftpHidesDotNames(std::string("no")));
    EXPECT_TRUE(bh::ftpHidesDotNames(std::string("nO")));
    EXPECT_FALSE(bh::ftpHidesDotNames(std::string("YES")));
    EXPECT_FALSE(bh::ftpHidesDotNames(std::string(" no")));
    EXPECT_FALSE(bh::ftpHidesDotNames(std::string("")));
}

}  // namespace

namespace {

TEST_F(FtpList, UploadTemporaryFilesAreNeverListed) {
    const std::string temp = bh::UploadTempName::make("notes.pdf");
    auto ctx = context();  // dot names shown
    // Reduces the records to their names in listing order, so one comparison checks the count, the
    // names and the order.
    const auto names = [](const std::vector<bh::BHMetadataPtr>& r) {
        std::vector<std::string> out;
        for (const auto& m : r) out.push_back(m->name);
        return out;
    };
    const std::vector<std::string> expected = {"notes.pdf", ".profile"};
    EXPECT_EQ(names(bh::parseFtpFolderListing(bytes("-rw-r--r-- 1 0 0 3 Jan 15 10:30 notes.pdf\r\n"
                                                     "-rw-r--r-- 1 0 0 3 Jan 15 10:30 " + temp + "\r\n"
                                                     "-rw-r--r-- 1 0 0 3 Jan 15 10:30 .profile\r\n"),
                                               ctx)),
              expected);
    EXPECT_EQ(names(bh::parseFtpIISFolderListing({"01-15-20  10:30AM                 1234 notes.pdf",
                                                  "01-15-20  10:30AM                 1234 " + temp,
                                                  "01-15-20  10:30AM                 1234 .profile"},
                                                 ctx)),
              expected);
    EXPECT_EQ(names(bh::parseFtpMlsdListing("type=file;size=3; notes.pdf\r\ntype=file;size=3; " + temp +
                                                "\r\ntype=file;size=3; .profile\r\n",
                                            ctx)),
              expected);
}

}  // namespace
