// File kinds by name, list icons, unique names, size texts and UUIDs.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "core/CommonUtils.hpp"
#include "smb/file/CifsFile.hpp"
#include "core/FileTypes.hpp"
#include "core/PathSafety.hpp"
#include "core/ServerInfo.hpp"
#include "core/StringUtils.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Uuid.hpp"

namespace bh {
namespace ft = filetypes;

namespace {

std::string lowerExtension(std::string_view name) {
    return StringUtils::lowercaseString(StringUtils::pathExtension(name));
}

// The comparison is exact. Callers pass a lower-case extension, so list entries must be lower case
// and without the dot.
bool oneOf(const std::string& value, std::initializer_list<std::string_view> list) {
    for (std::string_view item : list)
        if (value == item) return true;
    return false;
}

// True when the extension's registered type conforms to at least one of the given types. An
// extension without a known type is never a match, which is why several kind tests also keep their
// own lists.
bool typedAs(std::string_view name, std::initializer_list<const char*> types) {
    auto type = ft::typeForExtension(StringUtils::pathExtension(name));
    if (!type) return false;
    for (const char* t : types)
        if (ft::conformsTo(*type, t)) return true;
    return false;
}

// Looks at the whole name rather than the extension, because a suffix such as ".key.zip" holds two
// dots and its extension alone would be just "zip".
bool lowerNameEndsWith(std::string_view name, std::initializer_list<std::string_view> suffixes) {
    std::string lower = StringUtils::lowercaseString(name);
    for (std::string_view suffix : suffixes)
        if (StringUtils::endsWith(lower, suffix)) return true;
    return false;
}

// Something (a file, a folder, a dangling link) is at the path, or it cannot be told.
bool somethingAt(const std::string& path) {
    // lstat does not follow a final link, so a dangling one counts as present. Only ENOENT and
    // ENOTDIR prove that nothing is there; after another error, such as a refused permission, the
    // path is treated as taken.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

// The format must hold exactly one conversion for a double. The largest unsigned 64-bit size comes
// to about 17179869184.00 GB, well within the buffer.
std::string format2(const char* fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

// ---- File kinds

bool CommonUtils::isPDF(std::string_view name) {
    if (name.empty()) return false;
    return lowerExtension(name) == "pdf" || typedAs(name, {ft::kPDF});
}

bool CommonUtils::isImage(std::string_view name) {
    if (name.empty()) return false;
    std::string ext = lowerExtension(name);
    if (oneOf(ext, {"jpg", "jpeg", "png", "gif"})) return true;
    // Must come before the type lookup, so that these extensions are refused whatever type is
    // registered for them.
    if (oneOf(ext, {"psd", "mkv", "avi"})) return false;
    return typedAs(name, {ft::kImage});
}

bool CommonUtils::isMovie(std::string_view name) {
    if (name.empty()) return false;
    // Subtitle extensions are ruled out first, so neither the type lookup nor the list in
    // isFFMpegSupportMovie can claim them.
    if (oneOf(lowerExtension(name), {"srt", "ass", "sub"})) return false;
    return typedAs(name, {ft::kMovie}) || isFFMpegSupportMovie(name);
}

bool CommonUtils::isFFMpegSupportMovie(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"avi", "mkv", "rmvb", "rm", "flv", "wmv", "mpg", "vob", "ts", "mts", "m2ts",
                                        "mod", "mp2", "dv", "swf", "asf", "divx", "xvid", "webm"});
}

// isMovie does not consult this list, so an extension added here does not become a movie there by
// itself.
bool CommonUtils::isIOSSupportedMovie(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"mov", "mp4", "3gp", "mpv", "m4v"});
}

// isAudio keeps its own list, which holds each of these extensions. One added here has to go there
// as well unless its registered type is already audio.
bool CommonUtils::isFFMpegSupportAudio(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"ac3", "dts", "flac", "wma", "ape", "aac", "ogg", "a52", "wav"});
}

// MIDI names are refused before the type lookup could accept them. The playlist extensions of
// isAudioPlaylist count as audio too, so code that treats playlists differently has to ask
// isAudioPlaylist first.
bool CommonUtils::isAudio(std::string_view name) {
    if (name.empty()) return false;
    std::string ext = lowerExtension(name);
    if (oneOf(ext, {"mid", "midi"})) return false;
    if (oneOf(ext, {"ac3", "dts", "wav", "ogg", "wma", "ape", "flac", "cue", "m3u", "aac", "a52", "m3u8"})) return true;
    return typedAs(name, {ft::kAudio});
}

bool CommonUtils::isAudioPlaylist(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"cue", "m3u", "m3u8"});
}

bool CommonUtils::isHTML(std::string_view name) {
    if (name.empty()) return false;
    return typedAs(name, {ft::kHTML, ft::kWebArchive});
}

bool CommonUtils::isText(std::string_view name) {
    if (name.empty()) return false;
    if (oneOf(lowerExtension(name), {"json", "css", "asp", "aspx", "vbs", "xml", "dtd", "ini", "markdown", "md"}))
        return true;
    // A settings file counts as text as well, so a caller that wants to tell them apart must test
    // isSettingsFile before isText, as iconFileName does.
    if (isSettingsFile(name)) return true;
    return typedAs(name, {ft::kPlainText, ft::kUTF8PlainText, ft::kSourceCode});
}

bool CommonUtils::isTextForWebView(std::string_view name) {
    if (name.empty()) return false;
    return typedAs(name, {ft::kPlainText, ft::kText});
}

bool CommonUtils::isEBook(std::string_view name) {
    if (name.empty()) return false;
    // Before iOS 8 the extension decides and mobi counts; from iOS 8 on only the registered EPUB
    // type does.
    if (!isIOS8orLater()) return oneOf(lowerExtension(name), {"epub", "mobi"});
    return typedAs(name, {ft::kEPUB});
}

bool CommonUtils::isWord(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"doc", "docx"});
}

bool CommonUtils::isExcel(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"xls", "xlsx", "csv"});
}

bool CommonUtils::isPPT(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"ppt", "pptx", "ppsx"});
}

bool CommonUtils::isKeynote(std::string_view name) {
    if (name.empty()) return false;
    return lowerNameEndsWith(name, {".key", ".keynote", ".key.zip", ".keynote.zip"});
}

bool CommonUtils::isNumbers(std::string_view name) {
    if (name.empty()) return false;
    return lowerNameEndsWith(name, {".numbers", ".numbers.zip"});
}

bool CommonUtils::isPages(std::string_view name) {
    if (name.empty()) return false;
    return lowerNameEndsWith(name, {".pages", ".pages.zip"});
}

bool CommonUtils::isIWork(std::string_view name) { return isPages(name) || isKeynote(name) || isNumbers(name); }

bool CommonUtils::isZip(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"zip", "rar", "cbr", "cbz"});
}

bool CommonUtils::isExternalSubtitle(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"ass", "ssa", "srt"});
}

bool CommonUtils::isSettingsFile(std::string_view name) { return StringUtils::endsWith(name, "bh.plist"); }

bool CommonUtils::hasArtworkPossible(std::string_view name) {
    if (name.empty()) return false;
    return oneOf(lowerExtension(name), {"mp3", "m4a", "wma", "asf", "flac"});
}

// isZip and isEBook are not asked, so an archive or book counts only when another test accepts its
// name, as isKeynote does for "x.key.zip".
bool CommonUtils::isSupportedFile(std::string_view name) {
    return isPDF(name) || isImage(name) || isMovie(name) || isAudio(name) || isText(name) || isWord(name) ||
           isExcel(name) || isPPT(name) || isKeynote(name) || isNumbers(name) || isPages(name) ||
           isTextForWebView(name) || isHTML(name);
}

// ---- Icons

std::string CommonUtils::iconFileName(std::string_view name) {
    using Test = bool (*)(std::string_view);
    // The first match wins, so narrower kinds stand before wider ones. Settings files would
    // otherwise get the text icon, and "x.pages.zip" would get the zip icon instead of the Pages
    // one. An empty name fails every test and ends as unknown.
    static const std::pair<Test, const char*> order[] = {
        {isPDF, "pdf.png"},         {isImage, "photos.png"},   {isMovie, "video.png"},   {isAudio, "music.png"},
        {isSettingsFile, "settings.png"}, {isText, "txt.png"}, {isWord, "word.png"},     {isExcel, "excel.png"},
        {isPPT, "ppt.png"},         {isKeynote, "keynote.png"}, {isNumbers, "numbers.png"}, {isPages, "pages.png"},
        {isZip, "zip.png"},         {isHTML, "html.png"},      {isEBook, "epub.png"},
    };
    for (const auto& [test, icon] : order)
        if (test(name)) return icon;
    return "unknown.png";
}

std::string CommonUtils::iconImageNameFromServerInfo(const ServerInfo* info) {
    if (!info) return "local";
    // Protocol 3 is the only one that leaves this switch; its icon depends on the server's system,
    // chosen in the second switch. Numbers not listed get the general "nas".
    switch (info->protocolType()) {
        case 0: return "local";
        case 1: return "dropbox";
        case 2: return "googledoc";
        case 3: break;
        case 4: return "skydrive";
        case 5: return "box";
        case 6: return "webdav";
        case 7: {
            int ftp = info->ftpProtocol();
            return ftp == 2 ? "ftps" : ftp == 1 ? "sftp" : "ftp";
        }
        default: return "nas";
    }
    switch (info->serverOSType()) {
        case 1: return "windows";
        case 2:
        case 4: return "linux";
        case 3: return "macos";
        case 5: return "apple_device";
        case 6: return "wdnas";
        case 7: {
            // Kind 7 is divided further by the start of the stored address. Without an address the
            // icon is the general one, while an address with neither prefix still gets the kind's
            // own icon.
            auto address = info->valueForKey("SMB_SERVER_ADDR_KEY");
            if (!address) return "nas";
            if (StringUtils::startsWith(*address, "TSB-WADP")) return "toshiba_adapter";
            if (StringUtils::startsWith(*address, "TSB-WHDD")) return "toshiba_whdd";
            return "toshibanas";
        }
        default: return "nas";
    }
}

std::optional<std::string> CommonUtils::iconImageFromServerInfo(const ServerInfo* info) {
    return platform::foundation::bundle::resourcePath(iconImageNameFromServerInfo(info) + ".png");
}

// ---- Names and types

std::string CommonUtils::filePathExtension(std::string_view name) {
    std::string ext = StringUtils::pathExtension(name);
    if (ext.empty() || !isIWork(name)) return ext;
    // The extra 1 removes the dot. The subtraction cannot wrap, because a name with an extension
    // is longer than the extension by at least that dot.
    std::string_view stripped = name.substr(0, name.size() - ext.size() - 1);
    if (!isIWork(stripped)) return ext;
    return StringUtils::pathExtension(stripped) + "." + ext;
}

std::optional<std::string> CommonUtils::mimeTypeForPath(std::string_view path) {
    return ft::mimeTypeForExtension(StringUtils::pathExtension(path));
}

std::vector<std::string> CommonUtils::supportedUTIs() {
    return {"public.text",  "public.composite-content", "public.archive", "public.content",
            "public.item",  "public.video",             "public.movie",   "public.image",
            "com.adobe.pdf", "public.audio",            ft::kProductFile};
}

bool CommonUtils::isSafeFileName(std::string_view name) { return PathSafety::isSafeFileName(name); }

// Only looks for a free path and creates nothing, so a second call made before the caller writes
// the file returns the same path.
std::optional<std::string> CommonUtils::getUniqueFileName(const std::string& folder, const std::string& filename) {
    // The name may come from a server: it must name an entry of this folder and nothing else.
    if (!isSafeFileName(filename)) return std::nullopt;
    std::string candidate = StringUtils::stringByAppendingPathComponent(folder, filename);
    if (!somethingAt(candidate)) return candidate;
    std::string ext = filePathExtension(filename);
    // The number goes before the whole extension: "report.pdf" becomes "report-1.pdf", "x.key.zip"
    // becomes "x-1.key.zip", and "README" becomes "README-1". With the plain extension the second
    // would turn into "x.key-1.zip" and no longer be a Keynote name.
    std::string base = ext.empty() ? filename : filename.substr(0, filename.size() - ext.size() - 1);
    std::string suffix = ext.empty() ? std::string() : "." + ext;
    for (int i = 1; i <= 9999; ++i) {
        candidate = StringUtils::stringByAppendingPathComponent(folder, base + "-" + std::to_string(i) + suffix);
        if (!somethingAt(candidate)) return candidate;
    }
    return std::nullopt;
}

bool CommonUtils::isValidFileName(std::optional<std::string_view> text) {
    if (!text || text->empty()) return false;
    // The length 10 is given so that the closing NUL belongs to the set; a view made from the bare
    // literal would end before it. Only characters are tested, so ".." passes, and names that go
    // into a path are held to isSafeFileName instead.
    return text->find_first_of(std::string_view("\\/:*?\"<>|\0", 10)) == std::string_view::npos;
}

bool CommonUtils::isEmptyString(std::optional<std::string_view> text) { return !text || text->empty(); }

// ---- Sizes and identifiers

std::string CommonUtils::readableFileSize(std::int64_t bytes) {
    // k counts kilobytes, so 1048576 of them make a gigabyte. The limits are exclusive: 1048576
    // bytes give "1024.00 KB" and 1572864 give "1.50 MB". A negative size stays in KB, so -2048
    // gives "-2.00 KB".
    double k = static_cast<double>(bytes) / 1024.0;
    if (k == 0) return "0 KB";
    if (k > 1048576) return format2("%.2f GB", k / 1048576);
    if (k > 1024) return format2("%.2f MB", k / 1024);
    return format2("%.2f KB", k);
}

// Shares its limits with readableFileSize, so a change to one belongs in both if the texts are to
// agree. A single byte also shows as "0.00 KB".
std::string CommonUtils::convertFileSizeToString(std::uint64_t bytes) {
    double k = static_cast<double>(bytes) / 1024.0;
    if (k > 1048576) return format2("%.2f GB", k / 1048576);
    if (k > 1024) return format2("%.2f MB", k / 1024);
    return format2("%.2f KB", k);
}

std::string CommonUtils::generateUUID() { return platform::foundation::generateUUID(); }

}  // namespace bh

namespace bh {

std::string CommonUtils::serverOSTypeStringWithCifsFile(const rivorido::CifsFile& file) { return file.nativeOs; }

}  // namespace bh
