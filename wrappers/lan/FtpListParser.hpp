#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/BHMetadata.hpp"

namespace bh {

// Directory-entry type codes of a listed entry (the <dirent.h> DT_* numbers).
namespace ftptype {
inline constexpr int kUnknown = 0;
inline constexpr int kFifo = 1;
inline constexpr int kCharDevice = 2;
inline constexpr int kDirectory = 4;
inline constexpr int kBlockDevice = 6;
inline constexpr int kRegular = 8;
inline constexpr int kSymbolicLink = 10;
inline constexpr int kSocket = 12;
}  // namespace ftptype

// One entry of a LIST reply. Name and link target are the server's bytes, not decoded.
struct FtpListEntry {
    std::string name;
    int type = ftptype::kUnknown;
    std::optional<std::int64_t> size;      // files only; none for devices and folders of DOS lines
    std::optional<std::int64_t> modified;  // milliseconds since 1970
    std::string linkTarget;                // symbolic links only
    std::string mode;                      // the nine permission letters ("rwxr-xr-x"); empty for DOS lines
};

struct FtpListParse {
    std::size_t consumed = 0;           // bytes used, blank and "total" lines before the entry included
    std::optional<FtpListEntry> entry;  // none when the next line is not a listing line
};

// One MLSD line, fact by fact.
struct FtpMlsdEntry {
    std::optional<std::string> name;  // the last fact without "=", trimmed
    bool isDir = false;
    bool dropped = false;  // type=cdir or type=pdir
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> modified;  // milliseconds since 1970
    std::string unique;
    std::string perm;
    std::string unixMode;
};

// LIST lines understood: Unix "ls -l" (vsftpd, ProFTPD, OpenSSH longnames, with "Mmm dd hh:mm",
// "Mmm dd  yyyy" or "yyyy-mm-dd hh:mm" dates, "maj, min" device columns and "name -> target" links)
// and DOS/IIS lines ("MM-dd-yy  hh:mmAM", 2- or 4-digit years, 12- or 24-hour times).
// Unix dates are UTC; a "hh:mm" date lies in the year of `nowSeconds`, or the year before when it
// would be more than a day ahead. DOS dates carry no zone and are read in the local zone.
class FtpListParser {
public:
    static FtpListParse parseEntry(std::span<const std::uint8_t> bytes, std::int64_t nowSeconds);
    static FtpListParse parseEntry(std::span<const std::uint8_t> bytes);  // now = the current time
    // One line without its line end.
    static std::optional<FtpListEntry> parseLine(std::string_view line, std::int64_t nowSeconds);

    // Exactly "MM-dd-yy  hh:mma" (two blanks, AM or PM); two-digit years fall in now-80...now+19.
    static std::optional<std::int64_t> parseDosDate(std::string_view text);
    // The first line longer than 17 characters decides: its first 17 parse as a DOS date.
    static bool isDosFormat(const std::vector<std::string>& lines);
    // Exactly 14 digits "yyyyMMddHHmmss", UTC.
    static std::optional<std::int64_t> parseMlsdTime(std::string_view text);
    static FtpMlsdEntry parseMlsdLine(std::string_view line);

    // Split at every CR and LF; an empty text stands between two adjacent line ends.
    static std::vector<std::string> splitLines(std::string_view text);
    // The Mac OS Roman reading of the bytes, as UTF-8.
    static std::string decodeMacRoman(std::string_view bytes);
};

// How listed entries become records.
struct FtpListingContext {
    std::string folderPath;   // the folder's full URL, ending in "/"
    bool hideDotNames = false;  // see ftpHidesDotNames
    // The server's character set: the text for the bytes, none when they do not decode.
    // Unset means UTF-8.
    std::function<std::optional<std::string>(std::string_view bytes)> decode;
    // The facade's cache path of a record; unset leaves localPath empty.
    std::function<std::string(const BHMetadata& record)> cachePath;
    std::optional<std::int64_t> nowSeconds;  // for the year of "hh:mm" dates; unset = the current time
};

// The value of "SETTING_FTP_SHOW_HIDDEN_FILES": dot names are hidden only for "NO" in any case.
bool ftpHidesDotNames(const std::optional<std::string>& setting);

// Records of a LIST reply. Parsing stops at the first stretch that is not a listing line.
// "." and ".." and names that are empty or hold "/" or NUL are passed over.
std::vector<BHMetadataPtr> parseFtpFolderListing(std::span<const std::uint8_t> data, const FtpListingContext& ctx);
// Records of a DOS/IIS listing read by columns: date 0-16, "<DIR>" or size 18-38, name from 39.
std::vector<BHMetadataPtr> parseFtpIISFolderListing(const std::vector<std::string>& lines,
                                                    const FtpListingContext& ctx);
// Records of an MLSD reply (already decoded text). cdir/pdir lines are dropped; a line without a
// name fact stays as a record without name and path.
std::vector<BHMetadataPtr> parseFtpMlsdListing(std::string_view text, const FtpListingContext& ctx);

}  // namespace bh
