/*
 * Answers which type an extension has, whether a type descends from another and which MIME type it
 * carries, from a process-wide registry filled with a built-in table on first use. The free
 * functions forward to that registry; those that start from an extension first turn it into a type
 * identifier and then ask about the type. One mutex guards the registry, so lookups and
 * declarations may run on different threads. A declaration changes the answers for the whole
 * process and has to come before the lookups that depend on it.
 */
#include "core/FileTypes.hpp"

#include <map>
#include <mutex>
#include <set>

namespace bh::filetypes {
namespace {

using Decls = std::vector<TypeDeclaration>;

// Registry adds the entries from top to bottom and the first to claim an extension keeps it, so
// order would matter if two entries listed the same one. Parents are plain identifiers resolved
// only at lookup, so an entry may stand before its parent; a misspelt parent raises no error and
// merely cuts the type off from that branch.
Decls builtinTypes() {
    // kData and kContent both sit directly under kItem and neither leads to the other, so a type
    // meant to conform to both has to reach both. An image does so through kImage, while an
    // archive has only kData and does not conform to kContent.
    const std::vector<std::string> dataContent = {kData, kContent};
    // Composite content leads on to kContent, so a PDF conforms to kData, kCompositeContent and
    // kContent, but not to kText.
    const std::vector<std::string> document = {kData, kCompositeContent};
    // The parents, not the MIME type, decide conformance. "m3u" is plain text and does not conform
    // to kAudio although its MIME type is "audio/mpegurl"; "json" conforms to kText but not to
    // kPlainText; "mp4" conforms to kMovie but not to kVideo, which is a child of kMovie here.
    return {
        // The tree itself.
        {kItem, {}, {}, std::nullopt},
        {kContent, {kItem}, {}, std::nullopt},
        {kCompositeContent, {kContent}, {}, std::nullopt},
        {kData, {kItem}, {}, "application/octet-stream"},
        {kArchive, {kData}, {}, std::nullopt},
        {kText, dataContent, {}, "text/plain"},
        {kPlainText, {kText}, {"txt", "text"}, "text/plain"},
        {kUTF8PlainText, {kPlainText}, {}, "text/plain"},
        {"public.utf16-plain-text", {kPlainText}, {}, "text/plain"},
        {kSourceCode, {kPlainText}, {}, std::nullopt},
        {"public.script", {kSourceCode}, {}, std::nullopt},
        {kImage, dataContent, {}, std::nullopt},
        {kAudiovisualContent, dataContent, {}, std::nullopt},
        {kMovie, {kAudiovisualContent}, {}, std::nullopt},
        {kVideo, {kMovie}, {}, std::nullopt},
        {kAudio, {kAudiovisualContent}, {}, std::nullopt},

        // Text and source.
        {"public.log", {kPlainText}, {"log"}, "text/plain"},
        {"net.daringfireball.markdown", {kPlainText}, {"md", "markdown"}, "text/markdown"},
        {"public.comma-separated-values-text", {kText}, {"csv"}, "text/csv"},
        {"public.tab-separated-values-text", {kText}, {"tsv"}, "text/tab-separated-values"},
        {"public.rtf", {kText}, {"rtf"}, "text/rtf"},
        {kHTML, {kText}, {"html", "htm", "shtml", "shtm"}, "text/html"},
        {"public.xml", {kText}, {"xml"}, "application/xml"},
        {"public.xhtml", {"public.xml"}, {"xhtml", "xht"}, "application/xhtml+xml"},
        {"public.json", {kText}, {"json"}, "application/json"},
        {"public.css", {kText}, {"css"}, "text/css"},
        {"public.yaml", {kText}, {"yaml", "yml"}, "application/x-yaml"},
        {"public.c-source", {kSourceCode}, {"c"}, "text/x-c"},
        {"public.c-header", {kSourceCode}, {"h"}, "text/x-c"},
        {"public.c-plus-plus-source", {kSourceCode}, {"cpp", "cc", "cxx", "c++"}, "text/x-c++"},
        {"public.c-plus-plus-header", {kSourceCode}, {"hpp", "hh", "hxx"}, "text/x-c++"},
        {"public.objective-c-source", {kSourceCode}, {"m"}, "text/x-objective-c"},
        {"public.objective-c-plus-plus-source", {kSourceCode}, {"mm"}, "text/x-objective-c++"},
        {"public.swift-source", {kSourceCode}, {"swift"}, "text/x-swift"},
        {"com.sun.java-source", {kSourceCode}, {"java"}, "text/x-java"},
        {"public.assembly-source", {kSourceCode}, {"s", "asm"}, "text/x-asm"},
        {"com.netscape.javascript-source", {kSourceCode}, {"js", "mjs"}, "text/javascript"},
        {"public.shell-script", {"public.script"}, {"sh", "bash", "zsh", "command"}, "application/x-sh"},
        {"public.python-script", {"public.script"}, {"py"}, "text/x-python"},
        {"public.ruby-script", {"public.script"}, {"rb"}, "text/x-ruby"},
        {"public.perl-script", {"public.script"}, {"pl", "pm"}, "text/x-perl"},
        {"public.php-script", {"public.script"}, {"php"}, "application/x-httpd-php"},
        {"com.apple.property-list", {kData}, {"plist"}, "application/x-plist"},

        // Documents.
        {kPDF, document, {"pdf"}, "application/pdf"},
        {kWebArchive, document, {"webarchive"}, "application/x-webarchive"},
        {kEPUB, document, {"epub"}, "application/epub+zip"},
        {"com.microsoft.word.doc", document, {"doc", "dot"}, "application/msword"},
        {"org.openxmlformats.wordprocessingml.document", document, {"docx"},
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"com.microsoft.excel.xls", document, {"xls"}, "application/vnd.ms-excel"},
        {"org.openxmlformats.spreadsheetml.sheet", document, {"xlsx"},
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"com.microsoft.powerpoint.ppt", document, {"ppt", "pps"}, "application/vnd.ms-powerpoint"},
        {"org.openxmlformats.presentationml.presentation", document, {"pptx"},
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"org.openxmlformats.presentationml.slideshow", document, {"ppsx"},
         "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
        {"com.apple.iwork.keynote.key", document, {"key", "keynote"}, "application/vnd.apple.keynote"},
        {"com.apple.iwork.numbers.numbers", document, {"numbers"}, "application/vnd.apple.numbers"},
        {"com.apple.iwork.pages.pages", document, {"pages"}, "application/vnd.apple.pages"},
        {"org.oasis-open.opendocument.text", document, {"odt"}, "application/vnd.oasis.opendocument.text"},
        {"org.oasis-open.opendocument.spreadsheet", document, {"ods"},
         "application/vnd.oasis.opendocument.spreadsheet"},
        {"org.oasis-open.opendocument.presentation", document, {"odp"},
         "application/vnd.oasis.opendocument.presentation"},

        // Images.
        {"public.jpeg", {kImage}, {"jpg", "jpeg", "jpe"}, "image/jpeg"},
        {"public.png", {kImage}, {"png"}, "image/png"},
        {"com.compuserve.gif", {kImage}, {"gif"}, "image/gif"},
        {"public.tiff", {kImage}, {"tif", "tiff"}, "image/tiff"},
        {"com.microsoft.bmp", {kImage}, {"bmp"}, "image/bmp"},
        {"com.microsoft.ico", {kImage}, {"ico"}, "image/vnd.microsoft.icon"},
        {"public.heic", {kImage}, {"heic"}, "image/heic"},
        {"public.heif", {kImage}, {"heif"}, "image/heif"},
        {"org.webmproject.webp", {kImage}, {"webp"}, "image/webp"},
        {"public.svg-image", {kImage}, {"svg", "svgz"}, "image/svg+xml"},
        {"com.adobe.photoshop-image", {kImage}, {"psd"}, "image/vnd.adobe.photoshop"},
        {"com.truevision.tga-image", {kImage}, {"tga"}, "image/x-tga"},
        {"public.jpeg-2000", {kImage}, {"jp2", "j2k"}, "image/jp2"},
        {"public.camera-raw-image", {kImage}, {}, std::nullopt},
        {"com.adobe.raw-image", {"public.camera-raw-image"}, {"dng"}, "image/x-adobe-dng"},
        {"com.canon.cr2-raw-image", {"public.camera-raw-image"}, {"cr2"}, "image/x-canon-cr2"},
        {"com.nikon.raw-image", {"public.camera-raw-image"}, {"nef"}, "image/x-nikon-nef"},
        {"com.sony.arw-raw-image", {"public.camera-raw-image"}, {"arw"}, "image/x-sony-arw"},

        // Movies.
        {"com.apple.quicktime-movie", {kMovie}, {"mov", "qt"}, "video/quicktime"},
        {"public.mpeg-4", {kMovie}, {"mp4", "mpeg4"}, "video/mp4"},
        {"com.apple.m4v-video", {kMovie}, {"m4v"}, "video/x-m4v"},
        {"public.3gpp", {kMovie}, {"3gp", "3gpp"}, "video/3gpp"},
        {"public.3gpp2", {kMovie}, {"3g2", "3gp2"}, "video/3gpp2"},
        {"public.avi", {kMovie}, {"avi", "vfw"}, "video/avi"},
        {"public.mpeg", {kMovie}, {"mpg", "mpeg", "m1v", "mpv"}, "video/mpeg"},
        {"public.mpeg-2-video", {kMovie}, {"m2v"}, "video/mpeg"},
        {"public.mpeg-2-transport-stream", {kMovie}, {"ts", "mts", "m2ts"}, "video/mp2t"},
        {"public.dv-movie", {kMovie}, {"dv", "dif"}, "video/x-dv"},
        {"com.microsoft.windows-media-wmv", {kMovie}, {"wmv"}, "video/x-ms-wmv"},
        {"com.microsoft.advanced-systems-format", {kMovie}, {"asf"}, "video/x-ms-asf"},
        {"org.matroska.mkv", {kMovie}, {"mkv"}, "video/x-matroska"},
        {"org.webmproject.webm", {kMovie}, {"webm"}, "video/webm"},
        {"com.adobe.flash.video", {kMovie}, {"flv"}, "video/x-flv"},
        {"com.real.realmedia", {kMovie}, {"rm", "rmvb"}, "application/vnd.rn-realmedia"},

        // Audio.
        {"public.mp3", {kAudio}, {"mp3"}, "audio/mpeg"},
        {"public.mpeg-4-audio", {kAudio}, {"m4a", "m4b"}, "audio/mp4"},
        {"public.aiff-audio", {kAudio}, {"aif", "aiff"}, "audio/aiff"},
        {"public.aifc-audio", {kAudio}, {"aifc"}, "audio/x-aiff"},
        {"com.microsoft.waveform-audio", {kAudio}, {"wav", "wave"}, "audio/wav"},
        {"public.midi-audio", {kAudio}, {"mid", "midi", "smf", "kar"}, "audio/midi"},
        {"com.microsoft.windows-media-wma", {kAudio}, {"wma"}, "audio/x-ms-wma"},
        {"public.aac-audio", {kAudio}, {"aac", "adts"}, "audio/aac"},
        {"public.ac3-audio", {kAudio}, {"ac3"}, "audio/ac3"},
        {"org.xiph.flac", {kAudio}, {"flac"}, "audio/flac"},
        {"org.xiph.ogg-audio", {kAudio}, {"ogg", "oga"}, "audio/ogg"},
        {"com.apple.coreaudio-format", {kAudio}, {"caf"}, "audio/x-caf"},
        {"public.au-audio", {kAudio}, {"au", "snd"}, "audio/basic"},
        {"public.m3u-playlist", {kPlainText}, {"m3u", "m3u8"}, "audio/mpegurl"},

        // Archives.
        {"public.zip-archive", {kArchive}, {"zip"}, "application/zip"},
        {"com.rarlab.rar-archive", {kArchive}, {"rar"}, "application/vnd.rar"},
        {"org.gnu.gnu-zip-archive", {kArchive}, {"gz", "gzip"}, "application/gzip"},
        {"public.tar-archive", {kArchive}, {"tar"}, "application/x-tar"},
        {"public.bzip2-archive", {kArchive}, {"bz2", "bzip2"}, "application/x-bzip2"},
        {"org.tukaani.xz-archive", {kArchive}, {"xz"}, "application/x-xz"},
        {"org.7-zip.7-zip-archive", {kArchive}, {"7z"}, "application/x-7z-compressed"},
    };
}

// Changes only A to Z, whatever the locale; other bytes, including those of UTF-8 sequences, pass
// through.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Two maps work together: byExtension_ leads from an extension to an identifier, and byIdentifier_
// from an identifier to its declaration. The lookups return copies, so no caller holds a reference
// into a map that another thread may change.
class Registry {
public:
    Registry() {
        // No lock is needed here, as no other thread can reach the object during construction.
        for (auto& decl : builtinTypes()) addLocked(std::move(decl), false);
    }

    void declare(TypeDeclaration decl) {
        std::lock_guard lock(mutex_);
        addLocked(std::move(decl), true);
    }

    std::optional<std::string> typeFor(std::string_view extension) const {
        std::lock_guard lock(mutex_);
        // Keys are stored in lower case, so the query has to be lowered the same way or "JPG"
        // would not be found.
        auto it = byExtension_.find(lowerAscii(extension));
        if (it == byExtension_.end()) return std::nullopt;
        return it->second;
    }

    // Walks up the parents with an explicit stack. From "public.jpeg" to kData it visits kImage,
    // then kContent and kItem, because the last parent pushed is taken first, and then finds
    // kData.
    bool conforms(std::string_view type, std::string_view parent) const {
        std::lock_guard lock(mutex_);
        // Parents may be shared or, through declared types, form a cycle; without this set shared
        // ones would be walked again and a cycle might not end.
        std::set<std::string, std::less<>> seen;
        std::vector<std::string> todo{std::string(type)};
        while (!todo.empty()) {
            std::string t = std::move(todo.back());
            todo.pop_back();
            // Compared before the lookup, so a type conforms to itself even when it was not
            // declared, and an undeclared parent can still match by name.
            if (t == parent) return true;
            if (!seen.insert(t).second) continue;
            auto it = byIdentifier_.find(t);
            if (it == byIdentifier_.end()) continue;
            for (const auto& p : it->second.conformsTo) todo.push_back(p);
        }
        return false;
    }

    std::optional<std::string> mime(std::string_view type) const {
        std::lock_guard lock(mutex_);
        auto it = byIdentifier_.find(std::string(type));
        if (it == byIdentifier_.end()) return std::nullopt;
        // Nothing is inherited: kSourceCode has no MIME type although its parent kPlainText has
        // one. The caller cannot tell this nullopt from that of an unknown type.
        return it->second.mimeType;
    }

private:
    // The caller must hold mutex_, except in the constructor. The mutex is not recursive, so this
    // method must not lock it again.
    void addLocked(TypeDeclaration decl, bool preferred) {
        // Taken by reference, so the declaration stored below carries the lower-case extensions
        // too.
        for (auto& ext : decl.extensions) {
            ext = lowerAscii(ext);
            // When a new type is declared with "txt", insert_or_assign takes "txt" away from
            // kPlainText; emplace would leave the earlier owner in place.
            if (preferred) byExtension_.insert_or_assign(ext, decl.identifier);
            else byExtension_.emplace(ext, decl.identifier);
        }
        // The key is copied first, because the declaration that holds it is moved from in the next
        // call.
        std::string id = decl.identifier;
        byIdentifier_.insert_or_assign(std::move(id), std::move(decl));
    }

    mutable std::mutex mutex_;
    std::map<std::string, TypeDeclaration, std::less<>> byIdentifier_;
    std::map<std::string, std::string, std::less<>> byExtension_;
};

// Built on first use, which the language makes thread-safe for a local static, and not destroyed,
// so lookups still work while other statics are being torn down.
Registry& registry() {
    static Registry* r = new Registry();  // lives for the process
    return *r;
}

}  // namespace

std::optional<std::string> typeForExtension(std::string_view extension) {
    if (extension.empty()) return std::nullopt;
    return registry().typeFor(extension);
}

bool conformsTo(std::string_view type, std::string_view parent) { return registry().conforms(type, parent); }

bool extensionConformsTo(std::string_view extension, std::string_view parent) {
    // An unknown extension conforms to nothing, not even kItem. The type and its parents are
    // looked up under separate locks, so a declaration on another thread can fall between them.
    auto type = typeForExtension(extension);
    return type && conformsTo(*type, parent);
}

std::optional<std::string> preferredMimeType(std::string_view type) { return registry().mime(type); }

// "jpg" goes through "public.jpeg" to "image/jpeg". The result is none for an unknown extension
// and also for a known one whose type has no MIME type of its own.
std::optional<std::string> mimeTypeForExtension(std::string_view extension) {
    auto type = typeForExtension(extension);
    if (!type) return std::nullopt;
    return preferredMimeType(*type);
}

// Reusing an existing identifier replaces the parents and MIME type stored under it, which also
// changes conformance for the types that name it as a parent.
void declareType(TypeDeclaration declaration) { registry().declare(std::move(declaration)); }

}  // namespace bh::filetypes
