/*
 * Turns directory replies of an FTP server into metadata records, through three entry points: LIST
 * bytes in Unix or DOS layout, fixed-column DOS lines, and MLSD fact lines. For LIST, the listing
 * loop asks for one entry at a time and advances by the bytes consumed; each line is tried as Unix
 * first, then as DOS. All three paths then check the name, fill in the paths and file kind, and
 * drop temporary uploads. Unix and MLSD times are read as UTC, DOS times in the local zone, and
 * both end up as milliseconds since the epoch. Nothing is kept between calls: the folder, decoder
 * and display rules come in with the listing context.
 */
#include "wrappers/lan/FtpListParser.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/CommonUtils.hpp"
#include "core/FileService.hpp"
#include "core/StringUtils.hpp"
#include "core/UploadTempName.hpp"

namespace bh {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// Digits only, none when empty or too large.
std::optional<std::int64_t> toNumber(std::string_view s) {
    // Any 18-digit value fits in an int64, so the loop below cannot overflow. Leading zeros count
    // towards the 18.
    if (!allDigits(s) || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The leading decimal number (0 when there is none); large values stop growing.
std::int64_t leadingNumber(std::string_view s) {
    std::int64_t v = 0;
    for (char c : s) {
        if (!isDigit(c)) break;
        // Stops while another digit could still push the value past INT64_MAX. An overlong number
        // therefore yields its leading digits, not a clamped maximum.
        if (v > (INT64_MAX - 9) / 10) break;
        v = v * 10 + (c - '0');
    }
    return v;
}

// ASCII only and independent of the locale, so bytes of multi-byte characters pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (isBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Expects a month from 1 to 12, since it indexes the table with m - 1.
int daysInMonth(int y, int m) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && isLeap(y)) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// The month range must be tested before daysInMonth is called, because that call indexes a table
// by month. Second 60 is refused.
bool validDate(int y, int mo, int d, int h, int mi, int s) {
    return y >= 1900 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo) && h >= 0 &&
           h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
}

std::tm makeTm(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tm;
}

std::optional<std::int64_t> utcMillis(int y, int mo, int d, int h, int mi, int s) {
    // The check comes first because timegm normalises instead of failing: February 30 would
    // quietly become a day in March.
    if (!validDate(y, mo, d, h, mi, s)) return std::nullopt;
    std::tm tm = makeTm(y, mo, d, h, mi, s);
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

std::optional<std::int64_t> localMillis(int y, int mo, int d, int h, int mi) {
    if (!validDate(y, mo, d, h, mi, 0)) return std::nullopt;
    std::tm tm = makeTm(y, mo, d, h, mi, 0);
    // A negative value lets mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    // mktime returns -1 on failure, but -1 is also the second before the epoch. Clearing errno
    // beforehand is what tells the two apart.
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<std::int64_t>(t) * 1000;
}

std::int64_t currentSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int utcYear(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

// Two-digit years in the window now-80 ... now+19.
int expandYear(int yy) {
    const int start = utcYear(currentSeconds()) - 80;
    // With the current year 2025 the window starts at 1945: 45 gives 1945 and stays, while 44
    // gives 1944, which lies before the start and becomes 2044.
    int y = (start / 100) * 100 + yy;
    if (y < start) y += 100;
    return y;
}

// Returns 1 to 12 for an English three-letter abbreviation in any case, and 0 for anything else;
// the Unix line parser uses the 0 to move on to the ISO date form.
int monthNumber(std::string_view s) {
    static constexpr std::array<std::string_view, 12> names{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) return 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (equalsNoCase(s, names[i])) return static_cast<int>(i) + 1;
    return 0;
}

// "hh:mm" with one or two hour digits.
bool parseClock(std::string_view s, int& h, int& m) {
    const auto colon = s.find(':');
    // The length test forces exactly two minute digits: "9:05" passes, "9:5" and "09:05:30" do
    // not. The outputs are written only on success.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() != colon + 3) return false;
    const auto hh = toNumber(s.substr(0, colon)), mm = toNumber(s.substr(colon + 1));
    if (!hh || !mm || *hh > 23 || *mm > 59) return false;
    h = static_cast<int>(*hh);
    m = static_cast<int>(*mm);
    return true;
}

// A view into the line being parsed, so the line must outlive it. The offset lets a name be cut
// from the original line with its inner blanks intact, which joining tokens again would lose.
struct Token {
    std::string_view text;
    std::size_t begin = 0;  // byte offset in the line
};

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        const std::size_t b = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        out.push_back({line.substr(b, i - b), b});
    }
    return out;
}

// The mode check also admits 'D', which has no case here and so ends up as kUnknown.
int typeForLetter(char c) {
    switch (c) {
        case '-': return ftptype::kRegular;
        case 'd': return ftptype::kDirectory;
        case 'l': return ftptype::kSymbolicLink;
        case 'c': return ftptype::kCharDevice;
        case 'b': return ftptype::kBlockDevice;
        case 'p': return ftptype::kFifo;
        case 's': return ftptype::kSocket;
        default: return ftptype::kUnknown;
    }
}

// "-rwxr-xr-x", optionally followed by one ACL/context mark.
bool isModeToken(std::string_view s) {
    // The length is settled first, so the fixed indexes below stay inside the text.
    if (s.size() != 10 && !(s.size() == 11 && (s[10] == '+' || s[10] == '.' || s[10] == '@'))) return false;
    if (std::string_view("-dlcbpsD").find(s[0]) == std::string_view::npos) return false;
    for (int g = 0; g < 3; ++g) {
        const char r = s[1 + g * 3], w = s[2 + g * 3], x = s[3 + g * 3];
        if (r != 'r' && r != '-') return false;
        if (w != 'w' && w != '-') return false;
        // The execute position also carries the special bits: setuid for the owner, setgid or
        // locking for the group, sticky for others. A capital letter means that the bit is set
        // without execute permission.
        const std::string_view xs = g == 0 ? "x-sS" : g == 1 ? "x-sSlL" : "x-tT";
        if (xs.find(x) == std::string_view::npos) return false;
    }
    return true;
}

// The name after the date: the rest of the line after exactly one blank.
std::optional<std::string_view> restAfter(std::string_view line, const Token& last) {
    // Only one blank is taken as the separator, so a name that itself starts with a blank keeps
    // it: two blanks after the date give a name with one leading blank.
    const std::size_t end = last.begin + last.text.size();
    if (end + 1 >= line.size()) return std::nullopt;
    return line.substr(end + 1);
}

// Finds the date by scanning rather than by column number, because servers differ in how many
// owner and group columns they print. The size is the token just before the date, and the name is
// the rest of the line after it.
std::optional<FtpListEntry> parseUnixLine(std::string_view line, std::int64_t nowSeconds) {
    const auto tokens = tokenize(line);
    // Five tokens is the shortest usable line: mode, size, ISO date, clock and name.
    if (tokens.size() < 5 || !isModeToken(tokens[0].text)) return std::nullopt;
    FtpListEntry e;
    e.type = typeForLetter(tokens[0].text[0]);
    // Keeps the nine permission characters, without the type letter in front or the mark behind.
    e.mode = std::string(tokens[0].text.substr(1, 9));
    const bool device = e.type == ftptype::kCharDevice || e.type == ftptype::kBlockDevice;

    // For "-rw-r--r-- 1 user staff 1024 Mar 5 12:30 a b.txt", m = 2 has the number 1 before it,
    // but "user" is no date; 3 and 4 have no number before them; m = 5 has 1024 before "Mar", so
    // the size is 1024 and the name "a b.txt". The leftmost match wins, so a name that looks like
    // a date cannot displace the real one.
    for (std::size_t m = 2; m + 2 < tokens.size(); ++m) {
        // The size column: a number, or "maj, min" / "maj,min" for devices.
        const std::string_view sizeText = tokens[m - 1].text;
        std::optional<std::int64_t> size;
        bool sizeOk = false;
        if (device) {
            const auto comma = sizeText.find(',');
            // Both spellings of a device number are accepted: "8,1" is one token, while "8, 1" is
            // two, with the comma ending the token before. Devices get no size.
            if (comma != std::string_view::npos && comma > 0 && comma + 1 < sizeText.size())
                sizeOk = allDigits(sizeText.substr(0, comma)) && allDigits(sizeText.substr(comma + 1));
            else if (allDigits(sizeText) && m >= 3) {
                const std::string_view major = tokens[m - 2].text;
                sizeOk = major.size() >= 2 && major.back() == ',' && allDigits(major.substr(0, major.size() - 1));
            }
        } else {
            size = toNumber(sizeText);
            sizeOk = size.has_value();
        }
        if (!sizeOk) continue;

        std::optional<std::int64_t> modified;
        const Token* last = nullptr;
        int h = 0, mi = 0;
        if (const int month = monthNumber(tokens[m].text); month != 0) {
            const auto day = toNumber(tokens[m + 1].text);
            // A failed candidate only moves the scan to the right, since an owner or group may
            // happen to be called like a month.
            if (!day || *day < 1 || *day > 31 || tokens[m + 1].text.size() > 2) continue;
            const std::string_view third = tokens[m + 2].text;
            if (parseClock(third, h, mi)) {
                const int year = utcYear(nowSeconds);
                modified = utcMillis(year, month, static_cast<int>(*day), h, mi, 0);
                // A clock without a year means a recent date, so the current year is tried first.
                // On 10 January 2025, "Dec 28 09:00" would be far ahead in 2025 and becomes 2024.
                // The day of tolerance keeps files from servers whose local time runs ahead of UTC
                // in the current year. February 29 in a non-leap year is invalid at first and also
                // falls back to the year before.
                if (!modified || *modified > (nowSeconds + kDaySeconds) * 1000)
                    modified = utcMillis(year - 1, month, static_cast<int>(*day), h, mi, 0);
            } else if (third.size() == 4 && allDigits(third)) {
                // Lines with a year carry no clock, so the time is set to midnight UTC.
                modified = utcMillis(static_cast<int>(*toNumber(third)), month, static_cast<int>(*day), 0, 0, 0);
            }
            if (!modified) continue;
            last = &tokens[m + 2];
        } else {
            // "yyyy-mm-dd hh:mm"
            const std::string_view d = tokens[m].text;
            if (d.size() != 10 || d[4] != '-' || d[7] != '-') continue;
            const auto y = toNumber(d.substr(0, 4)), mo = toNumber(d.substr(5, 2)), dd = toNumber(d.substr(8, 2));
            if (!y || !mo || !dd || !parseClock(tokens[m + 1].text, h, mi)) continue;
            modified = utcMillis(static_cast<int>(*y), static_cast<int>(*mo), static_cast<int>(*dd), h, mi, 0);
            if (!modified) continue;
            last = &tokens[m + 1];
        }
        const auto rest = restAfter(line, *last);
        // A date with nothing behind it rejects the line instead of continuing the scan.
        if (!rest) return std::nullopt;
        std::string_view name = *rest;
        if (e.type == ftptype::kSymbolicLink) {
            // The first arrow splits link name and target; without an arrow the whole text stays
            // the name.
            const auto arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                e.linkTarget = std::string(name.substr(arrow + 4));
                name = name.substr(0, arrow);
            }
        }
        e.name = std::string(name);
        // The number in the size column of folders, links and other special entries is not passed
        // on as a size.
        if (e.type == ftptype::kRegular) e.size = size;
        e.modified = modified;
        return e;
    }
    return std::nullopt;
}

// "MM-dd-yy" or "MM-dd-yyyy" (also with "/").
bool parseDosDay(std::string_view s, int& y, int& mo, int& d) {
    // Both separators must be the same character, so "03-05/24" is refused. Ranges of month and
    // day are left to the conversion in localMillis.
    if ((s.size() != 8 && s.size() != 10) || (s[2] != '-' && s[2] != '/') || s[5] != s[2]) return false;
    const auto m1 = toNumber(s.substr(0, 2)), d1 = toNumber(s.substr(3, 2)), y1 = toNumber(s.substr(6));
    if (!m1 || !d1 || !y1) return false;
    mo = static_cast<int>(*m1);
    d = static_cast<int>(*d1);
    y = s.size() == 8 ? expandYear(static_cast<int>(*y1)) : static_cast<int>(*y1);
    return true;
}

// "hh:mmAM", "hh:mm PM" (two tokens) or 24-hour "HH:mm". Returns the number of tokens used.
int parseDosClock(const std::vector<Token>& t, std::size_t i, int& h, int& mi) {
    std::string_view s = t[i].text;
    std::string_view ampm;
    int used = 1;
    // The suffix needs text before it; a token that is only "AM" is not split into an empty clock.
    if (s.size() > 2 && (equalsNoCase(s.substr(s.size() - 2), "am") || equalsNoCase(s.substr(s.size() - 2), "pm"))) {
        ampm = s.substr(s.size() - 2);
        s = s.substr(0, s.size() - 2);
    } else if (i + 1 < t.size() && (equalsNoCase(t[i + 1].text, "am") || equalsNoCase(t[i + 1].text, "pm"))) {
        ampm = t[i + 1].text;
        used = 2;
    }
    if (!parseClock(s, h, mi)) return 0;
    if (!ampm.empty()) {
        if (h < 1 || h > 12) return 0;
        const bool pm = lower(ampm[0]) == 'p';
        // Twelve is the odd hour out: 12 AM gives 0, 12 PM gives 12, and 1 PM gives 13.
        h = (h % 12) + (pm ? 12 : 0);
    }
    return used;
}

// Expects date, clock, size or <DIR>, then the name. In "03-05-24 01:15PM <DIR> My Docs" the clock
// uses one token, so <DIR> is token 2 and the name starts at token 3; written "01:15 PM", both
// move up by one.
std::optional<FtpListEntry> parseDosLine(std::string_view line) {
    const auto t = tokenize(line);
    if (t.size() < 4) return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    if (!parseDosDay(t[0].text, y, mo, d)) return std::nullopt;
    const int used = parseDosClock(t, 1, h, mi);
    if (used == 0) return std::nullopt;
    const std::size_t sizeIndex = 1 + static_cast<std::size_t>(used);
    if (sizeIndex + 1 >= t.size()) return std::nullopt;
    FtpListEntry e;
    const std::string_view sizeText = t[sizeIndex].text;
    if (equalsNoCase(sizeText, "<DIR>")) {
        e.type = ftptype::kDirectory;
    } else {
        std::string digits;
        // Drops grouping marks, so "1,234" and "1.234" both read as 1234. A text with anything
        // else in it, or with no digit left, rejects the line.
        for (char c : sizeText)
            if (c != ',' && c != '.') digits.push_back(c);
        e.size = toNumber(digits);
        if (!e.size) return std::nullopt;
        e.type = ftptype::kRegular;
    }
    e.modified = localMillis(y, mo, d, h, mi);
    if (!e.modified) return std::nullopt;
    // Cuts from the start of the name's first token: the padding before the name goes, blanks
    // inside it stay.
    e.name = std::string(line.substr(t[sizeIndex + 1].begin));
    return e;
}

// Matches the summary that ls prints above a listing, such as "total 48". Tokens are never empty,
// so reading the first character is fine.
bool isTotalLine(std::string_view line) {
    const auto t = tokenize(line);
    return t.size() == 2 && equalsNoCase(t[0].text, "total") && isDigit(t[1].text[0]);
}

// Byte offset of the n-th character (UTF-8 lead bytes counted); npos when the text is shorter.
std::size_t charOffset(std::string_view s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx and start no character. In "né1" the character
        // with index 2 is at byte 3, because é takes two bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (count == n) return i;
        ++count;
    }
    return count == n ? s.size() : std::string_view::npos;
}

std::size_t charCount(std::string_view s) {
    std::size_t count = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Each lead byte sets how many continuation bytes follow and the smallest code point that needs
// that length. The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 0x6) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c >> 4) == 0xE) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c >> 3) == 0x1E) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this also keeps the loop below
        // from reading past the end.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Besides overlong forms, surrogates and values above the Unicode maximum are refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// When the context has a decoder, its refusal leads straight to Mac OS Roman, without a UTF-8
// test. Without a decoder, valid UTF-8 is kept as it is. Either way some text comes back.
std::string decodeName(std::string_view raw, const FtpListingContext& ctx) {
    if (ctx.decode) {
        if (auto text = ctx.decode(raw)) return *text;
    } else if (validUtf8(raw)) {
        return std::string(raw);
    }
    return FtpListParser::decodeMacRoman(raw);
}

BHMetadataPtr newRecord() {
    auto m = std::make_shared<BHMetadata>();
    m->protocolType = 7;
    return m;
}

// The order matters: the path is built from the name, and the cache path callback receives the
// record with both already set.
void setNameAndPaths(BHMetadata& m, std::string name, const FtpListingContext& ctx) {
    m.name = std::move(name);
    m.path = StringUtils::stringByAppendingPathComponentDirectly(ctx.folderPath, m.name);
    if (ctx.cachePath) m.localPath = ctx.cachePath(m);
}

// Works from the record's name, so the name has to be set first.
void setFileKind(BHMetadata& m) {
    m.fileExtension = StringUtils::pathExtension(m.name);
    m.fileType = FileService::sharedFileService().getFileType(m.name);
}

// An upload's temporary file (running or cut off) is never shown, whatever the hidden-file setting.
bool isUploadInProgress(const BHMetadata& m) { return !m.isDir && UploadTempName::isTemporary(m.name); }

// Depends on both isDir and the name, so it is called once the entry's type has been applied.
bool hiddenByRule(const BHMetadata& m, const FtpListingContext& ctx) {
    return isUploadInProgress(m) || (ctx.hideDotNames && !m.name.empty() && m.name[0] == '.');
}

// A server name must name exactly one entry of the listed folder.
bool unsafeName(std::string_view name) { return !CommonUtils::isSafeFileName(name); }

}  // namespace

FtpListParse FtpListParser::parseEntry(std::span<const std::uint8_t> bytes) {
    return parseEntry(bytes, currentSeconds());
}

// Skips blank and "total" lines and stops at the first other line. A recognised one comes back
// with the number of bytes through its line end, skipped lines included. An unrecognised line, or
// input with nothing but skipped lines, comes back without an entry.
FtpListParse FtpListParser::parseEntry(std::span<const std::uint8_t> bytes, std::int64_t nowSeconds) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    FtpListParse out;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t eol = all.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) eol = all.size();
        const std::string_view line = all.substr(pos, eol - pos);
        std::size_t next = eol;
        // Takes CR LF as one line end, and a lone CR or LF as well. For CR CR LF the rest forms an
        // empty line, which the next round skips.
        if (next < all.size() && all[next] == '\r') ++next;
        if (next < all.size() && all[next] == '\n') ++next;
        if (trimBlanks(line).empty() || isTotalLine(line)) {
            pos = next;
            continue;
        }
        auto entry = parseLine(line, nowSeconds);
        if (!entry) return out;  // the caller stops here
        out.consumed = next;
        out.entry = std::move(entry);
        return out;
    }
    out.consumed = pos;
    return out;
}

// No line passes both parsers: the first token is either a mode string, whose first character is a
// letter or dash, or a date starting with digits.
std::optional<FtpListEntry> FtpListParser::parseLine(std::string_view line, std::int64_t nowSeconds) {
    if (auto e = parseUnixLine(line, nowSeconds)) return e;
    return parseDosLine(line);
}

std::optional<std::int64_t> FtpListParser::parseDosDate(std::string_view s) {
    // MM-dd-yy  hh:mmAM
    if (s.size() != 17 || s[2] != '-' || s[5] != '-' || s[8] != ' ' || s[9] != ' ' || s[12] != ':') return std::nullopt;
    const auto mo = toNumber(s.substr(0, 2)), d = toNumber(s.substr(3, 2)), yy = toNumber(s.substr(6, 2));
    const auto h = toNumber(s.substr(10, 2)), mi = toNumber(s.substr(13, 2));
    const std::string_view ampm = s.substr(15, 2);
    const bool am = equalsNoCase(ampm, "AM"), pm = equalsNoCase(ampm, "PM");
    if (!mo || !d || !yy || !h || !mi || (!am && !pm) || *h < 1 || *h > 12 || *mi > 59) return std::nullopt;
    const int hour = static_cast<int>(*h % 12) + (pm ? 12 : 0);
    return localMillis(expandYear(static_cast<int>(*yy)), static_cast<int>(*mo), static_cast<int>(*d), hour,
                       static_cast<int>(*mi));
}

bool FtpListParser::isDosFormat(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // Lines too short to hold more than a date are passed over; the first longer one decides
        // for the whole listing, and the rest are not looked at.
        if (charCount(line) <= 17) continue;
        return parseDosDate(std::string_view(line).substr(0, charOffset(line, 17))).has_value();
    }
    return false;
}

std::optional<std::int64_t> FtpListParser::parseMlsdTime(std::string_view s) {
    // Takes exactly YYYYMMDDHHMMSS, so a time with fractional seconds gives none. Knowing that all
    // characters are digits also makes the dereference in num valid.
    if (s.size() != 14 || !allDigits(s)) return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n) { return static_cast<int>(*toNumber(s.substr(at, n))); };
    return utcMillis(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2));
}

// Splits at semicolons and sorts the pieces: those with "=" are facts, one without is the name.
// "type=file;size=12; a.txt" yields a file of 12 bytes, and the blank before "a.txt" is trimmed.
// Unknown facts are ignored.
FtpMlsdEntry FtpListParser::parseMlsdLine(std::string_view line) {
    FtpMlsdEntry e;
    std::size_t pos = 0;
    while (true) {
        const std::size_t semi = line.find(';', pos);
        const std::string_view fact = line.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        const std::size_t eq = fact.find('=');
        if (eq == std::string_view::npos) {
            e.name = std::string(trimBlanks(fact));
        } else {
            const std::string_view key = trimBlanks(fact.substr(0, eq));
            const std::string_view afterEq = fact.substr(eq + 1);
            const std::string_view value = trimBlanks(afterEq.substr(0, afterEq.find('=')));
            if (equalsNoCase(key, "type")) {
                if (equalsNoCase(value, "file")) e.isDir = false;
                else if (equalsNoCase(value, "dir")) e.isDir = true;
                else if (equalsNoCase(value, "cdir") || equalsNoCase(value, "pdir")) {
                    // These types stand for the listed folder itself and its parent, not for
                    // content; the listing skips a dropped entry, so the remaining facts need no
                    // reading.
                    e.dropped = true;
                    return e;
                }
            } else if (equalsNoCase(key, "size")) {
                // A value that does not start with a digit gives 0, not an absent size.
                e.size = leadingNumber(value);
            } else if (equalsNoCase(key, "modify")) {
                e.modified = parseMlsdTime(value);
            } else if (equalsNoCase(key, "unique")) {
                e.unique = std::string(value);
            } else if (equalsNoCase(key, "perm")) {
                e.perm = std::string(value);
            } else if (equalsNoCase(key, "UNIX.mode")) {
                e.unixMode = std::string(value);
            }
        }
        if (semi == std::string_view::npos) break;
        pos = semi + 1;
    }
    return e;
}

// Each CR and each LF ends a line, so "a\r\nb" gives "a", an empty line and "b"; the MLSD listing
// skips the empty ones. Text without a line end gives a single element.
std::vector<std::string> FtpListParser::splitLines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) {
            out.emplace_back(text.substr(pos));
            break;
        }
        out.emplace_back(text.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return out;
}

std::string FtpListParser::decodeMacRoman(std::string_view bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "MACINTOSH");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::string ascii;  // no converter: keep what is ASCII
        for (char c : bytes) ascii.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
        return ascii;
    }
    std::string in(bytes);
    // A UTF-8 character takes at most four bytes and each input byte is one character, so this
    // leaves room for the longest result.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    while (inLeft > 0) {
        // On an error iconv leaves the pointers at the byte it refused, so stepping over that one
        // byte lets the conversion resume.
        if (::iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) break;
            // Every byte has a Mac OS Roman reading; skip anything the converter still refuses.
            ++inp;
            --inLeft;
        }
    }
    ::iconv_close(cd);
    // outLeft is the unused part of the buffer; cutting it removes the padding zeros.
    out.resize(out.size() - outLeft);
    return out;
}

// Only an explicit "NO", in any letter case, hides dot names; with no setting they are shown.
bool ftpHidesDotNames(const std::optional<std::string>& setting) {
    return setting.has_value() && equalsNoCase(*setting, "NO");
}

std::vector<BHMetadataPtr> parseFtpFolderListing(std::span<const std::uint8_t> data, const FtpListingContext& ctx) {
    std::vector<BHMetadataPtr> out;
    // Read once, so every line of the listing resolves its missing year against the same moment.
    const std::int64_t now = ctx.nowSeconds.value_or(currentSeconds());
    std::size_t offset = 0;
    while (offset < data.size()) {
        auto parsed = FtpListParser::parseEntry(data.subspan(offset), now);
        // An unreadable line ends the listing and keeps the records found so far. Requiring at
        // least one consumed byte also guarantees that the loop moves forward.
        if (parsed.consumed < 1 || !parsed.entry) break;
        offset += parsed.consumed;
        const FtpListEntry& e = *parsed.entry;
        if (e.name == "." || e.name == "..") continue;
        auto m = newRecord();
        m->timestamp = e.modified;
        m->unixModeString = "";
        std::string name = decodeName(e.name, ctx);
        // Checked after decoding, so the test applies to the very text that goes into the path.
        if (unsafeName(name)) continue;
        setNameAndPaths(*m, std::move(name), ctx);
        switch (e.type) {
            case ftptype::kDirectory: m->isDir = true; break;
            case ftptype::kSymbolicLink:
                m->symbolLinkTarget = decodeName(e.linkTarget, ctx);
                // LIST does not say what a link points to, so the target's name decides: a
                // supported file name makes it a file, anything else a folder that can be opened.
                if (CommonUtils::isSupportedFile(m->symbolLinkTarget)) {
                    m->isDir = false;
                    setFileKind(*m);
                } else {
                    m->isDir = true;
                }
                break;
            case ftptype::kRegular:
                m->fileSizeInBytes = e.size;
                setFileKind(*m);
                break;
            // Devices, sockets and other special entries stay in the listing, but without a size
            // or file kind.
            default: break;
        }
        if (hiddenByRule(*m, ctx)) continue;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<BHMetadataPtr> parseFtpIISFolderListing(const std::vector<std::string>& lines,
                                                    const FtpListingContext& ctx) {
    std::vector<BHMetadataPtr> out;
    for (const std::string& line : lines) {
        // The columns count characters, not bytes: 0 to 16 hold the date, 18 to 38 the size or
        // <DIR>, and the name starts at 39. Forty characters guarantee a name of at least one and
        // keep the offsets below from being npos.
        if (charCount(line) < 40) continue;
        const std::string_view l(line);
        auto m = newRecord();
        // An unreadable date only leaves the timestamp empty; the row is kept.
        m->timestamp = FtpListParser::parseDosDate(l.substr(0, charOffset(l, 17)));
        const std::size_t sizeBegin = charOffset(l, 18), nameBegin = charOffset(l, 39);
        const std::string sizeText = StringUtils::trim(l.substr(sizeBegin, nameBegin - sizeBegin));
        if (sizeText == "<DIR>") {
            m->isDir = true;
        } else {
            m->isDir = false;
            m->fileSizeInBytes = leadingNumber(sizeText);
        }
        std::string name(l.substr(nameBegin));
        if (unsafeName(name)) continue;
        setNameAndPaths(*m, std::move(name), ctx);
        if (!m->isDir) setFileKind(*m);
        // Just temporary uploads are filtered here; the dot-name setting does not apply to these
        // listings.
        if (isUploadInProgress(*m)) continue;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<BHMetadataPtr> parseFtpMlsdListing(std::string_view text, const FtpListingContext& ctx) {
    std::vector<BHMetadataPtr> out;
    for (const std::string& raw : FtpListParser::splitLines(text)) {
        const std::string line = StringUtils::trim(raw);
        if (line.empty()) continue;
        FtpMlsdEntry e = FtpListParser::parseMlsdLine(line);
        if (e.dropped) continue;
        auto m = newRecord();
        m->isDir = e.isDir;
        m->fileSizeInBytes = e.size;
        m->timestamp = e.modified;
        m->identifier = e.unique;
        m->unixModeString = e.unixMode;
        if (e.name) {
            if (unsafeName(*e.name)) continue;
            setNameAndPaths(*m, std::move(*e.name), ctx);
        }
        // Runs after the name is set and only for files, so folders carry no extension or file
        // type.
        if (!m->isDir) setFileKind(*m);
        if (hiddenByRule(*m, ctx)) continue;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace bh
